/*
 * Shows a Question as a modal warning alert with its buttons in the given order, and returns the
 * index of the one clicked; notify shows a one-button information alert. Both run through
 * invokeAndWait with the application object as context, so the alert appears on the interface
 * thread while the caller waits.
 */
#include "GuiPrompt.h"

#include "app/ui/Alert.h"

#include "core/Job.h"

#include <QApplication>
#include <QPushButton>

namespace corvane {

QMessageBox* GuiPrompt::buildAlert(QWidget* parent, const Question& question, QList<QAbstractButton*>* created)
{
    QMessageBox* box = Alert::make(parent, QMessageBox::Warning, question.title, question.text);
    const QList<QPushButton*> buttons = Alert::addButtonsInOrder(box, question.buttons);
    if (!buttons.isEmpty()) {
        box->setDefaultButton(buttons.first());
        box->setEscapeButton(buttons.first());
    }
    if (created) {
        for (QPushButton* button : buttons)
            created->append(button);
    }
    return box;
}

int GuiPrompt::ask(const Question& question)
{
    QObject* context = QCoreApplication::instance();
    return invokeAndWait(context, [this, &question] {
        QList<QAbstractButton*> buttons;
        std::unique_ptr<QMessageBox> box(buildAlert(m_parent, question, &buttons));
        // exec blocks in a nested event loop until the alert closes; a null clickedButton gives
        // indexOf -1, which the clamp turns into 0.
        box->exec();
        // Closing the alert without a button counts as the default (first) answer.
        return int(std::max<qsizetype>(0, buttons.indexOf(box->clickedButton())));
    });
}

void GuiPrompt::notify(const QString& title, const QString& text)
{
    QObject* context = QCoreApplication::instance();
    invokeAndWait(context, [this, &title, &text] {
        std::unique_ptr<QMessageBox> box(Alert::make(m_parent, QMessageBox::Information, title, text));
        box->addButton(QStringLiteral("好的"), QMessageBox::AcceptRole);
        box->exec();
    });
}

} // namespace corvane
