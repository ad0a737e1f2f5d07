// A stand-in for Windows' tasklist in the tests (Wine's own prints nothing for a filter). It
// writes the arguments it was given, one a line, to called.txt beside itself, then answers as
// answer.txt there says: "hang" waits a minute; anything else is printed as it is.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main() {
  wchar_t own[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  const std::filesystem::path folder = std::filesystem::path(std::wstring(own, length)).parent_path();

  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::ofstream called(folder / "called.txt", std::ios::binary);
  for (int i = 1; i < count; ++i) {
    const std::wstring argument(arguments[i]);
    called << std::string(argument.begin(), argument.end()) << "\n";
  }
  called.close();
  LocalFree(arguments);

  std::ifstream answer_file(folder / "answer.txt", std::ios::binary);
  std::stringstream answer;
  answer << answer_file.rdbuf();
  if (answer.str() == "hang") {
    Sleep(60000);
  }
  std::cout << answer.str() << std::flush;
  return 1;
}
