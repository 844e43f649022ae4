#include "ipa_support.h"

#include <QFile>

namespace corvane::test {

QStringList logMessages(Logger& logger)
{
    logger.sync();
    QStringList messages;
    for (const LogEntry& entry : logger.logs())
        messages << entry.message;
    return messages;
}

QByteArray ProfileXml::bytes() const
{
    QList<QPair<QString, QString>> entries = {
        {QStringLiteral("UUID"), QStringLiteral("<string>") + uuid + QStringLiteral("</string>")},
        {QStringLiteral("Name"), QStringLiteral("<string>") + name + QStringLiteral("</string>")},
        {QStringLiteral("TeamIdentifier"), QStringLiteral("<array><string>") + team + QStringLiteral("</string></array>")},
    };
    QString entitlements = QStringLiteral("<dict><key>application-identifier</key><string>") + applicationIdentifier
                           + QStringLiteral("</string>");
    if (!getTaskAllow.isEmpty())
        entitlements += QStringLiteral("<key>get-task-allow</key>") + getTaskAllow;
    entitlements += QStringLiteral("</dict>");
    entries << qMakePair(QStringLiteral("Entitlements"), entitlements);
    if (!devices.isEmpty())
        entries << qMakePair(QStringLiteral("ProvisionedDevices"), devices);
    if (!provisionsAllDevices.isEmpty())
        entries << qMakePair(QStringLiteral("ProvisionsAllDevices"), provisionsAllDevices);
    if (!expiration.isEmpty())
        entries << qMakePair(QStringLiteral("ExpirationDate"), expiration);

    QString body;
    for (const auto& [key, value] : entries) {
        if (drop.contains(key))
            continue;
        const QString prefix = QStringLiteral("<key>") + key + QStringLiteral("</key>");
        const auto replacement = std::find_if(replace.cbegin(), replace.cend(),
                                              [&](const QString& fragment) { return fragment.startsWith(prefix); });
        body += replacement != replace.cend() ? *replacement : prefix + value;
    }
    for (const QString& fragment : replace) {
        if (!body.contains(fragment))
            body += fragment;
    }
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                          "<plist version=\"1.0\"><dict>%1</dict></plist>\n")
        .arg(body)
        .toUtf8();
}

const StandardMaterials& StandardMaterials::get()
{
    // Removed with the process's static objects.
    static const std::unique_ptr<StandardMaterials> materials = [] {
        auto made = std::make_unique<StandardMaterials>();
        QJsonArray profiles;
        const QString bundle = QStringLiteral("com.corvane.demo");
        profiles << profileEntry(QStringLiteral("adhoc.mobileprovision"), QStringLiteral("adhoc"), bundle)
                 << profileEntry(QStringLiteral("appstore.mobileprovision"), QStringLiteral("appstore"), bundle)
                 << profileEntry(QStringLiteral("development.mobileprovision"), QStringLiteral("development"), bundle)
                 << profileEntry(QStringLiteral("enterprise.mobileprovision"), QStringLiteral("enterprise"), bundle)
                 << profileEntry(QStringLiteral("expired.mobileprovision"), QStringLiteral("appstore"), bundle,
                                 {{QStringLiteral("expiresInDays"), -2}})
                 << profileEntry(QStringLiteral("wildcard.mobileprovision"), QStringLiteral("appstore"), QStringLiteral("*"))
                 << profileEntry(QStringLiteral("otherteam.mobileprovision"), QStringLiteral("adhoc"), bundle,
                                 {{QStringLiteral("team"), QStringLiteral("OTHER98765")}})
                 << profileEntry(QStringLiteral("othbundle.mobileprovision"), QStringLiteral("appstore"),
                                 QStringLiteral("com.corvane.other"))
                 << profileEntry(QStringLiteral("broken.mobileprovision"), QStringLiteral("adhoc"), bundle,
                                 {{QStringLiteral("truncate"), 200}});
        QJsonObject spec;
        spec.insert(QStringLiteral("legacyP12"), QStringLiteral("legacy.p12"));
        spec.insert(QStringLiteral("profiles"), profiles);
        const QJsonObject answer = makeSigningMaterials(made->m_dir.path(), spec);
        made->m_files = answer.value(QStringLiteral("files")).toObject();
        made->distributionName = answer.value(QStringLiteral("distributionName")).toString();
        made->developmentName = answer.value(QStringLiteral("developmentName")).toString();
        return made;
    }();
    return *materials;
}

QString StandardMaterials::file(const QString& key) const
{
    static const QMap<QString, QString> aliases = {
        {QStringLiteral("p12"), QStringLiteral("certificate.p12")},
        {QStringLiteral("password"), QStringLiteral("password.txt")},
        {QStringLiteral("legacyP12"), QStringLiteral("legacy.p12")},
    };
    QString name = aliases.value(key, key);
    if (!name.contains(QLatin1Char('.')))
        name += QStringLiteral(".mobileprovision");
    const QString path = m_files.value(name).toString();
    if (path.isEmpty())
        throw std::runtime_error("no standard signing material " + key.toStdString());
    return path;
}

void copyStandard(const QString& folder, const QList<QPair<QString, QString>>& keyAndName)
{
    QDir().mkpath(folder);
    for (const auto& [key, name] : keyAndName) {
        const QString destination = folder + QLatin1Char('/') + name;
        QFile::remove(destination);
        if (!QFile::copy(StandardMaterials::get().file(key), destination))
            throw std::runtime_error("cannot copy " + key.toStdString());
    }
}

} // namespace corvane::test
