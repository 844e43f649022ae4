#pragma once

#include "ipa/IPAExportTypes.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace corvane::test {

class XcodeProjectFixture;
class ScopedSettings;

// A provisioning profile as Apple issues it: an XML property list inside a CMS signed-data
// envelope (made with the `openssl` program and a throw-away certificate whose common name is
// `certificateName`).
struct TestProfile {
    QString uuid = QStringLiteral("6C1D3F5A-2B4E-4A7C-9D8E-1F2A3B4C5D6E");
    QString name = QStringLiteral("Puzzle AdHoc");
    QString teamID = QStringLiteral("TEAM123456");
    QString bundleID = QStringLiteral("com.example.puzzlegame");
    int devices = 2;                 // ProvisionedDevices (0: none, an App Store profile)
    bool debug = false;              // get-task-allow
    QDateTime expires = QDateTime::currentDateTimeUtc().addDays(300);
    QString certificateName = QStringLiteral("Apple Distribution: Test Studio (TEAM123456)");

    static TestProfile adHoc();
    static TestProfile appStore();
    QByteArray plist() const;
    // The signed .mobileprovision bytes.
    QByteArray envelope() const;
    // The export's signing for this profile.
    SigningConfig signing(ExportMethod method) const;
};

// Writes `profile` where Xcode looks for installed profiles under `home`.
QString installProfile(const QString& home, const TestProfile& profile);

// A generated iOS Cocos template project with a real Xcode project under `root`: project and
// scheme `name`, the given bundle identifier, display name and versions.
struct TestProject {
    QString name = QStringLiteral("PuzzleGame");
    QString bundleID = QStringLiteral("com.example.puzzlegame");
    QString displayName = QStringLiteral("消消乐");
    QString version = QStringLiteral("1.0");
    QString build = QStringLiteral("7");
    std::function<void(XcodeProjectFixture&)> customize;
    QString write(const QString& root) const;
};

// The Xcode tool stand-ins of the tests (built beside the test executables).
QString fakeXcodebuild();
QString fakeXcodeSelect();

// Points the process's settings at the stand-ins and sets the stand-ins' switches for its life.
// `callLog` receives one JSON line per xcodebuild call. The stand-ins replay the recorded samples
// of tests/fixtures/tool-output: by default an Xcode 16.2 whose developer folder (with its
// usr/bin/xcodebuild) is what xcode-select answers, and an empty applications folder.
class XcodeStandins {
public:
    explicit XcodeStandins(const QString& callLog);
    ~XcodeStandins();
    // The recorded xcodebuild calls, in order.
    static QList<QJsonObject> calls(const QString& callLog);

    // The Xcode that answers: "14.3.1", "15.2", "15.3", "15.4", "16.2", "26.0.1".
    void setXcodeVersion(const QString& version);
    // xcode-select -p answers the Command Line Tools folder, as on a Mac without Xcode selected.
    void selectCommandLineTools();
    // Puts `name` (e.g. "Xcode_16.2.app", with CFBundleShortVersionString `version`) into the
    // applications folder; returns its developer folder.
    QString addApplication(const QString& name, const QString& version);
    // What xcode-select answers by default.
    QString selectedDeveloperDir() const;
    QString applicationsDir() const { return m_applications.path(); }
    // The recorded samples' folder.
    static QString samplesDir();

private:
    TempDir m_xcode;
    TempDir m_applications;
    std::unique_ptr<ScopedSettings> m_settings;
    std::unique_ptr<ScopedEnv> m_log;
    std::unique_ptr<ScopedEnv> m_developerDir;
    std::unique_ptr<ScopedEnv> m_samples;
    std::unique_ptr<ScopedEnv> m_applicationsEnv;
    std::unique_ptr<ScopedEnv> m_version;
    std::unique_ptr<ScopedEnv> m_select;
};

// The entries of a zip file (`unzip -Z1`).
QStringList zipEntries(const QString& zipPath);

class DevBackend;

// Serves a certificate (its password "secret-p12") and one profile per export type under
// `cdnFolder` on the development backend's CDN, and answers the game's signing-material request
// with them; a type whose profile path is empty is left out of the answer.
void serveSigningMaterials(DevBackend& backend, const QString& game, const QString& bundle, const QString& cdnFolder,
                           const QString& p12, const QString& adHocProfile, const QString& appStoreProfile = {});

} // namespace corvane::test
