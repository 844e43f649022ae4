/*
 * Exercises TempSDKManager end to end: each test builds a Workspace holding a project folder and
 * an "outside" folder, serves an archive through LocalDownloader, and calls prepareSDK, which
 * downloads into the work folder beside the project, unpacks it and returns the template root.
 * Failures are compared by their description text through describe, so the exact messages are part
 * of what is checked. Hostile and non-UTF-8 archives come from python3 scripts, because
 * TemplateArchiveBuilder writes only well-formed ones. The two ArchiveExtractor tests call the
 * entry-name and link checks directly, with no download.
 */
#include "core/ArchiveExtractor.h"
#include "core/FileOps.h"
#include "core/TempSDKManager.h"

#include "support/LocalDownloader.h"
#include "support/TemplateArchiveBuilder.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Runs a Python snippet (archives that no well-behaved packer would write).
void python(const QString& script, const QStringList& arguments)
{
    QProcess process;
    process.setProgram(QStringLiteral("/usr/bin/python3"));
    process.setArguments(QStringList{QStringLiteral("-c"), script} + arguments);
    // Merged channels let readAll on failure return stdout and stderr together, so the assertion
    // message shows the Python traceback.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    // These ASSERTs return only from this helper, not from the calling test, which is why the
    // hostile-archive loop checks HasFatalFailure after calling it.
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAll().constData();
}

// A project folder "Game" inside a fresh parent folder, plus a folder beside it that hostile
// archives aim at.
struct Workspace {
    // Members are initialised in declaration order, so dir exists before project and outside are
    // created inside it.
    TempDir dir;
    QString project = dir.mkdir(QStringLiteral("parent/Game"));
    QString outside = dir.mkdir(QStringLiteral("outside"));
    // Only computes the path; the work folder itself is created by prepareSDK.
    QString work() const { return TempSDKManager::temporaryFolder(project); }
};

// Returns the caught Error's description, or "<no error>" so that an unexpected success shows up
// as a text mismatch in EXPECT_EQ; exceptions not derived from Error propagate and fail the test.
QString describe(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const Error& e) {
        return e.description();
    }
    return QStringLiteral("<no error>");
}

} // namespace

// The cases show the stored name is "sdk" plus an extension taken from the URL path only, with the
// query ignored: "Template.tar.gz?sig=a.zip" gives sdk.tar.gz. ".TAR.GZ" becomes ".tar.gz" while
// ".TGZ" keeps its case, ".rar" is kept here and refused later, and a path with no known extension
// (even "v1.2/template") falls back to ".zip".
TEST(TempSDKManager, ArchiveFileNameFollowsTheAddressPath)
{
    const struct {
        const char* url;
        const char* expected;
    } cases[] = {
        {"https://cdn.example.com/t/Template.TAR.GZ", "sdk.tar.gz"},
        {"https://cdn.example.com/t/Template.tar.gz?sig=a.zip", "sdk.tar.gz"},
        {"https://cdn.example.com/t/Template.tgz", "sdk.tgz"},
        {"https://cdn.example.com/t/Template.TGZ", "sdk.TGZ"},
        {"https://cdn.example.com/t/Template.rar", "sdk.rar"},
        {"https://cdn.example.com/t/Template.zip?token=x.tar.gz", "sdk.zip"},
        {"https://cdn.example.com/v1.2/template", "sdk.zip"},
        {"https://cdn.example.com/download", "sdk.zip"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TempSDKManager::archiveFileName(QUrl(QString::fromLatin1(c.url))), QString::fromLatin1(c.expected)) << c.url;
    // A second argument replaces the base name "sdk" while the extension rules stay the same.
    EXPECT_EQ(TempSDKManager::archiveFileName(QUrl(QStringLiteral("https://x/a.TAR.GZ")), QStringLiteral("android_sdk")),
              QStringLiteral("android_sdk.tar.gz"));
}

TEST(TempSDKManager, WorkFolderIsASiblingOfTheProject)
{
    // The work folder sits in the project's parent, and a trailing slash on the project path gives
    // the same result.
    EXPECT_EQ(TempSDKManager::temporaryFolder(QStringLiteral("/a/b/Game")), QStringLiteral("/a/b/.template_updater_tmp"));
    EXPECT_EQ(TempSDKManager::temporaryFolder(QStringLiteral("/a/b/Game/")), QStringLiteral("/a/b/.template_updater_tmp"));
}

TEST(TempSDKManager, ProgressMessageFormat)
{
    // Sizes use 1024*1024 bytes per MB: 1572864 is 1.5 and 10485760 is 10.0, and
    // 1572864*100/10485760 is exactly 15. In the second case 999/1000 is 99.9 percent, shown as
    // 99, while both sizes print as 0.0 at one decimal.
    EXPECT_EQ(TempSDKManager::downloadProgressMessage(1572864, 10485760), QStringLiteral("⬇️ 模板工程下载中 1.5 / 10.0 MB (15%)"));
    // Percent is truncated, not rounded.
    EXPECT_EQ(TempSDKManager::downloadProgressMessage(999, 1000), QStringLiteral("⬇️ 模板工程下载中 0.0 / 0.0 MB (99%)"));
}

// Covers both formats, with the template under a top folder or stored directly at the archive
// root.
TEST(TempSDKManager, PrepareSDKFindsTheTemplateInEveryLayoutAndFormat)
{
    const struct {
        const char* url;
        const char* top;
        const char* storedAs;
    } cases[] = {
        {"Template.zip", "SDKTemplate", "sdk.zip"},
        {"Template.TAR.GZ", "SDKTemplate", "sdk.tar.gz"},
        {"Template.tgz", "", "sdk.tgz"},
        {"Template.zip", "", "sdk.zip"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Workspace ws;
        TemplateArchiveBuilder builder(TemplateKind::iosCocos);
        builder.setTopFolder(QString::fromLatin1(c.top));
        const QString source = ws.dir.file(QStringLiteral("served/") + QString::fromLatin1(c.url));
        builder.writeArchive(source, TemplateArchiveBuilder::formatFor(source));

        LocalDownloader downloader;
        TempSDKManager manager(downloader);
        const QString root = manager.prepareSDK(ws.project, QUrl::fromLocalFile(source));
        // With no top folder the work folder itself is the template root, since the download sits
        // there beside the unpacked files.
        const QString expectedRoot = QString::fromLatin1(c.top).isEmpty() ? ws.work() : ws.work() + QLatin1Char('/') + QString::fromLatin1(c.top);
        EXPECT_EQ(root, expectedRoot);
        // The downloaded archive stays in the work folder under its derived name after unpacking.
        EXPECT_TRUE(QFileInfo::exists(ws.work() + QLatin1Char('/') + QString::fromLatin1(c.storedAs)));
        EXPECT_EQ(readFile(root + QStringLiteral("/GameBridge.mm")), builder.file(QStringLiteral("GameBridge.mm")));
        // Relative links inside the template arrive as links.
        EXPECT_TRUE(FileOps::isSymLink(root + QStringLiteral("/ZEQAllLib/ZEQAds.framework/Versions/Current")));
        // Reading through the framework's links must give the file that the builder stored under
        // Versions/A, so the links are resolved inside the template rather than copied as broken
        // paths.
        EXPECT_EQ(readFile(root + QStringLiteral("/ZEQAllLib/ZEQAds.framework/Headers/ZEQAds.h")),
                  builder.file(QStringLiteral("ZEQAllLib/ZEQAds.framework/Versions/A/Headers/ZEQAds.h")));
        // Nothing lands in the project itself, and no staging folder is left behind.
        EXPECT_TRUE(listTree(ws.project).isEmpty());
        // Hidden entries are listed too, because staging folders start with a dot; one left behind
        // would fail here.
        for (const QString& name : QDir(ws.work()).entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot))
            EXPECT_FALSE(name.startsWith(QStringLiteral(".corvane-unpack"))) << qPrintable(name);
    }
}

TEST(TempSDKManager, StructureAndFormatErrors)
{
    Workspace ws;
    LocalDownloader downloader;
    TempSDKManager manager(downloader);

    // Missing "ios": no complete template anywhere.
    TemplateArchiveBuilder noIos(TemplateKind::iosUnity);
    // Without "ios" no folder in the archive holds all three required entries, so the search for a
    // root fails.
    noIos.remove(QStringLiteral("ios"));
    const QString noIosArchive = noIos.writeArchive(ws.dir.file(QStringLiteral("served/noios.zip")), ArchiveFormat::zip);
    EXPECT_EQ(describe([&] { manager.prepareSDK(ws.project, QUrl::fromLocalFile(noIosArchive)); }),
              QStringLiteral("SDK 结构不合法（缺少【模板工程核心组件】，请检查！）"));

    // An unsupported extension is refused with the archive's full path in lower case.
    const QString rar = ws.dir.write(QStringLiteral("served/Template.RAR"), "Rar!\x1a\x07");
    // The message lower-cases the whole path, work folder included, so the expected text is
    // lowered the same way.
    const QString expectedRar = (ws.work() + QStringLiteral("/sdk.RAR")).toLower();
    EXPECT_EQ(describe([&] { manager.prepareSDK(ws.project, QUrl::fromLocalFile(rar)); }),
              QStringLiteral("不支持的 SDK 压缩格式：") + expectedRar);

    // A tool that cannot be started is the system's launch error, not a broken archive.
    ToolPaths missingTools = Settings::current().tools;
    // Points the unzip tool at a file that does not exist, and the second constructor takes these
    // tool paths in place of the current settings.
    missingTools.setPath(Tool::unzip, ws.dir.file(QStringLiteral("no-such-unzip")));
    TempSDKManager noTool(downloader, missingTools);
    const QString goodZip = TemplateArchiveBuilder(TemplateKind::iosCocos).writeArchive(ws.dir.file(QStringLiteral("served/ok.zip")), ArchiveFormat::zip);
    // A TempSDKError means the launch failure was mistaken for a broken archive; only a
    // SystemError passes, and no exception at all reaches ADD_FAILURE.
    try {
        noTool.prepareSDK(ws.project, QUrl::fromLocalFile(goodZip));
        ADD_FAILURE() << "no error without the unzip tool";
    } catch (const TempSDKError& e) {
        ADD_FAILURE() << "launch failure reported as " << e.what();
    } catch (const SystemError&) {
    }

    // A downloader that reports success without a file.
    LocalDownloader empty;
    // The downloader reports success without creating a file; the message names the path derived
    // from the URL, work/sdk.zip.
    empty.writeNothing = true;
    TempSDKManager emptyManager(empty);
    EXPECT_EQ(describe([&] { emptyManager.prepareSDK(ws.project, QUrl(QStringLiteral("https://cdn.example.com/t.zip"))); }),
              QStringLiteral("未找到 SDK 压缩包：") + ws.work() + QStringLiteral("/sdk.zip"));
}

// The error names the format chosen by the URL's extension, not by the content: an HTML body
// served as .tgz reports tgz, and both .tar.gz and .tgz report tgz.
TEST(TempSDKManager, BrokenBodiesFailWithTheFormatsError)
{
    TempDir dir;
    TemplateArchiveBuilder builder(TemplateKind::iosCocos);
    const QByteArray zip = readFile(builder.writeArchive(dir.file(QStringLiteral("t.zip")), ArchiveFormat::zip));
    const QByteArray tgz = readFile(builder.writeArchive(dir.file(QStringLiteral("t.tar.gz")), ArchiveFormat::tarGz));
    const QByteArray html("<html><body>502 Bad Gateway</body></html>");
    const struct {
        const char* url;
        QByteArray body;
        const char* error;
    } cases[] = {
        {"https://cdn.example.com/t.zip", zip.left(zip.size() / 2), "SDK 解压失败（zip）"},
        {"https://cdn.example.com/t.zip", html, "SDK 解压失败（zip）"},
        {"https://cdn.example.com/t.zip", QByteArray(), "SDK 解压失败（zip）"},
        {"https://cdn.example.com/t.tar.gz", tgz.left(tgz.size() / 2), "SDK 解压失败（tgz）"},
        {"https://cdn.example.com/t.tgz", html, "SDK 解压失败（tgz）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Workspace ws;
        LocalDownloader downloader;
        downloader.body = c.body;
        TempSDKManager manager(downloader);
        EXPECT_EQ(describe([&] { manager.prepareSDK(ws.project, QUrl(QString::fromLatin1(c.url))); }), QString::fromUtf8(c.error));
    }
}

TEST(TempSDKManager, ProgressOnlyWithAnnouncedLength)
{
    TempDir dir;
    TemplateArchiveBuilder builder(TemplateKind::iosCocos);
    // Incompressible, so that the archive spans many download chunks.
    QByteArray noise(300 * 1024, Qt::Uninitialized);
    // A fixed seed makes the bytes the same on every run, and taking the top byte of each state
    // keeps them spread out so compression cannot shrink the 300 KiB file.
    quint32 state = 12345;
    for (char& c : noise) {
        state = state * 1103515245u + 12345u;
        c = char(state >> 24);
    }
    builder.setFile(QStringLiteral("SupportResource/big.bin"), noise);
    const QString archive = builder.writeArchive(dir.file(QStringLiteral("t.tar.gz")), ArchiveFormat::tarGz);

    for (const bool announce : {true, false}) {
        SCOPED_TRACE(announce);
        Workspace ws;
        LocalDownloader downloader;
        downloader.announceLength = announce;
        // At 4096 bytes per chunk the archive needs dozens of chunks, which the ASSERT_GT below
        // relies on to see several reports.
        downloader.chunkSize = 4096;
        TempSDKManager manager(downloader);
        QList<QPair<qint64, qint64>> reports;
        const QString root = manager.prepareSDK(ws.project, QUrl::fromLocalFile(archive),
                                                [&](qint64 written, qint64 expected) { reports.append({written, expected}); });
        EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/ZEQAllLib/ZEQSDK.h")));
        ASSERT_GT(downloader.progress().size(), 1);
        if (announce) {
            // With a length announced, every report the downloader made is forwarded unchanged,
            // and the last one has written equal to expected.
            EXPECT_EQ(reports, downloader.progress());
            EXPECT_EQ(reports.last().first, reports.last().second);
        } else {
            // Without an announced length the callback is never called, although the downloader
            // itself still recorded progress.
            EXPECT_TRUE(reports.isEmpty());
        }
    }
}

TEST(TempSDKManager, SecondJobReplacesTheWorkFolder)
{
    Workspace ws;
    TemplateArchiveBuilder builder(TemplateKind::iosCocos);
    const QString archive = builder.writeArchive(ws.dir.file(QStringLiteral("served/t.zip")), ArchiveFormat::zip);
    // A sibling project in the same parent shares the work folder.
    const QString other = ws.dir.mkdir(QStringLiteral("parent/Other"));
    // Stale entries from an earlier job are planted in the work folder that Other shares with
    // Game.
    writeFile(ws.work() + QStringLiteral("/stale/ZEQAllLib/old.h"), "old");
    writeFile(ws.work() + QStringLiteral("/leftover.txt"), "x");

    LocalDownloader downloader;
    TempSDKManager manager(downloader);
    // Preparing for the sibling project clears everything that was in the shared folder, not just
    // paths the new archive would overwrite.
    manager.prepareSDK(other, QUrl::fromLocalFile(archive));
    EXPECT_FALSE(QFileInfo::exists(ws.work() + QStringLiteral("/stale")));
    EXPECT_FALSE(QFileInfo::exists(ws.work() + QStringLiteral("/leftover.txt")));

    // Removal takes the project path and derives the folder; a second call on a missing folder
    // must not throw.
    TempSDKManager::removeTemporaryFolder(ws.project);
    EXPECT_FALSE(QFileInfo::exists(ws.work()));
    EXPECT_NO_THROW(TempSDKManager::removeTemporaryFolder(ws.project));  // nothing there is fine
}

TEST(TempSDKManager, FindTemplateRoot)
{
    TempDir dir;
    // A complete template has ZEQAllLib, Images.xcassets and ios side by side.
    auto complete = [&](const QString& at) {
        dir.write(at + QStringLiteral("/ZEQAllLib/a.h"), "");
        dir.write(at + QStringLiteral("/Images.xcassets/Contents.json"), "{}");
        dir.mkdir(at + QStringLiteral("/ios"));
    };
    // A hidden complete template does not count; a visible one does.
    complete(QStringLiteral("a/.hidden"));
    // The search skips hidden folders, so with only a/.hidden complete there is no root at all.
    EXPECT_EQ(describe([&] { TempSDKManager::findTemplateRoot(dir.file(QStringLiteral("a"))); }),
              QStringLiteral("SDK 结构不合法（缺少【模板工程核心组件】，请检查！）"));
    complete(QStringLiteral("a/Visible"));
    EXPECT_EQ(TempSDKManager::findTemplateRoot(dir.file(QStringLiteral("a"))), dir.file(QStringLiteral("a/Visible")));

    // The three entries may be files; two levels down is not searched.
    dir.write(QStringLiteral("b/ZEQAllLib"), "");
    dir.write(QStringLiteral("b/Images.xcassets"), "");
    dir.write(QStringLiteral("b/ios"), "");
    // The folder passed in qualifies by itself when the three names exist, even as plain files.
    EXPECT_EQ(TempSDKManager::findTemplateRoot(dir.file(QStringLiteral("b"))), dir.file(QStringLiteral("b")));
    complete(QStringLiteral("c/one/two"));
    // Only the folder and its direct children are searched, so a template at c/one/two is not
    // found.
    EXPECT_THROW(TempSDKManager::findTemplateRoot(dir.file(QStringLiteral("c"))), TempSDKError);
}

// Archives crafted to write outside the work folder: every one must fail with the format's error
// and leave the folder beside the project untouched.
TEST(TempSDKManager, HostileArchivesWriteNothingOutside)
{
    // The link helper marks an entry as a Unix symlink: create_system 3 is Unix, and the high 16
    // bits of external_attr hold the file mode, with the link target stored as the entry's data.
    const QString zipScript = QStringLiteral(R"PY(
import sys, zipfile, stat
path, kind, outside = sys.argv[1], sys.argv[2], sys.argv[3]
def link(z, name, target):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    info.external_attr = (stat.S_IFLNK | 0o777) << 16
    z.writestr(info, target)
with zipfile.ZipFile(path, 'w') as z:
    z.writestr('SDK/ZEQAllLib/a.h', 'x')
    if kind == 'dotdot':
        z.writestr('SDK/../../../outside/evil.txt', 'evil')
    elif kind == 'absolute':
        z.writestr(outside + '/evil.txt', 'evil')
    elif kind == 'through-link':
        link(z, 'SDK/escape', outside)
        z.writestr('SDK/escape/evil.txt', 'evil')
    elif kind == 'relative-link-out':
        link(z, 'SDK/escape', '../../../outside')
    elif kind == 'link-chain':
        link(z, 'SDK/here', '.')
        link(z, 'SDK/escape', 'here/../../../outside')
)PY");
    // Tar links carry their target in linkname; LNKTYPE makes a hard link, used for the kind that
    // points at keep.txt outside.
    const QString tarScript = QStringLiteral(R"PY(
import sys, tarfile, io
path, kind, outside = sys.argv[1], sys.argv[2], sys.argv[3]
def add(t, name, data=b'evil'):
    info = tarfile.TarInfo(name); info.size = len(data); t.addfile(info, io.BytesIO(data))
def link(t, name, target, kind=tarfile.SYMTYPE):
    info = tarfile.TarInfo(name); info.type = kind; info.linkname = target; t.addfile(info)
with tarfile.open(path, 'w:gz') as t:
    add(t, 'SDK/ZEQAllLib/a.h', b'x')
    if kind == 'dotdot':
        add(t, 'SDK/../../../outside/evil.txt')
    elif kind == 'absolute':
        add(t, outside + '/evil.txt')
    elif kind == 'through-link':
        link(t, 'SDK/escape', outside)
        add(t, 'SDK/escape/evil.txt')
    elif kind == 'relative-link-out':
        link(t, 'SDK/escape', '../../../outside')
    elif kind == 'link-chain':
        link(t, 'SDK/here', '.')
        link(t, 'SDK/escape', 'here/../../../outside')
    elif kind == 'hard-link-out':
        link(t, 'SDK/secret', outside + '/keep.txt', tarfile.LNKTYPE)
)PY");

    const QStringList kinds = {QStringLiteral("dotdot"), QStringLiteral("absolute"), QStringLiteral("through-link"),
                               QStringLiteral("relative-link-out"), QStringLiteral("link-chain"), QStringLiteral("hard-link-out")};
    for (const bool zip : {true, false}) {
        for (const QString& kind : kinds) {
            // Zip cannot express a hard link, so that kind runs only for tgz.
            if (zip && kind == QStringLiteral("hard-link-out"))
                continue;  // zip has no hard links
            SCOPED_TRACE(qPrintable((zip ? QStringLiteral("zip ") : QStringLiteral("tgz ")) + kind));
            Workspace ws;
            // keep.txt gives the hard-link kind a real target, and the digest detects any change
            // to its content, not just new files.
            writeFile(ws.outside + QStringLiteral("/keep.txt"), "precious");
            const auto before = treeDigest(ws.outside);
            const QString archive = ws.dir.file(zip ? QStringLiteral("served/t.zip") : QStringLiteral("served/t.tar.gz"));
            QDir().mkpath(QFileInfo(archive).absolutePath());
            python(zip ? zipScript : tarScript, {archive, kind, ws.outside});
            // The helper's ASSERT does not stop this test, so a failed script ends it here before
            // an archive that may not exist is used.
            if (::testing::Test::HasFatalFailure())
                return;

            LocalDownloader downloader;
            TempSDKManager manager(downloader);
            EXPECT_EQ(describe([&] { manager.prepareSDK(ws.project, QUrl::fromLocalFile(archive)); }),
                      zip ? QStringLiteral("SDK 解压失败（zip）") : QStringLiteral("SDK 解压失败（tgz）"));
            // Both the digest and the listing must be unchanged: nothing written, replaced or
            // added beside the project.
            EXPECT_EQ(treeDigest(ws.outside), before);
            EXPECT_EQ(listTree(ws.outside), QStringList{QStringLiteral("keep.txt")});
            // Nothing of the refused archive reaches the work folder: only the download itself.
            EXPECT_EQ(QDir(ws.work()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                      QStringList{zip ? QStringLiteral("sdk.zip") : QStringLiteral("sdk.tar.gz")});
        }
    }
}

TEST(ArchiveExtractor, UnsafeEntryNames)
{
    using E = ArchiveExtractor::Entry;
    const struct {
        QList<E> entries;
        bool safe;
    } cases[] = {
        {{{QStringLiteral("./SDK/a.h"), false}, {QStringLiteral("SDK/"), true}}, true},
        {{{QStringLiteral("SDK"), true}, {QStringLiteral("SDK/a.h"), false}}, true},  // folder entry without slash
        {{{QStringLiteral("SDK/x..y/a.h"), false}}, true},
        {{{QStringLiteral("SDK/../a.h"), false}}, false},
        {{{QStringLiteral("..\\a.h"), false}}, false},
        {{{QStringLiteral("/etc/a.h"), false}}, false},
        {{{QStringLiteral("C:\\a.h"), false}}, false},
        {{{QStringLiteral("SDK/link"), false}, {QStringLiteral("SDK/link/a.h"), false}}, false},
        {{{QStringLiteral("SDK/link/a.h"), false}, {QStringLiteral("SDK/./link"), false}}, false},  // order does not matter
    };
    for (const auto& c : cases) {
        QStringList names;
        for (const E& e : c.entries)
            names << e.name;
        // Each Entry pairs a name with a flag that is true for folder entries. The cases show a
        // "./" prefix is allowed, ".." counts only as a whole segment, backslash and drive letters
        // count as separators and absolute paths, and a non-folder entry that has other entries
        // under it is refused whichever comes first.
        EXPECT_EQ(!ArchiveExtractor::unsafeEntry(c.entries).has_value(), c.safe) << qPrintable(names.join(QLatin1Char(',')));
    }
}

TEST(ArchiveExtractor, LinkResolutionStaysInside)
{
    TempDir dir;
    // The root is canonical because link targets resolve to real paths, and a temp path that
    // itself passes through links would otherwise never compare as inside.
    const QString root = QDir(dir.mkdir(QStringLiteral("root"))).canonicalPath();
    dir.mkdir(QStringLiteral("root/a/b"));
    auto link = [&](const char* name, const char* target) {
        const QString path = root + QLatin1Char('/') + QLatin1String(name);
        EXPECT_EQ(::symlink(target, QFile::encodeName(path).constData()), 0);
        return path;
    };
    // "here" and "a/up" both lead back to the root and are used by the chained cases below.
    link("here", ".");
    link("a/up", "..");
    // A dangling target counts as inside when its path stays under the root, while a link loop is
    // refused because it cannot be resolved.
    const struct {
        const char* name;
        const char* target;
        bool inside;
    } cases[] = {
        {"a/b/ok", "../../here", true},
        {"a/b/dangling", "../missing/file", true},
        {"a/b/out", "../../..", false},
        {"a/abs", "/etc", false},
        {"a/chain", "up/here/..", false},  // up -> root, here -> root, ".." leaves it
        {"a/b/loop1", "loop2", false},
        {"a/b/loop2", "loop1", false},
    };
    // All links are made before any check, since loop1 and loop2 refer to each other and a chain
    // needs up and here.
    for (const auto& c : cases)
        link(c.name, c.target);
    for (const auto& c : cases)
        EXPECT_EQ(ArchiveExtractor::linkStaysInside(root, root + QLatin1Char('/') + QLatin1String(c.name)), c.inside) << c.name;
}

// Archives made on Chinese Windows carry GBK names, which are not valid UTF-8 on disk. Such
// entries must be checked and moved like any other: neither skipped by the link check nor lost.
TEST(TempSDKManager, NonUtf8NamesAreCheckedAndKept)
{
    // GNU format with gbk encoding writes the non-ASCII names as raw GBK bytes, which are not
    // valid UTF-8.
    const QString script = QStringLiteral(R"PY(
import sys, tarfile, io
with tarfile.open(sys.argv[1], 'w:gz', format=tarfile.GNU_FORMAT, encoding='gbk') as t:
    def add(name, data=b'x'):
        i = tarfile.TarInfo(name); i.size = len(data); t.addfile(i, io.BytesIO(data))
    for name in ['SDK/ZEQAllLib/a.h', 'SDK/Images.xcassets/Contents.json', 'SDK/ios/a.mm']:
        add(name)
    add('SDK/ios/\u8d44\u6e90.txt', b'gbk named')
    if sys.argv[2] == 'link-out':
        l = tarfile.TarInfo('SDK/\u94fe\u63a5'); l.type = tarfile.SYMTYPE; l.linkname = '../../..'; t.addfile(l)
)PY");
    // "plain" must unpack and keep the GBK-named file; "link-out" adds a GBK-named link to
    // "../../..", which must be refused.
    for (const QString& kind : {QStringLiteral("plain"), QStringLiteral("link-out")}) {
        SCOPED_TRACE(qPrintable(kind));
        Workspace ws;
        const QString archive = ws.dir.file(QStringLiteral("served/gbk.tar.gz"));
        QDir().mkpath(QFileInfo(archive).absolutePath());
        python(script, {archive, kind});
        LocalDownloader downloader;
        TempSDKManager manager(downloader);
        if (kind == QStringLiteral("plain")) {
            const QString root = manager.prepareSDK(ws.project, QUrl::fromLocalFile(archive));
            const QByteArray gbkName = QByteArray::fromHex("d7cad4b42e747874");  // "资源.txt" in GBK
            // The path is built as raw bytes because the name cannot pass through a UTF-8 QString
            // intact.
            const QByteArray path = QFile::encodeName(root) + "/ios/" + gbkName;
            struct stat st;
            // lstat checks the entry itself without following links, so it only proves the file
            // was moved under its original bytes.
            EXPECT_EQ(::lstat(path.constData(), &st), 0);
        } else {
            EXPECT_EQ(describe([&] { manager.prepareSDK(ws.project, QUrl::fromLocalFile(archive)); }),
                      QStringLiteral("SDK 解压失败（tgz）"));
        }
    }
}

// What real archives hold and the checks must let through: hard links between their own files
// and links that stay inside (also through other links).
TEST(TempSDKManager, LinksThatStayInsideAreKept)
{
    Workspace ws;
    const QString archive = ws.dir.file(QStringLiteral("served/links.tgz"));
    QDir().mkpath(QFileInfo(archive).absolutePath());
    // In tar a hard link names another archive member by its full archive path, so lib-copy.a
    // points at SDK/ZEQAllLib/lib.a, not at a path relative to itself.
    python(QStringLiteral(R"PY(
import sys, tarfile, io
with tarfile.open(sys.argv[1], 'w:gz') as t:
    def add(name, data=b'x'):
        i = tarfile.TarInfo(name); i.size = len(data); t.addfile(i, io.BytesIO(data))
    def link(name, target, kind=tarfile.SYMTYPE):
        i = tarfile.TarInfo(name); i.type = kind; i.linkname = target; t.addfile(i)
    for name in ['SDK/ZEQAllLib/a.h', 'SDK/Images.xcassets/Contents.json', 'SDK/ios/a.mm']:
        add(name)
    add('SDK/ZEQAllLib/lib.a', b'library')
    link('SDK/ZEQAllLib/lib-copy.a', 'SDK/ZEQAllLib/lib.a', tarfile.LNKTYPE)
    link('SDK/ios/Current', '.')
    link('SDK/ios/header', 'Current/../ZEQAllLib/a.h')
)PY"), {archive});
    LocalDownloader downloader;
    TempSDKManager manager(downloader);
    const QString root = manager.prepareSDK(ws.project, QUrl::fromLocalFile(archive));
    // The hard link between the archive's own files is allowed and ends up with the same content.
    EXPECT_EQ(readFile(root + QStringLiteral("/ZEQAllLib/lib-copy.a")), QByteArray("library"));
    // header stays a symlink: Current leads to ios, ".." to SDK, then ZEQAllLib/a.h, whose content
    // "x" is read through the chain.
    EXPECT_TRUE(FileOps::isSymLink(root + QStringLiteral("/ios/header")));
    EXPECT_EQ(readFile(root + QStringLiteral("/ios/header")), QByteArray("x"));
}
