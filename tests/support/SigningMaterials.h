#pragma once

#include "support/ScopedSettings.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <memory>

namespace corvane::test {

// Signing materials made at test time by tests/support/tools/make_signing_materials.py:
// certificates named "Apple Distribution: Test Studio (TEAM123456)" and "Apple Development: …",
// a .p12 with its password file and CMS-signed provisioning profiles. `request` is the generator's
// JSON request (see the script); the answer is its JSON result ({"files": {name: path}, …}).
// Throws std::runtime_error when the generator fails.
QJsonObject makeSigningMaterials(const QString& folder, const QJsonObject& request);

// One profile entry of a request: {"file": file, "kind": kind, "bundle": bundle} plus `extra`.
QJsonObject profileEntry(const QString& file, const QString& kind, const QString& bundle,
                         const QJsonObject& extra = {});

// The test stand-in for `security` (file-backed keychain).
QString fakeSecurityPath();

// For the life of the object: `security` is the stand-in, the home folder is a temporary folder
// whose login keychain file the stand-in reads and writes, and no identity is installed.
class FakeKeychain {
public:
    FakeKeychain();
    ~FakeKeychain();
    QString home() const { return m_home.path(); }
    QString keychainPath() const;
    // Adds identities as `security find-identity` would list them; a `status` (e.g.
    // "CSSMERR_TP_CERT_REVOKED") is listed after the name, as macOS marks invalid identities.
    void addIdentity(const QString& name, const QString& status = QString());
    QStringList identityNames() const;

private:
    TempDir m_home;
    std::unique_ptr<ScopedSettings> m_settings;
    std::unique_ptr<ScopedEnv> m_keychainEnv;
    std::unique_ptr<ScopedEnv> m_homeEnv;
};

} // namespace corvane::test
