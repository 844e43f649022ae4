#include "project/ProjectFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace corvane;
using corvane::test::TempDir;

// Whole-file reads: exactly the cap still reads, one byte more does not; an empty file is empty,
// not missing; a file larger than the first read (which asks for the size the file had) is read
// to its end.
TEST(ProjectFiles, ReadRegularFileReadsUpToTheCapAndNoFurther)
{
    TempDir dir;
    const QByteArray content = QByteArray("0123456789").repeated(10000);   // 100,000 bytes
    dir.write(QStringLiteral("f.txt"), content);
    dir.write(QStringLiteral("empty.txt"), QByteArray());
    const QString path = dir.path() + QStringLiteral("/f.txt");

    EXPECT_EQ(projectfiles::readRegularFile(path, content.size()), content);
    EXPECT_EQ(projectfiles::readRegularFile(path), content);
    EXPECT_FALSE(projectfiles::readRegularFile(path, content.size() - 1));
    EXPECT_EQ(projectfiles::readRegularFile(dir.path() + QStringLiteral("/empty.txt")), QByteArray());
    EXPECT_FALSE(projectfiles::readRegularFile(dir.path()));
    EXPECT_FALSE(projectfiles::readRegularFile(dir.path() + QStringLiteral("/missing")));
}
