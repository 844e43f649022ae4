// corvane-template-archive: writes a newer SDK template archive (TemplateArchiveBuilder) for
// scripts such as ./run.sh and for trying the update by hand.
//
//   corvane-template-archive --kind ios-cocos|ios-unity|android [--version V] [--zeq-id ID]
//       [--build-id ID] [--top-folder NAME] [--gradle-marker] [--older-parts PROJECT] OUTPUT
//
// OUTPUT ending in ".zip" gives a zip archive, anything else a tar.gz; "--tree" before OUTPUT
// writes the plain folder instead. --older-parts also writes into PROJECT what the older template
// left there (a managed root the new template drops, older SDK files, game-only files). Prints
// the written path.

#include "support/TemplateArchiveBuilder.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

using namespace corvane::test;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString kindName, version = QStringLiteral("2.0.0"), zeqId, buildId, olderParts, output;
    std::optional<QString> topFolder;
    bool marker = false, tree = false;
    auto usage = [] {
        std::fprintf(stderr, "usage: corvane-template-archive --kind ios-cocos|ios-unity|android [--version V] "
                             "[--zeq-id ID] [--build-id ID] [--top-folder NAME] [--gradle-marker] "
                             "[--older-parts PROJECT] [--tree] OUTPUT\n");
        return 2;
    };
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        std::optional<QString> v;
        if (a == QLatin1String("--kind") && (v = value()))
            kindName = *v;
        else if (a == QLatin1String("--version") && (v = value()))
            version = *v;
        else if (a == QLatin1String("--zeq-id") && (v = value()))
            zeqId = *v;
        else if (a == QLatin1String("--build-id") && (v = value()))
            buildId = *v;
        else if (a == QLatin1String("--top-folder") && (v = value()))
            topFolder = *v;
        else if (a == QLatin1String("--older-parts") && (v = value()))
            olderParts = *v;
        else if (a == QLatin1String("--gradle-marker"))
            marker = true;
        else if (a == QLatin1String("--tree"))
            tree = true;
        else if (!a.startsWith(QLatin1String("--")) && output.isEmpty())
            output = a;
        else
            return usage();
    }
    TemplateKind kind;
    if (kindName == QLatin1String("ios-cocos"))
        kind = TemplateKind::iosCocos;
    else if (kindName == QLatin1String("ios-unity"))
        kind = TemplateKind::iosUnity;
    else if (kindName == QLatin1String("android"))
        kind = TemplateKind::android;
    else
        return usage();
    if (output.isEmpty())
        return usage();

    TemplateArchiveBuilder builder(kind, version);
    if (!zeqId.isEmpty() || !buildId.isEmpty())
        builder.setIdentity(zeqId.isEmpty() ? builder.gameId() : zeqId, buildId.isEmpty() ? builder.buildId() : buildId);
    if (topFolder)
        builder.setTopFolder(*topFolder);
    builder.setGradleMarker(marker);
    if (!olderParts.isEmpty())
        builder.writeOlderParts(olderParts);
    const QString written = tree ? builder.writeTree(output) : builder.writeArchive(output, TemplateArchiveBuilder::formatFor(output));
    std::printf("%s\n", qPrintable(written));
    return 0;
}
