/*
 * Shows a parentless error box and blocks until it is closed.
 */
#include "ErrorBox.h"

#include <QMessageBox>

void ShowErrorBox(const QString& text)
{
    QMessageBox::critical(nullptr, QStringLiteral("Кворвандел"), text, QMessageBox::Ok);
}
