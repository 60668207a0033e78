#pragma once

#include <QDialog>
#include <QString>

class QTableWidget;
class TProgramSession;

// What the per-code mapping editor edits: the recipient address of each code
// (SendEmail) or the letter subject of each code (SendHeader).
enum class TCodeMappingMode { Email, Subject };

// The per-code mapping editor: one row per infobase code, the key not
// editable, the value always in edit mode.
class TItemEditForm : public QDialog {
    Q_OBJECT
public:
    explicit TItemEditForm(QWidget* parent = nullptr);

    void Fill(TCodeMappingMode mode, const QString& codes, const QString& values);
    // The values joined by ", ", one entry per row, in row order.
    QString Values() const;

private:
    QTableWidget* grid_;
};

// Shows the editor modally for codes and values; on "Ok" gives true and puts
// the new text into values (the i-th entry belongs to the i-th code, by
// position, so two equal codes keep values of their own); otherwise values
// stays as it was. The window opens where it was last left (the settings'
// section "ItemEditForm") and leaves its placement there.
bool EditCodeMapping(QWidget* parent, TProgramSession& session, TCodeMappingMode mode, const QString& codes,
                     QString& values);
