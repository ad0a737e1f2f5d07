/*
 * Keeps secrets in the platform's own store, through one of three implementations chosen at
 * compile time: the Credential Manager on Windows, the Keychain on Apple systems, the Secret
 * Service through libsecret elsewhere. Service and user together name an entry, and reading,
 * storing and deleting must build that name alike or a stored secret is not found again. The three
 * agree on outcomes: reading a missing entry gives nothing, storing replaces an existing one, and
 * deleting a missing one throws PasswordDeleteError. Other failures the stores report become
 * CredentialStoreError.
 */
#include "credential_store.hpp"

#if defined(_WIN32)
#include <windows.h>
#include <wincred.h>

#include "error_text.hpp"
#elif defined(__APPLE__)
#include <Security/Security.h>
#else
#include <gio/gio.h>
#include <libsecret/secret.h>
#endif

namespace carrowind {

#if defined(_WIN32)

namespace {

// Converts UTF-8 to UTF-16 in two passes: the first call only measures, the second fills a string
// of that size.
std::wstring wide(const std::string& text) {
  // MultiByteToWideChar treats a source length of 0 as an error, so empty text is answered without
  // it.
  if (text.empty()) {
    return {};
  }
  // With an explicit source length the count includes no terminating null: the two bytes of "é"
  // give 1.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
  return result;
}

// One generic credential per service and user, as other programs on Windows name them.
std::wstring target_name(const std::string& service, const std::string& user) {
  // User "ann" and service "play" give "ann@play".
  return wide(user) + L"@" + wide(service);
}

CredentialStoreError windows_error(const char* what, DWORD code) {
  // The system category makes error_text ask Windows for the description.
  return CredentialStoreError(std::string("The Windows Credential Manager could not ") + what + ": " +
                              error_text(std::error_code(static_cast<int>(code), std::system_category())));
}

}  // namespace

std::optional<std::string> SystemCredentialStore::get(const std::string& service, const std::string& user) {
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(target_name(service, user).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    // Kept in a local because building the error text makes further Windows calls, which could
    // replace the last error.
    const DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) {
      return std::nullopt;
    }
    throw windows_error("read a credential", code);
  }
  // The blob is counted, not null-terminated, and lies in the memory that CredFree releases, so it
  // is copied first.
  std::string secret(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
  CredFree(credential);
  return secret;
}

void SystemCredentialStore::set(const std::string& service, const std::string& user, const std::string& secret) {
  // These two are named locals because the structure holds bare, non-const pointers into them
  // until CredWriteW returns.
  std::wstring target = target_name(service, user);
  std::wstring user_name = wide(user);
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.UserName = user_name.data();
  // The size is in bytes: the secret is stored as the bytes it came in, not widened, and get reads
  // it back the same way.
  credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
  // The field is not const, but CredWriteW only reads from it.
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
  // The entry outlasts the logon session and can follow a roaming user to other computers.
  credential.Persist = CRED_PERSIST_ENTERPRISE;
  // An existing credential with the same target and type is overwritten.
  if (!CredWriteW(&credential, 0)) {
    throw windows_error("store a credential", GetLastError());
  }
}

void SystemCredentialStore::remove(const std::string& service, const std::string& user) {
  if (!CredDeleteW(target_name(service, user).c_str(), CRED_TYPE_GENERIC, 0)) {
    const DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) {
      throw PasswordDeleteError("No stored credential for " + user);
    }
    throw windows_error("delete a credential", code);
  }
}

#elif defined(__APPLE__)

namespace {

// Lets unique_ptr own a Core Foundation reference; CFRelease itself must not be given null.
struct CFRelease_ {
  void operator()(CFTypeRef value) const {
    if (value != nullptr) {
      CFRelease(value);
    }
  }
};
// CFStringRef and its like are already pointers, while unique_ptr wants the type pointed to. Only
// for references this code owns, those from a Create or Copy function; holding a borrowed one
// would release it once too often.
template <typename T>
using CFHolder = std::unique_ptr<std::remove_pointer_t<T>, CFRelease_>;

CFHolder<CFStringRef> cf_string(const std::string& text) {
  return CFHolder<CFStringRef>(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                                       static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

// The attributes that identify an entry, shared by get, set and remove, which add to them what
// each needs.
CFHolder<CFMutableDictionaryRef> query(const std::string& service, const std::string& user) {
  // These callbacks make the dictionary retain its values, so the temporary strings below may be
  // released at the end of their statements.
  CFHolder<CFMutableDictionaryRef> dictionary(
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  CFDictionarySetValue(dictionary.get(), kSecClass, kSecClassGenericPassword);
  CFDictionarySetValue(dictionary.get(), kSecAttrService, cf_string(service).get());
  CFDictionarySetValue(dictionary.get(), kSecAttrAccount, cf_string(user).get());
  return dictionary;
}

CredentialStoreError keychain_error(const char* what, OSStatus status) {
  return CredentialStoreError(std::string("The Keychain could not ") + what + " (status " + std::to_string(status) +
                              ")");
}

}  // namespace

std::optional<std::string> SystemCredentialStore::get(const std::string& service, const std::string& user) {
  auto request = query(service, user);
  // Without this the search would report only whether the entry exists, not its secret.
  CFDictionarySetValue(request.get(), kSecReturnData, kCFBooleanTrue);
  CFDictionarySetValue(request.get(), kSecMatchLimit, kSecMatchLimitOne);
  CFTypeRef result = nullptr;
  const OSStatus status = SecItemCopyMatching(request.get(), &result);
  if (status == errSecItemNotFound) {
    return std::nullopt;
  }
  if (status != errSecSuccess) {
    throw keychain_error("read a password", status);
  }
  // The caller owns what SecItemCopyMatching returns, and asking for the data alone makes it a
  // CFData.
  const CFHolder<CFDataRef> data(static_cast<CFDataRef>(result));
  return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data.get())),
                     static_cast<std::size_t>(CFDataGetLength(data.get())));
}

void SystemCredentialStore::set(const std::string& service, const std::string& user, const std::string& secret) {
  const CFHolder<CFDataRef> data(
      CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(secret.data()), static_cast<CFIndex>(secret.size())));
  // Update comes before add because SecItemAdd refuses an entry that already exists. The query
  // finds the entry; the second dictionary holds only what changes.
  auto existing = query(service, user);
  CFHolder<CFMutableDictionaryRef> update(
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  CFDictionarySetValue(update.get(), kSecValueData, data.get());
  OSStatus status = SecItemUpdate(existing.get(), update.get());
  if (status == errSecItemNotFound) {
    // With the secret added, the same query serves as the full description of the new entry.
    CFDictionarySetValue(existing.get(), kSecValueData, data.get());
    status = SecItemAdd(existing.get(), nullptr);
  }
  if (status != errSecSuccess) {
    throw keychain_error("store a password", status);
  }
}

void SystemCredentialStore::remove(const std::string& service, const std::string& user) {
  const OSStatus status = SecItemDelete(query(service, user).get());
  if (status == errSecItemNotFound) {
    throw PasswordDeleteError("No stored credential for " + user);
  }
  if (status != errSecSuccess) {
    throw keychain_error("delete a password", status);
  }
}

#else

namespace {

// The attribute names most Secret Service clients use for such entries.
const SecretSchema* schema() {
  // Static, so that the returned pointer stays valid after the call. The null name ends the
  // attribute list, and with no flags set, lookups match the schema's name as well as the
  // attributes.
  static const SecretSchema value = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"username", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

// One line for the player: the store's own explanation says what is missing, for instance that
// no Secret Service is running on this machine.
[[noreturn]] void fail(const char* what, GError* error) {
  std::string detail = error->message != nullptr ? error->message : "unknown error";
  // Failing to reach the session bus or the service at all means this machine has no store.
  const bool unreachable =
      error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR;
  // Text and domain have been taken from the error by now; it must be freed before the throw, as
  // no caller does it.
  g_error_free(error);
  // Line breaks become spaces to keep the message on one line.
  for (char& c : detail) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  if (unreachable) {
    throw CredentialStoreError("No system credential store (Secret Service) could be reached: " + detail);
  }
  // The wording passed in completes this sentence, as in "could not be read: ...".
  throw CredentialStoreError(std::string("The system credential store could not ") + what + ": " + detail);
}

}  // namespace

std::optional<std::string> SystemCredentialStore::get(const std::string& service, const std::string& user) {
  GError* error = nullptr;
  // The attributes are passed as name and value pairs, ended by a null.
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "username",
                                              user.c_str(), nullptr);
  // Checked before the result, since a null secret alone also means that no entry matched.
  if (error != nullptr) {
    fail("be read", error);
  }
  if (secret == nullptr) {
    return std::nullopt;
  }
  std::string result(secret);
  // Memory from libsecret goes back through its own function, which also wipes it.
  secret_password_free(secret);
  return result;
}

void SystemCredentialStore::set(const std::string& service, const std::string& user, const std::string& secret) {
  GError* error = nullptr;
  // The label is what keyring programs display; lookups go by the attributes alone.
  const std::string label = "Password for '" + user + "' on '" + service + "'";
  secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
                             "service", service.c_str(), "username", user.c_str(), nullptr);
  if (error != nullptr) {
    fail("store the token", error);
  }
}

void SystemCredentialStore::remove(const std::string& service, const std::string& user) {
  GError* error = nullptr;
  // False can mean a failure or that nothing matched, so the error is examined first.
  const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                      "username", user.c_str(), nullptr);
  if (error != nullptr) {
    fail("delete the token", error);
  }
  if (!removed) {
    throw PasswordDeleteError("No stored credential for " + user);
  }
}

#endif

}  // namespace carrowind
