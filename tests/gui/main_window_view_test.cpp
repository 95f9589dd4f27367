/*
 * Tests the main window and the Qt platform layer against an AppState built on a HeadlessPlatform
 * and a temporary directory. The window tests cover the caption, the log group and the two status
 * panes after StartUp. They also cover log lines and status text sent from a worker thread, the
 * log pane keeping its last kLogPaneLines lines, and the close prompt. Widget text is checked
 * through PumpUntil rather than read at once, because the updates arrive later on the UI thread.
 * The QtPlatform tests show that a timed question asked from a worker, and a pumped wait on the UI
 * thread, both leave the UI thread's timers firing.
 */
#include "gui/main_window_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTimer>
#include <atomic>
#include <thread>

#include "app/startup.h"
#include "core/app_state.h"
#include "core/headless_platform.h"
#include "core/log.h"
#include "gui/qt_platform.h"
#include "gui/qt_text.h"
#include "support/pump.h"
#include "support/temp_dir.h"
#include "util/codepage.h"

namespace pansift {
namespace {

using testing::PumpUntil;

TEST(MainWindowView, ShowsCaptionLogGroupAndStatusNotice) {
  testing::TempDir dir;
  HeadlessPlatform platform;
  AppState app(platform, dir.path());
  MainWindowView window(app);
  window.show();
  // StartUp runs after the window is shown, so the notice it posts lands in the window's message
  // pane.
  StartUp(app);
  EXPECT_EQ(window.windowTitle(), Ui("PanSift  当前版本：11129"));
  auto* group = window.findChild<QGroupBox*>(Ui("分组框1"));
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->title(), Ui("清理记录  (如果下面无显示，表示文件都正常)"));
  auto* log = group->findChild<QPlainTextEdit*>(Ui("编辑框_日志"));
  ASSERT_NE(log, nullptr);
  // The status bar holds two labels, found by object name: a fixed caption pane and a message
  // pane.
  auto* fixed = window.statusBar()->findChild<QLabel*>(QStringLiteral("statusFixedPane"));
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->text(), Ui("操作提示："));
  EXPECT_EQ(fixed->accessibleName(), Ui("操作提示："));
  auto* message = window.statusBar()->findChild<QLabel*>(QStringLiteral("statusMessagePane"));
  ASSERT_NE(message, nullptr);
  // The notice is in the local code page, so FromLocal converts it before it is compared with the
  // label's QString.
  EXPECT_TRUE(PumpUntil([&] { return message->text() == FromLocal(CurlNotice(false)); }));
  // What a screen reader reads is the message itself, not the caption beside it.
  EXPECT_EQ(message->accessibleName(), FromLocal(CurlNotice(false)));
}

TEST(MainWindowView, WorkersLogAndSetStatusWhileTheWindowStaysLive) {
  testing::TempDir dir;
  HeadlessPlatform platform;
  AppState app(platform, dir.path());
  MainWindowView window(app);
  window.show();
  auto* log = window.findChild<QPlainTextEdit*>(Ui("编辑框_日志"));
  auto* message = window.statusBar()->findChild<QLabel*>(QStringLiteral("statusMessagePane"));
  // AppendLog and SetStatus are called off the UI thread while the UI thread is not pumping, so
  // the window must take these updates as queued work.
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) AppendLog(app, L8("第") + std::to_string(i) + L8("行"));
    AppendLog(app, L8("文件删除成功。"));
    SetStatus(app, L8("正在检查"));
  });
  // Joining first means all 52 calls are queued before any of them is shown; the pump below then
  // delivers them.
  worker.join();
  ASSERT_TRUE(PumpUntil([&] { return message->text() == Ui("正在检查"); }));
  EXPECT_EQ(message->accessibleName(), Ui("正在检查"));
  QStringList lines = log->toPlainText().split(QLatin1Char('\n'));
  // 51 lines, the empty line after the delete message, and the end of the last line.
  ASSERT_EQ(lines.size(), 53);
  // Each log line carries a prefix before a space, so only the line's ending is compared.
  EXPECT_TRUE(lines[0].endsWith(Ui(" 第0行")));
  EXPECT_TRUE(lines[50].endsWith(Ui(" 文件删除成功。")));
  EXPECT_TRUE(lines[51].isEmpty());
}

// The pane shows the lines the log keeps, the newest last: lines from before the
// window opened and lines appended while it is open.
TEST(MainWindowView, TheLogPaneKeepsItsLastLines) {
  testing::TempDir dir;
  HeadlessPlatform platform;
  AppState app(platform, dir.path());
  // With N = kLogPaneLines, the log gets before-0 … before-(N+19) here and after-0 … after-29
  // below, N+50 lines in all. Keeping the last N drops the first 50, so the first line shown is
  // before-50.
  for (size_t i = 0; i < kLogPaneLines + 20; ++i) AppendLog(app, "before-" + std::to_string(i));
  MainWindowView window(app);
  window.show();
  for (int i = 0; i < 30; ++i) AppendLog(app, "after-" + std::to_string(i));
  auto* log = window.findChild<QPlainTextEdit*>(Ui("编辑框_日志"));
  // Waiting for the final line ensures that every append has reached the pane before the lines are
  // counted.
  ASSERT_TRUE(PumpUntil([&] { return log->toPlainText().endsWith(QStringLiteral("after-29\n")); }));
  QStringList lines = log->toPlainText().split(QLatin1Char('\n'));
  lines.removeLast();  // the end of the last line
  EXPECT_EQ(static_cast<size_t>(lines.size()), kLogPaneLines);
  EXPECT_TRUE(lines.front().endsWith(QStringLiteral(" before-50"))) << lines.front().toStdString();
}

TEST(MainWindowView, CloseAsksAndClosesOnlyOnOk) {
  testing::TempDir dir;
  HeadlessPlatform platform;
  AppState app(platform, dir.path());
  MainWindowView window(app);
  window.show();
  // The headless platform has no answer queued, so the prompt times out and the close is refused.
  EXPECT_FALSE(window.close());  // unanswered: times out, stays open
  EXPECT_TRUE(window.isVisible());
  // Queues kIdOk as the answer to the next prompt only.
  platform.answerNext(kIdOk);
  EXPECT_TRUE(window.close());
  // Both close attempts asked; the first prompt's text is the confirmation question.
  ASSERT_EQ(platform.prompts().size(), 2u);
  EXPECT_EQ(platform.prompts()[0].text, L8("确定关闭软件？"));
}

TEST(QtPlatform, TimedQuestionFromAWorkerTimesOutAsNoWhileTheUiRuns) {
  QtPlatform platform;
  std::atomic<int> answer{0};
  std::atomic<bool> done{false};
  int uiTicks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++uiTicks; });
  ticker.start(5);
  std::thread worker([&] {
    // The worker asks with a 300 ms timeout and nobody answers, so the call must return
    // kIdTimeout.
    answer = TimedMessageBox(platform, L8("提示"), L8("继续吗？"), 300, kStyleYesNoQuestion);
    done = true;
  });
  // The test thread pumps events while the worker waits; it joins only once the worker has set
  // done.
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(answer.load(), kIdTimeout);
  EXPECT_GT(uiTicks, 5);  // the UI thread kept running its timers meanwhile
}

TEST(QtPlatform, WaitPumpingOnTheUiThreadKeepsEventsFlowing) {
  QtPlatform platform;
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(5);
  // With a 5 ms ticker, 200 ms would give about 40 ticks; the test asks only for more than 3,
  // which still shows that events ran during the wait.
  WaitPumping(platform, std::chrono::milliseconds(200));
  EXPECT_GT(ticks, 3);
  // The thread that runs the test body is the one QtPlatform treats as its UI thread.
  EXPECT_TRUE(platform.isUiThread());
}

}  // namespace
}  // namespace pansift
