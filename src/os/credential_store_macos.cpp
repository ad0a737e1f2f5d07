// The macOS Keychain: generic passwords keyed by service and account.
#include <Security/Security.h>

#include <memory>
#include <type_traits>

#include "os/credential_store.hpp"

namespace carrowind {
namespace {

// Deleter for the holders below: each reference they own is given back once, and a null one is
// passed over because CFRelease must not be called with null.
struct CFRelease_ {
  void operator()(CFTypeRef value) const {
    if (value != nullptr) {
      CFRelease(value);
    }
  }
};
// Core Foundation references are already pointers, while unique_ptr adds a pointer itself, so it
// is stripped first: CFHolder<CFStringRef> holds a plain CFStringRef.
template <typename T>
using CFHolder = std::unique_ptr<std::remove_pointer_t<T>, CFRelease_>;

CFHolder<CFStringRef> cf_string(const std::string& text) {
  return CFHolder<CFStringRef>(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                                       static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8,
                                                       false));
}

// get, set and remove all find an entry through this one query, so a change to its attributes
// changes which entries all three see. The dictionary's callbacks retain what is put in, which is
// why the temporary strings may be released at the end of their lines.
CFHolder<CFMutableDictionaryRef> query(const std::string& service, const std::string& user) {
  CFHolder<CFMutableDictionaryRef> dictionary(
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  CFDictionarySetValue(dictionary.get(), kSecClass, kSecClassGenericPassword);
  CFDictionarySetValue(dictionary.get(), kSecAttrService, cf_string(service).get());
  CFDictionarySetValue(dictionary.get(), kSecAttrAccount, cf_string(user).get());
  return dictionary;
}

// Only builds the error; the caller throws it.
CredentialStoreError keychain_error(const char* what, OSStatus status) {
  return CredentialStoreError(std::string("The Keychain could not ") + what + " (status " + std::to_string(status) +
                              ")");
}

}  // namespace

std::optional<std::string> SystemCredentialStore::get(const std::string& service, const std::string& user) {
  auto request = query(service, user);
  // Asking for the data alone, and for a single match, makes the result a CFData itself rather
  // than a dictionary or an array, which the cast below relies on.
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
  // The copied result belongs to the caller, so the holder releases it.
  const CFHolder<CFDataRef> data(static_cast<CFDataRef>(result));
  return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data.get())),
                     static_cast<std::size_t>(CFDataGetLength(data.get())));
}

void SystemCredentialStore::set(const std::string& service, const std::string& user, const std::string& secret) {
  const CFHolder<CFDataRef> data(
      CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(secret.data()), static_cast<CFIndex>(secret.size())));
  auto existing = query(service, user);
  CFHolder<CFMutableDictionaryRef> update(
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  CFDictionarySetValue(update.get(), kSecValueData, data.get());
  // Updating comes first, since adding an entry that exists fails as a duplicate. The query picks
  // the entry, and the second dictionary holds only what changes.
  OSStatus status = SecItemUpdate(existing.get(), update.get());
  if (status == errSecItemNotFound) {
    // The query's class, service and account become the new item's attributes once the secret
    // joins them.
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
}  // namespace carrowind
