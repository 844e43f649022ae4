#include "ipa/MachOSignature.h"

#include <QBuffer>
#include <QtEndian>

namespace corvane::macho {

namespace {

constexpr quint32 kFatMagic = 0xcafebabe;
constexpr quint32 kFatMagic64 = 0xcafebabf;
constexpr quint32 kMagic32 = 0xfeedface;
constexpr quint32 kMagic64 = 0xfeedfacf;
constexpr quint32 kLoadCodeSignature = 0x1d;
constexpr quint32 kSuperBlob = 0xfade0cc0;
constexpr quint32 kCodeDirectory = 0xfade0c02;
constexpr quint32 kEntitlementsBlob = 0xfade7171;
constexpr quint32 kDerEntitlementsBlob = 0xfade7172;
constexpr quint32 kSlotCodeDirectory = 0;
constexpr quint32 kSlotEntitlements = 5;
constexpr quint32 kSlotDerEntitlements = 7;
// Code directories carry a team identifier from this version on.
constexpr quint32 kCodeDirectoryTeamVersion = 0x20200;

quint32 be32(const char* p) { return qFromBigEndian<quint32>(p); }
quint64 be64(const char* p) { return qFromBigEndian<quint64>(p); }

bool readAt(QIODevice& device, qint64 offset, qint64 length, QByteArray* out)
{
    if (offset < 0 || length < 0 || !device.seek(offset))
        return false;
    *out = device.read(length);
    return out->size() == length;
}

QString architectureName(quint32 cpuType, quint32 cpuSubtype)
{
    const quint32 subtype = cpuSubtype & 0x00ffffff;
    switch (cpuType) {
    case 0x0100000c: return subtype == 2 ? QStringLiteral("arm64e") : QStringLiteral("arm64");
    case 0x0200000c: return QStringLiteral("arm64_32");
    case 12: return subtype == 11 ? QStringLiteral("armv7s") : subtype == 9 ? QStringLiteral("armv7") : QStringLiteral("arm");
    case 0x01000007: return QStringLiteral("x86_64");
    case 7: return QStringLiteral("i386");
    default: return QStringLiteral("cpu %1").arg(cpuType);
    }
}

// A NUL-terminated string at `offset` inside `blob`; nothing when it does not end inside.
std::optional<QString> cString(const QByteArray& blob, quint32 offset)
{
    if (offset >= quint32(blob.size()))
        return std::nullopt;
    const qsizetype end = blob.indexOf('\0', qsizetype(offset));
    if (end < 0)
        return std::nullopt;
    return QString::fromUtf8(blob.constData() + offset, end - qsizetype(offset));
}

bool readSignature(const QByteArray& data, MachOSlice* slice, QString* error)
{
    auto bad = [&](const QString& detail) {
        *error = QStringLiteral("代码签名数据损坏（") + detail + QStringLiteral("）");
        return false;
    };
    if (data.size() < 12 || be32(data.constData()) != kSuperBlob)
        return bad(QStringLiteral("不是签名数据块"));
    const quint32 length = be32(data.constData() + 4);
    const quint32 count = be32(data.constData() + 8);
    if (length < 12 || length > quint32(data.size()))
        return bad(QStringLiteral("长度不符"));
    if (count > kMaxBlobs || 12 + quint64(count) * 8 > length)
        return bad(QStringLiteral("索引数不符"));
    bool sawDirectory = false;
    for (quint32 i = 0; i < count; ++i) {
        const char* index = data.constData() + 12 + i * 8;
        const quint32 type = be32(index);
        const quint32 offset = be32(index + 4);
        if (quint64(offset) + 8 > length)
            return bad(QStringLiteral("第 %1 项超出范围").arg(i + 1));
        const quint32 magic = be32(data.constData() + offset);
        const quint32 blobLength = be32(data.constData() + offset + 4);
        if (blobLength < 8 || quint64(offset) + blobLength > length)
            return bad(QStringLiteral("第 %1 项长度不符").arg(i + 1));
        const QByteArray blob = data.mid(offset, blobLength);
        if (type == kSlotCodeDirectory && !sawDirectory) {
            if (magic != kCodeDirectory || blobLength < 44)
                return bad(QStringLiteral("代码目录损坏"));
            sawDirectory = true;
            const quint32 version = be32(blob.constData() + 8);
            const std::optional<QString> identifier = cString(blob, be32(blob.constData() + 20));
            if (!identifier)
                return bad(QStringLiteral("代码目录的标识符损坏"));
            slice->identifier = *identifier;
            if (version >= kCodeDirectoryTeamVersion && blobLength >= 52) {
                const quint32 teamOffset = be32(blob.constData() + 48);
                if (teamOffset != 0) {
                    const std::optional<QString> team = cString(blob, teamOffset);
                    if (!team)
                        return bad(QStringLiteral("代码目录的团队标识损坏"));
                    slice->teamID = *team;
                }
            }
        } else if (type == kSlotEntitlements) {
            if (magic != kEntitlementsBlob)
                return bad(QStringLiteral("权限数据块损坏"));
            if (blobLength - 8 > kMaxEntitlementsBytes)
                return bad(QStringLiteral("权限数据过大"));
            slice->entitlements = blob.mid(8);
        } else if (type == kSlotDerEntitlements) {
            if (magic != kDerEntitlementsBlob)
                return bad(QStringLiteral("DER 权限数据块损坏"));
            slice->hasDerEntitlements = true;
        }
    }
    return true;
}

bool readSlice(QIODevice& device, qint64 base, qint64 length, MachOSlice* slice, QString* error)
{
    QByteArray header;
    if (length < 4 || !readAt(device, base, 4, &header)) {
        *error = QStringLiteral("Mach-O 文件头不完整");
        return false;
    }
    const quint32 little = qFromLittleEndian<quint32>(header.constData());
    const quint32 big = be32(header.constData());
    bool bigEndian = false;
    bool is64 = false;
    if (little == kMagic32 || little == kMagic64) {
        is64 = little == kMagic64;
    } else if (big == kMagic32 || big == kMagic64) {
        bigEndian = true;
        is64 = big == kMagic64;
    } else {
        *error = QStringLiteral("不是 Mach-O 文件");
        return false;
    }
    if (length < 28 || !readAt(device, base, 28, &header)) {
        *error = QStringLiteral("Mach-O 文件头不完整");
        return false;
    }
    auto u32 = [bigEndian](const char* p) { return bigEndian ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p); };
    const qint64 headerSize = is64 ? 32 : 28;
    const quint32 commandCount = u32(header.constData() + 16);
    const quint32 commandBytes = u32(header.constData() + 20);
    slice->architecture = architectureName(u32(header.constData() + 4), u32(header.constData() + 8));
    if (commandCount > kMaxLoadCommands || commandBytes > kMaxLoadCommandBytes || headerSize + qint64(commandBytes) > length) {
        *error = QStringLiteral("Mach-O 加载命令超出范围");
        return false;
    }
    QByteArray commands;
    if (!readAt(device, base + headerSize, commandBytes, &commands)) {
        *error = QStringLiteral("Mach-O 加载命令不完整");
        return false;
    }
    std::optional<QPair<quint32, quint32>> signature;
    quint32 at = 0;
    for (quint32 i = 0; i < commandCount; ++i) {
        if (quint64(at) + 8 > commandBytes) {
            *error = QStringLiteral("Mach-O 第 %1 条加载命令超出范围").arg(i + 1);
            return false;
        }
        const quint32 command = u32(commands.constData() + at);
        const quint32 size = u32(commands.constData() + at + 4);
        if (size < 8 || quint64(at) + size > commandBytes) {
            *error = QStringLiteral("Mach-O 第 %1 条加载命令长度不符").arg(i + 1);
            return false;
        }
        if (command == kLoadCodeSignature) {
            if (size < 16 || signature) {
                *error = QStringLiteral("Mach-O 代码签名命令损坏");
                return false;
            }
            signature = qMakePair(u32(commands.constData() + at + 8), u32(commands.constData() + at + 12));
        }
        at += size;
    }
    if (!signature)
        return true;
    const auto [offset, size] = *signature;
    if (size > kMaxSignatureBytes || quint64(offset) + size > quint64(length)) {
        *error = QStringLiteral("代码签名超出文件范围");
        return false;
    }
    QByteArray data;
    if (!readAt(device, base + offset, size, &data)) {
        *error = QStringLiteral("代码签名不完整");
        return false;
    }
    slice->hasSignature = true;
    return readSignature(data, slice, error);
}

} // namespace

bool looksLikeMachO(const QByteArray& head)
{
    if (head.size() < 4)
        return false;
    const quint32 big = be32(head.constData());
    const quint32 little = qFromLittleEndian<quint32>(head.constData());
    return big == kFatMagic || big == kFatMagic64 || big == kMagic32 || big == kMagic64 || little == kMagic32
        || little == kMagic64;
}

std::optional<MachOFile> read(QIODevice& device, QString* error)
{
    QString detail;
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return std::nullopt;
    };
    const qint64 size = device.size();
    QByteArray head;
    if (!readAt(device, 0, qMin<qint64>(size, 8), &head) || head.size() < 8)
        return fail(QStringLiteral("不是 Mach-O 文件（文件过短）"));
    MachOFile file;
    const quint32 magic = be32(head.constData());
    if (magic == kFatMagic || magic == kFatMagic64) {
        file.fat = true;
        const bool wide = magic == kFatMagic64;
        const quint32 count = be32(head.constData() + 4);
        if (count == 0 || count > quint32(kMaxSlices))
            return fail(QStringLiteral("fat 文件的架构数 %1 不合理").arg(count));
        const qint64 entrySize = wide ? 32 : 20;
        QByteArray table;
        if (!readAt(device, 8, entrySize * count, &table))
            return fail(QStringLiteral("fat 文件的架构表不完整"));
        for (quint32 i = 0; i < count; ++i) {
            const char* entry = table.constData() + i * entrySize;
            const quint64 offset = wide ? be64(entry + 8) : be32(entry + 8);
            const quint64 length = wide ? be64(entry + 16) : be32(entry + 12);
            if (offset < quint64(8 + entrySize * count) || offset > quint64(size) || length > quint64(size) - offset)
                return fail(QStringLiteral("fat 文件的第 %1 个架构超出文件范围").arg(i + 1));
            MachOSlice slice;
            if (!readSlice(device, qint64(offset), qint64(length), &slice, &detail))
                return fail(QStringLiteral("第 %1 个架构：").arg(i + 1) + detail);
            file.slices.append(slice);
        }
        return file;
    }
    MachOSlice slice;
    if (!readSlice(device, 0, size, &slice, &detail))
        return fail(detail);
    file.slices.append(slice);
    return file;
}

std::optional<MachOFile> read(const QByteArray& bytes, QString* error)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return read(buffer, error);
}

} // namespace corvane::macho
