/* A Windows stand-in for the 1C:Enterprise 7.7 Configurator's batch mode,
 * for the tests that run it under Wine. Like the real one it is an ANSI
 * program: its command line, its file names and the texts of its parameter
 * file and log are in the ANSI code page Wine gives it.
 *
 *   1cv7s.exe CONFIG /D"folder" /N"user" /P"password" /@"parameter file"
 *
 * It opens "1Cv7.DD" of the infobase and keeps it open while it works, does
 * what the parameter file asks ("[AutoExchange]" ReadFrom/WriteTo,
 * "[UnloadData]" UnloadToFile), writes its log to "Output=" in the fields 1C
 * uses, and appends one line about the run to "StandIn.journal" in the folder.
 * "StandIn.ini" in the folder (key=value lines) says what to do besides:
 *   Exit=<n>        end with this code
 *   Fail=1          log the work as failed
 *   Hang=1          hang once the log is begun
 *   Work=<seconds>  take this long
 *   Child=1         start a copy of itself that holds the infobase and hangs
 *   Stderr=<text>   write this to standard error
 *   Window=1        open a window, as the real one does, and journal whether it could
 *   Write.<code>=<path>  the file a send writes for that peer (a small zip)
 *   Read.<code>=<path>   the file a receive must find for that peer
 * Its first step writes the moment it began (microseconds since 1970) to
 * "StandIn.start" in the folder, for the start-time benchmark.
 * "1cv7s.exe HOLD /D<folder>" holds the folder's "1Cv7.DD" open for ever: a
 * user's session of that infobase.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { Text = 4096 };

struct Request {
    char folder[Text], user[Text], password[Text], parameters[Text];
};

/* Reads one switch value: quoted ("...") or up to the next blank. */
static const char* Value(const char* p, char* out)
{
    size_t n = 0;
    if (*p == '"') {
        for (++p; *p && *p != '"' && n < Text - 1; ++p)
            out[n++] = *p;
        if (*p == '"')
            ++p;
    } else {
        for (; *p && *p != ' ' && n < Text - 1; ++p)
            out[n++] = *p;
    }
    out[n] = 0;
    return p;
}

static int ParseCommandLine(const char* line, struct Request* r)
{
    memset(r, 0, sizeof *r);
    const char* p = line;
    /* The program's own name, quoted or not. */
    if (*p == '"') {
        p = strchr(p + 1, '"');
        p = p ? p + 1 : line + strlen(line);
    } else {
        while (*p && *p != ' ')
            ++p;
    }
    int config = 0;
    while (*p) {
        while (*p == ' ')
            ++p;
        if (!strncmp(p, "CONFIG", 6)) {
            config = 1;
            p += 6;
        } else if (p[0] == '/' && p[1]) {
            const char s = p[1];
            char* target = s == 'D' ? r->folder : s == 'N' ? r->user : s == 'P' ? r->password : s == '@' ? r->parameters : NULL;
            char ignored[Text];
            p = Value(p + 2, target ? target : ignored);
        } else if (*p) {
            ++p;
        }
    }
    return config && r->folder[0] && r->parameters[0];
}

static char* ReadFileText(const char* path)
{
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return NULL;
    DWORD size = GetFileSize(file, NULL), got = 0;
    char* text = calloc(size + 1, 1);
    ReadFile(file, text, size, &got, NULL);
    CloseHandle(file);
    return text;
}

/* The value of key in "key=value" lines of text; section is ignored. */
static int Setting(const char* text, const char* key, char* out)
{
    const size_t length = strlen(key);
    for (const char* line = text; line && *line; line = strchr(line, '\n') ? strchr(line, '\n') + 1 : NULL) {
        if (!strncmp(line, key, length) && line[length] == '=') {
            size_t n = 0;
            for (const char* v = line + length + 1; *v && *v != '\r' && *v != '\n' && n < Text - 1; ++v)
                out[n++] = *v;
            out[n] = 0;
            return 1;
        }
    }
    out[0] = 0;
    return 0;
}

static HANDLE logFile = INVALID_HANDLE_VALUE;
static char logUser[Text];

/* One log line, its texts turned into the ANSI code page as 1C writes them. */
static void Log(const char* code, const wchar_t* detail, const char* detail2)
{
    if (logFile == INVALID_HANDLE_VALUE)
        return;
    char ansi[Text];
    WideCharToMultiByte(CP_ACP, 0, detail, -1, ansi, Text, NULL, NULL);
    SYSTEMTIME t;
    GetLocalTime(&t);
    char line[3 * Text];
    const int n = _snprintf(line, sizeof line - 1, "%04u%02u%02u;%02u:%02u:%02u;%s;Configurator;DistribIB;%s;%s;%s\r\n",
                            t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, logUser, code, ansi, detail2);
    DWORD written;
    WriteFile(logFile, line, n > 0 ? (DWORD)n : 0, &written, NULL);
    FlushFileBuffers(logFile);
}

static unsigned long Crc32(const unsigned char* data, size_t size)
{
    unsigned long crc = 0xFFFFFFFFul;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320ul & (0ul - (crc & 1)));
    }
    return crc ^ 0xFFFFFFFFul;
}

static void Put16(unsigned char* p, unsigned v) { p[0] = (unsigned char)v; p[1] = (unsigned char)(v >> 8); }
static void Put32(unsigned char* p, unsigned long v) { Put16(p, v & 0xFFFF); Put16(p + 2, v >> 16); }

/* A zip with one stored entry. */
static int WriteZip(const char* path, const char* entry, const char* data, size_t size)
{
    const size_t nameLength = strlen(entry);
    const unsigned long crc = Crc32((const unsigned char*)data, size);
    unsigned char local[30] = {0}, central[46] = {0}, end[22] = {0};
    Put32(local, 0x04034b50); Put16(local + 4, 10); Put32(local + 14, crc);
    Put32(local + 18, (unsigned long)size); Put32(local + 22, (unsigned long)size); Put16(local + 26, (unsigned)nameLength);
    Put32(central, 0x02014b50); Put16(central + 4, 10); Put16(central + 6, 10); Put32(central + 16, crc);
    Put32(central + 20, (unsigned long)size); Put32(central + 24, (unsigned long)size); Put16(central + 28, (unsigned)nameLength);
    const unsigned long centralAt = (unsigned long)(30 + nameLength + size);
    Put32(end, 0x06054b50); Put16(end + 8, 1); Put16(end + 10, 1);
    Put32(end + 12, (unsigned long)(46 + nameLength)); Put32(end + 16, centralAt);
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 0;
    DWORD w;
    int ok = WriteFile(file, local, 30, &w, NULL) && WriteFile(file, entry, (DWORD)nameLength, &w, NULL)
             && WriteFile(file, data, (DWORD)size, &w, NULL) && WriteFile(file, central, 46, &w, NULL)
             && WriteFile(file, entry, (DWORD)nameLength, &w, NULL) && WriteFile(file, end, 22, &w, NULL);
    ok = ok && FlushFileBuffers(file);
    CloseHandle(file);
    return ok;
}

static HANDLE OpenInfobase(const char* folder)
{
    char path[Text + 16];
    _snprintf(path, sizeof path - 1, "%s\\1Cv7.DD", folder);
    path[sizeof path - 1] = 0;
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS, 0, NULL);
}

static void Journal(const struct Request* r, const char* mode, const char* result)
{
    char path[Text + 32], line[5 * Text];
    _snprintf(path, sizeof path - 1, "%s\\StandIn.journal", r->folder);
    path[sizeof path - 1] = 0;
    const int n = _snprintf(line, sizeof line - 1, "user=%s;password=%s;mode=%s;acp=%u;result=%s\r\n", r->user,
                            r->password, mode, GetACP(), result);
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD w;
    WriteFile(file, line, n > 0 ? (DWORD)n : 0, &w, NULL);
    CloseHandle(file);
}

/* Runs cb for each code of a "ReadFrom="/"WriteTo=" list. */
static int EachCode(const char* list, int (*cb)(const char* code, const char* ini), const char* ini)
{
    int ok = 1;
    char codes[Text];
    strncpy(codes, list, Text - 1);
    codes[Text - 1] = 0;
    char* context = NULL;
    for (char* code = strtok_s(codes, ", ", &context); code; code = strtok_s(NULL, ", ", &context))
        ok = cb(code, ini) && ok;
    return ok;
}

static int failAll;

static int ReceiveCode(const char* code, const char* ini)
{
    char key[64], path[Text];
    Log("DistUplBeg", L"Начало загрузки данных", code);
    _snprintf(key, sizeof key - 1, "Read.%s", code);
    key[sizeof key - 1] = 0;
    if (failAll || (Setting(ini, key, path) && GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES)) {
        Log("DistUplErr", L"Не найден файл обмена", code);
        return 0;
    }
    return 1;
}

static int SendCode(const char* code, const char* ini)
{
    char key[64], path[Text];
    Log("DistDnldBeg", L"Начало выгрузки данных", code);
    _snprintf(key, sizeof key - 1, "Write.%s", code);
    key[sizeof key - 1] = 0;
    static const char id[] = "DistribDataTransferFile,7.70";
    if (failAll || (Setting(ini, key, path) && !WriteZip(path, "1Cv77Dld.id", id, sizeof id - 1))) {
        Log("DistDnlErr", L"Не удалось записать файл выгрузки", code);
        return 0;
    }
    return 1;
}

static void StampStart(const char* folder)
{
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    const unsigned long long ticks = ((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime;
    char path[Text + 16], line[32];
    _snprintf(path, sizeof path - 1, "%s\\StandIn.start", folder);
    path[sizeof path - 1] = 0;
    const int n = _snprintf(line, sizeof line - 1, "%llu", (ticks - 116444736000000000ull) / 10);
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written;
    WriteFile(file, line, n > 0 ? (DWORD)n : 0, &written, NULL);
    CloseHandle(file);
}

static void StartHoldingChild(const char* folder)
{
    char self[MAX_PATH], line[Text + MAX_PATH + 16];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    _snprintf(line, sizeof line - 1, "\"%s\" HOLD /D\"%s\"", self, folder);
    line[sizeof line - 1] = 0;
    STARTUPINFOA startup;
    PROCESS_INFORMATION started;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (CreateProcessA(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &started)) {
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
    }
}

int main(void)
{
    const char* commandLine = GetCommandLineA();
    const char* hold = strstr(commandLine, " HOLD ");
    if (hold) {
        /* /D"folder" as 1C writes it, or "/Dfolder" as Wine quotes an argument. */
        char folder[Text];
        size_t n = 0;
        for (const char* p = hold + 6; *p && n < Text - 1; ++p)
            if (*p != '"')
                folder[n++] = *p;
        folder[n] = 0;
        if (strncmp(folder, "/D", 2) != 0 || OpenInfobase(folder + 2) == INVALID_HANDLE_VALUE)
            return 3;
        for (;;)
            Sleep(1000);
    }
    struct Request r;
    if (!ParseCommandLine(commandLine, &r)) {
        fprintf(stderr, "1cv7s: not a batch command line: %s\n", commandLine);
        return 2;
    }
    StampStart(r.folder);
    memcpy(logUser, r.user, sizeof logUser);
    char iniPath[Text + 16];
    _snprintf(iniPath, sizeof iniPath - 1, "%s\\StandIn.ini", r.folder);
    iniPath[sizeof iniPath - 1] = 0;
    char* ini = ReadFileText(iniPath);
    if (!ini)
        ini = calloc(1, 1);
    char value[Text];
    if (Setting(ini, "Stderr", value))
        fprintf(stderr, "%s\n", value), fflush(stderr);

    HANDLE infobase = OpenInfobase(r.folder);
    char* prm = ReadFileText(r.parameters);
    if (infobase == INVALID_HANDLE_VALUE || !prm) {
        fprintf(stderr, "1cv7s: cannot open the infobase or the parameter file\n");
        Journal(&r, "none", "no infobase");
        return 3;
    }
    if (Setting(prm, "Output", value))
        logFile = CreateFileA(value, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, 0, NULL);
    failAll = Setting(ini, "Fail", value) && value[0] == '1';
    if (Setting(ini, "Window", value) && value[0] == '1') {
        const HWND window = CreateWindowExA(0, "STATIC", "1C:Enterprise", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, NULL,
                                            NULL, NULL, NULL);
        Journal(&r, "window", window ? "ok" : "fail");
        if (window)
            DestroyWindow(window);
    }
    if (Setting(ini, "Child", value) && value[0] == '1')
        StartHoldingChild(r.folder);
    if (Setting(ini, "Hang", value) && value[0] == '1') {
        Log("BatchBeg", L"Начало пакетного режима", "");
        Journal(&r, "hang", "hang");
        for (;;)
            Sleep(1000);
    }
    if (Setting(ini, "Work", value))
        Sleep(1000 * (DWORD)atoi(value));

    int ok = 1;
    const char* mode = "exchange";
    if (Setting(prm, "UnloadData", value) && value[0] == '1') {
        mode = "unload";
        char target[Text];
        Setting(prm, "UnloadToFile", target);
        Log("UpDownDnldBeg", L"Начало выгрузки информационной базы", target);
        ok = !failAll && WriteZip(target, "1Cv7.DD", "DD", 2);
        Log(ok ? "UpDownDnldSuc" : "UpDownDnldErr", ok ? L"Выгрузка завершена" : L"Ошибка выгрузки", target);
    } else {
        if (Setting(prm, "ReadFrom", value)) {
            const int read = EachCode(value, ReceiveCode, ini);
            Log(read ? "DistUplSuc" : "DistUplFail", read ? L"Загрузка данных завершена" : L"Загрузка данных завершена с ошибками", "");
            ok = ok && read;
        }
        if (Setting(prm, "WriteTo", value)) {
            const int written = EachCode(value, SendCode, ini);
            Log(written ? "DistDnldSuc" : "DistDnldFail", written ? L"Выгрузка данных завершена" : L"Выгрузка данных завершена с ошибками", "");
            ok = ok && written;
        }
    }
    Journal(&r, mode, ok ? "ok" : "fail");
    if (logFile != INVALID_HANDLE_VALUE)
        CloseHandle(logFile);
    CloseHandle(infobase);
    if (Setting(ini, "Exit", value))
        return atoi(value);
    return ok ? 0 : 1;
}
