#include "IosAppBuilder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtEndian>

namespace corvane::test {

namespace {

void be32(QByteArray& out, quint32 v)
{
    char b[4];
    qToBigEndian<quint32>(v, b);
    out.append(b, 4);
}
void be64(QByteArray& out, quint64 v)
{
    char b[8];
    qToBigEndian<quint64>(v, b);
    out.append(b, 8);
}
void le32(QByteArray& out, quint32 v)
{
    char b[4];
    qToLittleEndian<quint32>(v, b);
    out.append(b, 4);
}

QByteArray blob(quint32 magic, const QByteArray& body)
{
    QByteArray out;
    be32(out, magic);
    be32(out, quint32(8 + body.size()));
    return out + body;
}

// A code directory of version 0x20400 (Xcode 11 and later): the fixed 88-byte header, the
// identifier and team strings, then the special-slot and code-page hashes.
QByteArray codeDirectory(const QString& identifier, const QString& teamID, quint32 codeLimit)
{
    constexpr quint32 kHeader = 88;
    constexpr quint32 kSpecialSlots = 7;
    constexpr quint32 kHashSize = 32;
    const QByteArray ident = identifier.toUtf8() + '\0';
    const QByteArray team = teamID.isEmpty() ? QByteArray() : teamID.toUtf8() + '\0';
    const quint32 codeSlots = (codeLimit + 0xfff) / 0x1000;
    const quint32 identOffset = kHeader;
    const quint32 teamOffset = team.isEmpty() ? 0 : identOffset + quint32(ident.size());
    const quint32 hashOffset = identOffset + quint32(ident.size() + team.size()) + kSpecialSlots * kHashSize;
    const quint32 length = hashOffset + codeSlots * kHashSize;

    QByteArray out;
    be32(out, 0xfade0c02);
    be32(out, length);
    be32(out, 0x20400);
    be32(out, 0);            // flags
    be32(out, hashOffset);
    be32(out, identOffset);
    be32(out, kSpecialSlots);
    be32(out, codeSlots);
    be32(out, codeLimit);
    out.append(char(kHashSize));
    out.append(char(2));     // SHA-256
    out.append(char(0));     // platform
    out.append(char(12));    // 4 KiB pages
    be32(out, 0);            // spare2
    be32(out, 0);            // scatterOffset
    be32(out, teamOffset);
    be32(out, 0);            // spare3
    be64(out, 0);            // codeLimit64
    be64(out, 0);            // execSegBase
    be64(out, codeLimit);    // execSegLimit
    be64(out, 1);            // execSegFlags: main binary
    out += ident + team;
    out += QByteArray(int((kSpecialSlots + codeSlots) * kHashSize), '\x5c');
    return out;
}

QByteArray superBlob(const MachOSliceLayout& wanted, quint32 codeLimit)
{
    QList<QPair<quint32, QByteArray>> blobs;
    blobs.append({0, codeDirectory(wanted.identifier, wanted.teamID, codeLimit)});
    QByteArray requirements;
    be32(requirements, 0);
    blobs.append({2, blob(0xfade0c01, requirements)});
    if (wanted.entitlements)
        blobs.append({5, blob(0xfade7171, *wanted.entitlements)});
    blobs.append({0x10000, blob(0xfade0b01, QByteArray())});

    const quint32 headerSize = 12 + quint32(blobs.size()) * 8;
    QByteArray index;
    QByteArray body;
    for (const auto& [type, bytes] : blobs) {
        be32(index, type);
        be32(index, headerSize + quint32(body.size()));
        body += bytes;
    }
    QByteArray out;
    be32(out, 0xfade0cc0);
    be32(out, headerSize + quint32(body.size()));
    be32(out, quint32(blobs.size()));
    return out + index + body;
}

QByteArray thinSlice(const MachOSliceLayout& wanted)
{
    constexpr quint32 kCodeEnd = 0x8000;
    const QByteArray signature = wanted.signature ? superBlob(wanted, kCodeEnd) : QByteArray();

    QByteArray commands;
    le32(commands, 0x1b);    // LC_UUID
    le32(commands, 24);
    commands += QByteArray::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    int count = 1;
    if (wanted.signature) {
        le32(commands, 0x1d);   // LC_CODE_SIGNATURE
        le32(commands, 16);
        le32(commands, kCodeEnd);
        le32(commands, quint32(signature.size()));
        ++count;
    }
    QByteArray out;
    le32(out, 0xfeedfacf);
    le32(out, wanted.cpuType);
    le32(out, wanted.cpuSubtype);
    le32(out, 2);            // MH_EXECUTE
    le32(out, quint32(count));
    le32(out, quint32(commands.size()));
    le32(out, 0x00200085);   // NOUNDEFS | DYLDLINK | TWOLEVEL | PIE
    le32(out, 0);
    out += commands;
    out += QByteArray(int(0x4000 - out.size()), '\0');
    // Something that looks like code: the same instruction words over and over.
    for (int i = 0x4000; i < int(kCodeEnd); i += 4)
        out += QByteArray::fromHex("1f2003d5");
    return out + signature;
}

QByteArray base64Data(const QByteArray& bytes)
{
    return QByteArrayLiteral("<data>") + bytes.toBase64() + QByteArrayLiteral("</data>");
}

QString xmlEscaped(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&amp;")).replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
}

bool writeFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        if (error)
            *error = file.errorString() + QStringLiteral(": ") + path;
        return false;
    }
    return true;
}

const QByteArray kPlistHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";

} // namespace

QByteArray makeMachO(const QList<MachOSliceLayout>& slices)
{
    if (slices.size() == 1)
        return thinSlice(slices.first());
    QList<QByteArray> bodies;
    for (const MachOSliceLayout& wanted : slices)
        bodies.append(thinSlice(wanted));
    QByteArray out;
    be32(out, 0xcafebabe);
    be32(out, quint32(slices.size()));
    quint32 offset = 0x4000;
    for (qsizetype i = 0; i < slices.size(); ++i) {
        be32(out, slices.at(i).cpuType);
        be32(out, slices.at(i).cpuSubtype);
        be32(out, offset);
        be32(out, quint32(bodies.at(i).size()));
        be32(out, 14);
        offset += (quint32(bodies.at(i).size()) + 0x3fff) & ~0x3fffu;
    }
    for (const QByteArray& body : bodies) {
        out += QByteArray(int(((out.size() + 0x3fff) & ~0x3fff) - out.size()), '\0');
        out += body;
    }
    return out;
}

QByteArray entitlementsPlist(const QString& applicationIdentifier, const QString& teamID, bool getTaskAllow)
{
    const QByteArray team = xmlEscaped(teamID).toUtf8();
    return kPlistHeader + "<dict>\n"
        "\t<key>application-identifier</key>\n\t<string>" + xmlEscaped(applicationIdentifier).toUtf8() + "</string>\n"
        "\t<key>com.apple.developer.team-identifier</key>\n\t<string>" + team + "</string>\n"
        "\t<key>get-task-allow</key>\n\t<" + (getTaskAllow ? "true" : "false") + "/>\n"
        "\t<key>keychain-access-groups</key>\n\t<array>\n\t\t<string>" + team + ".*</string>\n\t</array>\n"
        "</dict>\n</plist>\n";
}

QByteArray infoPlist(const QString& executable, const QString& bundleID, const QString& displayName, const QString& version,
                     const QString& build)
{
    QByteArray out = kPlistHeader + "<dict>\n";
    auto put = [&out](const char* key, const QString& value) {
        out += QByteArray("\t<key>") + key + "</key>\n\t<string>" + xmlEscaped(value).toUtf8() + "</string>\n";
    };
    if (!displayName.isEmpty())
        put("CFBundleDisplayName", displayName);
    put("CFBundleExecutable", executable);
    put("CFBundleIdentifier", bundleID);
    put("CFBundleName", executable);
    put("CFBundlePackageType", QStringLiteral("APPL"));
    put("CFBundleShortVersionString", version);
    put("CFBundleVersion", build);
    put("MinimumOSVersion", QStringLiteral("12.0"));
    return out + "</dict>\n</plist>\n";
}

bool signApp(const QString& appDir, const QString& executable, const AppSignature& signature, QString* error)
{
    QList<MachOSliceLayout> slices;
    for (const quint32 cpu : signature.cpuTypes) {
        MachOSliceLayout wanted;
        wanted.cpuType = cpu;
        wanted.cpuSubtype = cpu == kCpuArmV7 ? kCpuSubtypeArmV7 : 0;
        wanted.identifier = signature.bundleID;
        wanted.teamID = signature.teamID;
        wanted.entitlements = entitlementsPlist(signature.teamID + QLatin1Char('.') + signature.bundleID, signature.teamID,
                                              signature.getTaskAllow);
        slices.append(wanted);
    }
    if (!writeFile(appDir + QLatin1Char('/') + executable, makeMachO(slices), error))
        return false;
    if (!signature.profile.isEmpty() && !writeFile(appDir + QStringLiteral("/embedded.mobileprovision"), signature.profile, error))
        return false;
    if (!signature.codeResources)
        return true;

    // The seal lists every resource file of the bundle but the executable and the seal itself.
    QStringList files;
    QDirIterator it(appDir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = QDir(appDir).relativeFilePath(it.next());
        if (relative != executable && !relative.startsWith(QLatin1String("_CodeSignature/")))
            files << relative;
    }
    files.sort();
    QByteArray seal = kPlistHeader + "<dict>\n\t<key>files</key>\n\t<dict>\n";
    QByteArray seal2;
    for (const QString& relative : files) {
        QFile file(appDir + QLatin1Char('/') + relative);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        const QByteArray key = "\t\t<key>" + xmlEscaped(relative).toUtf8() + "</key>\n";
        seal += key + "\t\t" + base64Data(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1)) + "\n";
        seal2 += key + "\t\t<dict>\n\t\t\t<key>hash2</key>\n\t\t\t"
            + base64Data(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256)) + "\n\t\t</dict>\n";
    }
    seal += "\t</dict>\n\t<key>files2</key>\n\t<dict>\n" + seal2 + "\t</dict>\n"
        "\t<key>rules</key>\n\t<dict>\n\t\t<key>^.*</key>\n\t\t<true/>\n\t</dict>\n"
        "\t<key>rules2</key>\n\t<dict>\n\t\t<key>^.*</key>\n\t\t<true/>\n\t</dict>\n</dict>\n</plist>\n";
    return writeFile(appDir + QStringLiteral("/_CodeSignature/CodeResources"), seal, error);
}

bool zipPayload(const QString& stagingDir, const QString& ipaPath, const QString& zipTool, QString* error)
{
    QDir().mkpath(QFileInfo(ipaPath).absolutePath());
    QFile::remove(ipaPath);
    QProcess zip;
    zip.setWorkingDirectory(stagingDir);
    zip.setProcessChannelMode(QProcess::MergedChannels);
    zip.start(zipTool, {QStringLiteral("-qry"), QFileInfo(ipaPath).absoluteFilePath(), QStringLiteral("Payload")});
    if (!zip.waitForFinished(120000) || zip.exitStatus() != QProcess::NormalExit || zip.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("zip failed: ") + QString::fromUtf8(zip.readAll()) + zip.errorString();
        return false;
    }
    return true;
}

} // namespace corvane::test
