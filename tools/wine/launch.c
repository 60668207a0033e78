/* quorvandel-launch.exe: Quorvandel's helper inside a Wine prefix.
 *
 *   run       Reads two command lines from standard input (UTF-8, each ended
 *             by a NUL): the one the Configurator is to see and the one every
 *             user may see in the process list (the password as asterisks,
 *             the same length). Starts the program with the second one,
 *             suspended, puts the first one in its place, lets it go and
 *             waits. Wine builds the process list's arguments from the
 *             command line it is started with, so the password never stands
 *             there. Writes "started <pid>" to standard output once the
 *             program runs, and ends with the program's exit code. The
 *             program ends with this helper (a job object killed on close).
 *   registry  Reads lines of tab-separated commands (UTF-8) and works them on
 *             HKEY_CURRENT_USER, writing one answer line for each:
 *               title <key> <name> <new title>   the title registered under
 *                   name, registering <new title> when there is none;
 *                   answers "have <title>" or "new <title>"
 *               sz <key> <name> <text>           answers "ok"
 *               dword <key> <name> <number>      answers "ok"
 *               szifkey <key> <name> <text>      only where the key exists;
 *                   answers "ok" or "nokey"
 *             A failed write answers "error <code>" and ends with exit code 1.
 *             Later keys may hold "{title}": the title of the last "title".
 *   titles <key>  Writes the names of the key's values, one a line (UTF-8).
 *   keep      Keeps Wine's server and system processes of the prefix running
 *             for as long as its standard input stays open: Quorvandel holds
 *             the other end. Reads the Windows path of a file first (one
 *             line) and creates it once Wine has started.
 */
#include <windows.h>
#include <winternl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef NTSTATUS(NTAPI* QueryProcess)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);

enum { MaxInput = 1 << 20 };

static char* ReadAllInput(DWORD* size)
{
    char* data = malloc(MaxInput + 1);
    DWORD total = 0, got = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    while (total < MaxInput && ReadFile(in, data + total, MaxInput - total, &got, NULL) && got > 0)
        total += got;
    data[total] = 0;
    *size = total;
    return data;
}

static wchar_t* Wide(const char* utf8)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, NULL, 0);
    wchar_t* text = malloc(sizeof(wchar_t) * (n > 0 ? n : 1));
    if (n <= 0 || !MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text, n))
        text[0] = 0;
    return text;
}

static void WriteUtf8(HANDLE out, const wchar_t* text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    if (n <= 1)
        return;
    char* bytes = malloc(n);
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, n, NULL, NULL);
    DWORD written;
    WriteFile(out, bytes, n - 1, &written, NULL);
    free(bytes);
}

static void Say(const wchar_t* format, ...)
{
    wchar_t line[4096];
    va_list args;
    va_start(args, format);
    _vsnwprintf(line, 4095, format, args);
    va_end(args);
    line[4095] = 0;
    WriteUtf8(GetStdHandle(STD_OUTPUT_HANDLE), line);
}

static void Complain(const wchar_t* what, DWORD error)
{
    wchar_t line[1024];
    wchar_t reason[512] = L"";
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0, reason, 511, NULL);
    _snwprintf(line, 1023, L"quorvandel-launch: %ls: %lu %ls\n", what, error, reason);
    line[1023] = 0;
    WriteUtf8(GetStdHandle(STD_ERROR_HANDLE), line);
}

/* Overwrites the suspended process's command line in its process parameters,
 * which GetCommandLine and the C runtime read once it runs. */
static BOOL ReplaceCommandLine(HANDLE process, const wchar_t* real)
{
    QueryProcess query = (QueryProcess)GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess");
    PROCESS_BASIC_INFORMATION basic;
    ULONG length;
    PEB peb;
    RTL_USER_PROCESS_PARAMETERS parameters;
    SIZE_T moved;
    const SIZE_T bytes = wcslen(real) * sizeof(wchar_t);
    if (!query || query(process, ProcessBasicInformation, &basic, sizeof basic, &length) != 0)
        return FALSE;
    if (!ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, &moved)
        || !ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, &moved))
        return FALSE;
    if (parameters.CommandLine.Length != bytes)
        return FALSE;
    return WriteProcessMemory(process, parameters.CommandLine.Buffer, real, bytes, &moved) && moved == bytes;
}

static int Run(void)
{
    DWORD size;
    char* input = ReadAllInput(&size);
    const size_t realLength = strnlen(input, size);
    if (realLength + 1 >= size) {
        Complain(L"no command line on standard input", ERROR_INVALID_DATA);
        return 255;
    }
    wchar_t* real = Wide(input);
    wchar_t* shown = Wide(input + realLength + 1);
    SecureZeroMemory(input, size);
    if (wcslen(real) != wcslen(shown) || !real[0]) {
        Complain(L"the two command lines differ in length", ERROR_INVALID_DATA);
        return 255;
    }

    HANDLE job = CreateJobObjectW(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    memset(&limits, 0, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job)
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = INVALID_HANDLE_VALUE;
    startup.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started;
    if (!CreateProcessW(NULL, shown, NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL, &startup, &started)) {
        Complain(L"cannot start the program", GetLastError());
        return 255;
    }
    if (!ReplaceCommandLine(started.hProcess, real)) {
        Complain(L"cannot hand the command line over", GetLastError());
        TerminateProcess(started.hProcess, 255);
        return 255;
    }
    SecureZeroMemory(real, wcslen(real) * sizeof(wchar_t));
    if (job)
        AssignProcessToJobObject(job, started.hProcess);
    Say(L"started %lu\n", started.dwProcessId);
    ResumeThread(started.hThread);
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD code = 255;
    GetExitCodeProcess(started.hProcess, &code);
    Say(L"exit %lu\n", code);
    return (int)code;
}

/* Splits a line at tabs in place; gives the number of fields. */
static int Fields(wchar_t* line, wchar_t** fields, int most)
{
    int n = 0;
    fields[n++] = line;
    for (wchar_t* p = line; *p && n < most; ++p) {
        if (*p == L'\t') {
            *p = 0;
            fields[n++] = p + 1;
        }
    }
    return n;
}

static LONG SetText(const wchar_t* key, const wchar_t* name, const wchar_t* text)
{
    HKEY handle;
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, NULL, 0, KEY_SET_VALUE, NULL, &handle, NULL);
    if (rc != ERROR_SUCCESS)
        return rc;
    rc = RegSetValueExW(handle, name, 0, REG_SZ, (const BYTE*)text, (DWORD)((wcslen(text) + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return rc;
}

/* key with "{title}" replaced by title. */
static const wchar_t* KeyFor(const wchar_t* key, const wchar_t* title, wchar_t* out, size_t size)
{
    const wchar_t* at = wcsstr(key, L"{title}");
    if (!at)
        return key;
    _snwprintf(out, size - 1, L"%.*ls%ls%ls", (int)(at - key), key, title, at + 7);
    out[size - 1] = 0;
    return out;
}

static LONG Registry(void)
{
    DWORD size;
    char* input = ReadAllInput(&size);
    wchar_t* text = Wide(input);
    wchar_t* context = NULL;
    wchar_t title[2048] = L"";
    for (wchar_t* line = wcstok_s(text, L"\r\n", &context); line; line = wcstok_s(NULL, L"\r\n", &context)) {
        wchar_t* f[4] = {L"", L"", L"", L""};
        wchar_t key[4096];
        if (Fields(line, f, 4) < 4) {
            Say(L"error %d\n", ERROR_INVALID_DATA);
            return 1;
        }
        f[1] = (wchar_t*)KeyFor(f[1], title, key, 4096);
        LONG rc = ERROR_SUCCESS;
        if (!wcscmp(f[0], L"title")) {
            DWORD bytes = sizeof title - sizeof(wchar_t);
            DWORD type = 0;
            HKEY handle;
            rc = RegCreateKeyExW(HKEY_CURRENT_USER, f[1], 0, NULL, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, NULL, &handle, NULL);
            if (rc == ERROR_SUCCESS) {
                memset(title, 0, sizeof title);
                const LONG found = RegQueryValueExW(handle, f[2], NULL, &type, (BYTE*)title, &bytes);
                RegCloseKey(handle);
                if (found == ERROR_SUCCESS && type == REG_SZ && title[0]) {
                    Say(L"have %ls\n", title);
                    continue;
                }
                rc = SetText(f[1], f[2], f[3]);
                wcsncpy(title, f[3], 2047);
                if (rc == ERROR_SUCCESS)
                    Say(L"new %ls\n", f[3]);
            }
        } else if (!wcscmp(f[0], L"sz")) {
            rc = SetText(f[1], f[2], f[3]);
            if (rc == ERROR_SUCCESS)
                Say(L"ok\n");
        } else if (!wcscmp(f[0], L"dword")) {
            HKEY handle;
            const DWORD value = wcstoul(f[3], NULL, 10);
            rc = RegCreateKeyExW(HKEY_CURRENT_USER, f[1], 0, NULL, 0, KEY_SET_VALUE, NULL, &handle, NULL);
            if (rc == ERROR_SUCCESS) {
                rc = RegSetValueExW(handle, f[2], 0, REG_DWORD, (const BYTE*)&value, sizeof value);
                RegCloseKey(handle);
            }
            if (rc == ERROR_SUCCESS)
                Say(L"ok\n");
        } else if (!wcscmp(f[0], L"szifkey")) {
            HKEY handle;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, f[1], 0, KEY_SET_VALUE, &handle) != ERROR_SUCCESS) {
                Say(L"nokey\n");
                continue;
            }
            RegCloseKey(handle);
            rc = SetText(f[1], f[2], f[3]);
            if (rc == ERROR_SUCCESS)
                Say(L"ok\n");
        } else {
            rc = ERROR_INVALID_DATA;
        }
        if (rc != ERROR_SUCCESS) {
            Say(L"error %ld\n", rc);
            return 1;
        }
    }
    return 0;
}

static int Titles(const wchar_t* key)
{
    HKEY handle;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS)
        return 0;
    wchar_t name[16384];
    for (DWORD i = 0;; ++i) {
        DWORD length = 16383;
        if (RegEnumValueW(handle, i, name, &length, NULL, NULL, NULL, NULL) != ERROR_SUCCESS)
            break;
        Say(L"%ls\n", name);
    }
    RegCloseKey(handle);
    return 0;
}

static int Keep(void)
{
    char line[8192];
    DWORD total = 0, got = 0;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    while (total < sizeof line - 1 && ReadFile(in, line + total, 1, &got, NULL) && got == 1 && line[total] != '\n')
        ++total;
    line[total] = 0;
    wchar_t* ready = Wide(line);
    HANDLE marker = CreateFileW(ready, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (marker == INVALID_HANDLE_VALUE) {
        Complain(L"cannot create the ready file", GetLastError());
        return 255;
    }
    CloseHandle(marker);
    while (ReadFile(in, line, sizeof line, &got, NULL) && got > 0) {
    }
    return 0;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc >= 2 && !wcscmp(argv[1], L"keep"))
        return Keep();
    if (argc >= 2 && !wcscmp(argv[1], L"run"))
        return Run();
    if (argc >= 2 && !wcscmp(argv[1], L"registry"))
        return (int)Registry();
    if (argc >= 3 && !wcscmp(argv[1], L"titles"))
        return Titles(argv[2]);
    Complain(L"usage: quorvandel-launch.exe run | registry | titles <key> | keep", ERROR_INVALID_PARAMETER);
    return 255;
}
