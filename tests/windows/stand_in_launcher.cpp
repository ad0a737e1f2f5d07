// A launcher as the installer's tests need one: it notes each start in started.txt beside
// itself, and keeps running while a file named "hold" lies there (at most a minute), as a
// launcher does that the player has not closed yet.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

int main() {
  wchar_t own[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  const std::filesystem::path folder = std::filesystem::path(std::wstring(own, length)).parent_path();
  std::ofstream(folder / "started.txt", std::ios::app) << "started\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::filesystem::exists(folder / "hold") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}
