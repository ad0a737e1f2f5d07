// The Windows Credential Manager: one generic credential per service and user.
#include <windows.h>
#include <wincred.h>

#include "os/credential_store.hpp"
#include "os/error_text.hpp"
#include "os/wide_text.hpp"

namespace carrowind {
namespace {

// One generic credential per service and user, as other programs on Windows name them.
std::wstring target_name(const std::string& service, const std::string& user) {
  // User "ann" and service "game" give "ann@game". Reading, writing and deleting must all build
  // the name here, or they would miss each other's entries.
  return wide(user) + L"@" + wide(service);
}

// Takes the code as a value, so the caller reads GetLastError before the text is built, as calls
// made meanwhile could change it.
CredentialStoreError windows_error(const char* what, DWORD code) {
  return CredentialStoreError(std::string("The Windows Credential Manager could not ") + what + ": " +
                              error_text(std::error_code(static_cast<int>(code), std::system_category())));
}

}  // namespace

std::optional<std::string> SystemCredentialStore::get(const std::string& service, const std::string& user) {
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(target_name(service, user).c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    const DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) {
      return std::nullopt;
    }
    throw windows_error("read a credential", code);
  }
  // The blob's size counts bytes and no terminator is assumed; the copy is made before CredFree
  // releases the memory it comes from.
  std::string secret(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
  CredFree(credential);
  return secret;
}

void SystemCredentialStore::set(const std::string& service, const std::string& user, const std::string& secret) {
  // The structure takes pointers to writable text, so both names are kept in locals that outlive
  // the CredWriteW call.
  std::wstring target = target_name(service, user);
  std::wstring user_name = wide(user);
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.UserName = user_name.data();
  credential.CredentialBlobSize = static_cast<DWORD>(secret.size());
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
  // The credential outlasts the logon session and can follow the user's roaming profile to other
  // machines.
  credential.Persist = CRED_PERSIST_ENTERPRISE;
  // With no flags, an entry of the same target name and type is overwritten.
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

}  // namespace carrowind
