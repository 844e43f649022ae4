// corvane-fixtures: writes the generated iOS template projects of the test suite to disk, for
// ./run.sh's demonstration and for trying the tools by hand (corvane-template-archive writes the
// matching newer template archives).
//
//   corvane-fixtures ios-project DIR [--engine cocos2|cocos3|unity] [--zeq ID] [--build ID]
#include "support/XcodeFixtures.h"

#include <QCoreApplication>
#include <QTextStream>

using namespace corvane::test;

namespace {

QString option(QStringList& args, const QString& name, const QString& fallback)
{
    const qsizetype i = args.indexOf(name);
    if (i < 0 || i + 1 >= args.size())
        return fallback;
    const QString value = args.at(i + 1);
    args.remove(i, 2);
    return value;
}

int usage()
{
    QTextStream(stderr) << "usage: corvane-fixtures ios-project DIR [--engine cocos2|cocos3|unity] [--zeq ID] [--build ID]\n";
    return 2;
}

XcodeProjectFixture::Engine engineFrom(const QString& name)
{
    if (name == QLatin1String("cocos2"))
        return XcodeProjectFixture::Engine::cocos2;
    if (name == QLatin1String("unity"))
        return XcodeProjectFixture::Engine::unity;
    return XcodeProjectFixture::Engine::cocos3;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() < 2)
        return usage();
    const QString command = args.takeFirst();
    const QString zeq = option(args, QStringLiteral("--zeq"), QStringLiteral("5f1e2d3c4b5a69788796a5b4"));
    const QString build = option(args, QStringLiteral("--build"), QStringLiteral("DL20250101"));

    if (command == QLatin1String("ios-project")) {
        const QString engine = option(args, QStringLiteral("--engine"), QStringLiteral("cocos3"));
        if (args.size() != 1)
            return usage();
        XcodeProjectFixture fixture(engineFrom(engine));
        fixture.zeqId(zeq).dlBuildId(build);
        QTextStream(stdout) << fixture.write(args.first()) << '\n';
        return 0;
    }
    return usage();
}
