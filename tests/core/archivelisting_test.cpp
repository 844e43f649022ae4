#include "core/ArchiveExtractor.h"

#include <gtest/gtest.h>

using namespace corvane;
using Format = ArchiveExtractor::Format;

namespace {

QStringList describe(const QList<ArchiveExtractor::Entry>& entries)
{
    QStringList out;
    for (const auto& entry : entries)
        out << entry.name + (entry.isDir ? QStringLiteral(" [dir]") : QString());
    return out;
}

} // namespace

TEST(ArchiveListing, ZipNamesAreTakenByteForByteAndFoldersEndInASlash)
{
    // "\xb0\xe6" is GBK, not UTF-8: it must stay two distinct characters, not collapse into U+FFFD.
    const auto entries = ArchiveExtractor::entriesFromListing(Format::zip, "ios/\nios/a.mm\n\nres/\xb0\xe6.png\n");
    ASSERT_TRUE(entries);
    EXPECT_EQ(describe(*entries), (QStringList{QStringLiteral("ios/ [dir]"), QStringLiteral("ios/a.mm"),
                                                QString::fromLatin1("res/\xb0\xe6.png")}));
}

TEST(ArchiveListing, TarKindsComeFromTheLongListingLineForLine)
{
    const QByteArray names = "sdk/\nsdk/latest\nsdk/latest/x\n";
    const QByteArray details = "drwxr-xr-x root/root 0 2024-01-01 00:00 sdk/\n"
                               "lrwxrwxrwx root/root 0 2024-01-01 00:00 sdk/latest -> /opt\n"
                               "-rw-r--r-- root/root 1 2024-01-01 00:00 sdk/latest/x\n";
    const auto entries = ArchiveExtractor::entriesFromListing(Format::tarGz, names, details);
    ASSERT_TRUE(entries);
    EXPECT_EQ(describe(*entries), (QStringList{QStringLiteral("sdk/ [dir]"), QStringLiteral("sdk/latest"),
                                                QStringLiteral("sdk/latest/x")}));
    // The link is no folder, so the entry below it is refused.
    EXPECT_TRUE(ArchiveExtractor::unsafeEntry(*entries));

    // Listings that do not pair up are not guessed at.
    EXPECT_FALSE(ArchiveExtractor::entriesFromListing(Format::tarGz, names, details.left(details.indexOf('\n') + 1)));
}
