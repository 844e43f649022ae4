// Times ImpactAnalyzer::analyze (and buildActions) on a generated Cocos project of 100,000 entries.
//
//   bench_template_impact_analyze [--entries N] [--runs R] [--dir PATH] [--keep]
//
// The tree is shaped like an SDK template project after an update: SDK-managed roots full of
// headers, sources, libraries and resources that the walk must descend into and classify one by
// one, game folders, loose resources under Resources/ (classified because the project has no
// game_resources) and an ignored engine tree. The first run is preceded by one untimed warm-up so
// that every run reads a warm directory cache. Exit status 1 when the median exceeds one second.

#include "template/ImpactAnalyzer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace corvane;

namespace {

struct Options {
    int entries = 100000;
    int runs = 5;
    QString dir;
    bool keep = false;
};

// CPU time of this process in milliseconds: on a shared machine the wall time also counts the
// time other processes held the cores.
double cpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

class TreeWriter {
public:
    explicit TreeWriter(QString root) : m_root(std::move(root)) {}

    void folder(const QString& relative)
    {
        if (!QDir().mkpath(m_root + QLatin1Char('/') + relative))
            qFatal("cannot create %s", qPrintable(relative));
        ++m_count;
    }
    void file(const QString& relative)
    {
        QFile f(m_root + QLatin1Char('/') + relative);
        if (!f.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(relative));
        f.write("x");
        ++m_count;
    }
    int count() const { return m_count; }

private:
    QString m_root;
    int m_count = 0;
};

// Fills `root` with exactly `entries` entries (files and folders).
void generate(const QString& root, int entries)
{
    TreeWriter w(root);
    const char* const sdkSuffixes[] = {".h", ".m", ".mm", ".a", ".png", ".json", ".plist", ".txt", ".strings", ".cpp"};
    const char* const gameSuffixes[] = {".swift", ".h", ".json", ".png", ".xib", ".c"};
    w.folder(QStringLiteral("Game.xcodeproj"));
    w.file(QStringLiteral("Game.xcodeproj/project.pbxproj"));
    w.file(QStringLiteral("Info.plist"));
    w.file(QStringLiteral("GameBridge.h"));
    w.file(QStringLiteral("GameBridge.mm"));
    w.folder(QStringLiteral("Images.xcassets"));
    for (int i = 0; i < 200; ++i)
        w.file(QStringLiteral("Images.xcassets/icon%1.png").arg(i));

    // The ignored engine tree: a fixed share, never walked.
    const int ignored = entries / 10;
    w.folder(QStringLiteral("CocosLibraries"));
    for (int i = 0; w.count() < 200 + 7 + ignored; ++i) {
        if (i % 100 == 0)
            w.folder(QStringLiteral("CocosLibraries/m%1").arg(i / 100));
        w.file(QStringLiteral("CocosLibraries/m%1/f%2.cpp").arg(i / 100).arg(i));
    }

    // Loose game resources referenced one by one.
    w.folder(QStringLiteral("Resources"));
    for (int i = 0; i < entries / 20; ++i)
        w.file(QStringLiteral("Resources/res%1.png").arg(i));

    // SDK-managed roots and game folders, round-robin, until the total is reached.
    const QStringList roots = {QStringLiteral("ZEQAllLib"), QStringLiteral("SupportLib"), QStringLiteral("Classes"),
                               QStringLiteral("ios"), QStringLiteral("KOVSDKCallBack"), QStringLiteral("GameCode")};
    for (const QString& root : roots)
        w.folder(root);
    int module = 0;
    while (w.count() < entries) {
        const QString& root = roots[module % roots.size()];
        const bool game = root == QLatin1String("GameCode");
        const QString folder = root + QStringLiteral("/Module") + QString::number(module);
        w.folder(folder);
        w.folder(folder + QStringLiteral("/Sub"));
        for (int i = 0; i < 150 && w.count() < entries; ++i) {
            const char* suffix = game ? gameSuffixes[i % 6] : sdkSuffixes[i % 10];
            const QString name = QStringLiteral("/File%1").arg(i) + QLatin1String(suffix);
            w.file(folder + (i % 3 == 0 ? QStringLiteral("/Sub") : QString()) + name);
        }
        ++module;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Options options;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--entries") && i + 1 < args.size())
            options.entries = args[++i].toInt();
        else if (args[i] == QLatin1String("--runs") && i + 1 < args.size())
            options.runs = args[++i].toInt();
        else if (args[i] == QLatin1String("--dir") && i + 1 < args.size())
            options.dir = args[++i];
        else if (args[i] == QLatin1String("--keep"))
            options.keep = true;
    }

    QTemporaryDir temp(options.dir.isEmpty() ? QDir::tempPath() + QStringLiteral("/impact-bench-XXXXXX")
                                             : options.dir + QStringLiteral("/impact-bench-XXXXXX"));
    temp.setAutoRemove(!options.keep);
    const QString root = temp.path() + QStringLiteral("/Game");
    QDir().mkpath(root);

    QElapsedTimer timer;
    timer.start();
    generate(root, options.entries);
    std::printf("generated %d entries in %.1f s under %s\n", options.entries, timer.elapsed() / 1000.0,
                qPrintable(root));

    const TemplateProjectPolicy policy = TemplateProjectPolicy::defaultPolicy(ProjectEngine::cocos);
    qsizetype diffCount = ImpactAnalyzer::analyze(root, policy).size();  // warm-up
    std::vector<double> analyzeMs;
    std::vector<double> analyzeCpuMs;
    std::vector<double> actionsMs;
    for (int run = 0; run < options.runs; ++run) {
        timer.restart();
        const double cpuStart = cpuMs();
        const QList<ProjectImpactDiff> diffs = ImpactAnalyzer::analyze(root, policy);
        analyzeMs.push_back(timer.nsecsElapsed() / 1e6);
        analyzeCpuMs.push_back(cpuMs() - cpuStart);
        timer.restart();
        const QList<BuildAction> actions = ImpactAnalyzer::buildActions(diffs);
        actionsMs.push_back(timer.nsecsElapsed() / 1e6);
        diffCount = diffs.size();
        std::printf("run %d: analyze %.1f ms wall, %.1f ms CPU (%lld diffs), buildActions %.1f ms (%lld actions)\n",
                    run + 1, analyzeMs.back(), analyzeCpuMs.back(), static_cast<long long>(diffs.size()), actionsMs.back(),
                    static_cast<long long>(actions.size()));
    }
    std::sort(analyzeMs.begin(), analyzeMs.end());
    std::sort(actionsMs.begin(), actionsMs.end());
    std::sort(analyzeCpuMs.begin(), analyzeCpuMs.end());
    const double median = analyzeMs[analyzeMs.size() / 2];
    std::printf("analyze of %d entries: median %.1f ms, min %.1f ms, max %.1f ms; %lld diffs; budget 1000 ms: %s\n",
                options.entries, median, analyzeMs.front(), analyzeMs.back(), static_cast<long long>(diffCount),
                median < 1000.0 ? "met" : "MISSED");
    std::printf("analyze CPU time: median %.1f ms\n", analyzeCpuMs[analyzeCpuMs.size() / 2]);
    std::printf("buildActions: median %.1f ms\n", actionsMs[actionsMs.size() / 2]);
    return median < 1000.0 ? 0 : 1;
}
