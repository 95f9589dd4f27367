#include "core/app_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/headless_platform.h"
#include "support/temp_dir.h"

namespace pansift {
namespace {

// Two accounts whose every field says whose it is.
Credentials AccountNamed(const std::string& name) {
  return {name, "BDUSS=" + name, "token-" + name, "uk-" + name};
}

// While one thread switches the operating account back and forth, and another
// learns a new token for whichever account operates, every reader sees one
// account's name, cookies, token and uk together, never parts of two.
TEST(OperatingAccount, AReaderNeverSeesPartsOfTwoAccounts) {
  testing::TempDir dir;
  HeadlessPlatform platform;
  AppState app(platform, dir.path());
  app.operatingAccount.set(AccountNamed("a"));
  std::atomic<bool> done{false};
  std::thread switcher([&] {
    for (int i = 0; !done; ++i) app.operatingAccount.set(AccountNamed(i % 2 ? "a" : "b"));
  });
  std::thread refresher([&] {
    while (!done) {
      app.operatingAccount.update(
          [](Credentials& account) { account.bdstoken = "token-" + account.userName; });
    }
  });
  for (int i = 0; i < 20000; ++i) {
    const Credentials seen = app.operatingAccount.get();
    EXPECT_EQ(seen.cookies, "BDUSS=" + seen.userName);
    EXPECT_EQ(seen.bdstoken, "token-" + seen.userName);
    EXPECT_EQ(seen.uk, "uk-" + seen.userName);
    if (::testing::Test::HasFailure()) break;
  }
  done = true;
  switcher.join();
  refresher.join();
}

}  // namespace
}  // namespace pansift
