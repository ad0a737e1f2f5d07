// The operating system's credential store, keyed by service and user name.
#pragma once

#include <optional>
#include <string>

#include "base/errors.hpp"

namespace carrowind {

// The store could not be reached or refused the operation.
class CredentialStoreError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

// Deleting an entry that does not exist.
class PasswordDeleteError : public CredentialStoreError {
 public:
  using CredentialStoreError::CredentialStoreError;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored secret, or nothing when there is no entry.
  virtual std::optional<std::string> get(const std::string& service, const std::string& user) = 0;
  // Creates the entry or overwrites its secret.
  virtual void set(const std::string& service, const std::string& user, const std::string& secret) = 0;
  // Throws PasswordDeleteError when there is no such entry.
  virtual void remove(const std::string& service, const std::string& user) = 0;
};

// The system's store: the Secret Service on Linux, the Credential Manager on Windows, the
// Keychain on macOS. Never a file of its own.
class SystemCredentialStore : public CredentialStore {
 public:
  std::optional<std::string> get(const std::string& service, const std::string& user) override;
  void set(const std::string& service, const std::string& user, const std::string& secret) override;
  void remove(const std::string& service, const std::string& user) override;
};

}  // namespace carrowind
