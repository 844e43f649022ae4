#pragma once

#include "app/pages/FolderJobPageView.h"

namespace corvane {

class AdConfigPageModel;

// The ad configuration update page: a thin view over AdConfigPageModel.
class AdConfigPageView : public FolderJobPageView {
    Q_OBJECT
public:
    explicit AdConfigPageView(const PageContext& context, QWidget* parent = nullptr);
    ~AdConfigPageView() override;

    AdConfigPageModel& model() const { return *m_model; }

private:
    AdConfigPageView(const PageContext& context, AdConfigPageModel* model, QWidget* parent);
    void refresh();

    AdConfigPageModel* m_model;
};

} // namespace corvane
