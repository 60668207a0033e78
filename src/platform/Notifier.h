#pragma once

#include <QString>

enum class TBalloonKind { None, Information, Warning, Error };

// Where success balloons go. The desktop mode replaces the default with one
// that shows them at its tray icon; without a tray (service, headless) the
// default writes the title and the text to standard error, i.e. the journal.
class TNotifier {
public:
    virtual ~TNotifier() = default;
    // timeout: how long the balloon stays, in seconds.
    virtual void ShowBalloon(const QString& text, const QString& title, int timeout,
                             TBalloonKind kind) = 0;
};

class TStandardErrorNotifier final : public TNotifier {
public:
    void ShowBalloon(const QString& text, const QString& title, int timeout,
                     TBalloonKind kind) override;
};
