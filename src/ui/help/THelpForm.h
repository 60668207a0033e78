#pragma once

#include <QWidget>

class QPushButton;
class QTextBrowser;
class TProgramSettings;

// The help viewer "Помощь": the help pages with "В начало", "Назад" and
// "Вперед". Created once and kept for the whole run, so that it keeps its
// page and history between calls; its placement lives in the section
// "HelpForm" of the settings.
class THelpForm : public QWidget {
    Q_OBJECT
public:
    explicit THelpForm(TProgramSettings& settings, QWidget* parent = nullptr);

    // Shows the page (a file name in the help folder, "gd.html") without
    // blocking the caller. A missing page shows a line saying so.
    void ShowHelpPage(const QString& page);

    // The window's placement into the live settings, for the settings file.
    void StorePlacement();
    void ApplyPlacement();

    QTextBrowser& Browser() { return *browser_; }

private:
    TProgramSettings& settings_;
    QPushButton* homeButton_ = nullptr;
    QPushButton* backButton_ = nullptr;
    QPushButton* forwardButton_ = nullptr;
    QTextBrowser* browser_ = nullptr;
};

// The program's one help window shows the page, for a dialog's "Помощь";
// nothing happens where no help window was made.
void ShowProgramHelpPage(const QString& page);
