#include "shell/gtk/main_queue.h"

#include <glib.h>

namespace talvenoro::shell::gtk {
namespace {
// Jobs run per turn of the loop, so a flood of page pushes cannot starve input and drawing.
constexpr int kJobsPerTurn = 64;
}  // namespace

MainQueue::~MainQueue() {
  std::lock_guard<std::mutex> hold(lock_);
  if (source_ != 0) g_source_remove(source_);
}

void MainQueue::post(std::function<void()> fn) {
  std::lock_guard<std::mutex> hold(lock_);
  jobs_.push_back(std::move(fn));
  if (source_ != 0) return;
  // g_idle_add_full is safe from any thread; the source lives on the default context.
  source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
}

int MainQueue::drain(void* self) {
  auto* queue = static_cast<MainQueue*>(self);
  for (int i = 0; i < kJobsPerTurn; ++i) {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> hold(queue->lock_);
      if (queue->jobs_.empty()) {
        queue->source_ = 0;
        return G_SOURCE_REMOVE;
      }
      job = std::move(queue->jobs_.front());
      queue->jobs_.pop_front();
    }
    job();  // freed at the end of this scope, on the main thread
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace talvenoro::shell::gtk
