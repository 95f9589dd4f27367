/*
 * Tests the shared log through AppendLog and SetStatus on an AppRig's app. Each line starts with
 * an "HH:mm:ss " stamp, and lines are joined by "\r\n". A delete-success message is followed by an
 * empty line. Concurrent appends never tear a line or reorder one worker's lines. The pane trims
 * to roughly its last kLogPaneLines lines. Log and status subscribers are notified until their
 * Subscription is reset.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/app_state.h"
#include "core/headless_platform.h"
#include "support/app_rig.h"
#include "util/codepage.h"
#include "util/text.h"

namespace pansift {
namespace {

// "HH:mm:ss " at the start of a log line.
bool HasStamp(const std::string& line) {
  // Nine characters are checked: two digits, colon, two digits, colon, two digits, space.
  // "10:05:09 x" passes, while "1:05:09 x" fails at line[2].
  if (line.size() < 9 || line[2] != ':' || line[5] != ':' || line[8] != ' ') return false;
  for (int i : {0, 1, 3, 4, 6, 7}) {
    if (line[i] < '0' || line[i] > '9') return false;
  }
  return true;
}

// AppRig provides the app member that every test here appends to.
class LogTest : public ::testing::Test, protected testing::AppRig {};

TEST_F(LogTest, DeleteMessagesAreFollowedByAnEmptyLine) {
  AppendLog(app, L8("文件删除成功。"));
  AppendLog(app, L8("文件正常"));
  std::vector<std::string> lines = SplitText(app.log.text(), "\r\n");
  // Three pieces: the stamped delete message, the empty line appended after it, and the stamped
  // second message.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].empty());
  EXPECT_EQ(TextRightOf(lines[2], " ", -1), L8("文件正常"));
  EXPECT_TRUE(HasStamp(lines[0])) << lines[0];
}

TEST_F(LogTest, LinesFromManyWorkersStayWhole) {
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i)
        AppendLog(app, "worker-" + std::to_string(t) + "-line-" + std::to_string(i));
    });
  }
  for (auto& w : workers) w.join();
  std::vector<std::string> lines = SplitText(app.log.text(), "\r\n");
  // 8 workers times 200 appends gives 1600 lines. A torn or merged line would change this count.
  ASSERT_EQ(lines.size(), 1600u);
  // Every line whole: one stamp, then one complete message.
  std::vector<int> next(8, 0);
  for (const std::string& line : lines) {
    ASSERT_TRUE(HasStamp(line)) << line;
    // substr(9) drops the nine-character stamp, leaving only the message.
    std::string message = line.substr(9);
    ASSERT_EQ(message.rfind("worker-", 0), 0u) << line;
    // message[7] is the character right after "worker-". It is a single digit because t runs from
    // 0 to 7.
    int worker = message[7] - '0';
    ASSERT_TRUE(worker >= 0 && worker < 8) << line;
    // Each worker's lines stay in the order it appended them.
    ASSERT_EQ(message,
              "worker-" + std::to_string(worker) + "-line-" + std::to_string(next[worker]++))
        << line;
  }
}

// A window open through many long tasks keeps the pane's last lines, whole and in
// order, and no more.
TEST_F(LogTest, ThePaneKeepsItsLastLines) {
  // Three panes' worth plus 7 forces trimming to happen more than once.
  const size_t appended = kLogPaneLines * 3 + 7;
  for (size_t i = 0; i < appended; ++i) AppendLog(app, "line-" + std::to_string(i));
  const std::vector<std::string> lines = SplitText(app.log.text(), "\r\n");
  ASSERT_GE(lines.size(), kLogPaneLines);
  // The upper bound allows the pane to trim in batches. If kLogPaneLines were 1000, anything from
  // 1000 to 1100 lines passes.
  ASSERT_LE(lines.size(), kLogPaneLines + kLogPaneLines / 10);
  for (size_t k = 0; k < lines.size(); ++k) {
    ASSERT_TRUE(HasStamp(lines[k])) << lines[k];
    // Line k must be number appended - size + k, so the kept lines are exactly the newest ones,
    // contiguous and in order.
    ASSERT_EQ(lines[k].substr(9), "line-" + std::to_string(appended - lines.size() + k));
  }
}

TEST_F(LogTest, SubscribersSeeAppendsAndStatusChanges) {
  std::string seen;
  Subscription logSub = app.log.subscribe([&](const LogAppended& c) { seen += c.text; });
  std::string status;
  Subscription statusSub = app.status.subscribe([&](const StatusChanged& c) { status = c.text; });
  AppendLog(app, "x");
  SetStatus(app, "busy");
  // The subscriber received every appended piece, so their concatenation equals the log text.
  EXPECT_EQ(seen, app.log.text());
  EXPECT_EQ(status, "busy");
  logSub.reset();
  AppendLog(app, "y");
  // After reset the "y" append no longer reaches seen, so seen now lags the log.
  EXPECT_NE(seen, app.log.text());
}

}  // namespace
}  // namespace pansift
