#pragma once

class TSettingsDatabase;

// For its lifetime, a statement of this thread waits at most `ms` for a lock
// that another connection or program holds on the settings file, instead of
// the connection's usual wait of seconds; the usual wait comes back after.
// A window saves under it, so that a held file never freezes the window: it
// tries again later and says why. Throws TStorageError when the connection
// cannot be opened.
class TBusyWait {
public:
    TBusyWait(TSettingsDatabase& db, int ms);
    ~TBusyWait();
    TBusyWait(const TBusyWait&) = delete;
    TBusyWait& operator=(const TBusyWait&) = delete;

private:
    TSettingsDatabase& db_;
    int usual_ = 0;
};
