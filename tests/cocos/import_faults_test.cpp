// The Cocos encrypted-resources import killed (SIGKILL) at file-system calls spread over the whole
// job, run as a user runs it (corvane-cli cocos-import): the three project scripts' saves, the
// library download and unpacking, the CocosDecode copy. The import rolls nothing back, so what it
// must guarantee is that no file of the user's project is ever torn (a source file is the old or the
// complete new one; the Xcode project, saved once per step, always reads as a whole project) and
// that running the import again completes the job as an undisturbed run does.
#include "cocos_support.h"
#include "core/FileOps.h"
#include "support/DevBackend.h"
#include "support/FaultInjection.h"
#include "support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

using namespace corvane;
using namespace corvane::test;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kPoints = 12;  // a sanitized run is several times slower
#else
constexpr int kPoints = 16;
#endif

class CocosImportFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.isRunning()) << backend.startError().toStdString();
        backend.putCdnFile(QStringLiteral("sdk/CocosCreator/CocosDecode.zip"), makeZip(decodeLibraryEntries(QStringLiteral("CocosDecode/"))));
        seed = writeCocosProject(dir.file(QStringLiteral("seed/Game")), XcodeProjectFixture::Engine::cocos3);
    }

    // A fresh copy of the project on its own "disk": <run>/Game, and <run>/tmp as the temporary
    // folder of the job and its scripts, so that the download and unpacking are counted too.
    QString freshWorkspace()
    {
        const QString disk = dir.file(QStringLiteral("run") + QString::number(++runs));
        QDir().mkpath(disk + QStringLiteral("/tmp"));
        FileOps::copyTree(seed, disk + QStringLiteral("/Game"));
        return disk + QStringLiteral("/Game");
    }

    FaultRun import(const QString& root, FaultPlan plan)
    {
        const QString disk = QFileInfo(root).path();
        plan.prefix = disk;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        backend.addTo(env);
        env.insert(QStringLiteral("CORVANE_RESOURCES_DIR"), resourcesDir());
        env.insert(QStringLiteral("TMPDIR"), disk + QStringLiteral("/tmp"));
        return runWithFaults(binaryDir() + QStringLiteral("/corvane-cli"), {QStringLiteral("cocos-import"), root}, env, plan);
    }

    DevBackend backend;
    TempDir dir;
    QString seed;
    int runs = 0;
};

QMap<QString, QByteArray> contents(const QString& root)
{
    QMap<QString, QByteArray> files;
    for (const QString& path : listTree(root))
        if (QFileInfo(root + QLatin1Char('/') + path).isFile())
            files.insert(path, readFile(root + QLatin1Char('/') + path));
    return files;
}

// The names only one of two file sets has, marked "+" (only in `actual`) or "-" (missing from it).
QString namesDiffering(const QMap<QString, QByteArray>& actual, const QMap<QString, QByteArray>& expected)
{
    QStringList names;
    for (auto it = actual.begin(); it != actual.end(); ++it)
        if (!expected.contains(it.key()))
            names << QLatin1Char('+') + it.key();
    for (auto it = expected.begin(); it != expected.end(); ++it)
        if (!actual.contains(it.key()))
            names << QLatin1Char('-') + it.key();
    return names.join(QLatin1Char(' '));
}

bool sameFacts(const XcodeFacts& a, const XcodeFacts& b)
{
    auto sorted = [](QStringList list) {
        list.sort();
        return list;
    };
    return a.error.isEmpty() && b.error.isEmpty() && sorted(a.files) == sorted(b.files) && sorted(a.folders) == sorted(b.folders)
           && sorted(a.sources) == sorted(b.sources) && sorted(a.frameworks) == sorted(b.frameworks)
           && sorted(a.resources) == sorted(b.resources);
}

} // namespace

TEST_F(CocosImportFaults, KilledAnywhereNoProjectFileIsTornAndARerunCompletes)
{
    const QMap<QString, QByteArray> before = contents(seed);

    // One undisturbed import: what a completed job leaves.
    const QString counted = freshWorkspace();
    const FaultRun full = import(counted, FaultPlan{});
    ASSERT_EQ(full.exitCode, 0) << full.out.toStdString() << full.err.toStdString();
    ASSERT_TRUE(full.out.contains(QStringLiteral("Cocos 加密资源导入完成"))) << full.out.toStdString();
    ASSERT_GT(full.points, 10);
    const QMap<QString, QByteArray> after = contents(counted);
    const XcodeFacts afterFacts = readXcodeFacts(counted);
    ASSERT_TRUE(afterFacts.error.isEmpty()) << afterFacts.error.toStdString();

    const QList<qint64> points = everyPointOr(full.points, spreadPoints(1, full.points, kPoints));

    int killed = 0;
    QStringList torn;
    QStringList unfinished;
    for (const qint64 point : points) {
        const QString root = freshWorkspace();
        killed += killEndedJob(import(root, killAt(point))) ? 1 : 0;

        // Every file the user had is still there: the Xcode project whole (each step's save is a
        // complete project), every other file the old or the complete new one.
        for (auto it = before.begin(); it != before.end(); ++it) {
            const QString path = root + QLatin1Char('/') + it.key();
            if (!QFileInfo::exists(path)) {
                torn << QStringLiteral("point %1: %2 is gone").arg(point).arg(it.key());
                continue;
            }
            if (it.key().endsWith(QLatin1String("/project.pbxproj"))) {
                const XcodeFacts facts = readXcodeFacts(root);
                if (!facts.error.isEmpty())
                    torn << QStringLiteral("point %1: the Xcode project cannot be read: %2").arg(point).arg(facts.error);
                continue;
            }
            const QByteArray bytes = readFile(path);
            if (bytes != it.value() && !sameShape(bytes, after.value(it.key())))
                torn << QStringLiteral("point %1: %2 is neither the old nor the new file (%3 bytes)").arg(point).arg(it.key()).arg(bytes.size());
        }

        // Running the import again completes the job: the same files, each complete, and the same
        // references in the Xcode project.
        const FaultRun rerun = import(root, FaultPlan{});
        const QMap<QString, QByteArray> again = contents(root);
        QString problem;
        if (rerun.exitCode != 0)
            problem = QStringLiteral("the rerun failed: ") + rerun.out.right(300);
        else if (again.keys() != after.keys())
            problem = QStringLiteral("files differ from a completed import: ") + namesDiffering(again, after);
        else if (!sameFacts(readXcodeFacts(root), afterFacts))
            problem = QStringLiteral("the Xcode project's references differ from a completed import");
        for (auto it = again.begin(); problem.isEmpty() && it != again.end(); ++it)
            if (!sameShape(it.value(), after.value(it.key())))
                problem = it.key() + QStringLiteral(" differs from a completed import");
        if (!problem.isEmpty())
            unfinished << QStringLiteral("point %1: %2").arg(point).arg(problem);
        FileOps::removeAll(QFileInfo(root).path());
    }
    std::cout << "cocos-import kill points: " << full.points << " counted, " << points.size() << " tried (" << killed
              << " killed), torn files " << torn.size() << ", reruns not completing " << unfinished.size() << std::endl;
    EXPECT_TRUE(torn.isEmpty()) << torn.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(unfinished.isEmpty()) << unfinished.join(QLatin1Char('\n')).toStdString();
    EXPECT_GE(killed, int(points.size()) * 9 / 10) << "most points should be reached again in a run";
}
