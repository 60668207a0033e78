#pragma once

#include <QObject>
#include <QTimer>

class QLineEdit;
class TProgramSession;
class TProgramSettings;

// A line edit of the settings page bound to one text setting of the program.
// With the program in this process each change goes at once: jobs read the
// live settings, and the file is written only at the end. Attached to
// another instance, which writes its INI at every change and tells every
// window, the text goes when the user pauses (kPauseMs without a key),
// leaves the field, or the window ends (SettingsWriting); until the program
// has answered it, the program's reports leave this field's text alone,
// while the other fields follow them.
class TTypedSetting : public QObject {
    Q_OBJECT
public:
    static constexpr int kPauseMs = 500;
    using TGetter = QString (TProgramSettings::*)() const;
    using TSetter = void (TProgramSettings::*)(const QString&);

    // Lives as long as the edit, its parent.
    TTypedSetting(TProgramSession& session, QLineEdit& edit, TGetter getter, TSetter setter);

    // Shows the program's value, unless the user's edit is on its way.
    void Load();
    // Sends at once what waits for the user's pause (a file chosen, say).
    void Send();
    bool Pending() const { return pause_.isActive() || unanswered_ > 0; }

private:
    void SendNow();

    TProgramSession& session_;
    QLineEdit& edit_;
    TGetter getter_;
    TSetter setter_;
    QTimer pause_;
    int unanswered_ = 0;
};
