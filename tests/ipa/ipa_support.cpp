#include "ipa_support.h"

#include <QCryptographicHash>
#include <QDate>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdio>
#include <stdexcept>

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
    static const std::unique_ptr<StandardMaterials> materials = [] {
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
        QJsonObject request;
        request.insert(QStringLiteral("legacyP12"), QStringLiteral("legacy.p12"));
        request.insert(QStringLiteral("profiles"), profiles);

        // Every test process reads the same set, so it is made once per day and generator version
        // in the build tree (a day keeps the relative expiry dates true); concurrent processes race
        // to rename their finished set into place and the losers use the winner's.
        const QByteArray generator = readFile(sourceDir() + QStringLiteral("/tests/support/tools/make_signing_materials.py"));
        const QString key = QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QLatin1Char('-')
                            + QString::fromLatin1(QCryptographicHash::hash(generator + QJsonDocument(request).toJson(), QCryptographicHash::Sha1)
                                                      .toHex()
                                                      .left(12));
        const QString parent = binaryDir() + QStringLiteral("/test-signing-materials");
        const QString folder = parent + QLatin1Char('/') + key;
        if (!QFileInfo::exists(folder + QStringLiteral("/answer.json"))) {
            QDir().mkpath(parent);
            QTemporaryDir scratch(parent + QStringLiteral("/.making-XXXXXX"));
            const QJsonObject answer = makeSigningMaterials(scratch.path(), request);
            writeFile(scratch.path() + QStringLiteral("/answer.json"), QJsonDocument(answer).toJson());
            if (::rename(QFile::encodeName(scratch.path()).constData(), QFile::encodeName(folder).constData()) == 0)
                scratch.setAutoRemove(false);
            else if (!QFileInfo::exists(folder + QStringLiteral("/answer.json")))
                throw std::runtime_error("cannot keep the generated signing materials");
        }
        auto made = std::make_unique<StandardMaterials>();
        const QJsonObject answer = QJsonDocument::fromJson(readFile(folder + QStringLiteral("/answer.json"))).object();
        made->m_folder = folder;
        made->m_names = answer.value(QStringLiteral("files")).toObject().keys();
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
    if (!m_names.contains(name))
        throw std::runtime_error("no standard signing material " + key.toStdString());
    return m_folder + QLatin1Char('/') + name;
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
