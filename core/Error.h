#pragma once

#include <QString>
#include <exception>

namespace corvane {

// Base of every error the system throws. The description is the user-facing
// (Chinese) text; callers show it and never branch on codes.
class Error : public std::exception {
public:
    explicit Error(QString description) : m_description(std::move(description)), m_utf8(m_description.toUtf8()) {}
    const QString& description() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    QByteArray m_utf8;
};

// An error value with a domain text and an integer code, e.g. ("TemplateUpdater", -2, "…").
class DomainError : public Error {
public:
    DomainError(QString domain, int code, QString description)
        : Error(std::move(description)), m_domain(std::move(domain)), m_code(code) {}
    const QString& domain() const noexcept { return m_domain; }
    int code() const noexcept { return m_code; }

private:
    QString m_domain;
    int m_code;
};

// A failure reported by the operating system or a platform library (a file that cannot be
// opened, a program that cannot be started). It keeps the platform's own description.
class SystemError : public Error {
public:
    using Error::Error;
};

// The user (or a caller) cancelled a running operation.
class CancelledError : public Error {
public:
    using Error::Error;
};

// The user-facing text of any exception a job step may throw: an Error's description, else the
// exception's own text.
QString describeException(std::exception_ptr error);

} // namespace corvane
