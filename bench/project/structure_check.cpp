// Times the structure check of a Unity iOS project whose Native folder holds 20,000 files and no
// Unity version anywhere, so the walk has to look at every candidate. The check runs on the
// interface thread while the user waits; it must stay under half a second.
#include "project/ProjectStructureCheck.h"
#include "support/TemplateProjectBuilder.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace corvane;

namespace {

constexpr int kNativeFiles = 20000;
constexpr double kBudgetSeconds = 0.5;

// Source-like text of about 2 KB, with the years and near-versions real headers carry.
QByteArray sourceText(int index)
{
    QByteArray text = "// Copyright (c) 2014-2023 Unity Technologies. All rights reserved.\n"
                      "// Generated for the iOS player; tested with 2021.3 and 2022.3 releases.\n"
                      "#pragma once\n#include \"il2cpp-config.h\"\n\n";
    for (int line = 0; line < 30; ++line)
        text += "IL2CPP_EXTERN_C void Method_" + QByteArray::number(index) + "_" + QByteArray::number(line)
            + "(Il2CppObject* __this, const RuntimeMethod* method);\n";
    return text;
}

QString makeProject(const QString& root)
{
    corvane::test::TemplateProjectBuilder::iosUnity(root).build();  // no engine version
    const QStringList folders{QStringLiteral("Native/Classes"), QStringLiteral("Native/Libraries/libil2cpp/include/vm"),
                              QStringLiteral("Native/Libraries/libil2cpp/include/os"),
                              QStringLiteral("Native/Il2CppOutputProject/Source/il2cppOutput"),
                              QStringLiteral("Native/Libraries/Plugins/iOS"), QStringLiteral("Native/Data/Raw")};
    const char* candidateExtensions[] = {"h", "cpp", "mm", "m", "c", "hpp", "txt"};
    const char* otherExtensions[] = {"a", "json", "png", "bundle", "plist", "dat"};
    for (int i = 0; i < kNativeFiles; ++i) {
        // Folders of up to 500 files, like the generated il2cpp output.
        const QString folder = folders.at(i % folders.size()) + QStringLiteral("/part") + QString::number(i / 500);
        QString name;
        QByteArray bytes;
        if (i % 10 < 7) {
            name = QStringLiteral("File%1.%2").arg(i).arg(QLatin1String(candidateExtensions[i % 7]));
            bytes = sourceText(i);
        } else {
            name = QStringLiteral("Asset%1.%2").arg(i).arg(QLatin1String(otherExtensions[i % 6]));
            bytes = QByteArray(512, '\x7f');
        }
        corvane::test::writeFile(root + QLatin1Char('/') + folder + QLatin1Char('/') + name, bytes);
    }
    // A few generated sources above the read limit, as il2cpp writes them.
    for (int i = 0; i < 3; ++i) {
        QByteArray big;
        while (big.size() <= 1024 * 1024)
            big += sourceText(i);
        corvane::test::writeFile(root + QStringLiteral("/Native/Il2CppOutputProject/Source/il2cppOutput/Bulk_%1.cpp").arg(i), big);
    }
    return root;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    corvane::test::TempDir dir;
    const QString root = makeProject(dir.path());

    // The first run may meet a cold file cache; the user's folder was usually just browsed, so
    // the warm runs are the measure, and the cold one is shown too.
    std::vector<double> seconds;
    QString versionLine;
    for (int run = 0; run < 6; ++run) {
        QElapsedTimer timer;
        timer.start();
        const ProjectStructureCheckResult result = ProjectStructureCheck::check(root);
        seconds.push_back(timer.nsecsElapsed() / 1e9);
        versionLine = result.messages.value(4);
    }
    const double first = seconds.front();
    std::vector<double> warm(seconds.begin() + 1, seconds.end());
    std::sort(warm.begin(), warm.end());
    const double median = warm[warm.size() / 2];
    const double worst = warm.back();

    std::printf("structure check, Unity project, %d files under Native, no version\n", kNativeFiles);
    std::printf("  version line: %s\n", versionLine.toUtf8().constData());
    std::printf("  first run: %.3f s, warm median: %.3f s, warm worst: %.3f s (budget %.1f s)\n", first, median, worst,
                kBudgetSeconds);
    const bool ok = median < kBudgetSeconds && versionLine.startsWith(QStringLiteral("⚠️"));
    std::printf("  %s\n", ok ? "OK" : "OVER BUDGET OR WRONG RESULT");
    return ok ? 0 : 1;
}
