// A whole check task through the main window (offscreen Qt), as a user runs it: refresh
// the tree, select /bench, depth 0, press 开始检查, against a generated netdisk whose every
// endpoint answers after an injected latency. It measures what the user feels of the
// window while the task runs, and what the window costs:
//
// - the process's RSS, sampled every second (VmRSS) and its peak (ru_maxrss): before
//   the task, at its highest during the crawl and during the check, at the end;
// - how late the UI thread answers: a 50 ms timer on it notes how much later than
//   50 ms after its previous tick each tick comes; per phase the median, the 99th
//   percentile and the worst;
// - the wall time and CPU time of each phase, the log pane's blocks, the rows of the
//   blocked-file window and the blocked files found beside those in the tree.
//
// The phases are told by the log's lines as the workers append them (an observer of
// the log, not the pane, so a slow pane does not shift them): "正在读取选择目录下的文件明细"
// starts the crawl, "开始检测：" ends it and starts the check, "已检测完成" ends the check.
//
// The simulator holds the whole tree in memory: it runs in a child process, forked
// before Qt or any thread exists, so that none of it counts in the window's RSS.
// Results go to stdout as markdown tables, progress to stderr.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accounts/account_store.h"
#include "app/main_window.h"
#include "bench_tree.h"
#include "core/app_state.h"
#include "gui/blocked_window_view.h"
#include "gui/main_window_view.h"
#include "gui/qt_platform.h"
#include "gui/qt_text.h"
#include "net/http.h"
#include "pipeline/check_task.h"
#include "simulator.h"
#include "util/codepage.h"

namespace pansift {
namespace {

using Clock = std::chrono::steady_clock;
using sim::Simulator;
using sim::SimulatorOptions;

// The tree end_to_end measures: folders three deep, six subfolders each, under /bench.
using bench::Fixed;
using bench::kFolder;
using bench::kUser;
using bench::LoadAverage;
using bench::Seconds;
constexpr const char* kFolderName = "bench";  // its item in the tree
constexpr int kTickMs = 50;
constexpr int kProgressEveryS = 10;

struct Options {
  long long entries = 100000;
  int latencyMs = 20;
  double blocked = 0.01;
  std::string screenshot;  // a PNG of the main window once the task has ended
};

// What the simulator's process tells the window's: where the service is, the
// account, and the tree it generated.
struct ServiceInfo {
  std::map<std::string, std::string> values;
  const std::string& operator[](const std::string& key) { return values[key]; }
  long long number(const std::string& key) { return std::atoll(values[key].c_str()); }
};

double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string Megabytes(long kb) {
  return kb < 0 ? "–" : Fixed(static_cast<double>(kb) / 1024.0, 1);
}

// VmRSS of this process in kB, or -1.
long ResidentKb() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

long PeakResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The simulator's process: generates the tree, starts listening, tells the parent
// on `out` where and as whom, then serves until SIGTERM, which its parent's end
// sends too.
[[noreturn]] void ServeSimulator(const Options& options, const std::string& certFile, int out,
                                 pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(0);  // the parent ended before the line above
  FILE* pipe = fdopen(out, "w");
  if (!pipe) _exit(1);
  SimulatorOptions simOptions;
  simOptions.logLimit = 16;  // the counters keep counting; the entries are not needed
  simOptions.seed = 11;
  simOptions.certFile = certFile;
  Simulator sim(simOptions);
  if (!sim.start()) {
    std::fputs("error\tthe simulator does not start\n", pipe);
    std::fclose(pipe);
    _exit(1);
  }
  std::string cookies;
  const sim::GenerateStats stats =
      bench::GenerateBenchTree(sim, options.entries, options.blocked, cookies);
  bench::SetLatency(sim, options.latencyMs);
  sim.log().clear();
  const std::optional<sim::AccountSpec> account = sim.account(kUser);
  const std::pair<const char*, std::string> values[] = {
      {"netdisk", sim.netdiskOrigin()},
      {"passport", sim.passportOrigin()},
      {"portal", sim.portalOrigin()},
      {"ca", sim.caFile()},
      {"cookies", cookies},
      {"uk", account ? account->uk : std::string()},
      {"bdstoken", account ? account->bdstoken : std::string()},
      {"folders", std::to_string(stats.folders)},
      {"files", std::to_string(stats.files)},
      {"blocked", std::to_string(stats.blocked)},
  };
  for (const auto& [key, value] : values) std::fprintf(pipe, "%s\t%s\n", key, value.c_str());
  std::fputs("ready\n", pipe);
  std::fclose(pipe);
  for (;;) pause();
}

// Reads the simulator's lines up to "ready"; nullopt when it failed or ended first.
std::optional<ServiceInfo> ReadServiceInfo(int in) {
  FILE* pipe = fdopen(in, "r");
  if (!pipe) return std::nullopt;
  ServiceInfo info;
  bool ready = false;
  char* line = nullptr;
  size_t capacity = 0;
  for (ssize_t n; !ready && (n = getline(&line, &capacity, pipe)) > 0;) {
    std::string text(line, static_cast<size_t>(n));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text == "ready") {
      ready = true;
      break;
    }
    const size_t tab = text.find('\t');
    if (tab == std::string::npos) continue;
    info.values[text.substr(0, tab)] = text.substr(tab + 1);
  }
  std::free(line);
  std::fclose(pipe);
  if (info.values.count("error")) std::cerr << "window_bench: " << info["error"] << '\n';
  if (!ready) return std::nullopt;
  return info;
}

// Every prompt is answered at once with its time-out answer (No to the question about
// an unfinished check, the closing notice dismissed), so no worker waits for a box
// nobody sees; each one is told on stderr. Desktop notifications are not sent.
class AnsweringPlatform : public QtPlatform {
 public:
  MessageBoxResult messageBox(std::string_view, std::string_view text, int, MessageBoxStyle,
                              WindowId) override {
    ++prompts;
    const std::string line = "  prompt: " + LocalToUtf8(text) + "\n";
    std::cerr << line;
    return kIdTimeout;
  }
  void notifyIfInactive(std::string_view, std::string_view) override {}

  std::atomic<int> prompts{0};
};

// The phase marks as the log's lines arrive, on whichever thread appends them.
struct PhaseMarks {
  struct Mark {
    Clock::time_point at;
    double cpuS = 0;
  };
  std::optional<Mark> crawlStart, checkStart, checkEnd;
  std::string summary;  // UTF-8: the "已检测完成..." line
  long long lines = 0;  // lines appended to the log

  void take(const std::string& localText) {
    const Clock::time_point now = Clock::now();
    const std::string text = LocalToUtf8(localText);
    std::lock_guard lock(mutex);
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      at = end + 1;
      ++lines;
      if (!crawlStart && line.find("正在读取选择目录下的文件明细") != std::string::npos)
        crawlStart = Mark{now, CpuSeconds()};
      if (!checkStart && line.find("开始检测：") != std::string::npos)
        checkStart = Mark{now, CpuSeconds()};
      if (!checkEnd && line.find("已检测完成") != std::string::npos) {
        checkEnd = Mark{now, CpuSeconds()};
        summary = line;
      }
    }
  }
  bool ended() {
    std::lock_guard lock(mutex);
    return checkEnd.has_value();
  }
  const char* phase() {
    std::lock_guard lock(mutex);
    return checkEnd ? "done" : checkStart ? "check" : crawlStart ? "crawl" : "start";
  }

  std::mutex mutex;
};

struct Sample {
  Clock::time_point at;
  long kb = 0;
};

// VmRSS once a second on a thread of its own (the UI thread may be busy), with a
// progress line on stderr now and then.
class RssSampler {
 public:
  explicit RssSampler(std::function<std::string()> progress) : progress_(std::move(progress)) {
    thread_ = std::thread([this] { run(); });
  }
  ~RssSampler() { stop(); }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  std::vector<Sample> samples() {
    std::lock_guard lock(mutex_);
    return samples_;
  }

 private:
  void run() {
    const Clock::time_point start = Clock::now();
    std::unique_lock lock(mutex_);
    for (int second = 0; !stopping_; ++second) {
      const Sample sample{Clock::now(), ResidentKb()};
      samples_.push_back(sample);
      if (second > 0 && second % kProgressEveryS == 0) {
        lock.unlock();
        std::cerr << "  [" << Fixed(Seconds(start, sample.at), 0) << " s] RSS "
                  << Megabytes(sample.kb) << " MB, " << progress_() << '\n';
        lock.lock();
      }
      wake_.wait_until(lock, start + std::chrono::seconds(second + 1),
                       [this] { return stopping_; });
    }
  }

  std::function<std::string()> progress_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<Sample> samples_;
  std::thread thread_;
};

struct Tick {
  Clock::time_point at;
  double lateMs = 0;
};

struct Lateness {
  size_t ticks = 0;
  double medianMs = -1, p99Ms = -1, maxMs = -1;
  double maxAtS = -1;  // when the worst tick came, into the phase
};

// The ticks that came within [from, to).
Lateness LatenessOf(const std::vector<Tick>& ticks, Clock::time_point from, Clock::time_point to) {
  Lateness result;
  std::vector<double> late;
  for (const Tick& tick : ticks) {
    if (tick.at < from || tick.at >= to) continue;
    late.push_back(std::max(0.0, tick.lateMs));  // a tick a little early is on time
    if (tick.lateMs > result.maxMs) {
      result.maxMs = tick.lateMs;
      result.maxAtS = Seconds(from, tick.at);
    }
  }
  result.ticks = late.size();
  if (late.empty()) return result;
  std::sort(late.begin(), late.end());
  // Nearest rank.
  auto rank = [&late](double p) {
    const size_t at = static_cast<size_t>(std::ceil(p * static_cast<double>(late.size())));
    return late[std::clamp<size_t>(at, 1, late.size()) - 1];
  };
  result.medianMs = rank(0.5);
  result.p99Ms = rank(0.99);
  return result;
}

// The highest sample within [from, to], or -1.
long PeakOf(const std::vector<Sample>& samples, Clock::time_point from, Clock::time_point to) {
  long peak = -1;
  for (const Sample& sample : samples) {
    if (sample.at >= from && sample.at <= to) peak = std::max(peak, sample.kb);
  }
  return peak;
}

// The number after `label` in `text`, or -1.
long long NumberAfter(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return -1;
  return std::atoll(text.c_str() + at + label.size());
}

// Runs the event loop until `done()` or until `limitMs` has passed, looking every
// 100 ms; the loop sleeps in between, as the program's own loop does, so the wait
// takes no processor time from the task.
template <class Pred>
bool RunUntil(Pred done, long long limitMs) {
  if (done()) return true;
  QEventLoop loop;
  QTimer look;
  QElapsedTimer elapsed;
  elapsed.start();
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (done() || elapsed.elapsed() >= limitMs) loop.quit();
  });
  look.start(100);
  loop.exec();
  return done();
}

QTreeWidgetItem* ChildNamed(QTreeWidgetItem* parent, const QString& text) {
  for (int i = 0; i < parent->childCount(); ++i) {
    if (parent->child(i)->text(0) == text) return parent->child(i);
  }
  return nullptr;
}

struct Result {
  long long folders = 0, files = 0, blockedInTree = 0;
  long rssBeforeKb = -1, rssCrawlKb = -1, rssCheckKb = -1, rssEndKb = -1, rssPeakKb = -1;
  Lateness crawl, check;
  double crawlS = -1, checkS = -1, crawlCpuS = -1, checkCpuS = -1, taskS = -1;
  int logBlocks = 0;
  long long logLines = 0;
  int blockedRows = 0;
  long long blockedFound = -1, total = -1, undecided = 0;
  int prompts = 0;
  std::string load;
};

// The task through the window, in the current folder; nullopt when it could not run.
std::optional<Result> RunWindow(const Options& options, ServiceInfo& info, const std::string& dir) {
  Result result;
  result.folders = info.number("folders");
  result.files = info.number("files");
  result.blockedInTree = info.number("blocked");

  AnsweringPlatform platform;
  AppState app{platform, dir};
  app.origins.netdisk = info["netdisk"];
  app.origins.passport = info["passport"];
  app.origins.portal = info["portal"];
  PhaseMarks marks;
  Subscription logWatch =
      app.log.subscribe([&marks](const LogAppended& change) { marks.take(change.text); });

  MainWindowView window{app};
  window.show();
  auto* refresh = window.findChild<QPushButton*>(Ui("按钮1"));
  auto* tree = window.findChild<QTreeWidget*>(Ui("树型框1"));
  auto* start = window.findChild<QPushButton*>(Ui("按钮_开始检查"));
  auto* depth = window.findChild<QLineEdit*>(Ui("编辑框_检查深度"));
  auto* log = window.findChild<QPlainTextEdit*>(Ui("编辑框_日志"));
  QTreeView* blockedList = window.blockedWindow()
                               ? window.blockedWindow()->findChild<QTreeView*>(Ui("超级列表框2"))
                               : nullptr;
  if (!refresh || !tree || !start || !depth || !log || !blockedList) {
    std::cerr << "window_bench: a control of the window is missing\n";
    return std::nullopt;
  }

  AccountRecord row;
  row.userName = L8(kUser);
  row.cookies = info["cookies"];
  row.uk = info["uk"];
  row.bdstoken = info["bdstoken"];
  window.controller().accounts().appendAccountRow(row);
  refresh->click();
  const bool treeShown = RunUntil(
      [&] {
        return refresh->isEnabled() && tree->topLevelItemCount() == 1 &&
               tree->topLevelItem(0)->childCount() == 1;
      },
      60000);
  QTreeWidgetItem* folder =
      treeShown ? ChildNamed(tree->topLevelItem(0), Ui(kFolderName)) : nullptr;
  if (!folder) {
    std::cerr << "window_bench: the tree does not show " << kFolder << "; the log:\n"
              << log->toPlainText().toStdString();
    return std::nullopt;
  }
  tree->setCurrentItem(folder);
  depth->setText(QStringLiteral("0"));

  // How late each tick of a 50 ms timer on the UI thread comes.
  std::vector<Tick> ticks;
  ticks.reserve(1 << 14);
  std::optional<Clock::time_point> lastTick;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    if (lastTick) {
      ticks.push_back(
          {now, std::chrono::duration<double, std::milli>(now - *lastTick).count() - kTickMs});
    }
    lastTick = now;
  });

  CheckTask& task = window.controller().checkTask();
  RssSampler sampler([&] {
    std::string text = marks.phase();
    const long long total = task.context().checkTotal.load();
    if (total >= 0) {
      text += ", " + std::to_string(task.context().checkedRows.load()) + " / " +
              std::to_string(total) + " checked";
    } else {
      text += ", " + std::to_string(task.context().prereadCount.load()) + " catalogued";
    }
    return text + ", " + std::to_string(task.context().blockedCount.load()) + " blocked";
  });

  result.load = LoadAverage();
  std::cerr << "  " << result.folders + result.files << " entries (" << result.folders
            << " folders, " << result.blockedInTree << " blocked), latency " << options.latencyMs
            << " ms, load " << result.load << "; starting the check ...\n";
  result.rssBeforeKb = ResidentKb();
  ticker.start(kTickMs);
  const Clock::time_point clicked = Clock::now();
  start->click();
  // Only against a hang: the check's own pacing needs a fraction of this.
  const long long limitMs = 600000 + options.entries * 20;
  const bool ended =
      RunUntil([&] { return marks.ended() && start->isEnabled() && !task.active(); }, limitMs);
  result.taskS = Seconds(clicked, Clock::now());
  ticker.stop();
  if (!ended) {
    std::cerr << "window_bench: the task did not end within " << limitMs / 1000 << " s\n";
    sampler.stop();
    return std::nullopt;
  }
  // The blocked-file window takes the last rows from its queue.
  const int found = task.context().blockedCount.load();
  RunUntil([&] { return blockedList->model()->rowCount() >= found; }, 10000);
  window.controller().waitForWorkers();
  sampler.stop();
  result.rssEndKb = ResidentKb();
  result.rssPeakKb = PeakResidentKb();

  result.logBlocks = log->blockCount();
  result.blockedRows = blockedList->model()->rowCount();
  result.prompts = platform.prompts.load();
  {
    std::lock_guard lock(marks.mutex);
    result.logLines = marks.lines;
    if (!marks.crawlStart || !marks.checkStart || !marks.checkEnd) {
      std::cerr << "window_bench: the log lacks a phase mark\n";
      return std::nullopt;
    }
    const PhaseMarks::Mark crawl = *marks.crawlStart, check = *marks.checkStart,
                           end = *marks.checkEnd;
    result.crawlS = Seconds(crawl.at, check.at);
    result.checkS = Seconds(check.at, end.at);
    result.crawlCpuS = check.cpuS - crawl.cpuS;
    result.checkCpuS = end.cpuS - check.cpuS;
    result.crawl = LatenessOf(ticks, crawl.at, check.at);
    result.check = LatenessOf(ticks, check.at, end.at);
    const std::vector<Sample> samples = sampler.samples();
    result.rssCrawlKb = PeakOf(samples, crawl.at, check.at);
    result.rssCheckKb = PeakOf(samples, check.at, end.at);
    result.total = NumberAfter(marks.summary, "总检测文件数量： ");
    result.blockedFound = NumberAfter(marks.summary, "(禁止下载的文件)数量： ");
    result.undecided = std::max(NumberAfter(marks.summary, "未能检测的文件数量： "), 0LL);
    std::cerr << "  " << marks.summary << '\n';
  }
  if (!options.screenshot.empty()) {
    if (window.grab().save(QString::fromStdString(options.screenshot)))
      std::cerr << "  the window: " << options.screenshot << '\n';
    else
      std::cerr << "window_bench: cannot write " << options.screenshot << '\n';
  }
  // The simulator's process ends next; no connection of ours waits for it.
  CloseIdleConnections();
  return result;
}

void PrintResult(const Options& options, const Result& r) {
  std::cout << "Main window (offscreen) through a check task: " << r.folders + r.files
            << " entries (" << r.folders << " folders, " << r.files << " files, " << r.blockedInTree
            << " blocked), latency " << options.latencyMs << " ms per request, load " << r.load
            << " at the start. Lateness: how much later "
            << "than " << kTickMs << " ms after the previous tick a " << kTickMs
            << " ms timer on the UI thread ticks.\n\n"
            << "| phase | wall s | CPU s | ticks | late median ms | late p99 ms | late max ms | "
               "max at s | peak VmRSS MB |\n"
            << "|---|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  const auto phaseRow = [](const char* name, double wallS, double cpuS, const Lateness& late,
                           long rssKb) {
    std::cout << "| " << name << " | " << Fixed(wallS, 1) << " | " << Fixed(cpuS, 1) << " | "
              << late.ticks << " | " << Fixed(late.medianMs, 2) << " | " << Fixed(late.p99Ms, 1)
              << " | " << Fixed(late.maxMs, 1) << " | " << Fixed(late.maxAtS, 1) << " | "
              << Megabytes(rssKb) << " |\n";
  };
  phaseRow("crawl", r.crawlS, r.crawlCpuS, r.crawl, r.rssCrawlKb);
  phaseRow("check", r.checkS, r.checkCpuS, r.check, r.rssCheckKb);
  std::cout << "\n| measure | value |\n|---|---:|\n"
            << "| VmRSS before the task, MB | " << Megabytes(r.rssBeforeKb) << " |\n"
            << "| VmRSS peak during the crawl, MB | " << Megabytes(r.rssCrawlKb) << " |\n"
            << "| VmRSS peak during the check, MB | " << Megabytes(r.rssCheckKb) << " |\n"
            << "| VmRSS at the end, MB | " << Megabytes(r.rssEndKb) << " |\n"
            << "| peak RSS (ru_maxrss), MB | " << Megabytes(r.rssPeakKb) << " |\n"
            << "| click to 开始检查 enabled again, s | " << Fixed(r.taskS, 1) << " |\n"
            << "| entries checked (summary) | " << r.total << " |\n"
            << "| undecided (summary) | " << r.undecided << " |\n"
            << "| blocked found (summary) | " << r.blockedFound << " |\n"
            << "| blocked in the tree | " << r.blockedInTree << " |\n"
            << "| rows of the blocked-file window | " << r.blockedRows << " |\n"
            << "| log pane blocks (blockCount) | " << r.logBlocks << " |\n"
            << "| log lines appended | " << r.logLines << " |\n"
            << "| prompts answered | " << r.prompts << " |\n"
            << std::flush;
}

const char* const kUsage =
    "usage: window_bench [--entries N] [--latency MS] [--blocked P] [--screenshot FILE.png]\n";

}  // namespace
}  // namespace pansift

int main(int argc, char** argv) {
  using namespace pansift;
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&] { return bench::OptionValue(argc, argv, i, kUsage); };
    if (arg == "--entries")
      options.entries = std::atoll(value().c_str());
    else if (arg == "--latency")
      options.latencyMs = std::atoi(value().c_str());
    else if (arg == "--blocked")
      options.blocked = std::atof(value().c_str());
    else if (arg == "--screenshot")
      options.screenshot = std::filesystem::absolute(value()).string();
    else {
      std::cerr << kUsage;
      return 2;
    }
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
  std::signal(SIGPIPE, SIG_IGN);

  // The catalogue, the program's files and the simulator's certificate: a folder of
  // the run's own.
  std::string dir = (std::filesystem::temp_directory_path() / "pansift-window-XXXXXX").string();
  if (!mkdtemp(dir.data())) {
    std::cerr << "window_bench: no temporary folder\n";
    return 1;
  }
  std::cerr << "window_bench: generating " << options.entries << " entries in the simulator ...\n";
  // The simulator's process is forked before Qt or any thread exists.
  int fds[2];
  if (pipe(fds) != 0) return 1;
  const pid_t parent = getpid();
  const pid_t simPid = fork();
  if (simPid < 0) return 1;
  if (simPid == 0) {
    close(fds[0]);
    ServeSimulator(options, dir + "/simulator.pem", fds[1], parent);
  }
  close(fds[1]);
  const auto endSimulator = [&] {
    kill(simPid, SIGTERM);
    waitpid(simPid, nullptr, 0);
  };
  std::optional<ServiceInfo> info = ReadServiceInfo(fds[0]);
  if (!info) {
    std::cerr << "window_bench: the simulator did not start\n";
    endSimulator();
    std::filesystem::remove_all(dir);
    return 1;
  }
  // Trust the simulator's self-signed certificate like an extra CA.
  setenv("PANSIFT_CA_FILE", (*info)["ca"].c_str(), 1);
  std::filesystem::current_path(dir);

  std::optional<Result> result;
  {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    result = RunWindow(options, *info, dir);
  }
  endSimulator();
  std::filesystem::current_path(std::filesystem::temp_directory_path());
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (!result) return 1;
  PrintResult(options, *result);
  return 0;
}
