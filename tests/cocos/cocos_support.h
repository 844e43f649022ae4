#pragma once

#include "support/XcodeFixtures.h"
#include "support/ZipBuilder.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace corvane::test {

// What the application target of a project references, read back through the Ruby project layer
// the scripts use. Paths are relative to the project root.
struct XcodeFacts {
    QStringList files;       // every file reference that lies in the project folder
    QStringList folders;     // those that are folder references
    QStringList sources;     // Compile Sources of the application target
    QStringList frameworks;  // Link Binary With Libraries
    QStringList resources;   // Copy Bundle Resources
    QString error;           // non-empty when the project could not be read
};
XcodeFacts readXcodeFacts(const QString& root);

// The files of a decryption library, under `prefix` ("" or e.g. "CocosDecode/"). The static
// library lies at the top, or in iOS/libs with `libInIOSLibs`. Without `withSources` only the
// static library is there.
QList<ZipEntry> decodeLibraryEntries(const QString& prefix, bool libInIOSLibs = false, bool withSources = true);

// A generated iOS Cocos template project of `engine` under `root`, with a game_resources folder at
// the root holding one encrypted file. Returns `root`.
QString writeCocosProject(const QString& root, XcodeProjectFixture::Engine engine);

// The number of times `needle` occurs in the file at `path`.
int occurrences(const QString& path, const QByteArray& needle);

} // namespace corvane::test
