#pragma once

// Shared pieces of the IPA signing commands: option parsing and the chosen export types.

#include "cli/CliCommand.h"
#include "core/Error.h"
#include "ipa/IPAExportTypes.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <exception>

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

// Prints the failure's description on stderr; returns 1.
inline int fail(CliIo& io, std::exception_ptr error)
{
    io.out.flush();
    io.err << describeException(error) << '\n';
    io.err.flush();
    return 1;
}

} // namespace corvane::cli::signing
