// The Windows Credential Manager as the launcher uses it: generic credentials named
// "<user>@CarrowindLauncher", one under the email and one under "default".
#include <gtest/gtest.h>
#include <windows.h>
#include <wincred.h>

#include "identity/auth.hpp"
#include "os/credential_store.hpp"

namespace carrowind {
namespace {

class CredentialManagerTest : public ::testing::Test {
 protected:
  CredentialManagerTest() { forget(); }
  ~CredentialManagerTest() override { forget(); }

  void forget() {
    for (const std::string& user : {first, second, std::string("default")}) {
      try {
        store.remove(SERVICE_NAME, user);
      } catch (const PasswordDeleteError&) {
      }
    }
  }

  const std::string first = "first-" + std::to_string(GetCurrentProcessId()) + "@carrowind.example";
  const std::string second = "second-" + std::to_string(GetCurrentProcessId()) + "@carrowind.example";
  SystemCredentialStore store;
};

TEST_F(CredentialManagerTest, EntriesUnderTheEmailAndDefaultSideBySide) {
  EXPECT_FALSE(store.get(SERVICE_NAME, first).has_value());
  EXPECT_THROW(store.remove(SERVICE_NAME, first), PasswordDeleteError);

  // As a sign-in stores them: under the email, then under "default".
  _store_refresh_token(store, first, "refresh-first");
  _store_refresh_token(store, std::nullopt, "refresh-first");
  _store_refresh_token(store, second, "refresh-second");
  EXPECT_EQ(store.get(SERVICE_NAME, first), "refresh-first");
  EXPECT_EQ(store.get(SERVICE_NAME, second), "refresh-second");
  EXPECT_EQ(store.get(SERVICE_NAME, "default"), "refresh-first");
  store.set(SERVICE_NAME, first, "refresh-first-2");
  EXPECT_EQ(store.get(SERVICE_NAME, first), "refresh-first-2");

  // Named as other Windows programs name theirs, and visible as such.
  PCREDENTIALW credential = nullptr;
  const std::wstring target = std::wstring(first.begin(), first.end()) + L"@CarrowindLauncher";
  ASSERT_TRUE(CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize),
            "refresh-first-2");
  CredFree(credential);

  // Signing out of the first account leaves the second alone.
  clear_stored_tokens(store, first);
  EXPECT_FALSE(store.get(SERVICE_NAME, first).has_value());
  EXPECT_FALSE(store.get(SERVICE_NAME, "default").has_value());
  EXPECT_EQ(store.get(SERVICE_NAME, second), "refresh-second");
  EXPECT_NO_THROW(clear_stored_tokens(store, first));
}

}  // namespace
}  // namespace carrowind
