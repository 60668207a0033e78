#pragma once

#include <QString>

class QWidget;

// Writes a picture of the widget as it is laid out now (offscreen platform)
// to <build>/screenshots/<name>.png, for a person to look at; true on success.
bool SaveScreenshot(QWidget& widget, const QString& name);
