#include "core/FileReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace corvane {

FileReveal::Platform FileReveal::currentPlatform()
{
#ifdef Q_OS_MACOS
    return Platform::macOS;
#else
    return Platform::freedesktop;
#endif
}

namespace {

RevealCall programCall(const QString& program, const QStringList& arguments)
{
    RevealCall call;
    call.kind = RevealCall::Kind::program;
    call.program = program;
    call.arguments = arguments;
    return call;
}

QString absolute(const QString& path) { return QFileInfo(path).absoluteFilePath(); }

} // namespace

QList<RevealCall> FileReveal::revealCalls(const QString& file, Platform platform, const ToolPaths& tools)
{
    const QString path = absolute(file);
    const QString folder = QFileInfo(path).absolutePath();
    const QString open = tools.path(Tool::open);
    if (platform == Platform::macOS)
        return {programCall(open, {QStringLiteral("-R"), path}), programCall(open, {folder})};

    // The freedesktop file manager interface selects the item in its folder (Nautilus, Dolphin,
    // Nemo, Caja, Thunar, …); without such a file manager the folder is opened.
    RevealCall showItems;
    showItems.kind = RevealCall::Kind::dbus;
    showItems.service = QStringLiteral("org.freedesktop.FileManager1");
    showItems.objectPath = QStringLiteral("/org/freedesktop/FileManager1");
    showItems.interface = QStringLiteral("org.freedesktop.FileManager1");
    showItems.method = QStringLiteral("ShowItems");
    showItems.arguments = {QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)};
    return {showItems, programCall(open, {folder})};
}

QList<RevealCall> FileReveal::openFolderCalls(const QString& folder, Platform, const ToolPaths& tools)
{
    return {programCall(tools.path(Tool::open), {absolute(folder)})};
}

bool FileReveal::perform(const QList<RevealCall>& calls)
{
    for (const RevealCall& call : calls) {
        if (call.kind == RevealCall::Kind::program) {
            if (QFileInfo(call.program).isExecutable() && QProcess::startDetached(call.program, call.arguments))
                return true;
            continue;
        }
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected())
            continue;
        QDBusMessage message = QDBusMessage::createMethodCall(call.service, call.objectPath, call.interface, call.method);
        message << call.arguments << QString();   // the URIs and an empty start-up id
        const QDBusMessage reply = bus.call(message, QDBus::Block, 2000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
    }
    return false;
}

bool FileReveal::reveal(const QString& file)
{
    return perform(revealCalls(file, currentPlatform(), ToolPaths::fromEnvironment()));
}

bool FileReveal::openFolder(const QString& folder)
{
    return perform(openFolderCalls(folder, currentPlatform(), ToolPaths::fromEnvironment()));
}

bool FileReveal::showExported(const QStringList& files, const QString& folder)
{
    if (files.isEmpty())
        return false;
    return files.size() == 1 ? reveal(files.first()) : openFolder(folder);
}

} // namespace corvane
