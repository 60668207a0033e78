#pragma once

#include <QString>
#include <QStringList>

// A systemctl stand-in for the tests: a shell script that records each call
// (one line of its arguments) and keeps whether the unit is enabled, so that
// "is-enabled" answers what "enable" and "disable" did. It can be told to fail
// every call, to stop at "daemon-reload" until released, or to say that the
// unit is loaded from a file elsewhere ("show").
class TFakeSystemctl {
public:
    // Writes the script and its state into `folder`.
    explicit TFakeSystemctl(const QString& folder);

    QString Program() const { return folder_ + "/systemctl"; }
    QStringList Calls() const;
    // The calls, without the "--no-ask-password" every call carries.
    QStringList Commands() const;

    bool Enabled() const;
    void SetEnabled(bool enabled);
    void SetFailing(bool failing);
    void HoldAtReload(bool hold);
    void SetLoadedFrom(const QString& unitPath);

private:
    void SetFlag(const QString& name, bool on);

    QString folder_;
};
