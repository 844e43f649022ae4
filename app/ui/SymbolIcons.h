#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace corvane {

// Small line icons for the symbol names the window uses ("shippingbox", "megaphone",
// "lock.shield", "archivebox.fill", "hammer.fill", "book.closed"), drawn with QPainter so that
// they look the same on every desktop and need no image files. Unknown names give a null icon.
QIcon symbolIcon(const QString& name, const QColor& color, int size = 18);

} // namespace corvane
