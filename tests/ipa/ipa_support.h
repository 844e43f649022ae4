#pragma once

#include "core/Logger.h"
#include "support/SigningMaterials.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace corvane::test {

// The messages of a logger, after everything written so far has arrived.
QStringList logMessages(Logger& logger);

// An XML property list of a profile for parseProfile, written by hand so that each case can
// break one thing. `entries` are raw XML fragments "<key>…</key><value/>" of the top-level
// dictionary; the defaults give a valid ad-hoc profile without certificates.
struct ProfileXml {
    QString uuid = QStringLiteral("0B6C2F4E-1D3A-4C5B-9E8F-7A6B5C4D3E2F");
    QString name = QStringLiteral("Test AdHoc");
    QString team = QStringLiteral("TEAM123456");
    QString applicationIdentifier = QStringLiteral("TEAM123456.com.corvane.demo");
    QString getTaskAllow = QStringLiteral("<false/>");   // raw XML value, empty: key left out
    QString devices = QStringLiteral("<array><string>00008030-001A2B3C4D5E6F70</string></array>");  // empty: left out
    QString provisionsAllDevices;                          // raw XML value, empty: left out
    QString expiration = QStringLiteral("<date>2099-01-01T00:00:00Z</date>");  // empty: left out
    QStringList replace;   // raw "<key>K</key>V" fragments that replace the whole key K
    QStringList drop;      // keys left out

    QByteArray bytes() const;
};

// One generated set of materials shared by the tests (made on first use, kept in the build tree): the
// standard .p12/password, certificates and one profile of every kind for com.corvane.demo and
// team TEAM123456. Keys of files(): "adhoc", "appstore", "development", "enterprise",
// "expired", "wildcard", "otherteam", "othbundle", "broken", "p12", "password", "legacyP12",
// "distribution.cer", "development.cer".
class StandardMaterials {
public:
    static const StandardMaterials& get();
    QString file(const QString& key) const;
    QString distributionName;
    QString developmentName;

    StandardMaterials() = default;

private:
    QString m_folder;
    QStringList m_names;
};

// Copies the named standard files into `folder` under the given names.
void copyStandard(const QString& folder, const QList<QPair<QString, QString>>& keyAndName);

} // namespace corvane::test
