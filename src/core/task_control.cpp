/*
 * Keeps the paused and stopped flags under one mutex; every setter changes them under the lock and
 * notifies all waiters only after releasing it.
 */
#include "core/task_control.h"

namespace pansift {

bool TaskControl::proceed() {
  std::unique_lock lock(mutex_);
  // Counted before the wait, so waiting() includes threads held inside it.
  ++waiting_;
  // The predicate rechecks both flags, so a spurious wakeup leaves the thread waiting.
  changed_.wait(lock, [this] { return !paused_ || stopped_; });
  --waiting_;
  return !stopped_;
}

bool TaskControl::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool TaskControl::paused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

int TaskControl::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void TaskControl::setPaused(bool paused) {
  {
    std::lock_guard lock(mutex_);
    paused_ = paused;
  }
  changed_.notify_all();
}

void TaskControl::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    paused_ = false;
  }
  changed_.notify_all();
}

void TaskControl::reset() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = false;
    paused_ = false;
  }
  changed_.notify_all();
}

}  // namespace pansift
