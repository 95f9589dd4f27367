/*
 * Tests ProbeDownload against a simulated service that answers sign fetches
 * (/api/gettemplatevariable) and download queries (/api/download), with faults set per test.
 * RecordingClock replaces real sleeping, so every wait is recorded and advances a virtual time
 * instead of passing. Its hook lets a test act on the n-th wait, for example by stopping the task.
 * The fixture adds two plain files and one blocked file, and sends each probe through the shared
 * app, control and pause callback. Tests then compare the outcome with the sim's request log, the
 * recorded waits and the app log text.
 */
#include "netdisk/probe.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "codec.h"
#include "netdisk/sign.h"
#include "support/sim_app.h"
#include "support/wait_until.h"
#include "util/codepage.h"
#include "util/text.h"

namespace pansift {
namespace {

// Records every wait; a hook may act on the n-th one (set a flag, end a pause).
class RecordingClock final : public Clock {
 public:
  TimePoint now() override { return TimePoint(std::chrono::milliseconds(elapsed_)); }
  // The lock covers only the bookkeeping and a copy of the hook; the hook runs after the lock is
  // released, so a hook that calls waits() or stops the control cannot deadlock on mutex_.
  void sleepFor(std::chrono::milliseconds duration) override {
    std::function<void(size_t)> hook;
    size_t n = 0;
    {
      std::lock_guard lock(mutex_);
      elapsed_ += duration.count();
      waits_.push_back(duration.count());
      n = waits_.size();
      hook = hook_;
    }
    if (hook) hook(n);
  }
  std::vector<long long> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }
  void onWait(std::function<void(size_t)> hook) { hook_ = std::move(hook); }

 private:
  mutable std::mutex mutex_;
  // Milliseconds slept so far; now() is built from it, so virtual time starts at zero and moves
  // only through sleepFor.
  long long elapsed_ = 0;
  std::vector<long long> waits_;
  std::function<void(size_t)> hook_;
};

// Converts the UTF-8 marker with L8 so it matches the app's log text, then counts hits by
// searching again from one past each match; the "\r\n" marker counts finished log lines.
int Count(const std::string& text, const char* utf8Marker) {
  const std::string marker = L8(utf8Marker);
  int n = 0;
  for (int at = FindText(text, marker); at > 0; at = FindText(text, marker, at + 1)) ++n;
  return n;
}

// Log-line markers; each case below states how often each one must appear in the log text it adds.
const char* const kUndeterminedLine =
    "检测文件和谐状态时返回了结果：2， 需要再检测一次，以确认结果正确。。{\"errno\":2,";
const char* const kTooLongLine =
    "检测文件和谐状态时返回了结果：414 Request-URI Too Large，可能是线程数设置的太高，"
    "尝试降低线程数后再试。";
const char* const kUnknownLine =
    "检测文件和谐状态时返回了未知的结果，需联系我匹配处理。{\"errno\":";
const char* const kNoSignLine = "获取sign失败";
const char* const kPauseLine =
    "检测文件和谐状态时请求太快，将自动暂停 30 秒 "
    "后再开始，也可能是当前网盘被限制，可24小时后再试。";
const char* const kStillLimitedLine =
    "检测文件和谐状态时请求太快，经过暂停后仍然请求失败。可能是此网盘检测太快，等24小时后再试。";

class ProbeTest : public ::testing::Test, protected testing::BasicSimApp<RecordingClock> {
 protected:
  // Ids are kept as decimal strings so tests can join them with commas into the probe's list; only
  // /c.txt is added with the extra true flag, and its probes answer kBlocked.
  void SetUp() override {
    ASSERT_TRUE(service.started);
    account = {"prober", service.sim.addAccount({.userName = "prober"}), {}};
    plain = std::to_string(service.sim.addFile("prober", "/a.txt", 1));
    plain2 = std::to_string(service.sim.addFile("prober", "/b.txt", 1));
    blocked = std::to_string(service.sim.addFile("prober", "/c.txt", 1, true));
  }
  // pauseText reads pauseBox on every call, so a case that changes pauseBox changes the pause the
  // probe reads.
  ProbeOutcome probe(const std::string& list) {
    return ProbeDownload(app, control, account, list, pauseText);
  }
  std::uint64_t downloads() { return sim.log().count("/api/download"); }
  std::uint64_t fetches() { return sim.log().count("/api/gettemplatevariable"); }

  Credentials account;
  TaskControl control;
  std::string pauseBox = "30";
  std::function<std::string()> pauseText = [this] { return pauseBox; };
  std::string plain, plain2, blocked;
};

TEST_F(ProbeTest, AsksOnceAndSendsTheProgramsQuery) {
  EXPECT_EQ(probe(plain + "," + plain2), ProbeOutcome::kNotBlocked);
  EXPECT_EQ(probe(plain + "," + blocked), ProbeOutcome::kBlocked);
  EXPECT_EQ(downloads(), 2u);
  // The sign fetched for the first probe is reused by the second.
  EXPECT_EQ(fetches(), 1u);
  EXPECT_TRUE(clock.waits().empty());
  EXPECT_EQ(sim.log().rejected(), 0u);  // every key, in order, with its own timestamp
  auto request = sim.log().last("/api/download");
  ASSERT_TRUE(request);
  const std::string logId = sim::QueryValue(sim::ParseQuery(request->query), "dp-logid");
  EXPECT_EQ(logId.size(), 16u);
  // The sent target must equal ProbeUrl built from the cached sign, its timestamp and the logid
  // the probe chose.
  EXPECT_EQ(request->target,
            ProbeUrl(plain + "," + blocked, app.signCacheSign, app.signCacheTimestamp, logId));
  EXPECT_NE(request->query.find("&fidlist=%5B" + plain + "%2C" + blocked + "%5D&type=dlink&vip=0"),
            std::string::npos);
  EXPECT_EQ(request->cookies, account.cookies);
  // Nothing to ask about decides nothing and sends nothing.
  EXPECT_EQ(probe(""), ProbeOutcome::kUndecided);
  EXPECT_EQ(downloads(), 2u);
}

TEST_F(ProbeTest, ProbeUrlEncodesTheListAndTheSign) {
  // Example: the list "1,22" becomes %5B1%2C22%5D and the sign "a+b/c=" becomes a%2Bb%2Fc%3D; the
  // logid and timestamp pass unchanged, and the key order is fixed.
  EXPECT_EQ(ProbeUrl("1,22", "a+b/c=", "1700000000", "1234567890123456"),
            "/api/download?clienttype=0&app_id=250528&web=1&dp-logid=1234567890123456"
            "&fidlist=%5B1%2C22%5D&type=dlink&vip=0&sign=a%2Bb%2Fc%3D&timestamp=1700000000");
}

// Each ending of the probe, with the requests it costs, the waits between them
// and the log lines it leaves.
TEST_F(ProbeTest, EveryEndingWithItsRequestsWaitsAndLogLines) {
  struct Case {
    const char* what;
    std::function<void(sim::Faults&)> fault;
    std::string pauseBox;
    ProbeOutcome outcome;
    // Least number of download requests; the check allows up to downloads + resent.
    std::uint64_t downloads;
    std::uint64_t fetches;
    std::vector<long long> waits;
    std::vector<std::pair<const char*, int>> lines;  // marker, times
    // Requests the transport may send once more: an attempt can ride a connection an
    // earlier request left open, and a GET whose reused connection proves closed goes
    // out again on a new one.
    std::uint64_t resent = 0;
  };
  // Wait lengths the probe takes: 2500 ms after each undetermined answer, 1500 ms before each
  // retry, and 30000 ms per pause when pauseBox holds "30".
  const std::vector<long long> tenUndetermined(10, 2500);
  const std::vector<long long> tenRetries(10, 1500);
  const std::vector<long long> fivePauses(5, 30000);
  // Traced example, "sign refused, then accepted": four refused signs cost five downloads, five
  // sign fetches and three 1500 ms waits before kNotBlocked.
  std::vector<Case> cases = {
      {"undetermined ten times",
       [](sim::Faults& f) { f.download.errno2Replies = 10; },
       "30",
       ProbeOutcome::kUndecided,
       10,
       1,
       tenUndetermined,
       {{kUndeterminedLine, 1}}},
      {"undetermined, then an answer",
       [](sim::Faults& f) { f.download.errno2Replies = 3; },
       "30",
       ProbeOutcome::kNotBlocked,
       4,
       1,
       {2500, 2500, 2500},
       {}},
      {"URL too long",
       [](sim::Faults& f) { f.download.maxUrlLength = 50; },
       "30",
       ProbeOutcome::kUndecided,
       10,
       1,
       tenRetries,
       {{kTooLongLine, 1}}},
      {"empty replies",
       [](sim::Faults& f) { f.download.emptyReplies = 10; },
       "30",
       ProbeOutcome::kUndecided,
       10,
       1,
       {},
       {}},
      {"connection dropped",
       [](sim::Faults& f) { f.download.dropProbability = 1.0; },
       "30",
       ProbeOutcome::kUndecided,
       10,
       1,
       {},
       {},
       1},
      {"no sign",
       [](sim::Faults& f) { f.templateVariable.emptyReplies = 10; },
       "30",
       ProbeOutcome::kUndecided,
       0,
       10,
       {},
       {{kNoSignLine, 1}}},
      {"sign refused, then accepted",
       [](sim::Faults& f) { f.download.refusedSigns = 4; },
       "30",
       ProbeOutcome::kNotBlocked,
       5,
       5,
       {1500, 1500, 1500},
       {}},
      {"sign refused throughout",
       [](sim::Faults& f) { f.download.refusedSigns = 11; },
       "30",
       ProbeOutcome::kUndecided,
       11,
       11,
       tenRetries,
       {{kUnknownLine, 1}}},
      {"unknown answer",
       [](sim::Faults& f) { f.download.unknownReplies = 1; },
       "30",
       ProbeOutcome::kUndecided,
       1,
       1,
       {},
       {{kUnknownLine, 1}}},
      {"rate limited once",
       [](sim::Faults& f) { f.download.rateLimitReplies = 1; },
       "30",
       ProbeOutcome::kNotBlocked,
       2,
       1,
       {30000},
       {{kPauseLine, 1}, {kStillLimitedLine, 0}}},
      {"rate limited in every pass",
       [](sim::Faults& f) { f.download.rateLimitReplies = 5; },
       "30",
       ProbeOutcome::kUndecided,
       5,
       1,
       fivePauses,
       {{kPauseLine, 5}, {kStillLimitedLine, 1}}},
      {"rate limited, box not a number",
       [](sim::Faults& f) { f.download.rateLimitReplies = 1; },
       "abc",
       ProbeOutcome::kNotBlocked,
       2,
       1,
       {},
       {{"将自动暂停 abc 秒 后再开始", 1}}},
  };
  // Faults, the request log and the sign cache are reset for each case, so every case starts with
  // its own sign fetch; waits and log text are measured from the point the case begins.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim.faults().reset();
    c.fault(sim.faults());
    sim.log().clear();
    ClearSignCache(app);
    const size_t waitsBefore = clock.waits().size();
    const std::string logBefore = app.log.text();
    pauseBox = c.pauseBox;

    EXPECT_EQ(probe(plain), c.outcome);
    EXPECT_GE(downloads(), c.downloads);
    EXPECT_LE(downloads(), c.downloads + c.resent);
    EXPECT_EQ(fetches(), c.fetches);
    std::vector<long long> waits = clock.waits();
    // Only the waits added by this case are compared.
    EXPECT_EQ(std::vector<long long>(waits.begin() + static_cast<long>(waitsBefore), waits.end()),
              c.waits);
    const std::string log = app.log.text().substr(logBefore.size());
    for (const auto& [marker, times] : c.lines) EXPECT_EQ(Count(log, marker), times) << marker;
    // The sum of the expected counts must equal the number of line endings, so the probe writes no
    // log line beyond those listed.
    int lines = 0;
    for (const auto& line : c.lines) lines += line.second;
    EXPECT_EQ(Count(log, "\r\n"), lines) << log;
    // No request reached the sim with a key or timestamp it refused.
    EXPECT_EQ(sim.log().rejected(), 0u);
  }
}

// With four refusals before acceptance, five downloads are sent, and each must carry a sign not
// seen in the others.
TEST_F(ProbeTest, ARefusedSignIsFetchedAnewForEveryLaterTry) {
  sim.faults().download.refusedSigns = 4;
  EXPECT_EQ(probe(plain), ProbeOutcome::kNotBlocked);
  std::vector<sim::LoggedRequest> sent = sim.log().entries("/api/download");
  ASSERT_EQ(sent.size(), 5u);
  std::set<std::string> signs;
  for (const sim::LoggedRequest& r : sent) {
    signs.insert(sim::QueryValue(sim::ParseQuery(r.query), "sign"));
  }
  EXPECT_EQ(signs.size(), 5u);  // a new sign for each of the four later tries
  EXPECT_EQ(sim.log().rejected(), 0u);
}

TEST_F(ProbeTest, StopAndPauseAreHonouredBeforeEveryRequest) {
  // Stopped before the start: nothing is sent, nothing logged.
  control.stop();
  EXPECT_EQ(probe(plain), ProbeOutcome::kUndecided);
  EXPECT_EQ(downloads(), 0u);
  control.reset();

  // A stop during the wait after an undetermined answer ends the probe at its next try.
  sim.faults().download.errno2Replies = 10;
  // The hook stops the task at the first wait: one download, one 2500 ms wait and no log output.
  clock.onWait([this](size_t) { control.stop(); });
  EXPECT_EQ(probe(plain), ProbeOutcome::kUndecided);
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(clock.waits(), std::vector<long long>{2500});
  EXPECT_EQ(app.log.text(), "");
  control.reset();

  // Paused: the probe waits at the gate, asking nothing, until the pause ends (no
  // timed waits); then the request.
  sim.faults().reset();
  clock.onWait([](size_t) {});
  control.setPaused(true);
  ProbeOutcome outcome = ProbeOutcome::kUndecided;
  std::thread paused([&] { outcome = probe(plain); });
  // The probe is parked at the pause gate; the request log still holds one download from the
  // previous step, so nothing new was sent while paused.
  ASSERT_TRUE(testing::WaitUntil([&] { return control.waiting() == 1; }));
  EXPECT_EQ(downloads(), 1u);
  control.setPaused(false);
  paused.join();
  EXPECT_EQ(outcome, ProbeOutcome::kNotBlocked);
  EXPECT_EQ(downloads(), 2u);
  // Waiting at the gate is not a timed wait, so the clock holds only the earlier 2500 ms.
  EXPECT_EQ(clock.waits(), std::vector<long long>{2500});

  // A stop while paused ends the pause as well.
  control.setPaused(true);
  std::thread stopped([&] { outcome = probe(plain); });
  ASSERT_TRUE(testing::WaitUntil([&] { return control.waiting() == 1; }));
  // A stop releases the paused probe without any request, so the outcome is kUndecided and
  // downloads stay at 2.
  control.stop();
  stopped.join();
  EXPECT_EQ(outcome, ProbeOutcome::kUndecided);
  EXPECT_EQ(downloads(), 2u);
}

TEST_F(ProbeTest, ConcurrentProbesShareOneSignAndNeverCrossTimestamps) {
  // The 100 ms latency keeps five probes inside the same sign fetch; a single fetch for all of
  // them shows they share one sign.
  sim.faults().templateVariable.latencyMs = 100;
  std::vector<ProbeOutcome> outcomes(5, ProbeOutcome::kUndecided);
  std::vector<std::thread> workers;
  for (size_t i = 0; i < outcomes.size(); ++i)
    workers.emplace_back([&, i] { outcomes[i] = probe(i % 2 ? blocked : plain); });
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(fetches(), 1u);
  for (size_t i = 0; i < outcomes.size(); ++i)
    EXPECT_EQ(outcomes[i], i % 2 ? ProbeOutcome::kBlocked : ProbeOutcome::kNotBlocked);

  // Signs used up every few requests: workers force fresh fetches while others
  // still hold older signs. Each request carries its own sign's timestamp.
  sim.faults().templateVariable.latencyMs = 0;
  // Signs wear out after a few requests, which forces new fetches while other workers still hold
  // older signs.
  sim.faults().download.signUses = 3;
  workers.clear();
  std::atomic<int> decided{0};
  for (int w = 0; w < 5; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < 12; ++i) decided += probe(plain) == ProbeOutcome::kNotBlocked ? 1 : 0;
    });
  }
  for (std::thread& w : workers) w.join();
  // Five workers with twelve probes each make sixty, and all of them must decide kNotBlocked.
  EXPECT_EQ(decided.load(), 60);
  EXPECT_GT(fetches(), 10u);
  // No request mixed a sign with another sign's timestamp.
  EXPECT_EQ(sim.log().rejected(), 0u);
}

}  // namespace
}  // namespace pansift
