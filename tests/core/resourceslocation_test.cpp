// Where the programs find their scripts and Ruby layer: in the build tree, installed under a
// prefix, and inside the macOS bundle, without any environment variable.
#include "core/Settings.h"

#include "support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

struct LayoutCase {
    const char* name;
    const char* executableDir;  // relative to a temporary root
    QStringList resourceDirs;   // folders given a scripts/ folder
    const char* expected;       // relative to the root
    QStringList unrelatedDirs = {};  // folders with a candidate's name but no scripts/
};

void PrintTo(const LayoutCase& layout, std::ostream* os) { *os << layout.name; }

class ResourcesLocation : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ResourcesLocation, FindsTheResourcesOfTheLayout)
{
    const LayoutCase& layout = GetParam();
    TempDir root;
    root.mkdir(QString::fromLatin1(layout.executableDir));
    for (const QString& dir : layout.resourceDirs)
        root.mkdir(dir + QStringLiteral("/scripts"));
    for (const QString& dir : layout.unrelatedDirs)
        root.write(dir + QStringLiteral("/readme.txt"), "not ours");
    EXPECT_EQ(locateResourcesDirFrom(root.file(QString::fromLatin1(layout.executableDir))),
              QDir::cleanPath(root.file(QString::fromLatin1(layout.expected))));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ResourcesLocation,
    ::testing::Values(
        LayoutCase{"BuildTree", "build/bin", {QStringLiteral("build/resources")}, "build/resources"},
        LayoutCase{"InstalledUnderAPrefix", "usr/bin", {QStringLiteral("usr/share/corvane/resources")},
                   "usr/share/corvane/resources"},
        LayoutCase{"MacOSBundle", "Corvane.app/Contents/MacOS", {QStringLiteral("Corvane.app/Contents/Resources")},
                   "Corvane.app/Contents/Resources"},
        LayoutCase{"BesideTheExecutable", "opt/corvane",
                   {QStringLiteral("opt/corvane/resources"), QStringLiteral("opt/share/corvane/resources")},
                   "opt/corvane/resources"},
        // Folders named like a candidate but without scripts (another program's) are passed over.
        LayoutCase{"UnrelatedResourcesFoldersPassedOver", "usr/bin", {QStringLiteral("usr/share/corvane/resources")},
                   "usr/share/corvane/resources", {QStringLiteral("usr/bin/resources"), QStringLiteral("usr/resources")}},
        LayoutCase{"NothingFound", "usr/bin", {}, "usr/bin/resources"}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(ResourcesLocation, EnvironmentOverrideWins)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("CORVANE_RESOURCES_DIR"), QStringLiteral("/somewhere/else"));
    EXPECT_EQ(locateResourcesDir(env), QStringLiteral("/somewhere/else"));
}

TEST(ResourcesLocation, ThisTestFindsTheBuildTreesResourcesWithoutTheEnvironment)
{
    // The test executable lives in <build>/bin like the programs; the build copies resources/ to
    // <build>/resources.
    const QString found = locateResourcesDir(QProcessEnvironment());
    EXPECT_TRUE(QFileInfo(found + QStringLiteral("/scripts/auto_update_xcodeproj.rb")).isFile()) << qPrintable(found);
    EXPECT_TRUE(QFileInfo(found + QStringLiteral("/ruby/xcodeproj.rb")).isFile()) << qPrintable(found);
}

} // namespace
