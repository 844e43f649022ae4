#include "cocos_support.h"

#include "core/ScriptRunner.h"
#include "core/Settings.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace corvane::test {

namespace {

const char* kFactsScript = R"RUBY(
$LOAD_PATH.unshift(ARGV[0])
require 'corvane_xcode'
root = File.expand_path(ARGV[1])
xcodeproj = CorvaneXcode.find_xcodeproj(root)
project = CorvaneXcode.open_project(xcodeproj)
target = CorvaneXcode.main_application_target(project, xcodeproj)
rel = ->(ref) { ref && CorvaneXcode.relative_to(root, CorvaneXcode.real_path_of(ref)) }
phase = ->(p) { p.files.map { |bf| rel.(bf.file_ref) }.compact }
puts JSON.generate(
  'files' => project.files.map { |r| rel.(r) }.compact,
  'folders' => project.files.select { |r| r.last_known_file_type == 'folder' }.map { |r| rel.(r) }.compact,
  'sources' => phase.(target.source_build_phase),
  'frameworks' => phase.(target.frameworks_build_phase),
  'resources' => phase.(target.resources_build_phase))
)RUBY";

QStringList strings(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& item : value.toArray())
        list.append(item.toString());
    return list;
}

} // namespace

XcodeFacts readXcodeFacts(const QString& root)
{
    XcodeFacts facts;
    QMap<QString, QString> env;
    const QProcessEnvironment childEnv = ScriptRunner::childEnvironment(ScriptExecutable::ruby);
    for (const QString& key : childEnv.keys())
        env.insert(key, childEnv.value(key));
    QString output;
    try {
        output = ScriptRunner::runShell({ScriptRunner::resolveRuby(), QStringLiteral("-e"), QString::fromUtf8(kFactsScript),
                                         Settings::current().scriptsDir() + QStringLiteral("/lib"), root},
                                        std::nullopt, env);
    } catch (const ShellError& e) {
        facts.error = e.output();
        return facts;
    }
    const QJsonObject json = QJsonDocument::fromJson(output.trimmed().toUtf8()).object();
    if (json.isEmpty()) {
        facts.error = output;
        return facts;
    }
    facts.files = strings(json.value(QLatin1String("files")));
    facts.folders = strings(json.value(QLatin1String("folders")));
    facts.sources = strings(json.value(QLatin1String("sources")));
    facts.frameworks = strings(json.value(QLatin1String("frameworks")));
    facts.resources = strings(json.value(QLatin1String("resources")));
    return facts;
}

QList<ZipEntry> decodeLibraryEntries(const QString& prefix, bool libInIOSLibs, bool withSources)
{
    QList<ZipEntry> entries;
    if (!prefix.isEmpty())
        entries.append({prefix, {}, false});
    if (withSources) {
        entries.append({prefix + QStringLiteral("EngineAdapter.h"), "#pragma once\nenum CocosDecodeEngine { CocosDecodeEngineV2, CocosDecodeEngineV3 };\n", false});
        entries.append({prefix + QStringLiteral("ExFileUtilsv5.h"), "#pragma once\n#include \"EngineAdapter.h\"\nstruct ExFileUtilsv5 { static void installForEngine(CocosDecodeEngine, const char*); };\n", false});
        entries.append({prefix + QStringLiteral("ExFileUtilsv5.mm"), "#include \"ExFileUtilsv5.h\"\nvoid ExFileUtilsv5::installForEngine(CocosDecodeEngine, const char*) {}\n", false});
    }
    const QString lib = libInIOSLibs ? prefix + QStringLiteral("iOS/libs/libCocosDecode.a") : prefix + QStringLiteral("libCocosDecode.a");
    entries.append({lib, "!<arch>\nnew library\n", false});
    return entries;
}

QString writeCocosProject(const QString& root, XcodeProjectFixture::Engine engine)
{
    XcodeProjectFixture fixture(engine);
    fixture.projectName(QStringLiteral("PuzzleGame"));
    fixture.write(root);
    writeFile(root + QStringLiteral("/game_resources/assets/main.bin"), "encrypted-bytes");
    return root;
}

int occurrences(const QString& path, const QByteArray& needle)
{
    return int(readFile(path).count(needle));
}

} // namespace corvane::test
