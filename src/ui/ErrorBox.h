#pragma once

#include <QString>

// The desktop's error report: a modal box with the error icon, the title
// "Кворвандел" and one button OK.
void ShowErrorBox(const QString& text);
