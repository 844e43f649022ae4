#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace corvane::test {

enum class TemplateKind { iosCocos, iosUnity, android };
enum class ArchiveFormat { zip, tarGz };

// A newer SDK template as the publisher ships it: an in-memory tree of files and symbolic links
// that is written out as a folder or packed as a zip or tar.gz archive (with the system's zip and
// tar). Compared with an older project of the same kind, the default content has:
//   - a removed managed root (removedManagedRoots(): the project has it, the template no longer),
//   - changed managed files (changedManagedFiles(): content carries the template version),
//   - new SDK sources, a static library, an embedded .xcframework and resources,
//   - for Unity an incremental root "Libraries" (a changed and a new file),
//   - project-only paths that must never reach the project (projectOnlyPaths()),
//   - the template's own .xcodeproj, "build/" output and hidden files (filteredPaths()),
//   - a framework with relative symbolic links (Versions/Current -> A).
// For Android: AndroidManifest.xml, build.gradle with an "android {" line (optionally the
// "/**android**/" marker), settings.gradle including only ':app', assets with a numeric ad
// configuration file, libs/SDK-release.aar and engine libraries under libs/arm64-v8a and
// libs/armeabi-v7a.
//
// Everything is placed under one top folder (topFolder(), default "SDKTemplate") unless
// setTopFolder("") puts the entries at the archive's top level.
class TemplateArchiveBuilder {
public:
    explicit TemplateArchiveBuilder(TemplateKind kind, const QString& version = QStringLiteral("2.0.0"));

    TemplateKind kind() const { return m_kind; }
    const QString& version() const { return m_version; }

    // Identity the template carries (ios/ProductIOS.mm + Info.plist, or AndroidManifest.xml).
    TemplateArchiveBuilder& setIdentity(const QString& gameId, const QString& buildId);
    const QString& gameId() const { return m_gameId; }
    const QString& buildId() const { return m_buildId; }
    TemplateArchiveBuilder& setTopFolder(const QString& name);
    const QString& topFolder() const { return m_topFolder; }

    // Adds or replaces a file (relative to the template root, "/"-separated).
    TemplateArchiveBuilder& setFile(const QString& path, const QByteArray& bytes);
    // Adds or replaces a symbolic link with the given target text.
    TemplateArchiveBuilder& setSymlink(const QString& path, const QString& target);
    // Removes a file, a link or a whole folder (every entry under "path/").
    TemplateArchiveBuilder& remove(const QString& path);
    // Android: puts the "/**android**/" marker line into build.gradle's android block.
    TemplateArchiveBuilder& setGradleMarker(bool present);

    const QMap<QString, QByteArray>& files() const { return m_files; }
    const QMap<QString, QString>& symlinks() const { return m_links; }
    QByteArray file(const QString& path) const { return m_files.value(path); }

    // What the default content changes, for assertions.
    QStringList removedManagedRoots() const;   // iOS: {"KOVSDKCallBack"}; Android: {}
    QStringList changedManagedFiles() const;   // files whose content carries version()
    QStringList newSdkPaths() const;           // files only the newer template has
    QString incrementalRoot() const;           // "Libraries" for Unity, empty otherwise
    QStringList projectOnlyPaths() const;      // template paths a project must never receive
    QStringList filteredPaths() const;         // .xcodeproj, build/ output, hidden files

    // Writes into an existing project (e.g. one from TemplateProjectBuilder) what the older
    // template left there, so that this template has something to remove, replace and merge:
    // the removed managed roots, older copies of changedManagedFiles(), for Unity a game-only file
    // inside the incremental root, for Android the game's own engine library and a numeric ad
    // configuration. Returns the relative paths written.
    QStringList writeOlderParts(const QString& projectRoot) const;
    // Game-only files that writeOlderParts puts where an update must keep them.
    QStringList olderGameOnlyPaths() const;

    // Writes the tree into `dir` (created when missing); returns the template root
    // (dir/topFolder() or dir).
    QString writeTree(const QString& dir) const;
    // Packs the tree into `archivePath` (parent folders created); returns archivePath.
    QString writeArchive(const QString& archivePath, ArchiveFormat format) const;
    // The format for a file name: ".zip" -> zip, anything else -> tar.gz.
    static ArchiveFormat formatFor(const QString& archivePath);

private:
    void buildIos();
    void buildAndroid();
    void refreshIdentity();
    QString buildGradle() const;

    TemplateKind m_kind;
    QString m_version;
    QString m_topFolder = QStringLiteral("SDKTemplate");
    QString m_gameId = QStringLiteral("5f1e2d3c4b5a69788796a5b4");
    QString m_buildId = QStringLiteral("DL20250101");
    bool m_gradleMarker = false;
    QMap<QString, QByteArray> m_files;
    QMap<QString, QString> m_links;
};

} // namespace corvane::test
