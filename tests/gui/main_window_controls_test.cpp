/*
 * Tests MainWindowView built over a MainWindow, MainForm and AccountStore, with AppRig's scripted
 * platform answering prompts and holding the clipboard. They check each named control's text, tab
 * and accessible name, plus the account list's columns and both pop-up menus. Widget edits reach
 * the form at once, while a worker's changes to the form or the store reach the widgets only after
 * the GUI thread is pumped. SimWindowTest points the app at a simulated service, so menu actions
 * and double-clicks can be checked against the service's request log.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <cstdlib>
#include <thread>

#include "accounts/account_store.h"
#include "app/main_window.h"
#include "core/app_state.h"
#include "core/headless_platform.h"
#include "core/main_form.h"
#include "gui/main_window_view.h"
#include "gui/qt_text.h"
#include "support/app_rig.h"
#include "support/pump.h"
#include "support/sim_app.h"
#include "util/codepage.h"
#include "util/files.h"

namespace pansift {
namespace {

using testing::PumpUntil;

// Three accounts in the layout the loader reads from baiduset.ini. The tests expect user, cookies
// and bdstoken to land in columns 1, 3 and 5 in this order.
const std::string kThreeAccounts =
    L8("{\"dataname\":\"cookies\",\"num\":3,\"data\":["
       "{\"user\":\"甲\",\"cookies\":\"BDUSS=1\",\"uk\":\"11\",\"bdstoken\":\"t1\"},"
       "{\"user\":\"乙\",\"cookies\":\"BDUSS=2\",\"uk\":\"22\",\"bdstoken\":\"t2\"},"
       "{\"user\":\"丙\",\"cookies\":\"BDUSS=3\",\"uk\":\"33\",\"bdstoken\":\"t3\"}]}");

// A window over models the test can reach, with a scripted platform.
class WindowTest : public ::testing::Test, protected testing::AppRig {
 protected:
  // Members are built in declaration order, so form and accounts exist before the controller and
  // the controller before the view, and the view is destroyed first.
  MainForm form;
  AccountStore accounts;
  MainWindow controller{app, form, accounts};
  MainWindowView window{controller};

  // Looks controls up by object name, converting the name through Ui so it matches the names the
  // view sets.
  template <class T>
  T* find(const char* name) const {
    return window.findChild<T*>(Ui(name));
  }
  QTreeWidget* list() const { return find<QTreeWidget>("超级列表框1"); }
  QTabWidget* tabs() const { return find<QTabWidget>("高级选择夹1"); }
  // The tab a control lies on, or -1 when it lies on the window itself.
  int tabOf(QWidget* widget) const {
    for (int i = 0; i < tabs()->count(); ++i) {
      if (tabs()->widget(i)->isAncestorOf(widget)) return i;
    }
    return -1;
  }
  // Matches the whole action text exactly and returns nullptr when no action carries it.
  QAction* menuAction(QMenu* menu, const char* text) const {
    for (QAction* action : menu->actions()) {
      if (action->text() == Ui(text)) return action;
    }
    return nullptr;
  }
};

TEST_F(WindowTest, EveryControlIsThereByNameWithItsTextAndTab) {
  enum Kind { kLabel, kButton, kLine, kMulti, kCheck, kRadio, kGroup };
  struct Case {
    const char* name;
    Kind kind;
    const char* text;
    int tab;
  };
  const Case cases[] = {
      {"编辑框_百度cookies", kMulti, "", 1},
      {"按钮3", kButton, "手动添加，或通过下方的帐号登陆方式添加", 1},
      {"透明标签7", kLabel, "预读取线程数：", 2},
      {"编辑框_预读取线程数", kLine, "10", 2},
      {"透明标签3", kLabel, "检查线程数：", 2},
      {"编辑框_检查线程数", kLine, "", 2},
      {"透明标签4", kLabel, "每线程检查文件数量上限：", 2},
      {"编辑框_每次检查文件数量", kLine, "50", 2},
      {"透明标签5", kLabel, "检查深度(0表示不限制)：", 2},
      {"编辑框_检查深度", kLine, "", 2},
      {"透明标签6", kLabel, "填2表示检查到 /选中目录/1层/2层  所有层都会检查", 2},
      {"透明标签8", kLabel, "例:要查根目录下的文件，选中xx的网盘，深度填1即可", 2},
      {"透明标签9", kLabel, "检测违规如遇频繁等待/s：", 2},
      {"编辑框_自动延时秒数", kLine, "30", 2},
      {"透明标签10", kLabel, "检测违规文件提交间隔/s：", 2},
      {"编辑框_检测违规文件提交间隔", kLine, "", 2},
      {"透明标签11", kLabel, "删除违规文件操作间隔/s：", 2},
      {"编辑框_删除违规文件操作间隔", kLine, "", 2},
      {"选择框_删除文件", kCheck, "检测到被和谐文件时删除文件", 2},
      {"选择框_对半查找", kCheck, "对半查找和谐文件（请求更少）", 2},
      {"按钮7", kButton, "已和谐文件", 2},
      {"按钮_停止检查", kButton, "停止", 2},
      {"按钮_暂停检查", kButton, "暂停", 2},
      {"按钮_开始检查", kButton, "开始检查", 2},
      {"按钮2", kButton, "帐号登陆", -1},
      {"单选框_按名称正排", kRadio, "按名称正排", -1},
      {"单选框_按名称倒排", kRadio, "按名称倒排", -1},
      {"按钮4", kButton, "保存cookies", -1},
      {"单选框_按时间正排", kRadio, "按时间正排", -1},
      {"单选框_按时间倒排", kRadio, "按时间倒排", -1},
      {"透明标签1", kLabel, "通过右键选择cookies或目录进行操作", -1},
      {"按钮1", kButton, "刷新根目录", -1},
      {"透明标签_刷新提示", kLabel, "点击左下方“刷新根目录”按钮显示网盘文件列表", -1},
      {"分组框1", kGroup, "清理记录  (如果下面无显示，表示文件都正常)", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* widget = find<QWidget>(c.name);
    ASSERT_NE(widget, nullptr);
    QString text;
    // The kind decides which text is compared: a group box's title, a multi-line edit's plain
    // text, otherwise the widget's text().
    switch (c.kind) {
      case kLabel:
        text = qobject_cast<QLabel*>(widget)->text();
        break;
      case kButton:
        text = qobject_cast<QPushButton*>(widget)->text();
        break;
      case kLine:
        text = qobject_cast<QLineEdit*>(widget)->text();
        break;
      case kMulti:
        text = qobject_cast<QPlainTextEdit*>(widget)->toPlainText();
        break;
      case kCheck:
        text = qobject_cast<QCheckBox*>(widget)->text();
        break;
      case kRadio:
        text = qobject_cast<QRadioButton*>(widget)->text();
        break;
      case kGroup:
        text = qobject_cast<QGroupBox*>(widget)->title();
        break;
    }
    EXPECT_EQ(text, Ui(c.text));
    EXPECT_EQ(tabOf(widget), c.tab);
    // Every listed control must have a non-empty accessible name, not only those with visible
    // text.
    EXPECT_FALSE(widget->accessibleName().isEmpty());
    // A control that shows its own text is named by it.
    if (c.kind == kCheck || c.kind == kRadio || c.kind == kButton) {
      EXPECT_EQ(widget->accessibleName(), text);
    }
    // An edit box is named after the label that explains it.
    if (c.kind == kLine) {
      // An edit box's accessible name is the text of its label, which ends in the full-width
      // colon, so the suffix is what the test checks.
      EXPECT_TRUE(widget->accessibleName().endsWith(Ui("："))) << c.name;
    }
  }
  // At start both check boxes are off, and only the first name-sort radio button is on.
  EXPECT_FALSE(find<QCheckBox>("选择框_删除文件")->isChecked());
  EXPECT_FALSE(find<QCheckBox>("选择框_对半查找")->isChecked());
  EXPECT_TRUE(find<QRadioButton>("单选框_按名称正排")->isChecked());
  for (const char* other : {"单选框_按名称倒排", "单选框_按时间正排", "单选框_按时间倒排"}) {
    EXPECT_FALSE(find<QRadioButton>(other)->isChecked());
  }
  ASSERT_NE(tabs(), nullptr);
  // The window starts on the first of its three tabs, and the account list lies on that tab.
  ASSERT_EQ(tabs()->count(), 3);
  EXPECT_EQ(tabs()->tabText(0), Ui("选择百度帐号"));
  EXPECT_EQ(tabs()->tabText(1), Ui("手动添加cookie"));
  EXPECT_EQ(tabs()->tabText(2), Ui("清理和谐文件"));
  EXPECT_EQ(tabs()->currentIndex(), 0);
  EXPECT_EQ(tabOf(list()), 0);
  auto* tree = find<QTreeWidget>("树型框1");
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->topLevelItemCount(), 0);
  // The folder tree sits on the window, outside any tab, and takes the refresh hint's text as its
  // accessible name.
  EXPECT_EQ(tabOf(tree), -1);
  EXPECT_EQ(tree->accessibleName(), Ui("点击左下方“刷新根目录”按钮显示网盘文件列表"));
  auto* log = find<QPlainTextEdit>("编辑框_日志");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->parentWidget(), find<QGroupBox>("分组框1"));
  // With the window unresized, controls keep their design geometry, such as the tree at 330,4
  // sized 651×460.
  EXPECT_EQ(find<QPushButton>("按钮2")->geometry(), QRect(231, 484, 89, 27));
  EXPECT_EQ(tree->geometry(), QRect(330, 4, 651, 460));
}

TEST_F(WindowTest, TheAccountListHasSixColumnsOfTheirWidths) {
  const std::pair<const char*, int> columns[] = {
      {"序", 30}, {"网盘用户名", 85}, {"状态", 70}, {"cookies", 55}, {"uk", 30}, {"bdstoken", 1}};
  ASSERT_EQ(list()->columnCount(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(list()->headerItem()->text(i), Ui(columns[i].first));
    EXPECT_EQ(list()->columnWidth(i), columns[i].second) << i;
  }
  EXPECT_EQ(list()->topLevelItemCount(), 0);
}

TEST_F(WindowTest, BothPopUpMenusHoldTheirItemsInOrder) {
  QMenu* menu = window.accountMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->title(), Ui("cookies操作"));
  QStringList items;
  // Separators are written as "-" so the expected list shows where the menu is divided.
  for (QAction* action : menu->actions())
    items << (action->isSeparator() ? QStringLiteral("-") : action->text());
  EXPECT_EQ(items,
            (QStringList{Ui("切换操作cookies为当前选中"), Ui("验证或刷新当前选中cookies有效性"),
                         Ui("验证或刷新所有cookies有效性"), Ui("删除当前选中"), QStringLiteral("-"),
                         Ui("复制网盘名"), Ui("复制cookies"), Ui("复制uk")}));
  ASSERT_NE(window.treeMenu(), nullptr);
  EXPECT_EQ(window.treeMenu()->title(), Ui("文件目录树菜单"));
  ASSERT_EQ(window.treeMenu()->actions().size(), 1);
  EXPECT_EQ(window.treeMenu()->actions()[0]->text(), Ui("开始检测选中目录"));
}

TEST_F(WindowTest, WidgetsAndTheFormFollowEachOther) {
  // The user's edits reach the form at once.
  find<QLineEdit>("编辑框_检查深度")->setText(QStringLiteral("3"));
  EXPECT_EQ(form.text(FormText::kDepth), "3");
  find<QPlainTextEdit>("编辑框_百度cookies")->setPlainText(Ui("BDUSS=甲"));
  EXPECT_EQ(form.text(FormText::kCookies), L8("BDUSS=甲"));
  find<QCheckBox>("选择框_删除文件")->setChecked(true);
  EXPECT_TRUE(form.deleteFiles());
  find<QCheckBox>("选择框_对半查找")->setChecked(true);
  EXPECT_TRUE(form.halvingSearch());
  find<QRadioButton>("单选框_按时间倒排")->setChecked(true);
  EXPECT_EQ(form.sortOrder(), SortOrder::kTimeDescending);
  tabs()->setCurrentIndex(1);
  EXPECT_EQ(form.selectedTab(), 1);

  // A worker's changes reach the widgets through the GUI thread.
  std::thread worker([&] {
    form.setText(FormText::kCheckThreads, "3");
    form.setText(FormText::kCookies, "");
    form.setEnabled(FormButton::kStartCheck, false);
    form.setCaption(FormButton::kPauseCheck, L8("继续"));
    form.setDeleteFiles(false);
    form.setHalvingSearch(false);
    form.setSortOrder(SortOrder::kNameDescending);
    form.setSelectedTab(kTabClean);
    form.hideRefreshHint();
  });
  worker.join();
  auto* hint = find<QLabel>("透明标签_刷新提示");
  // Only the tab switch is waited for. The checks after it expect the worker's other changes to
  // have reached their widgets by then.
  ASSERT_TRUE(PumpUntil([&] { return tabs()->currentIndex() == kTabClean; }));
  EXPECT_EQ(find<QLineEdit>("编辑框_检查线程数")->text(), QStringLiteral("3"));
  EXPECT_TRUE(find<QPlainTextEdit>("编辑框_百度cookies")->toPlainText().isEmpty());
  EXPECT_FALSE(find<QPushButton>("按钮_开始检查")->isEnabled());
  // With the start-check button disabled, the view reports a running task; the close test relies
  // on the same rule.
  EXPECT_TRUE(window.taskRunning());
  EXPECT_EQ(find<QPushButton>("按钮_暂停检查")->text(), Ui("继续"));
  EXPECT_FALSE(find<QCheckBox>("选择框_删除文件")->isChecked());
  EXPECT_FALSE(find<QCheckBox>("选择框_对半查找")->isChecked());
  EXPECT_TRUE(find<QRadioButton>("单选框_按名称倒排")->isChecked());
  EXPECT_TRUE(hint->isHidden());
}

TEST_F(WindowTest, LoadingThreeAccountsFillsTheListAndShowsTheCleanTab) {
  WriteFileBytes(dir.file("baiduset.ini"), kThreeAccounts);
  controller.start();
  // The loader thread is waited for first, then the GUI is pumped until its rows and the tab
  // switch appear.
  controller.waitForAccountLoader();
  ASSERT_TRUE(PumpUntil(
      [&] { return list()->topLevelItemCount() == 3 && tabs()->currentIndex() == kTabClean; }));
  const char* names[] = {"甲", "乙", "丙"};
  for (int r = 0; r < 3; ++r) {
    QTreeWidgetItem* item = list()->topLevelItem(r);
    // Column 0 holds the 1-based row number, and imported rows carry the same status text in
    // column 2.
    EXPECT_EQ(item->text(0), QString::number(r + 1));
    EXPECT_EQ(item->text(1), Ui(names[r]));
    EXPECT_EQ(item->text(2), Ui("从记录导入"));
    EXPECT_EQ(item->text(3), QStringLiteral("BDUSS=%1").arg(r + 1));
    EXPECT_EQ(item->text(5), QStringLiteral("t%1").arg(r + 1));
  }
  EXPECT_EQ(tabs()->tabText(tabs()->currentIndex()), Ui("清理和谐文件"));
  EXPECT_TRUE(platform.prompts().empty());
}

TEST_F(WindowTest, NoAccountFileLeavesAnEmptyListOnTheAccountTab) {
  // A file that does not parse leaves the list empty and sends the view back to the accounts tab
  // from the add-cookie tab, without any prompt.
  WriteFileBytes(dir.file("baiduset.ini"), "\x01garbage");
  tabs()->setCurrentIndex(kTabAddCookie);
  controller.start();
  controller.waitForAccountLoader();
  ASSERT_TRUE(PumpUntil([&] { return tabs()->currentIndex() == kTabAccounts; }));
  EXPECT_EQ(list()->topLevelItemCount(), 0);
  EXPECT_TRUE(platform.prompts().empty());
}

// The window over a simulated service: actions that reach the network reach it.
class SimWindowTest : public WindowTest {
 protected:
  // Each test needs the simulator running; point() directs the app's requests at it before any
  // action runs.
  void SetUp() override {
    ASSERT_TRUE(service.started);
    service.point(app);
  }
  // The root node's text and its children's texts, once the tree holds them.
  std::vector<std::u16string> treeTexts() {
    // Returns an empty list while the tree has no root, so a comparison then fails instead of
    // dereferencing a missing node.
    FolderTree& tree = controller.tree();
    std::vector<std::u16string> texts;
    if (tree.root() == kNoNode) return texts;
    texts.push_back(tree.node(tree.root())->text);
    for (NodeId child : tree.children(tree.root())) texts.push_back(tree.node(child)->text);
    return texts;
  }
  testing::SimService service;
};

TEST_F(SimWindowTest, DoubleClickAndTheMenuActOnTheRowUnderTheMouse) {
  // Each account gets one file at its root, so its tree is the root node plus that single file.
  for (const char* name : {"甲", "乙", "丙"}) {
    AccountRecord r;
    r.userName = L8(name);
    r.cookies = service.sim.addAccount({.userName = name});
    r.uk = service.sim.account(name)->uk;
    service.sim.addFile(name, std::string("/") + name + ".txt", 1);
    accounts.appendAccountRow(r);
  }
  ASSERT_EQ(list()->topLevelItemCount(), 3);
  const std::string cookiesOfB = accounts.cellText(1, kColumnCookies);

  // Double-clicking a row makes it the operating account and shows its folders.
  Q_EMIT list()->itemDoubleClicked(list()->topLevelItem(1), 1);
  EXPECT_EQ(accounts.selectedRow(), 1);
  EXPECT_EQ(app.operatingAccount.get().userName, L8("乙"));
  EXPECT_EQ(app.operatingAccount.get().cookies, cookiesOfB);
  controller.waitForWorkers();
  EXPECT_EQ(treeTexts(), (std::vector<std::u16string>{u"乙的网盘", u"乙.txt"}));
  // The last list request must carry the second account's cookies, which shows the switch reached
  // the network call.
  EXPECT_EQ(service.sim.log().last("/api/list")->cookies, cookiesOfB);

  // The menu's items work on the selected row.
  list()->setCurrentItem(list()->topLevelItem(2));
  EXPECT_EQ(accounts.selectedRow(), 2);
  menuAction(window.accountMenu(), "复制cookies")->trigger();
  EXPECT_EQ(platform.clipboard(), LocalToUnicode(accounts.cellText(2, kColumnCookies)));
  menuAction(window.accountMenu(), "切换操作cookies为当前选中")->trigger();
  EXPECT_EQ(app.operatingAccount.get().userName, L8("丙"));
  controller.waitForWorkers();
  EXPECT_EQ(treeTexts(), (std::vector<std::u16string>{u"丙的网盘", u"丙.txt"}));

  // Queues a yes for the delete confirmation that the next trigger asks.
  platform.answerNext(kIdYes);
  list()->setCurrentItem(list()->topLevelItem(0));
  menuAction(window.accountMenu(), "删除当前选中")->trigger();
  ASSERT_EQ(list()->topLevelItemCount(), 2);
  // The remaining first row still shows "2", so row numbers are not renumbered after a deletion.
  EXPECT_EQ(list()->topLevelItem(0)->text(0), QStringLiteral("2"));
  EXPECT_EQ(list()->topLevelItem(0)->text(1), Ui("乙"));
  // Deleting leaves nothing selected, so selectedRow reports -1.
  EXPECT_TRUE(list()->selectedItems().isEmpty());
  EXPECT_EQ(accounts.selectedRow(), -1);
  EXPECT_EQ(platform.prompts().back().text, L8("确定删除 甲 的cookies?"));

  // Validating every row asks the service about each and says when done; items
  // that need a selection say so.
  menuAction(window.accountMenu(), "验证或刷新所有cookies有效性")->trigger();
  controller.waitForWorkers();
  EXPECT_EQ(platform.prompts().back().text, L8("全部验证完成。"));
  ASSERT_TRUE(PumpUntil([&] { return list()->topLevelItem(1)->text(2) == Ui("有效"); }));
  EXPECT_EQ(list()->topLevelItem(0)->text(2), Ui("有效"));
  // With no row selected, the delete action only shows a prompt, and nothing is removed.
  menuAction(window.accountMenu(), "删除当前选中")->trigger();
  EXPECT_EQ(platform.prompts().back().text, L8("没有选中项目。"));

  // A right-click on a row selects it and pops the menu up; elsewhere nothing.
  window.show();
  QRect rowRect = list()->visualItemRect(list()->topLevelItem(1));
  // The context-menu signal carries the row's centre, which must select that row before the menu
  // pops up.
  Q_EMIT list()->customContextMenuRequested(rowRect.center());
  EXPECT_EQ(accounts.selectedRow(), 1);
  EXPECT_TRUE(PumpUntil([&] { return window.accountMenu()->isVisible(); }));
  window.accountMenu()->close();
  // The simulator rejected none of the requests made during the whole test.
  EXPECT_EQ(service.sim.log().rejected(), 0u);
}

TEST_F(WindowTest, WorkerUpdatesOfTheStoreShowUpInTheList) {
  std::thread worker([&] {
    for (int i = 0; i < 20; ++i) {
      AccountRecord r;
      r.userName = "u" + std::to_string(i);
      accounts.appendAccountRow(r);
    }
    // The cell is changed while holding app.listLock, as a worker would, after 20 appends made
    // without it.
    std::lock_guard lock(app.listLock);
    accounts.setAccountCell(3, kColumnStatus, L8("已失效"));
  });
  worker.join();
  ASSERT_TRUE(PumpUntil([&] { return list()->topLevelItemCount() == 20; }));
  ASSERT_TRUE(PumpUntil([&] { return list()->topLevelItem(3)->text(2) == Ui("已失效"); }));
  // The 20th appended row shows "20", so numbering follows append order from 1.
  EXPECT_EQ(list()->topLevelItem(19)->text(0), QStringLiteral("20"));
}

TEST_F(WindowTest, TheCloseQuestionKnowsWhetherATaskRuns) {
  form.setEnabled(FormButton::kStartCheck, false);
  // The window stays open in both cases; only the question changes, depending on whether the
  // start-check button is disabled.
  EXPECT_FALSE(window.close());
  EXPECT_EQ(platform.prompts().back().text, L8("当前有运行中的任务，确定关闭软件？"));
  form.setEnabled(FormButton::kStartCheck, true);
  EXPECT_FALSE(window.close());
  EXPECT_EQ(platform.prompts().back().text, L8("确定关闭软件？"));
}

TEST_F(WindowTest, GrowsWithTheWindowAndKeepsItsDesignSizeAsTheLeast) {
  window.show();
  EXPECT_GE(window.width(), 991);
  EXPECT_GE(window.height(), 635);
  // Growing the window by 200×100 from the design minimum of 991×635 should grow the tree by the
  // same amount, from 651×460 to 851×560.
  window.resize(1191, 735);
  ASSERT_TRUE(PumpUntil([&] { return window.width() == 1191; }));
  auto* tree = find<QTreeWidget>("树型框1");
  ASSERT_TRUE(PumpUntil([&] { return tree->width() == 851; }));
  EXPECT_EQ(tree->height(), 560);
  // The log group box and the refresh button below the tree move down with the extra 100 pixels of
  // height.
  EXPECT_EQ(find<QGroupBox>("分组框1")->geometry(), QRect(328, 572, 856, 136));
  EXPECT_EQ(find<QPushButton>("按钮1")->geometry(), QRect(233, 670, 88, 31));
}

// Saves a picture of each tab when PANSIFT_SCREENSHOT_DIR names a folder.
TEST_F(WindowTest, Screenshots) {
  WriteFileBytes(dir.file("baiduset.ini"), kThreeAccounts);
  controller.start();
  controller.waitForAccountLoader();
  window.show();
  ASSERT_TRUE(PumpUntil([&] { return list()->topLevelItemCount() == 3; }));
  // Without the variable, each tab is still grabbed and checked for a non-null picture, but
  // nothing is saved.
  const char* folder = std::getenv("PANSIFT_SCREENSHOT_DIR");
  for (int tab = 0; tab < 3; ++tab) {
    // The tab is switched through the form, and processEvents lets the view apply the change
    // before the grab.
    form.setSelectedTab(tab);
    QApplication::processEvents();
    QPixmap picture = window.grab();
    EXPECT_FALSE(picture.isNull());
    if (folder) {
      QString path = QDir(QString::fromLocal8Bit(folder))
                         .filePath(QStringLiteral("pansift-tab%1.png").arg(tab));
      EXPECT_TRUE(picture.save(path));
    }
  }
}

}  // namespace
}  // namespace pansift
