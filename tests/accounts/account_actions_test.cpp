/*
 * Tests the account-list actions against an AccountsTest fixture that provides a store, app state
 * and scripted platform. The actions are deleting the selected row, switching the operating
 * account and copying one cell. Each test fills the store, selects a row with setSelectedRow and
 * queues dialog answers with answerNext before the call that prompts. It then checks the rows, the
 * prompt texts, the clipboard and the operating account.
 */
#include "accounts/account_actions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "accounts/account_rig.h"
#include "accounts/login_flow.h"
#include "util/codepage.h"

namespace pansift {
namespace {

using testing::Account;
using testing::AccountsTest;

TEST_F(AccountsTest, DeletingKeepsOrdinalsAndAsksFirst) {
  // Rows a, b and c get ordinals 1, 2 and 3, and the operating account is set to a. This shows
  // that deleting row a leaves the operating account in use.
  for (const char* name : {"a", "b", "c"}) store.appendAccountRow(Account(name, name, "1", "t"));
  app.operatingAccount.update([&](Credentials& record) {
    record.userName = L8("a");
    record.cookies = "a";
  });

  DeleteSelectedAccount(app, store);  // nothing selected
  EXPECT_EQ(promptTexts().back(), L8("没有选中项目。"));

  store.setSelectedRow(0);
  platform.answerNext(kIdNo);
  DeleteSelectedAccount(app, store);
  EXPECT_EQ(promptTexts().back(), L8("确定删除 a 的cookies?"));
  EXPECT_EQ(store.rowCount(), 3);

  // After Yes, the remaining rows keep their ordinals 2 and 3 rather than being renumbered, and
  // the selection is cleared to -1.
  platform.answerNext(kIdYes);
  DeleteSelectedAccount(app, store);
  ASSERT_EQ(store.rowCount(), 2);
  EXPECT_EQ(store.cellText(0, kColumnOrdinal), "2");
  EXPECT_EQ(store.cellText(1, kColumnOrdinal), "3");
  EXPECT_EQ(store.selectedRow(), -1);
  EXPECT_EQ(store.appendAccountRow(Account("d", "d", "", "")), 2);
  EXPECT_EQ(store.cellText(2, kColumnOrdinal), "3");   // ordinals may repeat
  EXPECT_EQ(app.operatingAccount.get().cookies, "a");  // the operating account stays in use
}

// A login window's browser data that outlived the window may hold the login of the
// account removed: it goes with the account, and only when the removal is confirmed.
TEST_F(AccountsTest, DeletingAnAccountRemovesTheLoginProfilesLeftBehind) {
  namespace fs = std::filesystem;
  // The folder is made and removed through the program's own calls, then recreated by hand with a
  // Cookies file, as a browser writing after its window closed would leave it.
  const fs::path leftover = NewLoginProfileDir(app.dirs.cache);
  ASSERT_FALSE(leftover.empty());
  RemoveLoginProfileDir(leftover);
  fs::create_directories(leftover);  // written by the closing browser after that
  std::ofstream(leftover / "Cookies") << "BDUSS";
  store.appendAccountRow(Account("a", "a", "1", "t"));
  store.setSelectedRow(0);

  platform.answerNext(kIdNo);
  DeleteSelectedAccount(app, store);
  EXPECT_TRUE(fs::exists(leftover / "Cookies"));
  platform.answerNext(kIdYes);
  DeleteSelectedAccount(app, store);
  EXPECT_EQ(store.rowCount(), 0);
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::is_empty(LoginProfileArea(app.dirs.cache)));
}

TEST_F(AccountsTest, SwitchingSetsTheOperatingAccountFromTheSelectedRow) {
  store.appendAccountRow(Account("a", "ca", "1", "ta"));
  store.appendAccountRow(Account("张三", "cb", "2", "tb"));
  // A token is set beforehand, so the switch can be seen to replace it with the row's token.
  app.operatingAccount.update([&](Credentials& record) { record.bdstoken = "old"; });
  EXPECT_FALSE(SwitchOperatingAccount(app, store));
  EXPECT_EQ(promptTexts(), std::vector<std::string>{L8("没有选中项目。")});
  EXPECT_TRUE(app.operatingAccount.get().cookies.empty());

  store.setSelectedRow(1);
  EXPECT_TRUE(SwitchOperatingAccount(app, store));
  EXPECT_EQ(app.operatingAccount.get().userName, L8("张三"));
  EXPECT_EQ(app.operatingAccount.get().cookies, "cb");
  EXPECT_EQ(app.operatingAccount.get().bdstoken, "tb");  // never the previous account's token
  // The only prompt is the earlier no-selection one; a successful switch shows none.
  EXPECT_EQ(platform.prompts().size(), 1u);
}

TEST_F(AccountsTest, CopyPutsTheSelectedCellOnTheClipboardOrDoesNothing) {
  store.appendAccountRow(Account("张三", "BDUSS=1", "42", "t"));
  // With no row selected, nothing reaches the clipboard and, as the last check shows, no prompt
  // appears either.
  CopySelectedField(app, store, kColumnCookies);
  EXPECT_TRUE(platform.clipboard().empty());
  store.setSelectedRow(0);
  // Each column is copied in turn, and the clipboard holds the cell as UTF-16 text.
  const std::pair<int, std::u16string> cases[] = {
      {kColumnUserName, u"张三"}, {kColumnCookies, u"BDUSS=1"}, {kColumnUk, u"42"}};
  for (const auto& [column, text] : cases) {
    CopySelectedField(app, store, column);
    EXPECT_EQ(platform.clipboard(), text);
  }
  EXPECT_TRUE(platform.prompts().empty());
}

}  // namespace
}  // namespace pansift
