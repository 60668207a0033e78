#pragma once

#include <QWidget>

class QPushButton;
class QTextBrowser;
class TProgramSession;

// The help viewer "Помощь": the help pages with "В начало", "Назад" and
// "Вперед". Created once and kept for the whole run, so that it keeps its
// page and history between calls; its placement lives in the section
// "HelpForm" of the settings. It has no owner window, so that a dialog modal
// to its caller leaves it usable: links, scrolling, its own buttons.
class THelpForm : public QWidget {
    Q_OBJECT
public:
    explicit THelpForm(TProgramSession& session, QWidget* parent = nullptr);

    // Shows the page (a file name in the help folder, "gd.html") in front,
    // without blocking the caller. Opened for the first time without a stored
    // placement, it stands beside the caller's window. A missing page shows a
    // line saying so.
    void ShowHelpPage(const QString& page, const QWidget* caller = nullptr);

    // The window's placement into the program's settings, for the settings file.
    void StorePlacement();
    void ApplyPlacement();

    QTextBrowser& Browser() { return *browser_; }

private:
    void PlaceBeside(const QWidget& window);

    TProgramSession& session_;
    QPushButton* homeButton_ = nullptr;
    QPushButton* backButton_ = nullptr;
    QPushButton* forwardButton_ = nullptr;
    QTextBrowser* browser_ = nullptr;
    bool placed_ = false;
};

// The program's one help window shows the page beside the caller, for a
// dialog's "Помощь"; nothing happens where no help window was made.
void ShowProgramHelpPage(const QString& page, const QWidget* caller);
