// Runs the real application window, selects every page once and saves a screenshot of each
// (plus the usage guide, the locked side bar, the SDK update preview and the rollback alerts) into the folder given as the first argument.
// Used by screenshot.sh under a virtual X server.
#include "android/AndroidExportPageModel.h"
#include "app/pages/AndroidExportPageView.h"
#include "app/pages/IpaExportPageView.h"
#include "app/pages/SdkUpdatePageView.h"
#include "app/shell/ContentViewModel.h"
#include "app/ui/Application.h"
#include "app/ui/LogConsoleView.h"
#include "app/ui/MainWindow.h"
#include "core/ExecutionState.h"
#include "core/Logger.h"
#include "template/UpdatePreview.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QMessageBox>
#include <QFile>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

using namespace corvane;

namespace {

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool save(QWidget& window, const QString& dir, const QString& name)
{
    // Grab the whole screen so that sheets and alerts over the window are in the picture too.
    QScreen* screen = window.screen();
    const QPixmap shot = screen ? screen->grabWindow(0) : window.grab();
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    const bool ok = shot.save(path);
    std::fprintf(stderr, "%s %s (%dx%d)\n", ok ? "saved" : "FAILED", qPrintable(path), shot.width(), shot.height());
    return ok;
}

// A small Android template project, so that the export page can be shown with a folder chosen.
QString writeAndroidProject(const QString& root)
{
    const auto put = [&](const QString& relative, const QByteArray& text) {
        QDir().mkpath(QFileInfo(root + QLatin1Char('/') + relative).absolutePath());
        QFile file(root + QLatin1Char('/') + relative);
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
    };
    put(QStringLiteral("gradlew"), "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(root + QStringLiteral("/gradlew"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    put(QStringLiteral("build.gradle"), "plugins { id 'com.android.application' }\n");
    put(QStringLiteral("AndroidManifest.xml"),
        "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\"\n"
        "    android:versionCode=\"45\" android:versionName=\"1.2.3\" package=\"com.example.puzzlegame\"/>\n");
    put(QStringLiteral("res/values/strings.xml"), "<resources><string name=\"app_name\">消消乐</string></resources>\n");
    return root;
}

// In-memory answers for the IPA page, so that it can be shown with a project chosen and a valid
// check on a machine without Xcode, keychain or backend.
IPAExportServices ipaDemoServices(const QString& signingFolder)
{
    IPAExportServices s;
    s.availableSchemes = [](const QString&) { return QStringList{QStringLiteral("PuzzleGame"), QStringLiteral("PuzzleGame-Dev")}; };
    s.readAppInfo = [](const QString&, const QString&) {
        return AppBuildInfo{QStringLiteral("消消乐"), QStringLiteral("1.0"), QStringLiteral("7")};
    };
    s.readBundleIdentifier = [](const QString&, const QString&) { return QStringLiteral("com.example.puzzlegame"); };
    s.readGameID = [](const Project&) { return QStringLiteral("5f3c2a1b9e8d7c6b5a4f3e2d"); };
    s.downloadSigning = [signingFolder](const QString& bundleID, const QString&, const QList<ExportMethod>&, bool, const CancelToken&) {
        ProvisionProfile profile;
        profile.bundleID = bundleID;
        profile.profileType = ProvisionProfileType::adHoc;
        QDir().mkpath(signingFolder);
        return DownloadResult{signingFolder, {profile}, {}};
    };
    s.check = [](const Project&, const std::optional<QString>&, const QList<ExportMethod>&, bool, const std::optional<QString>&) {
        return IPAExportStructureCheckResult{true, {QStringLiteral("🎯 满足导出 ipa 条件，可执行")}, {}, false};
    };
    s.needsCertificateInstall = [](const QString&, const QList<ExportMethod>&) { return false; };
    return s;
}

// A preview as an iOS Cocos update would give it, with every kind of Xcode project change, so that
// the dialog's lists can be judged.
UpdatePreview demoPreview()
{
    UpdatePreview p;
    p.projectRoot = QStringLiteral("/Users/dev/Studio Projects/PuzzleGame");
    p.projectKind = QStringLiteral("iOS - Cocos");
    p.templateUrl = QStringLiteral("https://cdn.example.com/sdk/PuzzleGame-3.2.0.zip");
    p.templateEngineVersion = QStringLiteral("3.8.3");
    p.engineVersionMismatch = QStringLiteral("⚠️ 引擎版本不一致：当前工程 Cocos 3.8.2，下发模板 3.8.3（执行更新时会询问是否继续）");
    p.added = {QStringLiteral("ZEQAllLib/ZEQNewFeature.h"), QStringLiteral("ZEQAllLib/ZEQNewFeature.m"),
               QStringLiteral("SupportResource/loading.png")};
    p.replaced = {QStringLiteral("ZEQAllLib/ZEQSDK.m"), QStringLiteral("ios/ProductIOS.mm"), QStringLiteral("GameBridge.mm")};
    p.removed = {QStringLiteral("ios/ProductIOS.h"), QStringLiteral("ZEQAllLib/ZEQLegacy.m")};
    p.buildActions.resize(24);
    XcodeProjectChanges& x = p.xcodeChanges;
    x.referencesAdded = {{QStringLiteral("ZEQAllLib/ZEQNewFeature.m"), QStringLiteral("ZEQAllLib"), {}, {}},
                         {QStringLiteral("SupportResource/loading.png"), QStringLiteral("SupportResource"), {}, {}}};
    x.referencesRemoved = {{QStringLiteral("ios/ProductIOS.h"), QStringLiteral("ios"), {}, {}},
                           {QStringLiteral("ZEQAllLib/ZEQLegacy.m"), QStringLiteral("ZEQAllLib"), {}, {}}};
    x.referencesMoved = {{QStringLiteral("Classes/ZEQCocosBridge.mm"), QStringLiteral("Classes"), QStringLiteral("Classes/ZEQCocosBridge.mm"),
                          QStringLiteral("Sources")}};
    x.buildFilesAdded = {{QStringLiteral("PuzzleGame"), QStringLiteral("Compile Sources"), QStringLiteral("ZEQAllLib/ZEQNewFeature.m"), {}, {}, {}},
                         {QStringLiteral("PuzzleGame"), QStringLiteral("Compile Sources"), QStringLiteral("ios/ProductIOS.mm"), {}, {}, {}},
                         {QStringLiteral("PuzzleGame"), QStringLiteral("Copy Bundle Resources"), QStringLiteral("SupportResource/loading.png"), {}, {}, {}}};
    x.buildFilesRemoved = {{QStringLiteral("PuzzleGame"), QStringLiteral("Compile Sources"), QStringLiteral("ZEQAllLib/ZEQLegacy.m"), {}, {}, {}}};
    x.buildFilesMoved = {{QStringLiteral("PuzzleGame"), QStringLiteral("Copy Bundle Resources"), QStringLiteral("main.js"),
                          QStringLiteral("PuzzleGame"), QStringLiteral("Compile Sources"), QStringLiteral("main.js")}};
    x.buildFilesRepointed = {{QStringLiteral("PuzzleGame"), QStringLiteral("Link Binary With Libraries"), QStringLiteral("ZEQAllLib/libZEQCore.a"),
                              QStringLiteral("PuzzleGame"), QStringLiteral("Link Binary With Libraries"), QStringLiteral("SupportLib/libZEQCore.a")}};
    return p;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvane-screenshot <output folder>\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    bool allSaved = true;
    const int status = runCorvane(argc, argv, [&](MainWindow& window) {
        window.resize(1280, 800);
        window.move(0, 0);
        settle(1500);  // the start-up dependency check may raise its alert
        if (QMessageBox* alert = window.missingGemAlertBox()) {
            allSaved &= save(window, dir, QStringLiteral("00-dependency-alert"));
            alert->close();
            settle(200);
        }
        int n = 1;
        for (ToolMode mode : allToolModes()) {
            window.model().selectMode(mode);
            // A few lines of every kind, so that the console's colours and fonts can be judged.
            if (auto* console = window.currentPage()->findChild<LogConsoleView*>()) {
                Logger& log = console->logger();
                log.info(QStringLiteral("广告配置更新-开始执行"), QStringLiteral("START"));
                log.appendRaw(QStringLiteral("\n========== 开始同步文件 =========="));
                log.info(QStringLiteral("✅ 找到 ZEQAllLib"), QStringLiteral("CONFIG"));
                log.warn(QStringLiteral("⚠️ 未找到 game_resources，跳过加密资源导入"), QStringLiteral("SYNC"));
                log.error(QStringLiteral("执行失败：脚本执行失败（exit 1）"), QStringLiteral("ERROR"));
                log.appendRaw(QStringLiteral("child process output line with a fairly long text to see how a long line is shown in the console "
                                             "when it is wider than the panel itself, which it should scroll horizontally for"));
            }
            QTemporaryDir projects;
            if (auto* android = qobject_cast<AndroidExportPageView*>(window.currentPage())) {
                android->model().chooseFolder(writeAndroidProject(projects.path() + QStringLiteral("/PuzzleGame")));
                android->model().setExportAAB(true);
                android->model().setVersionName(QStringLiteral("1.2.4"));
                settle(800);  // the check runs in the background
            }
            settle(400);
            allSaved &= save(window, dir, QStringLiteral("%1-%2").arg(n++, 2, 10, QLatin1Char('0')).arg(toolModeSymbol(mode)));
        }
        // The IPA page with a project chosen and a valid check.
        window.model().selectMode(ToolMode::ipaExport);
        if (auto* ipa = qobject_cast<IpaExportPageView*>(window.currentPage())) {
            QTemporaryDir demo;
            ipa->model().setServices(ipaDemoServices(demo.filePath(QStringLiteral("signing"))));
            ipa->model().setExportAppStore(true);
            ipa->model().projectFolderChosen(demo.filePath(QStringLiteral("Studio Projects/PuzzleGame")));
            settle(1500);
            ipa->model().logger().info(QStringLiteral("导出前校验通过：描述文件有效，本机签名证书可用"), QStringLiteral("SIGN"));
            settle(300);
            allSaved &= save(window, dir, QStringLiteral("08-ipa-valid"));
            window.model().selectMode(ToolMode::sdkUpdate);
            settle(200);
        }
        // The SDK update page's preview dialog, the question before a rollback and its outcome.
        window.model().selectMode(ToolMode::sdkUpdate);
        settle(200);
        if (auto* sdk = qobject_cast<SdkUpdatePageView*>(window.currentPage())) {
            sdk->showPreviewDialog(demoPreview());
            settle(400);
            allSaved &= save(window, dir, QStringLiteral("09-sdk-preview"));
            if (QDialog* dialog = sdk->previewDialog())
                dialog->close();
            settle(200);
            sdk->showRestoreConfirmation(QStringLiteral("/Users/dev/Studio Projects/PuzzleGame_backup_2512140907"),
                                         QStringLiteral("/Users/dev/Studio Projects/PuzzleGame"));
            settle(400);
            allSaved &= save(window, dir, QStringLiteral("10-sdk-rollback-confirm"));
            if (QMessageBox* alert = sdk->openAlert())
                alert->close();
            settle(200);
            sdk->showRestoreOutcome(true, QStringLiteral("/Users/dev/Studio Projects/PuzzleGame_before_restore_2512141012"));
            settle(400);
            allSaved &= save(window, dir, QStringLiteral("11-sdk-rollback-done"));
            if (QMessageBox* alert = sdk->openAlert())
                alert->close();
            settle(200);
            sdk->showRestoreOutcome(false, QStringLiteral("备份未通过 iOS - Cocos 模板工程校验：缺少 Xcode 工程文件（.xcodeproj）"
                                                          "（/Users/dev/Studio Projects/PuzzleGame_backup_2512140907）"));
            settle(400);
            allSaved &= save(window, dir, QStringLiteral("12-sdk-rollback-refused"));
            if (QMessageBox* alert = sdk->openAlert())
                alert->close();
            settle(200);
        }
        window.model().setShowOverallGuide(true);
        settle(300);
        allSaved &= save(window, dir, QStringLiteral("06-guide"));
        window.model().setShowOverallGuide(false);
        settle(200);
        ExecutionState::shared().setRunning(true);
        settle(200);
        allSaved &= save(window, dir, QStringLiteral("07-locked"));
        ExecutionState::shared().setRunning(false);
        QApplication::quit();
    });
    return allSaved ? status : 1;
}
