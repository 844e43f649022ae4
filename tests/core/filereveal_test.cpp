// The file manager calls that show an exported file: built per platform as plain values.
#include "core/FileReveal.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Starting from an empty environment keeps the host's tools out, so only the given open tool is
// used.
ToolPaths toolsWithOpen(const QString& open)
{
    ToolPaths tools = ToolPaths::fromEnvironment(QProcessEnvironment());
    tools.setPath(Tool::open, open);
    return tools;
}

RevealCall program(const QString& path, const QStringList& arguments)
{
    RevealCall call;
    call.program = path;
    call.arguments = arguments;
    return call;
}

} // namespace

// Prints a call as its program path, or as service plus method, followed by its arguments joined
// with "|", so failed comparisons are readable.
void PrintTo(const RevealCall& call, std::ostream* os)
{
    *os << (call.kind == RevealCall::Kind::program ? call.program : call.service + QLatin1Char(' ') + call.method).toStdString() << " "
        << call.arguments.join(QLatin1Char('|')).toStdString();
}

// On macOS the first call selects the file with "open -R" and the second opens its containing
// folder.
TEST(FileReveal, MacOSSelectsTheFileWithOpenAndFallsBackToItsFolder)
{
    const QString file = QStringLiteral("/Users/studio/Games/IPAOutput/消消乐 1.0 (3).ipa");
    const QList<RevealCall> calls = FileReveal::revealCalls(file, FileReveal::Platform::macOS, toolsWithOpen("/usr/bin/open"));
    ASSERT_EQ(calls.size(), 2);
    // The name travels as one argument: spaces, parentheses and non-ASCII need no quoting.
    EXPECT_EQ(calls[0], program("/usr/bin/open", {"-R", file}));
    EXPECT_EQ(calls[1], program("/usr/bin/open", {"/Users/studio/Games/IPAOutput"}));
}

// On freedesktop the first call is the file manager's D-Bus ShowItems, and the second opens the
// folder with xdg-open.
TEST(FileReveal, FreedesktopAsksTheFileManagerInterfaceThenOpensTheFolder)
{
    const QString file = QStringLiteral("/home/studio/Android Export/游戏 #1.apk");
    const QList<RevealCall> calls =
        FileReveal::revealCalls(file, FileReveal::Platform::freedesktop, toolsWithOpen("/usr/bin/xdg-open"));
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].kind, RevealCall::Kind::dbus);
    EXPECT_EQ(calls[0].service, "org.freedesktop.FileManager1");
    EXPECT_EQ(calls[0].objectPath, "/org/freedesktop/FileManager1");
    EXPECT_EQ(calls[0].interface, "org.freedesktop.FileManager1");
    EXPECT_EQ(calls[0].method, "ShowItems");
    // One URI, fully encoded, so that "#" and spaces are not read as URI syntax.
    EXPECT_EQ(calls[0].arguments,
              QStringList{"file:///home/studio/Android%20Export/%E6%B8%B8%E6%88%8F%20%231.apk"});
    EXPECT_EQ(calls[1], program("/usr/bin/xdg-open", {"/home/studio/Android Export"}));
}

TEST(FileReveal, RelativePathsAreMadeAbsoluteAndFoldersAreOpened)
{
    TempDir dir;
    // The relative path is resolved against the current folder when revealCalls runs. The working
    // folder is restored before any check, so a failure cannot leave it changed for later tests.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const QList<RevealCall> calls =
        FileReveal::revealCalls(QStringLiteral("out/log.txt"), FileReveal::Platform::macOS, toolsWithOpen("/usr/bin/open"));
    QDir::setCurrent(previous);
    EXPECT_EQ(calls[0].arguments, QStringList({"-R", dir.file("out/log.txt")}));
    // openFolderCalls on freedesktop yields a single xdg-open call on the absolute folder.
    EXPECT_EQ(FileReveal::openFolderCalls(dir.file("out"), FileReveal::Platform::freedesktop, toolsWithOpen("/usr/bin/xdg-open")),
              QList<RevealCall>{program("/usr/bin/xdg-open", {dir.file("out")})});
}

TEST(FileReveal, AProgramThatDoesNotExistIsNotCountedAsShown)
{
    // A program that cannot be started does not count as shown, and neither does an empty list of
    // calls.
    EXPECT_FALSE(FileReveal::perform({program("/nonexistent/open", {"/tmp"})}));
    EXPECT_FALSE(FileReveal::perform({}));
}
