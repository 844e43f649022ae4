#pragma once

#include "core/Settings.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace corvane {

// One way of asking the system's file manager to show something: a program with its arguments,
// or a D-Bus method call on the session bus.
struct RevealCall {
    enum class Kind { program, dbus };
    Kind kind = Kind::program;
    QString program;          // program: absolute path
    QStringList arguments;    // program: arguments; dbus: the URIs of ShowItems
    QString service;          // dbus
    QString objectPath;       // dbus
    QString interface;        // dbus
    QString method;           // dbus

    bool operator==(const RevealCall&) const = default;
};

// Shows an exported file selected in the file manager, or opens a folder. The calls are built as
// plain values first (tested per platform) and then tried in order until one is accepted.
class FileReveal {
public:
    enum class Platform { macOS, freedesktop };
    static Platform currentPlatform();

    // The ways to show `file` selected, best first; the last one opens its folder.
    //   macOS: `open -R FILE`, then `open FOLDER`.
    //   Linux and other freedesktop systems: org.freedesktop.FileManager1.ShowItems([file URI], ""),
    //   then `xdg-open FOLDER`.
    static QList<RevealCall> revealCalls(const QString& file, Platform platform, const ToolPaths& tools);
    // The way to open `folder` itself.
    static QList<RevealCall> openFolderCalls(const QString& folder, Platform platform, const ToolPaths& tools);

    // Tries the calls in order; true when one was accepted. Never blocks for long (a D-Bus call
    // waits at most two seconds) and never throws: showing the result is a courtesy.
    static bool perform(const QList<RevealCall>& calls);

    static bool reveal(const QString& file);
    static bool openFolder(const QString& folder);
    // What an export shows when it is done: one file selected, several through their folder,
    // nothing when nothing was made.
    static bool showExported(const QStringList& files, const QString& folder);
};

} // namespace corvane
