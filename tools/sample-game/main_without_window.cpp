// The sample game for builds without Qt (the Windows test build): it records the hand-off and
// ends, as the windowed one does on the offscreen platform.
#include "os/system.hpp"
#include "launch_record.hpp"

int main(int argc, char* argv[]) {
  carrowind::sample_game::record_launch(carrowind::current_executable_path().parent_path(),
                                        carrowind::program_arguments(argc, argv));
  return 0;
}
