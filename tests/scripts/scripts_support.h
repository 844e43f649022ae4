#pragma once

#include "support/TestSupport.h"
#include "support/XcodeFixtures.h"

#include <QString>
#include <QStringList>

namespace corvane::test {

// What one script run left behind.
struct ScriptRun {
    int status = 0;           // 0 on success, else the exit status reported by ScriptRunner
    QStringList lines;        // the script's output lines, as the page log receives them
    QString error;            // the ScriptRunner error text on failure
    QString output() const { return lines.join(QLatin1Char('\n')); }
};

// Runs resources/scripts/<name>.rb through ScriptRunner::run with a logger.
ScriptRun runScript(const QString& name, const QStringList& arguments);

// Runs a Ruby program on a project with `require 'xcodeproj'` available (to arrange a test case
// the fixture generator cannot express). ARGV[0] is the .xcodeproj path. Fails the test on error.
void editProject(const QString& xcodeprojPath, const QString& rubyCode);

// Copies a project of the shared corpus into `root` as <bundle>.xcodeproj (with its shared
// schemes) and returns the .xcodeproj path; empty (and a failed test) when it is missing.
QString copyCorpusProject(const QString& shortName, const QString& root);

// The built-in policy of an engine ("Cocos" or "Unity") as project_policy.json in `dir`.
QString writePolicy(const QString& dir, const QString& engine);

struct Action {
    QString phase;
    QString path;
    bool embed = false;
};
// build_actions.json in `dir`.
QString writeActions(const QString& dir, const QList<Action>& actions);

// All files of a project bundle and of the named source files, to prove a failed run wrote nothing.
QMap<QString, QByteArray> projectDigest(const QString& root);

} // namespace corvane::test
