// Says whether the launcher's window is minimized and in front, and minimizes it when asked:
// what a player sees, for the tests of the Windows launcher under Wine.
// Usage: window-state.exe [minimize]   prints "minimized=0|1 front=0|1"; exit 2 without a window
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
  const HWND window = FindWindowW(nullptr, L"Carrowind");
  if (window == nullptr) {
    return 2;
  }
  if (argc > 1 && std::strcmp(argv[1], "minimize") == 0) {
    ShowWindow(window, SW_MINIMIZE);
  }
  std::printf("minimized=%d front=%d\n", IsIconic(window) ? 1 : 0, GetForegroundWindow() == window ? 1 : 0);
  return 0;
}
