#include "platform/window.h"

#include <windows.h>

#include "platform/names.h"
#include "platform/windows_support.h"

namespace tessan::platform {

namespace {

constexpr wchar_t kClassName[] = L"TessanWindowMarker";
constexpr DWORD kCloseWaitMs = 10000;

// One shown window: the thread that made it runs its message loop until the window is closed.
struct ShownWindow {
    std::wstring title;
    HANDLE created = nullptr;  // set once the window exists or could not be made
    HWND window = nullptr;
    HANDLE thread = nullptr;
};

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

bool register_class() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClassName;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

DWORD WINAPI window_thread(void* raw) {
    auto* shown = static_cast<ShownWindow*>(raw);
    if (register_class()) {
        // A top-level window that is never made visible: FindWindow sees it, the user does not.
        shown->window =
            CreateWindowExW(0, kClassName, shown->title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 16, 16,
                            nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    SetEvent(shown->created);
    if (!shown->window) return 1;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

void finish(ShownWindow* shown) {
    if (shown->thread) {
        if (shown->window) PostMessageW(shown->window, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(shown->thread, kCloseWaitMs) != WAIT_OBJECT_0) {
            // A loop that does not end keeps its record; better a small leak than a crash.
            return;
        }
        CloseHandle(shown->thread);
    }
    if (shown->created) CloseHandle(shown->created);
    delete shown;
}

}  // namespace

WindowMarker::~WindowMarker() {
    hide();
}

bool WindowMarker::show(const std::string& title) {
    hide();
    if (window_exists(title)) return false;
    auto* shown = new ShownWindow;
    shown->title = win::widen(window_socket_name(title));
    shown->created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (shown->created) shown->thread = CreateThread(nullptr, 0, &window_thread, shown, 0, nullptr);
    if (!shown->thread || WaitForSingleObject(shown->created, kCloseWaitMs) != WAIT_OBJECT_0 ||
        !shown->window) {
        finish(shown);
        return false;
    }
    native_ = reinterpret_cast<std::intptr_t>(shown);
    return true;
}

void WindowMarker::hide() {
    if (native_ == -1) return;
    finish(reinterpret_cast<ShownWindow*>(native_));
    native_ = -1;
}

bool window_exists(const std::string& title) {
    return FindWindowW(nullptr, win::widen(window_socket_name(title)).c_str()) != nullptr;
}

}  // namespace tessan::platform
