/* Ends the user's session for the running program as Windows does at a log-off, and then ends the
 * program the moment its windows have answered, as Windows may.
 *
 * Finds the program's tray window (a top-level window of class "RuxoQuorvellaneTray"), sends it
 * WM_QUERYENDSESSION and then WM_ENDSESSION (first parameter TRUE, log-off), and terminates the
 * window's process as soon as WM_ENDSESSION has returned. Whatever the program did not finish
 * before returning is lost, exactly as at a real log-off.
 *
 * Prints one line: "query=<answer> endsession_ms=<time WM_ENDSESSION took> terminated=<0|1>".
 * Exit status 0 when the window was found and both messages were answered, 1 otherwise.
 */
#include <windows.h>
#include <stdio.h>

int main(void) {
    HWND tray = NULL;
    for (int i = 0; i < 200 && !tray; ++i) {
        tray = FindWindowW(L"RuxoQuorvellaneTray", NULL);
        if (!tray) Sleep(50);
    }
    if (!tray) {
        printf("no tray window found\n");
        return 1;
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(tray, &pid);
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);

    DWORD_PTR query = 0;
    if (!SendMessageTimeoutW(tray, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 30000, &query)) {
        printf("WM_QUERYENDSESSION was not answered\n");
        return 1;
    }
    DWORD_PTR ignored = 0;
    const ULONGLONG started = GetTickCount64();
    const BOOL answered =
        SendMessageTimeoutW(tray, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000, &ignored) != 0;
    const ULONGLONG took = GetTickCount64() - started;
    const BOOL terminated = process && TerminateProcess(process, 1);
    printf("query=%d endsession_ms=%lu terminated=%d\n", (int)query, (unsigned long)took, terminated ? 1 : 0);
    fflush(stdout);
    return answered ? 0 : 1;
}
