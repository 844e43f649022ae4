/*
 * Builds the ad configuration update page as a folder-job view over an AdConfigPageModel, sending
 * folder choice and start clicks to the model. Each model state change redraws the page through
 * refresh, which packs the model's path text, check messages, start permission, running flag and
 * button text into one showState call.
 */
#include "app/pages/AdConfigPageView.h"

#include "adconfig/AdConfigPageModel.h"

#include <QPushButton>

namespace corvane {

// Public entry: creates the model with the default package download and hands it to the private
// constructor.
AdConfigPageView::AdConfigPageView(const PageContext& context, QWidget* parent)
    : AdConfigPageView(context, new AdConfigPageModel(context.executionState, context.analytics, defaultAdConfigPackageDownload()), parent)
{
}

// The model exists before the shared layout, which shows the model's log.
AdConfigPageView::AdConfigPageView(const PageContext& context, AdConfigPageModel* model, QWidget* parent)
    : FolderJobPageView(ToolMode::adConfigUpdate, context, model->logger(), AdConfigPageModel::kPageName,
                        QStringLiteral("工程结构检查"), QStringLiteral("选择工程目录后校验"), parent),
      m_model(model)
{
    // Parenting the model to the view makes the view delete it, so the defaulted destructor needs
    // no cleanup.
    m_model->setParent(this);
    bindFolderChooser([this] { m_model->folderChooserRequested(); }, [this] { return m_model->projectPath(); },
                      [this](const QString& path) { m_model->chooseFolder(path); });
    connect(startButton(), &QPushButton::clicked, m_model, &AdConfigPageModel::start);
    connect(m_model, &AdConfigPageModel::stateChanged, this, &AdConfigPageView::refresh);
    refresh();
}

AdConfigPageView::~AdConfigPageView() = default;

void AdConfigPageView::refresh()
{
    // No structure result means no check lines at all, which is different from an empty message
    // list.
    showState({m_model->projectPathText(),
               m_model->structureResult() ? std::optional(m_model->structureResult()->messages) : std::nullopt,
               m_model->canStart(), m_model->isRunning(), m_model->startButtonText()});
}

} // namespace corvane
