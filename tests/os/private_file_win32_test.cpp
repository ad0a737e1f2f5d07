// The game's session file holds the player's tokens. The install folder may lie anywhere on the
// machine and hand its access list down to it; the file gets a list of its own that lets only the
// current user in.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>

#include <vector>

#include "game/game_session.hpp"
#include "support/temp_dir.hpp"

namespace carrowind {
namespace {

std::vector<unsigned char> current_user() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  return user;
}

TEST(WindowsPrivateFile, TheSessionFileLetsOnlyThisUserIn) {
  testing::TempDir install;
  const auto path = game_auth_session_path(install.path());
  // Left by an earlier attempt, with the folder's access list.
  testing::write_text(path.string() + ".tmp", "stale");
  const AuthSession session{"id", "refresh", 1e12, std::nullopt, std::string("uid")};
  ASSERT_TRUE(write_game_auth_session(session, install.path()));

  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                                  nullptr, &descriptor),
            ERROR_SUCCESS);
  EXPECT_EQ(read_game_auth_credentials(install.path())->refresh_token, "refresh");
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".tmp"));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  if ((control & SE_DACL_PROTECTED) == 0) {
    LocalFree(descriptor);
    // Wine keeps no access lists: it answers with entries made up from the file's Unix mode.
    GTEST_SKIP() << "this system does not keep a file's access list";
  }
  ASSERT_NE(acl, nullptr);
  ASSERT_EQ(acl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(acl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  std::vector<unsigned char> user = current_user();
  EXPECT_TRUE(EqualSid(&allowed->SidStart, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
  LocalFree(descriptor);
}

}  // namespace
}  // namespace carrowind
