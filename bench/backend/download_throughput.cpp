// Loopback download throughput of the HTTP client against curl, both fetching the same 200 MiB
// file from the development backend in the same run. Prints MB/s for both; exits 1 when the
// client reaches less than half of curl's rate.
#include "backend/HttpClient.h"
#include "support/DevBackend.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace corvane;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 size = 200LL * 1024 * 1024;
    const int runs = std::max(1, argc > 1 ? QByteArray(argv[1]).toInt() : 5);

    test::DevBackend backend;
    if (!backend.isRunning()) {
        std::fprintf(stderr, "%s\n", qPrintable(backend.startError()));
        return 2;
    }
    {
        QFile file(backend.cdnFilePath(QStringLiteral("sdk/android_sdk.zip")));
        if (!file.open(QIODevice::WriteOnly))
            return 2;
        QByteArray block(1 << 20, Qt::Uninitialized);
        QRandomGenerator rng(3);
        for (qsizetype i = 0; i < block.size(); i += 4)
            *reinterpret_cast<quint32*>(block.data() + i) = rng.generate();
        for (qint64 written = 0; written < size; written += block.size())
            file.write(block);
    }
    const QUrl url = backend.url(QStringLiteral("/sdk/android_sdk.zip"));
    QTemporaryDir out;

    std::vector<double> curlRates;
    std::vector<double> clientRates;
    for (int run = 0; run < runs; ++run) {
        // curl writes to a file too, so both pay the same disk cost.
        QProcess curl;
        QElapsedTimer timer;
        timer.start();
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), out.filePath(QStringLiteral("curl.zip")),
                                            url.toString()});
        if (!curl.waitForFinished(120000) || curl.exitCode() != 0) {
            std::fprintf(stderr, "curl failed\n");
            return 2;
        }
        const double curlRate = size / 1e6 / (timer.nsecsElapsed() / 1e9);
        QFile::remove(out.filePath(QStringLiteral("curl.zip")));

        timer.restart();
        qint64 reports = 0;
        HttpClient::shared().download(url, out.filePath(QStringLiteral("client.zip")), [&](qint64, qint64) { ++reports; });
        const double clientRate = size / 1e6 / (timer.nsecsElapsed() / 1e9);
        if (QFileInfo(out.filePath(QStringLiteral("client.zip"))).size() != size) {
            std::fprintf(stderr, "client download has the wrong size\n");
            return 2;
        }
        QFile::remove(out.filePath(QStringLiteral("client.zip")));
        std::printf("run %d: curl %.0f MB/s, client %.0f MB/s (%lld progress reports)\n", run + 1, curlRate, clientRate,
                    static_cast<long long>(reports));
        curlRates.push_back(curlRate);
        clientRates.push_back(clientRate);
    }
    // The machine is shared, so single runs are noisy: compare the medians of several runs.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double curlMedian = median(curlRates);
    const double clientMedian = median(clientRates);
    const double ratio = clientMedian / curlMedian;
    std::printf("200 MiB over loopback, median of %d runs: curl %.0f MB/s, client %.0f MB/s, ratio %.2f\n", runs,
                curlMedian, clientMedian, ratio);
    return ratio >= 0.5 ? 0 : 1;
}
