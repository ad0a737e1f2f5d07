// The publisher's command line: each command names the options it takes, and anything else is
// refused, so that a studio that meant to sign or stage a release is never told it published
// one as it did not ask.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace carrowind::publish {

// Each option's values, without their "--", in the order given.
struct Options {
  std::map<std::string, std::vector<std::string>> values;

  bool has(const std::string& name) const { return values.contains(name); }
  const std::string& at(const std::string& name) const { return values.at(name).front(); }
  std::vector<std::string> all(const std::string& name) const {
    return has(name) ? values.at(name) : std::vector<std::string>{};
  }
};

// Reads `arguments`, the command and its options. Of the options `takes` names, only those in
// `repeats` may come more than once, and those in `flags` take no value. Throws
// std::invalid_argument with one line for anything else.
Options parse_options(const std::vector<std::string>& arguments, const std::set<std::string>& takes,
                      const std::set<std::string>& repeats = {}, const std::set<std::string>& flags = {});

}  // namespace carrowind::publish
