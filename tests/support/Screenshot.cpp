/*
 * Shows the widget when it is hidden, then saves a grab of it as a PNG.
 */
#include "Screenshot.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

bool SaveScreenshot(QWidget& widget, const QString& name)
{
    const QString folder = QStringLiteral(QUORVANDEL_BINARY_DIR "/screenshots");
    if (!QDir().mkpath(folder))
        return false;
    if (!widget.isVisible())
        widget.show();
    // Pending show and layout events must run before the grab.
    QApplication::processEvents();
    return widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"), "PNG");
}
