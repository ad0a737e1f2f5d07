/*
 * Sorts a command line into Options in one pass from left to right, stopping at the first argument
 * that does not fit.
 */
#include "options.hpp"

#include <stdexcept>

namespace carrowind::publish {

Options parse_options(const std::vector<std::string>& arguments, const std::set<std::string>& takes,
                      const std::set<std::string>& repeats, const std::set<std::string>& flags) {
  Options options;
  const std::string command = arguments.empty() ? "" : arguments.front();
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A word without "--" gets the empty name, which is refused as long as `takes` does not hold
    // it.
    const std::string name = argument.starts_with("--") ? argument.substr(2) : "";
    if (!takes.contains(name)) {
      throw std::invalid_argument(name.empty() ? "unexpected argument " + argument
                                               : "--" + name + " is not an option of " + command);
    }
    if (options.has(name) && !repeats.contains(name)) {
      throw std::invalid_argument("--" + name + " is given twice");
    }
    if (flags.contains(name)) {
      // The empty value makes has() true and gives at() an element to return.
      options.values[name].emplace_back();
      continue;
    }
    if (i + 1 >= arguments.size()) {
      throw std::invalid_argument("--" + name + " wants a value");
    }
    // Steps over the value as well, which is taken as it stands even if it begins with "--".
    options.values[name].push_back(arguments[++i]);
  }
  return options;
}

}  // namespace carrowind::publish
