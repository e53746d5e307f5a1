#pragma once
// The one road from any thread to the GTK main loop: jobs run on the main thread in the
// order they were posted, each owned on the heap until it has run.
#include <deque>
#include <functional>
#include <mutex>

namespace talvenoro::shell::gtk {

class MainQueue {
 public:
  MainQueue() = default;
  // Main thread: a drain still scheduled is taken off the loop with the queue.
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Any thread: queues fn behind every job posted before it.
  void post(std::function<void()> fn);

 private:
  static int drain(void* self);

  std::mutex lock_;
  std::deque<std::function<void()>> jobs_;
  unsigned source_ = 0;  // the scheduled drain, 0 when none
};

}  // namespace talvenoro::shell::gtk
