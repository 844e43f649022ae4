/*
 * Checks the guard that decides whether a zip archive may be unpacked, and the reader beneath it.
 * verdictFor builds an archive in a fresh temporary folder from (name, content, link flag) triples
 * and passes it to findUnsafeZipEntry. An empty result means safe, and any value is the reason for
 * refusing. Entries are refused when they climb out with "..", start at a root, lie below a link,
 * or clash with another name, ignoring case. readZipEntries must list names and link flags in
 * archive order, and must refuse text, empty files and every truncated copy.
 */
#include "cocos/ZipEntryCheck.h"
#include "support/TestSupport.h"
#include "support/ZipBuilder.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Each call gets its own TempDir, so cases never see one another's archives.
std::optional<QString> verdictFor(const QList<ZipEntry>& entries)
{
    TempDir dir;
    return findUnsafeZipEntry(dir.write(QStringLiteral("a.zip"), makeZip(entries)));
}

TEST(ZipEntryCheck, SafeAndUnsafeArchives)
{
    struct Case {
        const char* name;
        QList<ZipEntry> entries;
        bool safe;
    };
    // The "safe" field is the expected verdict. Link entries carry their target as content, as in
    // "/etc". Only whole ".." segments count as parent steps, so "..b" and "c..d" pass. "./l" and
    // "L" still name the link "l", which shows that dot segments are dropped and case is ignored
    // before entries are compared with links.
    const QList<Case> cases = {
        {"plain files and folders",
         {{QStringLiteral("CocosDecode/"), {}, false}, {QStringLiteral("CocosDecode/a.h"), "x", false},
          {QStringLiteral("CocosDecode/iOS/libs/libCocosDecode.a"), "x", false}},
         true},
        {"dot segments that stay inside", {{QStringLiteral("./a/./b.h"), "x", false}}, true},
        {"a link that nothing is written through", {{QStringLiteral("a/link"), "/etc", true}, {QStringLiteral("a/b"), "x", false}}, true},
        {"name that merely contains two dots", {{QStringLiteral("a/..b/c..d"), "x", false}}, true},
        {"parent step", {{QStringLiteral("a/../../b"), "x", false}}, false},
        {"parent step with backslashes", {{QStringLiteral("a\\..\\..\\b"), "x", false}}, false},
        {"absolute", {{QStringLiteral("/etc/x"), "x", false}}, false},
        {"absolute with backslash", {{QStringLiteral("\\etc\\x"), "x", false}}, false},
        {"entry below a link", {{QStringLiteral("l"), "/tmp", true}, {QStringLiteral("l/x"), "x", false}}, false},
        {"entry below a link in another case", {{QStringLiteral("L"), "/tmp", true}, {QStringLiteral("l/x/y"), "x", false}}, false},
        {"entry below a link named with dot segments", {{QStringLiteral("./l"), "/tmp", true}, {QStringLiteral("l/x"), "x", false}}, false},
        {"duplicate name", {{QStringLiteral("a.h"), "1", false}, {QStringLiteral("a.h"), "2", false}}, false},
        {"names that differ only in case", {{QStringLiteral("A.h"), "1", false}, {QStringLiteral("a.h"), "2", false}}, false},
    };
    for (const Case& c : cases) {
        // Labels any failure with the case name, since all cases share one loop.
        SCOPED_TRACE(c.name);
        const std::optional<QString> verdict = verdictFor(c.entries);
        // On a mismatch this prints the refusal reason, or "safe" when there is none.
        EXPECT_EQ(!verdict.has_value(), c.safe) << (verdict ? verdict->toStdString() : std::string("safe"));
    }
}

TEST(ZipEntryCheck, ReadsNamesAndLinksAndRefusesWhatIsNoZip)
{
    TempDir dir;
    const QString zip = dir.write(QStringLiteral("a.zip"), makeZip({{QStringLiteral("d/"), {}, false},
                                                                    {QStringLiteral("d/f.txt"), "text", false},
                                                                    {QStringLiteral("d/l"), "f.txt", true}}));
    // The result is empty when the file cannot be read as an archive, so ASSERT stops before the
    // indexing below.
    const std::optional<QList<ZipEntryInfo>> entries = readZipEntries(zip);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 3);
    EXPECT_EQ(entries->at(1).name, QByteArray("d/f.txt"));
    EXPECT_FALSE(entries->at(1).isSymLink);
    EXPECT_TRUE(entries->at(2).isSymLink);

    // Not an archive, an empty file, a truncated archive.
    const QByteArray whole = readFile(zip);
    // The three inputs are HTML text, zero bytes, and the valid archive missing its last 10 bytes.
    // Each one overwrites the same bad.zip.
    for (const QByteArray& bytes : {QByteArray("<html>not found</html>"), QByteArray(), whole.left(whole.size() - 10)}) {
        const QString path = dir.write(QStringLiteral("bad.zip"), bytes);
        EXPECT_FALSE(readZipEntries(path));
        // An unreadable archive also yields a reason, so failing to read counts as unsafe rather
        // than as empty.
        EXPECT_TRUE(findUnsafeZipEntry(path));
    }
}

TEST(ZipEntryCheck, EveryTruncationOfAnArchiveIsRefused)
{
    // A download cut short at any byte must never pass as an archive, whatever its length.
    TempDir dir;
    const QByteArray whole = makeZip({{QStringLiteral("CocosDecode/"), {}, false},
                                      {QStringLiteral("CocosDecode/EngineAdapter.h"), "#pragma once\n", false},
                                      {QStringLiteral("CocosDecode/libCocosDecode.a"), QByteArray(300, 'a'), false}});
    const QString path = dir.file(QStringLiteral("cut.zip"));
    int accepted = 0;
    // Every prefix length from 0 up to one byte short is tried, so each cut point in headers, data
    // and the central directory is covered.
    for (qsizetype length = 0; length < whole.size(); ++length) {
        writeFile(path, whole.left(length));
        if (readZipEntries(path))
            ++accepted;
    }
    EXPECT_EQ(accepted, 0);
    // The full archive must still pass, which shows that the refusals above come from the cuts and
    // not from the content.
    writeFile(path, whole);
    EXPECT_TRUE(readZipEntries(path));
}

} // namespace
