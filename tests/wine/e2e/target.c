/* A typing target for the end-to-end runs: one focused EDIT control (multi-line, or a password
   field with "password" as the first argument). Every 50 ms it writes its text (UTF-8) and the
   caret's screen position to the file named by the second argument when either changed, so the
   driver can read what a user would see. Title: "QvTarget". */
#include <windows.h>
#include <stdio.h>

static HWND g_edit;
static wchar_t g_out[MAX_PATH];
static wchar_t g_last[65536];
static POINT g_last_caret = {-1, -1};

static void dump(void) {
    static wchar_t text[65536];
    int n = GetWindowTextW(g_edit, text, 65535);
    text[n] = 0;
    POINT caret = {0, 0};
    if (GetFocus() == g_edit && GetCaretPos(&caret)) ClientToScreen(g_edit, &caret);
    if (wcscmp(text, g_last) == 0 && caret.x == g_last_caret.x && caret.y == g_last_caret.y) return;
    wcscpy(g_last, text);
    g_last_caret = caret;
    static char utf8[262144];
    int len = WideCharToMultiByte(CP_UTF8, 0, text, n, utf8, sizeof utf8, NULL, NULL);
    wchar_t tmp[MAX_PATH + 8];
    swprintf(tmp, MAX_PATH + 8, L"%ls.tmp", g_out);
    FILE* f = _wfopen(tmp, L"wb");
    if (!f) return;
    fprintf(f, "caret %ld %ld\n", caret.x, caret.y);
    fwrite(utf8, 1, (size_t)len, f);
    fclose(f);
    MoveFileExW(tmp, g_out, MOVEFILE_REPLACE_EXISTING);
}

static LRESULT CALLBACK proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    switch (m) {
        case WM_SIZE: MoveWindow(g_edit, 16, 48, LOWORD(lp) - 32, HIWORD(lp) - 64, TRUE); return 0;
        case WM_SETFOCUS: SetFocus(g_edit); return 0;
        case WM_TIMER: dump(); return 0;
        case WM_DESTROY: dump(); PostQuitMessage(0); return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
}

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE prev, LPWSTR cmd, int show) {
    (void)prev; (void)cmd;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int password = argc > 1 && wcscmp(argv[1], L"password") == 0;
    wcscpy(g_out, argc > 2 ? argv[2] : L"target_text.txt");
    WNDCLASSW wc = {0};
    wc.lpfnWndProc = proc;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_IBEAM);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = L"QvTargetWindow";
    RegisterClassW(&wc);
    HWND top = CreateWindowExW(0, wc.lpszClassName, L"QvTarget", WS_OVERLAPPEDWINDOW, 100, 100, 640, 400,
                               NULL, NULL, inst, NULL);
    DWORD style = WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL;
    style |= password ? ES_PASSWORD : (ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_VSCROLL);
    /* Like most programs, the field does not start at the window's client origin: a label sits above. */
    CreateWindowExW(0, L"STATIC", L"Type here:", WS_CHILD | WS_VISIBLE, 16, 16, 200, 24, top, NULL, inst, NULL);
    g_edit = CreateWindowExW(0, L"EDIT", L"", style, 16, 48, 608, 320, top, NULL, inst, NULL);
    HFONT font = CreateFontW(-18, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"DejaVu Sans");
    SendMessageW(g_edit, WM_SETFONT, (WPARAM)font, TRUE);
    ShowWindow(top, show ? show : SW_SHOW);
    SetForegroundWindow(top);
    SetFocus(g_edit);
    SetTimer(top, 1, 50, NULL);
    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
