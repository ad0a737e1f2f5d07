/*
 * Decides which folder the launcher takes its resources from. current_resource_root_facts collects
 * the executable's folder and the source and build folders fixed at build time, and the deciding
 * functions work on those facts alone. An executable inside the build folder uses the source
 * folder; one anywhere else counts as packaged and uses its own folder.
 */
#include "resource_root.hpp"

#include <system_error>

#include "build_settings.hpp"
#include "paths.hpp"

#ifdef _WIN32
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>

#include <vector>
#else
#include <sys/auxv.h>
#endif

namespace carrowind {
namespace {

std::filesystem::path resolved(const std::filesystem::path& path) {
  if (path.empty()) {
    return path;
  }
  std::error_code error;
  // weakly_canonical follows links and also accepts a path whose last parts do not exist. If it
  // fails, the path is only made absolute.
  std::filesystem::path result = std::filesystem::weakly_canonical(std::filesystem::absolute(path), error);
  return error ? std::filesystem::absolute(path, error) : result;
}

bool is_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  // Compares whole path parts: from /work/build, /work/build-old is "../build-old" and so outside.
  // The folder itself gives "." and counts as inside; an empty result means no relative path
  // exists, as between two drives.
  const std::filesystem::path relative = resolved(path).lexically_relative(resolved(folder));
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

std::filesystem::path current_executable_path() {
#ifdef _WIN32
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(length);
  return std::filesystem::path(buffer);
#elif defined(__APPLE__)
  uint32_t size = 0;
  // Without room for the path, this call only stores the size needed, terminator included.
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size);
  _NSGetExecutablePath(buffer.data(), &size);
  return std::filesystem::path(buffer.data());
#else
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    // Some sandboxes mount no /proc. The name the program was started by, which the kernel
    // keeps for it, names the same file as long as the working folder has not changed, and the
    // resource root is looked up before anything changes it.
    const auto* started_as = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    path = started_as != nullptr ? std::filesystem::absolute(started_as, error) : std::filesystem::path();
  }
  return error ? std::filesystem::path() : path;
#endif
}

bool runs_packaged(const ResourceRootFacts& facts) {
  return !is_inside(facts.executable_dir, facts.build_dir);
}

std::filesystem::path entry_resource_root(const ResourceRootFacts& facts) {
  return runs_packaged(facts) ? facts.executable_dir : facts.source_dir;
}

std::filesystem::path window_project_root(const ResourceRootFacts& facts) {
  return resolved(entry_resource_root(facts));
}

ResourceRootFacts current_resource_root_facts() {
  return {current_executable_path().parent_path(), path_from_utf8(build::SOURCE_DIR),
          path_from_utf8(build::BINARY_DIR)};
}

}  // namespace carrowind
