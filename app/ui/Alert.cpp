/*
 * Builds the application's message boxes: make sets the icon, title and message, and
 * addButtonsInOrder gives every button one shared role.
 */
#include "Alert.h"

#include <QPushButton>

namespace corvane {

QMessageBox* Alert::make(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& message)
{
    // Heap-allocated; with a null parent the caller owns and must delete it.
    auto* box = new QMessageBox(parent);
    box->setIcon(icon);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    return box;
}

QList<QPushButton*> Alert::addButtonsInOrder(QMessageBox* box, const QStringList& texts)
{
    QList<QPushButton*> buttons;
    for (const QString& text : texts)
        buttons.append(box->addButton(text, QMessageBox::ActionRole));
    return buttons;
}

} // namespace corvane
