#pragma once

// The messages of the program's core: what the command line of a second start
// asks for, what job threads ask of the main thread, and the tray callback.
// The numbers are those the program has always used, so that scripts and
// older peers that know them keep working.
namespace msg {

constexpr int TrayIcon = 0x0401;       // wParam tray icon id, lParam mouse message
constexpr int Read = 0x0402;           // wParam exchange id, lParam 1 = close afterwards
constexpr int Write = 0x0403;          // wParam exchange id, lParam 1 = close afterwards
constexpr int ReadWrite = 0x0404;      // wParam exchange id, lParam 1 = close afterwards
constexpr int AllRead = 0x0405;        // lParam 1 = close afterwards
constexpr int AllWrite = 0x0406;       // lParam 1 = close afterwards
constexpr int AllReadWrite = 0x0407;   // lParam 1 = close afterwards
constexpr int Close = 0x0408;          // ends the program
constexpr int ExchangeListChanged = 0x0409;
constexpr int ArchiveListChanged = 0x040A;

constexpr int First = TrayIcon;
constexpr int Last = ArchiveListChanged;

constexpr bool IsKnown(int message) { return message >= First && message <= Last; }
// $0402..$0407: the messages that start a job.
constexpr bool StartsJob(int message) { return message >= Read && message <= AllReadWrite; }

} // namespace msg
