// The Secret Service (gnome-keyring, KWallet) through libsecret's synchronous calls.
#include <gio/gio.h>
#include <libsecret/secret.h>

#include "os/credential_store.hpp"

namespace carrowind {
namespace {

// The attribute names most Secret Service clients use for such entries.
const SecretSchema* schema() {
  static const SecretSchema value = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"username", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &value;
}

// One line for the player: the store's own explanation says what is missing, for instance that
// no Secret Service is running on this machine.
[[noreturn]] void fail(const char* what, GError* error) {
  std::string detail = error->message != nullptr ? error->message : "unknown error";
  // Failing to reach the session bus or the service at all means this machine has no store.
  const bool unreachable =
      error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR;
  g_error_free(error);
  for (char& c : detail) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  if (unreachable) {
    throw CredentialStoreError("No system credential store (Secret Service) could be reached: " + detail);
  }
  throw CredentialStoreError(std::string("The system credential store could not ") + what + ": " + detail);
}

}  // namespace

std::optional<std::string> SystemCredentialStore::get(const std::string& service, const std::string& user) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "username",
                                              user.c_str(), nullptr);
  if (error != nullptr) {
    fail("be read", error);
  }
  if (secret == nullptr) {
    return std::nullopt;
  }
  std::string result(secret);
  secret_password_free(secret);
  return result;
}

void SystemCredentialStore::set(const std::string& service, const std::string& user, const std::string& secret) {
  GError* error = nullptr;
  const std::string label = "Password for '" + user + "' on '" + service + "'";
  secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
                             "service", service.c_str(), "username", user.c_str(), nullptr);
  if (error != nullptr) {
    fail("store the token", error);
  }
}

void SystemCredentialStore::remove(const std::string& service, const std::string& user) {
  GError* error = nullptr;
  const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "username",
                                                      user.c_str(), nullptr);
  if (error != nullptr) {
    fail("delete the token", error);
  }
  if (!removed) {
    throw PasswordDeleteError("No stored credential for " + user);
  }
}

}  // namespace carrowind
