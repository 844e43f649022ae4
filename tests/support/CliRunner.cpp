/*
 * Runs corvane-cli from the build folder as a child process with the caller's environment and
 * folder and an empty standard input, then blocks until it ends. A run that overruns its timeout
 * is killed, recorded as a test failure and returned as a default CliRun.
 */
#include "support/CliRunner.h"

#include "support/TestSupport.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace corvane::test {

QString corvaneCliPath()
{
    return binaryDir() + QStringLiteral("/corvane-cli");
}

CliRun runCorvaneCli(const QStringList& arguments, const CliOptions& options)
{
    QProcess process;
    process.setProcessEnvironment(options.env);
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(corvaneCliPath(), arguments);
    if (!process.waitForFinished(options.timeoutMs)) {
        ADD_FAILURE() << "corvane-cli " << arguments.join(QLatin1Char(' ')).toStdString()
                      << " did not finish: " << process.errorString().toStdString();
        process.kill();
        process.waitForFinished();
        return {};
    }
    // A crash gives -1 here, since QProcess's exit code means nothing after a CrashExit.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

} // namespace corvane::test
