#include "GuiPrompt.h"

#include "core/Job.h"

#include <QApplication>
#include <QPushButton>

namespace corvane {

QMessageBox* GuiPrompt::buildAlert(QWidget* parent, const Question& question, QList<QAbstractButton*>* created)
{
    auto* box = new QMessageBox(parent);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(question.title);
    box->setText(question.title);
    box->setInformativeText(question.text);
    // One role for every button keeps them in the order given, whatever the platform's usual
    // arrangement of accept and reject buttons.
    for (const QString& text : question.buttons) {
        QPushButton* button = box->addButton(text, QMessageBox::ActionRole);
        if (created)
            created->append(button);
        if (!box->defaultButton()) {
            box->setDefaultButton(button);
            box->setEscapeButton(button);
        }
    }
    return box;
}

int GuiPrompt::ask(const Question& question)
{
    QObject* context = QCoreApplication::instance();
    return invokeAndWait(context, [this, &question] {
        QList<QAbstractButton*> buttons;
        std::unique_ptr<QMessageBox> box(buildAlert(m_parent, question, &buttons));
        box->exec();
        // Closing the alert without a button counts as the default (first) answer.
        return int(std::max<qsizetype>(0, buttons.indexOf(box->clickedButton())));
    });
}

void GuiPrompt::notify(const QString& title, const QString& text)
{
    QObject* context = QCoreApplication::instance();
    invokeAndWait(context, [this, &title, &text] {
        QMessageBox box(m_parent);
        box.setIcon(QMessageBox::Information);
        box.setWindowTitle(title);
        box.setText(text);
        box.addButton(QStringLiteral("好的"), QMessageBox::AcceptRole);
        box.exec();
    });
}

} // namespace corvane
