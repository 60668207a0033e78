#pragma once

// How the program starts by itself: the two option buttons of one group on
// the settings page.
enum class TAutostartWay { None, AsService, AsProgram };

// The three controls of the settings page "Общие". They are not kept in
// "Quorvandel.ini": they mirror the system (the service unit, the user's
// autostart entry) from ReadAutostart to WriteAutostart.
struct TAutostartState {
    bool on = false;                          // "Автоматически запускать программу при старте системы"
    TAutostartWay way = TAutostartWay::None;  // "Как службу" / "Как программу (при входе в систему)"
    // Both kinds were found: "as a program" is shown, and the enabled service
    // stays enabled until the user makes another choice.
    bool serviceAlsoEnabled = false;

    // The option buttons are enabled only while the check box is on.
    bool ChoicesEnabled() const { return on; }
    bool operator==(const TAutostartState&) const = default;
};
