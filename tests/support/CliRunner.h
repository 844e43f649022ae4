#pragma once

// corvane-cli run as a process of its own, as a terminal or a build machine runs it: standard
// input is empty (no terminal, so prompts take their non-interactive answer), both output streams
// are kept apart.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace corvane::test {

struct CliRun {
    int exitCode = -1;   // -1 when the program crashed or did not finish in time
    QString out;
    QString err;
};

struct CliOptions {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QString workingDirectory;   // empty: the test's own
    int timeoutMs = 180000;
};

QString corvaneCliPath();

// Runs corvane-cli with `arguments`; a run that does not finish in time is killed and reported as
// a test failure.
CliRun runCorvaneCli(const QStringList& arguments, const CliOptions& options = {});

} // namespace corvane::test
