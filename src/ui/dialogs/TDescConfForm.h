#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QPlainTextEdit;

// "Описание подстройки конфигурации": the lines an administrator pastes into
// the global module of an infobase's configuration, so that its 1C programs
// warn their users and close while the stop file "QuorvandelStop" lies in the
// infobase folder, and refuse to start until it is gone. The jobs that free
// an infobase rely on it.
class TDescConfForm : public QDialog {
    Q_OBJECT
public:
    explicit TDescConfForm(QWidget* parent = nullptr);

    // The snippet, line by line, with its leading tabs.
    static QStringList SnippetLines();

    // Modal; closed with Esc or the window's close button.
    void ShowSnippet();
    QPlainTextEdit& TextBox() { return *text_; }

private:
    QPlainTextEdit* text_ = nullptr;
};

// Shows the program's snippet window (the one created at start) over caller,
// or a window of its own where the program has none.
void ShowConfigurationSnippet(QWidget* caller);

// The link "(?)" that the hint "(?)------>" of the user-freeing switches
// points at: it shows the snippet over caller.
QLabel* ConfigurationSnippetLink(QWidget& caller);
