#include "host/app.h"

#include <algorithm>
#include <thread>

namespace talvenoro {

namespace {

// Enough workers that a body blocked on a panel or a child process never starves the rest.
size_t default_workers() { return std::max<size_t>(8, std::thread::hardware_concurrency()); }

}  // namespace

App::App(shell::Shell& shell, const AppConfig& config, HostValues values, ProgramTable programs,
         StateRegistry states, size_t workers)
    : shell_(shell),
      config_(config),
      values_(std::move(values)),
      programs_(std::move(programs)),
      states_(std::move(states)),
      pool_(workers != 0 ? workers : default_workers()) {}

App::~App() {
  // Tasks may still reference the app: let them finish before it goes.
  pool_.join();
}

void App::spawn_task(std::function<void()> work) { asio::post(pool_, std::move(work)); }

Result<fs::path> App::app_data_folder() const { return values_.folders.app_data(); }

Result<fs::path> App::app_cache_folder() const { return values_.folders.app_cache(); }

}  // namespace talvenoro
