#pragma once

#include <QGroupBox>
#include <QList>
#include <QTimer>

class QPlainTextEdit;
class QToolButton;
class TProgramSession;

// The history pane "История обмена": every line the jobs show, errors in bold
// red. It keeps only the newest HistoryPaneLines lines, so that a program
// running for months does not grow without bound (the history files keep
// everything). A lone line is shown at once; the lines that follow it within
// FlushIntervalMs are a burst, shown together when the interval ends rather
// than one insert each, so the window stays responsive.
class THistoryPane : public QGroupBox {
    Q_OBJECT
public:
    static constexpr int HistoryPaneLines = 20000;
    static constexpr int FlushIntervalMs = 100;

    explicit THistoryPane(TProgramSession& session, QWidget* parent = nullptr);

    // Lines waiting for the timer are shown at once.
    void Flush();
    // The pane's text, one line per entry, oldest first (after a Flush).
    QStringList Lines() const;
    QPlainTextEdit& TextBox() { return *text_; }

    // "Сохранить историю обмена в файл": asks for the file and writes it as RTF.
    void SaveToFile();
    // Writes the pane's lines with their colours; gives the reason when the
    // file could not be written whole, empty on success.
    QString SaveRtf(const QString& path);
    // "Очистить историю обмена".
    void Clear();

private:
    struct TPendingLine {
        QString text;
        bool isError = false;
    };
    void AddLine(const QString& line, bool isError);
    void ShowPending();

    QPlainTextEdit* text_ = nullptr;
    QToolButton* saveButton_ = nullptr;
    QToolButton* clearButton_ = nullptr;
    QList<TPendingLine> pending_;
    QTimer flushTimer_;
};
