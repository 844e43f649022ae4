/*
 * Checks a hand-picked signing folder against the project and, once the user confirms, writes the
 * new bundle identifier into it. makePlan loads every .mobileprovision in the folder, requires at
 * least one unexpired profile fitting each chosen export method, and gathers the bundle
 * identifiers of all fitting profiles. resolveSigningBundleID reduces them to one concrete
 * identifier that every encrypted game resource must agree with. applyPlan rebuilds the plan from
 * disk, refuses it when either identifier moved, runs the write-back program through Ruby, then
 * rereads the project to confirm the change.
 */
#include "ipa/ManualSigningPreparation.h"

#include "ipa/ProvisionProfile.h"
#include "project/XcodeProjectParser.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace corvane::ManualSigningPreparation {

namespace {

// Throws SystemError when the path is not a readable directory; otherwise returns every entry
// name, hidden and system ones included, sorted by name.
QStringList listedEntries(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.isDir() || !info.isReadable())
        throw SystemError(QStringLiteral("无法读取目录：") + folder);
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The bundle identifiers the project's encrypted game resources were made for, sorted.
QStringList encryptedResourceIdentifiers(const QString& projectRoot)
{
    const QString folder = projectRoot + QStringLiteral("/game_resources");
    // A project without a game_resources folder puts no constraint on the identifier.
    if (!QFileInfo(folder).isDir())
        return {};
    QStringList identifiers;
    for (const QString& name : listedEntries(folder)) {
        const QFileInfo entry(folder + QLatin1Char('/') + name);
        if (entry.isFile() && entry.suffix().toLower() == QLatin1String("bin"))
            identifiers << name.left(name.size() - entry.suffix().size() - 1);
    }
    identifiers.sort();
    return identifiers;
}

} // namespace

QString resolveSigningBundleID(const QStringList& bundleIDs, const QString& projectRoot)
{
    // Deduplicated in first-seen order, so several profiles for one identifier collapse to a
    // single entry.
    QStringList distinct;
    for (const QString& identifier : bundleIDs) {
        if (!distinct.contains(identifier))
            distinct << identifier;
    }
    // An empty list fails here too, with nothing listed after the colon.
    if (distinct.size() != 1) {
        distinct.sort();
        throw ManualSigningPreparationError(QStringLiteral("所选描述文件包名不一致，不能确定工程包名：")
                                            + distinct.join(QStringLiteral("、")));
    }
    const QString identifier = distinct.first();
    // Needs at least two dot-separated labels of letters, digits and hyphens: "com.example.app"
    // passes, while "com.example.*" and "app" fail.
    static const QRegularExpression concrete(QStringLiteral("^[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)+$"));
    if (!concrete.match(identifier).hasMatch())
        throw ManualSigningPreparationError(
            QStringLiteral("描述文件必须使用明确的应用包名，不能将通配符或无效包名写入工程：") + identifier);
    // Every .bin file must name exactly this identifier; resources are checked in sorted order, so
    // the first mismatch by name is the one reported.
    for (const QString& resource : encryptedResourceIdentifiers(projectRoot)) {
        if (resource != identifier)
            throw ManualSigningPreparationError(QStringLiteral("当前资源加密包名为") + resource
                                                + QStringLiteral("，描述文件包名为") + identifier
                                                + QStringLiteral("，不一致，不能修改包名或继续导出，请先更新加密资源"));
    }
    return identifier;
}

Plan makePlan(const QString& projectRoot, const QString& folder, const QString& scheme,
              const QList<ExportMethod>& methods)
{
    if (methods.isEmpty())
        throw ManualSigningPreparationError(QStringLiteral("请先选择需要导出的类型，再选择证书目录"));
    // Called only for its exception, so an unreadable folder fails before any profile is listed.
    listedEntries(folder);
    QList<ProvisionProfile> profiles;
    for (const QString& file : ProvisionProfileReader::listFiles(folder, QStringLiteral("mobileprovision")))
        profiles << ProvisionProfileReader::loadProfile(file);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    QStringList bundleIDs;
    // Every fitting profile, not just the first, must be unexpired and adds its identifier, so one
    // stale or differently named profile among several fitting ones fails the whole plan.
    for (ExportMethod method : methods) {
        bool found = false;
        for (const ProvisionProfile& profile : profiles) {
            if (!profile.fits(method))
                continue;
            found = true;
            profile.validateExpiration(now);
            bundleIDs << profile.bundleID;
        }
        if (!found)
            throw ManualSigningPreparationError(QStringLiteral("缺少 ") + label(method) + QStringLiteral(" 描述文件"));
    }

    Plan plan;
    plan.projectRoot = projectRoot;
    plan.folder = folder;
    plan.scheme = scheme;
    plan.methods = methods;
    plan.proposedBundleID = resolveSigningBundleID(bundleIDs, projectRoot);
    plan.currentBundleID = XcodeProjectParser::readBundleIdentifier(projectRoot, scheme);
    return plan;
}

Plan applyPlan(const Plan& plan)
{
    // Staleness covers only the two identifiers; the other fields come from the given plan itself.
    const Plan again = makePlan(plan.projectRoot, plan.folder, plan.scheme, plan.methods);
    if (again.currentBundleID != plan.currentBundleID || again.proposedBundleID != plan.proposedBundleID)
        throw ManualSigningPreparationError(QStringLiteral("工程或描述文件包名已变化，请重新选择证书并确认"));
    if (again.currentBundleID == again.proposedBundleID)
        return again;

    // The one-element list reruns only the pattern and game-resource checks on the identifier
    // about to be written.
    resolveSigningBundleID({again.proposedBundleID}, plan.projectRoot);
    const XcodeProjectInfo project = XcodeProjectParser::locateProject(plan.projectRoot, plan.scheme);
    try {
        XcodeProjectParser::runRubySnippet({QStringLiteral("-e"), XcodeProjectParser::programText(QLatin1String(kWriteBackProgram)),
                                            project.xcodeprojPath, plan.scheme, again.currentBundleID,
                                            again.proposedBundleID});
    } catch (const XcodeProjectParserError& error) {
        throw ManualSigningPreparationError(error.description().trimmed());
    }
    // The write is trusted only once a fresh read returns the new identifier; otherwise a parser
    // error escapes, not a preparation error.
    if (XcodeProjectParser::readBundleIdentifier(plan.projectRoot, plan.scheme) != again.proposedBundleID)
        throw XcodeProjectParserError(QStringLiteral("工程包名写回后校验失败"));
    return makePlan(plan.projectRoot, plan.folder, plan.scheme, plan.methods);
}

} // namespace corvane::ManualSigningPreparation
