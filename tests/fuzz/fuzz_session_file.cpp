// Any session file left in the install folder: reading it never fails, and what it gives back
// is a usable refresh token or nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "game/game_session.hpp"
#include "fuzz_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path install_dir = carrowind::fuzz::scratch_folder() / "install";
  carrowind::fuzz::write_input(carrowind::game_auth_session_path(install_dir), data, size);
  const auto credentials = carrowind::read_game_auth_credentials(install_dir);
  if (credentials && credentials->refresh_token.empty()) {
    std::abort();
  }
  return 0;
}
