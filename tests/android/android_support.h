#pragma once

#include "android/AndroidBuildEnvironment.h"
#include "core/Logger.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QStringList>

namespace corvane::test {

// A home folder and every fixed place of the tool search inside one temporary folder, so that the
// machine's own JDKs and SDKs never take part. `java_home` is a script that records each call in
// "java_home-calls" and answers with the text of "java_home-answer" (exit 1 when that is absent).
struct ToolPlaces {
    TempDir dir;
    AndroidToolLocations locations;
    ToolPaths tools = ToolPaths::fromEnvironment();

    ToolPlaces()
    {
        locations.homeDir = dir.mkdir(QStringLiteral("home"));
        locations.toolsDirectory = locations.homeDir + QStringLiteral("/.corvane/tools");
        locations.wellKnownJdkHomes = {dir.file(QStringLiteral("studio/jbr")), dir.file(QStringLiteral("studio/jre")),
                                       dir.file(QStringLiteral("jvm17")), dir.file(QStringLiteral("jvm21"))};
        locations.systemSdkDir = dir.file(QStringLiteral("usr-local-android-sdk"));
        locations.studioSdkDir = locations.homeDir + QStringLiteral("/Android/Sdk");
        locations.jvmDir = dir.file(QStringLiteral("lib-jvm"));
        locations.gradleUserHome = locations.homeDir + QStringLiteral("/.gradle");
        // Like the real program: "-v 17" answers with a home of that version, no argument with the
        // default one, and nothing found is exit 1 with its message.
        const QString script = dir.write(
            QStringLiteral("bin/java_home"),
            QStringLiteral("#!/bin/sh\necho \"called $*\" >> '%1'\nanswer='%2'\nwanted='(null)'\n"
                           "if [ \"$1\" = -v ]; then answer=\"$answer-v$2\"; wanted=\"$2\"; fi\n"
                           "if [ -f \"$answer\" ]; then cat \"$answer\"; exit 0; fi\n"
                           "echo \"Unable to find any JVMs matching version \\\"$wanted\\\".\" >&2\nexit 1\n")
                .arg(dir.file(QStringLiteral("java_home-calls")), dir.file(QStringLiteral("java_home-answer")))
                .toUtf8());
        QFile::setPermissions(script, QFile::permissions(script) | QFile::ExeOwner);
        tools.setPath(Tool::javaHome, script);
    }

    QString tools_(const QString& relative) const { return locations.toolsDirectory + QLatin1Char('/') + relative; }
    int javaHomeCalls() const { return javaHomeCallLines().size(); }
    // The arguments of each call, e.g. {"called -v 17", "called"}.
    QStringList javaHomeCallLines() const
    {
        QStringList lines;
        for (const QString& line : QString::fromUtf8(readFile(dir.file(QStringLiteral("java_home-calls")))).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            lines << line.trimmed();
        return lines;
    }
    // What `java_home -v <version>` answers.
    void answerJavaHomeForVersion(const QString& version, const QString& home)
    {
        dir.write(QStringLiteral("java_home-answer-v") + version, home.toUtf8() + "\n");
    }
    // A folder that passes as a JDK home.
    static QString makeJdk(const QString& home, const QByteArray& version = "17.0.12")
    {
        writeFile(home + QStringLiteral("/bin/java"), "#!/bin/sh\n");
        writeFile(home + QStringLiteral("/release"), "JAVA_VERSION=\"" + version + "\"\n");
        return home;
    }
    static QString makeSdk(const QString& root, const char* inside = "platforms")
    {
        makeDir(root + QLatin1Char('/') + QLatin1String(inside) + QStringLiteral("/android-34"));
        return root;
    }
    AndroidEnvironmentProvisioner provisioner(Logger* logger = nullptr, const QString& cdn = QString()) const
    {
        return AndroidEnvironmentProvisioner(locations, logger, nullptr, tools, cdn);
    }
};

inline QStringList messages(const Logger& logger)
{
    QStringList lines;
    for (const LogEntry& entry : logger.logs())
        lines << entry.message;
    return lines;
}

} // namespace corvane::test
