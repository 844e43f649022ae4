#include "app/pages/IpaExportPageView.h"
#include "app/pages/PageView.h"

namespace corvane {

PageView* createIpaExportPage(const PageContext& context, QWidget* parent)
{
    return new IpaExportPageView(context, parent);
}

} // namespace corvane
