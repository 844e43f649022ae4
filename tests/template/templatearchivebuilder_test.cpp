// The archive generator's claims are what other update tests assert against; a claim that does
// not hold would let those tests pass for the wrong reason.

#include "core/ArchiveExtractor.h"
#include "core/FileOps.h"

#include "support/TemplateArchiveBuilder.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

// Each of the three template kinds is checked on its own; SCOPED_TRACE(int(kind)) adds the kind's
// numeric value to every failure, so a failing assertion says which builder produced it.
TEST(TemplateArchiveBuilder, ClaimsHoldAndArchivesRoundTrip)
{
    for (const TemplateKind kind : {TemplateKind::iosCocos, TemplateKind::iosUnity, TemplateKind::android}) {
        SCOPED_TRACE(int(kind));
        TemplateArchiveBuilder builder(kind, QStringLiteral("9.8.7"));
        const auto& files = builder.files();

        // A removed managed root must be missing from the template both as an exact path and as a
        // folder prefix, so an update only gets rid of it by really deleting it.
        for (const QString& root : builder.removedManagedRoots())
            for (const QString& path : files.keys())
                EXPECT_FALSE(path == root || path.startsWith(root + QLatin1Char('/'))) << qPrintable(path);
        // Each changed managed file must contain the version string given to the builder, so its
        // template content is known to differ from the older copy in the project.
        for (const QString& path : builder.changedManagedFiles())
            EXPECT_TRUE(files.value(path).contains("9.8.7")) << qPrintable(path);
        // Every path the builder claims as new, project-only or filtered must exist in its tree; a
        // claim about a missing file would hold for no reason.
        for (const QStringList& list : {builder.newSdkPaths(), builder.projectOnlyPaths(), builder.filteredPaths()})
            for (const QString& path : list)
                EXPECT_TRUE(files.contains(path)) << qPrintable(path);
        if (!builder.incrementalRoot().isEmpty()) {
            // At least one changed managed file must sit below the incremental root; the list is
            // joined with commas and searched for the root followed by a slash.
            EXPECT_TRUE(builder.changedManagedFiles().join(QLatin1Char(',')).contains(builder.incrementalRoot() + QLatin1Char('/')));
        }

        // The older parts give an update something to remove and something to keep.
        TempDir project;
        const QStringList written = builder.writeOlderParts(project.path());
        for (const QString& root : builder.removedManagedRoots())
            EXPECT_TRUE(QFileInfo(project.file(root)).isDir()) << qPrintable(root);
        for (const QString& path : builder.olderGameOnlyPaths())
            EXPECT_TRUE(written.contains(path)) << qPrintable(path);

        // Both formats unpack to exactly the tree, links included.
        TempDir expected;
        // writeTree returns the root of the plain tree. Each archive must unpack under
        // x/SDKTemplate to the same names and the same digest, and every symlink must arrive as a
        // link rather than as a copy of its target.
        const QString tree = builder.writeTree(expected.path());
        for (const ArchiveFormat format : {ArchiveFormat::zip, ArchiveFormat::tarGz}) {
            TempDir out;
            const QString archive = builder.writeArchive(out.file(format == ArchiveFormat::zip ? QStringLiteral("t.zip") : QStringLiteral("t.tgz")),
                                                         format);
            ASSERT_TRUE(ArchiveExtractor().extract(format == ArchiveFormat::zip ? ArchiveExtractor::Format::zip : ArchiveExtractor::Format::tarGz,
                                                   archive, out.file(QStringLiteral("x"))));
            const QString unpacked = out.file(QStringLiteral("x/SDKTemplate"));
            EXPECT_EQ(listTree(unpacked), listTree(tree));
            EXPECT_EQ(treeDigest(unpacked), treeDigest(tree));
            for (const QString& link : builder.symlinks().keys())
                EXPECT_TRUE(FileOps::isSymLink(unpacked + QLatin1Char('/') + link)) << qPrintable(link);
        }
    }
}
