#include "TestSupport.h"

#include "core/ScriptRunner.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <cstdlib>

#ifndef CORVANE_TEST_XCODE_CORPUS
#define CORVANE_TEST_XCODE_CORPUS ""
#endif
#ifndef CORVANE_TEST_BINARY_DIR
#define CORVANE_TEST_BINARY_DIR ""
#endif
#ifndef CORVANE_TEST_SOURCE_DIR
#define CORVANE_TEST_SOURCE_DIR ""
#endif

namespace corvane::test {

std::string testName(const QString& text)
{
    std::string name;
    for (const QChar c : text) {
        if (c.unicode() < 128 && c.isLetterOrNumber())
            name += char(c.unicode());
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_')
        name.pop_back();
    return name.empty() ? std::string("unnamed") : name;
}

QString xcodeCorpusDir() { return QDir::cleanPath(QStringLiteral(CORVANE_TEST_XCODE_CORPUS)); }

QString binaryDir() { return QStringLiteral(CORVANE_TEST_BINARY_DIR) + QStringLiteral("/bin"); }
QString resourcesDir() { return QStringLiteral(CORVANE_TEST_BINARY_DIR) + QStringLiteral("/resources"); }
QString sourceDir() { return QStringLiteral(CORVANE_TEST_SOURCE_DIR); }

QString writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s: %s", qPrintable(path), qPrintable(file.errorString()));
    file.write(bytes);
    return path;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(rng.bounded(256));
    return bytes;
}

bool makeDir(const QString& path) { return QDir().mkpath(path); }

bool spinUntil(const std::function<bool()>& predicate, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired())
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void spinFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<QByteArray>& value) : m_name(name)
{
    if (qEnvironmentVariableIsSet(name))
        m_old = qgetenv(name);
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (m_old)
        qputenv(m_name.constData(), *m_old);
    else
        qunsetenv(m_name.constData());
}

TempDir::TempDir() : m_dir(QDir::tempPath() + QStringLiteral("/corvane-test-XXXXXX"))
{
    if (!m_dir.isValid())
        qFatal("cannot create a temporary folder");
}

QString TempDir::mkdir(const QString& relative) const
{
    const QString p = file(relative);
    QDir().mkpath(p);
    return p;
}

QStringList listTree(const QString& root)
{
    QStringList paths;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext())
        paths << base.relativeFilePath(it.next());
    paths.sort();
    return paths;
}

QMap<QString, QByteArray> treeDigest(const QString& root)
{
    QMap<QString, QByteArray> digest;
    const QDir base(root);
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        digest.insert(base.relativeFilePath(path), QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256));
    }
    return digest;
}

bool onRealGem()
{
    return !qEnvironmentVariableIsEmpty("CORVANE_TEST_ON_GEM");
}

bool useXcodeprojImplementation(QString* note)
{
    if (!onRealGem())
        return true;
    const QByteArray gem = qgetenv("CORVANE_TEST_XCODEPROJ_GEM");
    if (gem.isEmpty()) {
        *note = QStringLiteral("the real xcodeproj gem is not given: set CORVANE_TEST_XCODEPROJ_GEM to a RUBYLIB value "
                               "that loads it to run these tests on the gem");
        return false;
    }
    const QByteArray existing = qgetenv("RUBYLIB");
    qputenv("RUBYLIB", existing.isEmpty() ? gem : gem + ':' + existing);
    // Our layer is what the scripts load unless the setting asks for the gem.
    qputenv("CORVANE_XCODEPROJ", "gem");
    Settings settings = Settings::current();
    settings.xcodeproj = XcodeprojSource::gem;
    Settings::setCurrent(settings);
    // Our layer names itself in its version; anything else that loads is the gem.
    QProcess ruby;
    ruby.start(ScriptRunner::resolveRuby(), {QStringLiteral("-e"), QStringLiteral("require 'xcodeproj'; print Xcodeproj::VERSION")});
    ruby.waitForFinished(60000);
    const QString version = QString::fromUtf8(ruby.readAllStandardOutput());
    if (ruby.exitStatus() != QProcess::NormalExit || ruby.exitCode() != 0 || version.isEmpty() || version.contains(QLatin1String("layer")))
        throw std::runtime_error("CORVANE_TEST_XCODEPROJ_GEM does not load the real xcodeproj gem: " + gem.toStdString() + "\n" +
                                 ruby.readAllStandardError().toStdString());
    *note = QStringLiteral("xcodeproj gem ") + version;
    return true;
}

} // namespace corvane::test
