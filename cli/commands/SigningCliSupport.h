#pragma once

// Shared pieces of the IPA signing commands: option parsing and the chosen export types.

#include "cli/CliCommand.h"
#include "core/Error.h"
#include "ipa/CiKeychain.h"
#include "ipa/IPAExportTypes.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <exception>
#include <optional>

namespace corvane::cli::signing {

inline QCommandLineOption adHocOption()
{
    return QCommandLineOption(QStringLiteral("adhoc"), QStringLiteral("export type AdHoc"));
}

inline QCommandLineOption appStoreOption()
{
    return QCommandLineOption(QStringLiteral("appstore"), QStringLiteral("export type AppStore"));
}

inline QCommandLineOption schemeOption()
{
    return QCommandLineOption(QStringLiteral("scheme"), QStringLiteral("the Xcode scheme"), QStringLiteral("S"));
}

// Parses `arguments` (without the command name); false on unknown options or missing values.
inline bool parse(QCommandLineParser& parser, const QString& command, const QStringList& arguments)
{
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    return parser.parse(QStringList{command} + arguments);
}

// The chosen export types in the page's order (AdHoc, then AppStore).
inline QList<ExportMethod> chosenMethods(const QCommandLineParser& parser)
{
    QList<ExportMethod> methods;
    if (parser.isSet(QStringLiteral("adhoc")))
        methods << ExportMethod::adHoc;
    if (parser.isSet(QStringLiteral("appstore")))
        methods << ExportMethod::appStore;
    return methods;
}

inline QCommandLineOption keychainOption()
{
    return QCommandLineOption(QStringLiteral("keychain"), QStringLiteral("a keychain of its own (build machines)"),
                              QStringLiteral("PATH"));
}

inline QCommandLineOption keychainPasswordEnvOption()
{
    return QCommandLineOption(QStringLiteral("keychain-password-env"),
                              QStringLiteral("the environment variable that holds the keychain's password"),
                              QStringLiteral("VAR"));
}

// The CI keychain the options name. The password is read from the environment variable they name,
// never from the command line (where every user's process listing shows it). False with
// `*problem` set when the options do not go together or the variable is empty; a usage error
// when only one of the two options was given (`*usage`).
inline bool keychainTarget(const QCommandLineParser& parser, std::optional<KeychainTarget>* target, QString* problem,
                           bool* usage)
{
    const bool hasPath = parser.isSet(QStringLiteral("keychain"));
    const bool hasVariable = parser.isSet(QStringLiteral("keychain-password-env"));
    *usage = false;
    target->reset();
    if (!hasPath && !hasVariable)
        return true;
    if (hasPath != hasVariable || parser.value(QStringLiteral("keychain")).isEmpty()
        || parser.value(QStringLiteral("keychain-password-env")).isEmpty()) {
        *usage = true;
        return false;
    }
    const QString variable = parser.value(QStringLiteral("keychain-password-env"));
    const QString password = qEnvironmentVariable(variable.toLocal8Bit().constData());
    if (password.isEmpty()) {
        *problem = QStringLiteral("环境变量 ") + variable + QStringLiteral(" 未设置或为空：需要用它提供 CI 钥匙串的密码");
        return false;
    }
    *target = KeychainTarget{CliCommand::absolutePathOf(parser.value(QStringLiteral("keychain"))), password};
    return true;
}

// Prints the failure's description on stderr; returns 1.
inline int fail(CliIo& io, std::exception_ptr error)
{
    io.out.flush();
    io.err << describeException(error) << '\n';
    io.err.flush();
    return 1;
}

} // namespace corvane::cli::signing
