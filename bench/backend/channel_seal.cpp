// Seal + open throughput of the backend channel for 1 MiB payloads (the size of a large ad
// configuration package). Prints MB/s per CPU second and by wall clock; exits 1 when the median
// seal+open round stays below 200 MB/s per CPU second.
#include "backend/SecureAPIClient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <cstdio>
#include <ctime>
#include <algorithm>
#include <vector>

using namespace corvane;

namespace {
// CPU time of this thread: the machine is shared, so wall-clock time measures the neighbours too.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Settings settings = Settings::current();
    settings.channelKey = QStringLiteral("AAECAwQFBgcICQoLDA0ODw==");
    settings.signingKey = QString(96, QLatin1Char('s'));
    const SecureAPIClient client(settings);

    QByteArray payload(1 << 20, Qt::Uninitialized);
    QRandomGenerator rng(7);
    for (qsizetype i = 0; i < payload.size(); i += 4)
        *reinterpret_cast<quint32*>(payload.data() + i) = rng.generate();

    const int rounds = std::max(1, argc > 1 ? QByteArray(argv[1]).toInt() : 200);
    // Warm-up, and a check that the round trip is faithful.
    {
        const SecureAPIEncryptedRequest sealed = client.sealRequest(payload);
        const QByteArray answer = QJsonDocument(QJsonObject{{QStringLiteral("data"), sealed.data}}).toJson(QJsonDocument::Compact);
        if (client.openResponse(answer) != payload) {
            std::fprintf(stderr, "round trip changed the payload\n");
            return 2;
        }
    }

    QElapsedTimer timer;
    timer.start();
    double sealCpu = 0;
    double openCpu = 0;
    std::vector<double> roundCpu;
    for (int i = 0; i < rounds; ++i) {
        double t0 = threadCpuSeconds();
        const SecureAPIEncryptedRequest sealed = client.sealRequest(payload);
        const double sealPart = threadCpuSeconds() - t0;
        sealCpu += sealPart;
        // The sealed data comes back as the backend's answer envelope.
        const QByteArray answer = QByteArrayLiteral("{\"data\": \"") + sealed.data.toLatin1() + QByteArrayLiteral("\"}");
        t0 = threadCpuSeconds();
        const QByteArray opened = client.openResponse(answer);
        const double openPart = threadCpuSeconds() - t0;
        openCpu += openPart;
        roundCpu.push_back(sealPart + openPart);
        if (opened.size() != payload.size())
            return 2;
    }
    const double wall = timer.nsecsElapsed() / 1e9;
    const double mb = double(payload.size()) * rounds / 1e6;
    const double rate = mb / (sealCpu + openCpu);
    // Neighbours on a shared machine slow single rounds down (caches, memory bandwidth); the
    // median round is the steady figure the threshold is checked against.
    std::sort(roundCpu.begin(), roundCpu.end());
    const double medianRate = double(payload.size()) / 1e6 / roundCpu[roundCpu.size() / 2];
    std::printf("payload 1 MiB x %d: seal+open %.0f MB/s median round, %.0f MB/s mean (seal %.0f MB/s, open %.0f MB/s), "
                "all per CPU second; wall clock %.0f MB/s\n",
                rounds, medianRate, rate, mb / sealCpu, mb / openCpu, mb / wall);
    return medianRate >= 200.0 ? 0 : 1;
}
