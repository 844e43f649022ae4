#pragma once

#include "core/Error.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <optional>

namespace corvane::test {

// The real Xcode projects kept in the repository (tests/fixtures/xcode-projects), one folder each.
QString xcodeCorpusDir();
// Build-tree locations.
QString binaryDir();      // where the executables are (corvane, corvane-cli)
QString resourcesDir();   // the copied resources of the build tree
QString sourceDir();      // the repository

// Writes `bytes` to `path`, creating parent folders. Returns the path.
QString writeFile(const QString& path, const QByteArray& bytes);
inline QString writeFile(const QString& path, const char* text) { return writeFile(path, QByteArray(text)); }
QByteArray readFile(const QString& path);
// `size` bytes that do not compress, the same for the same seed.
QByteArray randomBytes(int size, quint32 seed = 7);
bool makeDir(const QString& path);

// The description of the error `fn` throws, or "<no error>" when it returns: an expectation
// on the text then also fails, and says why.
template <typename Fn>
QString errorOf(Fn&& fn)
{
    try {
        fn();
    } catch (const Error& e) {
        return e.description();
    }
    return QStringLiteral("<no error>");
}

// Processes events until `predicate` holds or `timeoutMs` passes; returns the predicate's value.
bool spinUntil(const std::function<bool()>& predicate, int timeoutMs = 5000);
// Processes events for `ms` milliseconds.
void spinFor(int ms);

// Sets (or unsets with nullopt) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QByteArray>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray m_name;
    std::optional<QByteArray> m_old;
};

// A temporary folder that is removed with the object; path() has no trailing slash.
class TempDir {
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString& relative) const { return m_dir.path() + QLatin1Char('/') + relative; }
    QString write(const QString& relative, const QByteArray& bytes) const { return writeFile(file(relative), bytes); }
    QString write(const QString& relative, const char* text) const { return writeFile(file(relative), QByteArray(text)); }
    QString mkdir(const QString& relative) const;

private:
    QTemporaryDir m_dir;
};

// Lists every path under `root` (relative, "/"-separated, sorted), for before/after comparisons.
QStringList listTree(const QString& root);
// A content fingerprint of every file under `root` (relative path -> SHA-256), to prove that
// something wrote nothing.
QMap<QString, QByteArray> treeDigest(const QString& root);

// A parameterised test's name made from readable text: letters and digits kept, every other run
// of characters becomes one "_" (GoogleTest accepts nothing else), so names stay stable between builds.
std::string testName(const QString& text);

// True in the second run of the script tests, where the project-editing scripts run on the real
// xcodeproj gem instead of our Ruby layer. The gem does not write Xcode's exact bytes, so checks
// of bytes after a save hold for our layer only.
bool onRealGem();

// Puts the real gem on RUBYLIB for the whole test process when onRealGem(); called once before
// any test runs. Returns a note and false when the runs must be skipped (the gem's location is
// not given), and fails with a message when the given location does not load the gem.
bool useXcodeprojImplementation(QString* note);

} // namespace corvane::test

// Readable GoogleTest failure output for Qt text.
#include <ostream>
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QByteArray& bytes, std::ostream* os) { *os << '"' << bytes.toStdString() << '"'; }
