// What the whole-task benchmarks share: the generated tree they check, the latency
// every endpoint answers after, and the small formatting of their tables.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "simulator.h"

namespace pansift::bench {

constexpr int kTreeDepth = 3;
constexpr int kTreeFanout = 6;
constexpr const char* kUser = "基准*用户";
constexpr const char* kFolder = "/bench";

/// The value of the option at argv[i], which moves `i` on to it; an option without
/// one prints `usage` and ends the program with 2.
inline std::string OptionValue(int argc, char** argv, int& i, const char* usage) {
  if (i + 1 >= argc) {
    std::cerr << usage;
    std::exit(2);
  }
  return argv[++i];
}

/// The folders of a tree `depth` levels deep with `fanout` subfolders each.
inline long long FoldersOf(int depth, int fanout) {
  long long folders = 0, level = 1;
  for (int d = 0; d < depth; ++d) {
    level *= fanout;
    folders += level;
  }
  return folders;
}

/// Generates the measured tree under kFolder for kUser (added first; its cookies go
/// to `cookies`): about `entries` entries, folders and files only, `blocked` of the
/// files blocked.
inline sim::GenerateStats GenerateBenchTree(sim::Simulator& sim, long long entries, double blocked,
                                            std::string& cookies) {
  cookies = sim.addAccount({.userName = kUser});
  sim::GenerateOptions generate;
  generate.files =
      static_cast<std::uint64_t>(std::max(entries - FoldersOf(kTreeDepth, kTreeFanout), 1LL));
  generate.depth = kTreeDepth;
  generate.fanout = kTreeFanout;
  generate.blocked = blocked;
  generate.seed = 7;
  generate.under = kFolder;
  // The measured tree keeps the shape the tables describe: folders and files only.
  generate.siblingPairs = false;
  return sim.generate(kUser, generate);
}

/// Every endpoint the tree and the task use answers after `latencyMs`.
inline void SetLatency(sim::Simulator& sim, int latencyMs) {
  auto& f = sim.faults();
  for (sim::EndpointFaults* endpoint :
       {static_cast<sim::EndpointFaults*>(&f.root), &f.followList, &f.list, &f.templateVariable,
        static_cast<sim::EndpointFaults*>(&f.download)}) {
    endpoint->latencyMs = latencyMs;
  }
}

inline double Seconds(std::chrono::steady_clock::time_point a,
                      std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

/// `value` with `decimals` decimals; "–" for a negative value (not measured).
inline std::string Fixed(double value, int decimals) {
  if (value < 0) return "–";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

/// The load average of the last minute.
inline std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return Fixed(one, 2);
}

}  // namespace pansift::bench
