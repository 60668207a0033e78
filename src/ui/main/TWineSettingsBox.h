#pragma once

#include <QGroupBox>

class QLabel;
class QLineEdit;
class QPushButton;
class TProgramSession;
class TTypedSetting;

// The group "1С для Windows (Wine)" of the settings page: the Wine command
// and the prefix a PathTo1C naming a Windows .exe runs in, and "Проверить",
// which tells, without starting 1C, what is still missing (Wine, the prefix
// or its owner, the drives, the locale, a display). The check runs off the
// main thread; its result comes back as a queued call.
class TWineSettingsBox : public QGroupBox {
    Q_OBJECT
public:
    TWineSettingsBox(TProgramSession& session, QWidget* parent = nullptr);

    // Puts the program's values into the controls, without writing them back.
    void Load();

Q_SIGNALS:
    void HelpRequested(const QString& page);

private:
    void Check();
    void ShowCheck(bool ready, const QString& report);

    TProgramSession& session_;
    QLineEdit* WineCommandE = nullptr;
    QLineEdit* WinePrefixE = nullptr;
    TTypedSetting* wineCommand_ = nullptr;
    TTypedSetting* winePrefix_ = nullptr;
    QPushButton* WineCheckBtn = nullptr;
    QLabel* WineCheckL = nullptr;
};
