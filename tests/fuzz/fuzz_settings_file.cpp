// Any settings file: loading never fails, and changing a setting writes a file that loads again
// with that setting.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "settings/config.hpp"
#include "fuzz_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path home = carrowind::fuzz::scratch_folder() / "home";
  carrowind::fuzz::write_input(carrowind::default_settings_path(home), data, size);
  carrowind::Config config = carrowind::Config::load(home);
  config.set_update_channel(config.update_channel == "dev" ? "prod" : "dev");
  const carrowind::Config again = carrowind::Config::load(home);
  if (again.update_channel != config.update_channel || again.install_dir != config.install_dir) {
    std::abort();
  }
  return 0;
}
