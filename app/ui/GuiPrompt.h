#pragma once

#include "core/Prompt.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace corvane {

// Asks the user through modal alerts on the interface thread. Jobs call it from their worker
// thread and wait for the answer; on the interface thread itself it asks directly.
class GuiPrompt : public Prompt {
public:
    // Alerts are shown over `parent` (may be null).
    explicit GuiPrompt(QWidget* parent = nullptr) : m_parent(parent) {}

    int ask(const Question& question) override;
    void notify(const QString& title, const QString& text) override;

    // The alert `ask` shows, with its buttons in the question's order and the first as default
    // (and as the answer to Escape). Exposed so that tests can look at it.
    static QMessageBox* buildAlert(QWidget* parent, const Question& question,
                                   QList<QAbstractButton*>* created = nullptr);

private:
    QPointer<QWidget> m_parent;
};

} // namespace corvane
