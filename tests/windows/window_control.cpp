// What a player sees of the launcher's windows and does to them, for the tests of the Windows
// launcher under Wine.
// Usage: window-control.exe state             prints "minimized=0|1 front=0|1" of the main window
//        window-control.exe minimize          minimizes it, then as state
//        window-control.exe press-enter TITLE presses Enter in the visible window whose title
//                                             begins so (a question's default answer, an
//                                             installer's next page)
// Exit status 2 when there is no such window.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::wstring wide(const char* text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), length);
  result.resize(static_cast<std::size_t>(length - 1));
  return result;
}

struct Search {
  std::wstring title;
  HWND found = nullptr;
};

HWND visible_window_titled(const std::wstring& title) {
  Search search{title};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        wchar_t text[256] = {};
        GetWindowTextW(window, text, 256);
        if (IsWindowVisible(window) && std::wstring(text).starts_with(s.title)) {
          s.found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::string command = argc > 1 ? argv[1] : "state";
  if (command == "press-enter" && argc == 3) {
    const HWND window = visible_window_titled(wide(argv[2]));
    if (window == nullptr) {
      return 2;
    }
    SetForegroundWindow(window);
    PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0x001C0001);
    PostMessageW(window, WM_KEYUP, VK_RETURN, 0xC01C0001);
    return 0;
  }
  const HWND window = FindWindowW(nullptr, L"Carrowind");
  if (window == nullptr) {
    return 2;
  }
  if (command == "minimize") {
    ShowWindow(window, SW_MINIMIZE);
  }
  std::printf("minimized=%d front=%d\n", IsIconic(window) ? 1 : 0, GetForegroundWindow() == window ? 1 : 0);
  return 0;
}
