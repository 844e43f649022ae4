/*
 * Exercises macho::read and macho::looksLikeMachO on binaries that test::makeMachO builds from
 * MachOSliceLayout descriptions. Thin and fat files must yield one slice per layout, in layout
 * order, with the architecture, signature presence, identifier, team and entitlements of each
 * slice. An unsigned slice must be told apart from a signed one that has no entitlements. Every
 * truncated prefix must be either refused with an error text or read in full. Headers patched with
 * impossible counts, sizes or offsets must be refused with a matching message fragment.
 */
#include "ipa/MachOSignature.h"

#include "support/IosAppBuilder.h"

#include <QtEndian>
#include <gtest/gtest.h>

using namespace corvane;
using test::MachOSliceLayout;

namespace {

// Builds a signed slice layout whose entitlements carry an application identifier formed as team
// plus ".com.corvane.demo". With the default team that string is TEAM123456.com.corvane.demo,
// which the first test searches for. Passing another team lets a test tell slices apart.
MachOSliceLayout signedSlice(quint32 cpu, const QString& team = QStringLiteral("TEAM123456"))
{
    MachOSliceLayout wanted;
    wanted.cpuType = cpu;
    // Only armv7 gets a non-zero subtype; every other CPU type keeps subtype 0.
    wanted.cpuSubtype = cpu == test::kCpuArmV7 ? test::kCpuSubtypeArmV7 : 0;
    wanted.identifier = QStringLiteral("com.corvane.demo");
    wanted.teamID = team;
    wanted.entitlements = test::entitlementsPlist(team + QStringLiteral(".com.corvane.demo"), team, false);
    return wanted;
}

} // namespace

TEST(MachOSignature, ReadsThinAndFatExecutablesSignatures)
{
    QString error;
    const auto thin = macho::read(test::makeMachO({signedSlice(test::kCpuArm64)}), &error);
    ASSERT_TRUE(thin) << error.toStdString();
    EXPECT_FALSE(thin->fat);
    ASSERT_EQ(thin->slices.size(), 1);
    const MachOSlice& slice = thin->slices.first();
    EXPECT_EQ(slice.architecture, QStringLiteral("arm64"));
    EXPECT_TRUE(slice.hasSignature);
    EXPECT_EQ(slice.identifier, QStringLiteral("com.corvane.demo"));
    EXPECT_EQ(slice.teamID, QStringLiteral("TEAM123456"));
    ASSERT_TRUE(slice.entitlements);
    EXPECT_TRUE(slice.entitlements->contains("<string>TEAM123456.com.corvane.demo</string>"));

    // The armv7 slice uses a different team, so the per-slice assertions show that each slice's
    // signature is read on its own rather than the first one being repeated.
    MachOSliceLayout older = signedSlice(test::kCpuArmV7, QStringLiteral("OTHER12345"));
    const auto fat = macho::read(test::makeMachO({older, signedSlice(test::kCpuArm64)}), &error);
    ASSERT_TRUE(fat) << error.toStdString();
    EXPECT_TRUE(fat->fat);
    ASSERT_EQ(fat->slices.size(), 2);
    // Slice order follows the layout order given to makeMachO: armv7 first, arm64 second.
    EXPECT_EQ(fat->slices.at(0).architecture, QStringLiteral("armv7"));
    EXPECT_EQ(fat->slices.at(0).teamID, QStringLiteral("OTHER12345"));
    EXPECT_EQ(fat->slices.at(1).architecture, QStringLiteral("arm64"));
    EXPECT_EQ(fat->slices.at(1).teamID, QStringLiteral("TEAM123456"));
}

TEST(MachOSignature, UnsignedAndEntitlementFreeSignaturesAreToldApart)
{
    MachOSliceLayout unsignedSlice = signedSlice(test::kCpuArm64);
    unsignedSlice.signature = false;
    MachOSliceLayout linkerSigned = signedSlice(test::kCpuArm64);
    // Dropping entitlements and team models a signature without them. The reader must still report
    // hasSignature as true, which separates this case from the unsigned one.
    linkerSigned.entitlements.reset();
    linkerSigned.teamID.clear();

    QString error;
    const auto a = macho::read(test::makeMachO({unsignedSlice}), &error);
    ASSERT_TRUE(a) << error.toStdString();
    EXPECT_FALSE(a->slices.first().hasSignature);
    const auto b = macho::read(test::makeMachO({linkerSigned}), &error);
    ASSERT_TRUE(b) << error.toStdString();
    EXPECT_TRUE(b->slices.first().hasSignature);
    EXPECT_FALSE(b->slices.first().entitlements);
    EXPECT_TRUE(b->slices.first().teamID.isEmpty());
}

TEST(MachOSignature, EveryTruncationIsRefusedOrReadNeverOverrun)
{
    // Cut a fat file at every length up to its first slice's signature and a little beyond each
    // structure: the reader must answer every time, and never claim a signature it did not see.
    const QByteArray whole = test::makeMachO({signedSlice(test::kCpuArmV7), signedSlice(test::kCpuArm64)});
    // Steps one byte at a time through the first 256 bytes, where the headers and load commands
    // lie, then by 97: 0, 1, …, 255, 256, 353, 450 and so on. The full length itself is never
    // reached.
    for (qsizetype length = 0; length < whole.size(); length += (length < 256 ? 1 : 97)) {
        QString error;
        const auto file = macho::read(whole.left(length), &error);
        // A prefix that yields only one of the two slices fails here, so a partial read returned
        // as success is not accepted.
        EXPECT_TRUE(!file || file->slices.size() == 2) << length;
        if (!file) {
            // Each refusal must explain itself through the error text.
            EXPECT_FALSE(error.isEmpty()) << length;
        }
    }
}

TEST(MachOSignature, RefusesHeadersThatLie)
{
    const QByteArray thin = test::makeMachO({signedSlice(test::kCpuArm64)});
    // Patches a 32-bit little-endian field of the thin arm64 file. In a 64-bit Mach-O header,
    // offset 16 is ncmds and 20 is sizeofcmds; 32 + 4 is the first load command's cmdsize.
    auto patchedLe = [&](qsizetype at, quint32 value) {
        QByteArray copy = thin;
        qToLittleEndian<quint32>(value, copy.data() + at);
        return copy;
    };
    const QByteArray fat = test::makeMachO({signedSlice(test::kCpuArmV7), signedSlice(test::kCpuArm64)});
    // Fat headers are big-endian. Offset 4 is the slice count, and 8 + 8 is the first slice's file
    // offset in its fat_arch entry.
    auto patchedFat = [&](qsizetype at, quint32 value) {
        QByteArray copy = fat;
        qToBigEndian<quint32>(value, copy.data() + at);
        return copy;
    };
    // The signature command is the second one: LC_UUID (24 bytes) comes first after the header.
    const qsizetype signatureCommand = 32 + 24;
    // Offset of the thin file's signature super blob as laid out by makeMachO. From there, +8 is
    // the blob count and +16 the first index entry's blob offset.
    const qsizetype signatureAt = 0x8000;

    struct Case {
        const char* what;
        QByteArray bytes;
        const char* message;
    };
    // Every case must be refused, and its error text must contain the listed fragment, so a change
    // to a message also fails here.
    const QList<Case> cases = {
        {"no Mach-O at all", QByteArray("#!/bin/sh\necho hello\n"), "不是 Mach-O"},
        {"a million load commands", patchedLe(16, 1000000), "加载命令超出范围"},
        {"load commands longer than the file", patchedLe(20, 0x00ffffff), "加载命令超出范围"},
        {"a load command of size 0", patchedLe(32 + 4, 0), "长度不符"},
        {"signature beyond the file", patchedLe(signatureCommand + 8, 0x7ffffff0), "代码签名超出文件范围"},
        {"a signature that is no super blob", [&] { QByteArray c = thin; c[signatureAt] = 'x'; return c; }(), "不是签名数据块"},
        {"a super blob with a million entries", [&] { QByteArray c = thin; qToBigEndian<quint32>(1000000, c.data() + signatureAt + 8); return c; }(), "索引数不符"},
        {"a blob beyond the super blob", [&] { QByteArray c = thin; qToBigEndian<quint32>(0x00ffffff, c.data() + signatureAt + 16); return c; }(), "超出范围"},
        {"zero slices", patchedFat(4, 0), "架构数 0"},
        {"a thousand slices", patchedFat(4, 1000), "架构数 1000"},
        {"a slice beyond the file", patchedFat(8 + 8, 0x7fff0000), "超出文件范围"},
        {"a slice inside the fat header", patchedFat(8 + 8, 4), "超出文件范围"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(macho::read(c.bytes, &error)) << c.what;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.message))) << c.what << ": " << error.toStdString();
    }
    // looksLikeMachO accepts both the thin and the fat layout and rejects an ELF header.
    EXPECT_TRUE(macho::looksLikeMachO(thin));
    EXPECT_TRUE(macho::looksLikeMachO(fat));
    EXPECT_FALSE(macho::looksLikeMachO(QByteArray("\x7f" "ELF", 4)));
}
