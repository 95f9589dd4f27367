// The pause and stop of a task, in one place, with one meaning for every routine
// that waits on them (the crawl, the check batches, the probe, the deletes on
// detection): proceed() waits while the task is paused and is false once it has
// been stopped. A stop or a resume wakes every waiter at once.
#pragma once

#include <condition_variable>
#include <mutex>

namespace pansift {

class TaskControl {
 public:
  /// Waits while the task is paused; true to go on, false once it is stopped (a stop
  /// during the wait ends it). Never called on the UI thread: a worker waits here.
  bool proceed();
  bool stopped() const;
  bool paused() const;
  /// How many threads proceed() holds at this moment (tests, the progress line).
  int waiting() const;

  /// Pauses or resumes the task; a resume lets every waiter go on.
  void setPaused(bool paused);
  /// Stops the task: every waiter is let go, and proceed() is false from now on. A
  /// stopped task is no longer paused.
  void stop();
  /// A new task: neither paused nor stopped.
  void reset();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false;
  bool stopped_ = false;
  int waiting_ = 0;
};

}  // namespace pansift
