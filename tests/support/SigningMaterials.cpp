#include "support/SigningMaterials.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QProcess>

#include <stdexcept>

namespace corvane::test {

QJsonObject makeSigningMaterials(const QString& folder, const QJsonObject& request)
{
    QProcess process;
    process.setProgram(QStringLiteral("/usr/bin/python3"));
    process.setArguments({sourceDir() + QStringLiteral("/tests/support/tools/make_signing_materials.py"), folder});
    process.start();
    if (!process.waitForStarted(10000))
        throw std::runtime_error("cannot start the signing material generator");
    process.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("signing material generator failed: " + process.readAllStandardError().toStdString());
    const QJsonDocument answer = QJsonDocument::fromJson(process.readAllStandardOutput());
    if (!answer.isObject())
        throw std::runtime_error("signing material generator printed no JSON");
    return answer.object();
}

QJsonObject profileEntry(const QString& file, const QString& kind, const QString& bundle, const QJsonObject& extra)
{
    QJsonObject entry = extra;
    entry.insert(QStringLiteral("file"), file);
    entry.insert(QStringLiteral("kind"), kind);
    entry.insert(QStringLiteral("bundle"), bundle);
    return entry;
}

QString fakeSecurityPath()
{
    return sourceDir() + QStringLiteral("/tests/support/tools/fake_security");
}

FakeKeychain::FakeKeychain()
{
    const QString home = m_home.path();
    m_settings = std::make_unique<ScopedSettings>([home](Settings& settings) {
        settings.homeDir = home;
        settings.tools.setPath(Tool::security, fakeSecurityPath());
    });
    m_keychainEnv = std::make_unique<ScopedEnv>("CORVANE_FAKE_KEYCHAIN", keychainPath().toUtf8());
    m_homeEnv = std::make_unique<ScopedEnv>("HOME", home.toUtf8());
}

FakeKeychain::~FakeKeychain() = default;

QString FakeKeychain::keychainPath() const
{
    return m_home.path() + QStringLiteral("/Library/Keychains/login.keychain-db");
}

void FakeKeychain::addIdentity(const QString& name, const QString& status)
{
    QJsonObject keychain = QJsonDocument::fromJson(readFile(keychainPath())).object();
    QJsonArray identities = keychain.value(QStringLiteral("identities")).toArray();
    QJsonObject identity;
    identity.insert(QStringLiteral("name"), name);
    identity.insert(QStringLiteral("sha1"),
                    QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex()));
    if (!status.isEmpty())
        identity.insert(QStringLiteral("status"), status);
    identities.append(identity);
    keychain.insert(QStringLiteral("identities"), identities);
    writeFile(keychainPath(), QJsonDocument(keychain).toJson());
}

QStringList FakeKeychain::identityNames() const
{
    QStringList names;
    const QJsonArray identities =
        QJsonDocument::fromJson(readFile(keychainPath())).object().value(QStringLiteral("identities")).toArray();
    for (const QJsonValue& identity : identities)
        names << identity.toObject().value(QStringLiteral("name")).toString();
    return names;
}

} // namespace corvane::test
