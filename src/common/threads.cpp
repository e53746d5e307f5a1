#include "common/threads.h"

#include <pthread.h>

#include <memory>

#include "common/os_error.h"

namespace talvenoro {

namespace {

void* run_thread(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

}  // namespace

Status spawn_thread(std::function<void()> fn, size_t stack_bytes) {
  auto owned = std::make_unique<std::function<void()>>(std::move(fn));
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return os_error(e);
  int e = pthread_attr_setstacksize(&attr, stack_bytes);
  if (e == 0) e = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  if (e == 0) e = pthread_create(&thread, &attr, run_thread, owned.get());
  pthread_attr_destroy(&attr);
  if (e != 0) return os_error(e);
  owned.release();  // the thread frees it
  return ok_status();
}

}  // namespace talvenoro
