#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>

namespace corvane {

// Every alert of the application is made here. macOS shows no window title on a message box, so
// the title is also the alert's bold first line and the message is its informative text: the
// user reads both on every platform.
struct Alert {
    // A new alert over `parent` (may be null) with its title and message; no buttons yet.
    static QMessageBox* make(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& message);

    // Adds buttons that keep the given order on every platform (one role for all of them; the
    // platform would otherwise arrange accept and reject buttons its own way).
    static QList<QPushButton*> addButtonsInOrder(QMessageBox* box, const QStringList& texts);
};

} // namespace corvane
