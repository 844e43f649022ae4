/*
 * Factory that returns a new APK/AAB export page owned by parent.
 */
#include "app/pages/AndroidExportPageView.h"
#include "app/pages/PageView.h"

namespace corvane {

PageView* createAndroidExportPage(const PageContext& context, QWidget* parent)
{
    return new AndroidExportPageView(context, parent);
}

} // namespace corvane
