// The system credential store: a real gnome-keyring in a private D-Bus session.
#include "os/credential_store.hpp"

#include <gtest/gtest.h>

namespace carrowind {
namespace {

TEST(SystemCredentialStore, SetGetOverwriteDelete) {
  SystemCredentialStore store;
  const std::string user = "store-test@example.com";
  EXPECT_FALSE(store.get("CarrowindLauncherTest", user).has_value());
  store.set("CarrowindLauncherTest", user, "first-token");
  // A second user under the same service shows that overwriting or removing one entry leaves the
  // other alone.
  store.set("CarrowindLauncherTest", "default", "other-token");
  EXPECT_EQ(store.get("CarrowindLauncherTest", user), "first-token");
  store.set("CarrowindLauncherTest", user, "second-token");
  EXPECT_EQ(store.get("CarrowindLauncherTest", user), "second-token");
  EXPECT_EQ(store.get("CarrowindLauncherTest", "default"), "other-token");
  store.remove("CarrowindLauncherTest", user);
  EXPECT_FALSE(store.get("CarrowindLauncherTest", user).has_value());
  // Removing an absent entry throws, while reading one gives an empty result.
  EXPECT_THROW(store.remove("CarrowindLauncherTest", user), PasswordDeleteError);
  // Clears the store for the next run, and would throw if the earlier removal had taken this entry
  // too.
  store.remove("CarrowindLauncherTest", "default");
}

// Run without any Secret Service: the error says so in one line and nothing is stored elsewhere.
TEST(CredentialStoreWithoutService, FailsWithOneLine) {
  // Built outside the try block: the failure is expected from the first use, not from
  // construction.
  SystemCredentialStore store;
  try {
    store.set("CarrowindLauncherTest", "default", "secret-token-value");
    FAIL() << "stored without a Secret Service";
  } catch (const PasswordDeleteError&) {
    // This handler stands first so that the error is told apart even if its type derives from the
    // one below.
    FAIL() << "the wrong kind of error";
  } catch (const CredentialStoreError& error) {
    const std::string text = error.what();
    // Searching backwards from position 0 can match only at the start, so this checks a prefix;
    // the reason after it may vary.
    EXPECT_EQ(text.rfind("No system credential store (Secret Service) could be reached: ", 0), 0U) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find("secret-token-value"), std::string::npos);
  }
  // Reading throws as well, so a missing store is not mistaken for a missing entry.
  EXPECT_THROW(store.get("CarrowindLauncherTest", "default"), CredentialStoreError);
}

}  // namespace
}  // namespace carrowind
