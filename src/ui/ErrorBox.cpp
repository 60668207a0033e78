/*
 * Shows an error modally, its text taken literally even where it looks like HTML.
 */
#include "ui/ErrorBox.h"

#include <QMessageBox>

void ShowErrorBox(const QString& text)
{
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Кворвандел"), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
