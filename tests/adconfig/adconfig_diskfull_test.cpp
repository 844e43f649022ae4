// Replacing the ad configuration files when the disk cannot take the new ones: the old files stay
// whole, and no partial file takes a configuration file's name.
#include "adconfig/AdConfigPackage.h"
#include "core/Error.h"
#include "core/Logger.h"

#include "support/FaultInjection.h"
#include "support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace corvane;
using namespace corvane::test;

namespace {

} // namespace

TEST(AdConfigReplaceFiles, ACopyThatFailsLeavesTheOldFilesWhole)
{
    TempDir dir;
    const QString ios = dir.mkdir(QStringLiteral("Game/ios"));
    dir.write(QStringLiteral("Game/ios/adzconfig.json"), "{\"old\":1}");
    dir.write(QStringLiteral("Game/ios/1001.json"), "{\"old\":2}");
    dir.write(QStringLiteral("Game/ios/Info.plist"), "<plist/>");
    const QString small = dir.write(QStringLiteral("package/adzconfig.json"), "{\"new\":1}");
    const QString large = dir.write(QStringLiteral("package/2001.json"), QByteArray(256 * 1024, ' '));
    const auto before = treeDigest(ios);

    Logger logger;
    try {
        FileSizeLimit limit(64 * 1024);
        AdConfigPackage::replaceFiles(ios, QStringLiteral("ios"), {small, large}, logger);
        FAIL() << "a file beyond the limit cannot be copied";
    } catch (const SystemError&) {
    }
    EXPECT_EQ(treeDigest(ios), before);
    EXPECT_EQ(listTree(ios),
              (QStringList{QStringLiteral("1001.json"), QStringLiteral("Info.plist"), QStringLiteral("adzconfig.json")}));

    // With room, the old files go and the new ones take their names.
    EXPECT_EQ(AdConfigPackage::replaceFiles(ios, QStringLiteral("ios"), {small, large}, logger),
              (QStringList{QStringLiteral("adzconfig.json"), QStringLiteral("2001.json")}));
    EXPECT_EQ(listTree(ios),
              (QStringList{QStringLiteral("2001.json"), QStringLiteral("Info.plist"), QStringLiteral("adzconfig.json")}));
    EXPECT_EQ(readFile(ios + QStringLiteral("/adzconfig.json")), QByteArray("{\"new\":1}"));
}
