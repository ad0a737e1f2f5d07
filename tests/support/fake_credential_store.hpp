// An in-memory credential store that records the order of what was asked of it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/credential_store.hpp"

namespace carrowind::testing {

// Tests fill and inspect the public members directly. Each operation is logged before the
// reachability check, so failed attempts appear in the order too.
class FakeCredentialStore : public CredentialStore {
 public:
  std::optional<std::string> get(const std::string& service, const std::string& user) override {
    calls.push_back("get " + user);
    fail_if_unreachable();
    // A missing entry is an ordinary empty result, unlike in remove, which throws for it.
    const auto found = entries.find({service, user});
    return found == entries.end() ? std::nullopt : std::optional(found->second);
  }
  void set(const std::string& service, const std::string& user, const std::string& secret) override {
    calls.push_back("set " + user);
    fail_if_unreachable();
    // Replaces an earlier secret for the same service and user.
    entries[{service, user}] = secret;
  }
  void remove(const std::string& service, const std::string& user) override {
    calls.push_back("remove " + user);
    fail_if_unreachable();
    if (entries.erase({service, user}) == 0) {
      throw PasswordDeleteError("No stored credential for " + user);
    }
  }

  std::map<std::pair<std::string, std::string>, std::string> entries;
  // Holds the operation and user, but neither service nor secret.
  std::vector<std::string> calls;
  // May be switched during a test; the entries stay as they were.
  bool unreachable = false;

 private:
  void fail_if_unreachable() const {
    if (unreachable) {
      throw CredentialStoreError("The system credential store could not be reached");
    }
  }
};

}  // namespace carrowind::testing
