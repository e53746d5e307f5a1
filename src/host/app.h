#pragma once
// The application handle every handler and thread carries: the shell, the configuration,
// the program table, the state objects (found by type) and the async run time.
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <unordered_map>

#include "common/environment.h"
#include "common/folders.h"
#include "host/programs.h"
#include "common/result.h"
#include "config/app_config.h"
#include "shell/shell.h"

namespace talvenoro {

namespace fs = std::filesystem;

// One object per type, registered once and kept for the whole run.
class StateRegistry {
 public:
  template <class T>
  void manage(std::unique_ptr<T> state) {
    auto [it, fresh] = states_.emplace(std::type_index(typeid(T)), nullptr);
    if (!fresh) throw std::logic_error("state registered twice");
    it->second = std::shared_ptr<void>(std::move(state));
  }

  template <class T>
  T& get() const {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) throw std::logic_error("state not registered");
    return *static_cast<T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// What the start found around the program, read once and handed down: the user's folders and
// the environment children inherit.
struct HostValues {
  Folders folders;
  Environment environment;
};

class App {
 public:
  App(shell::Shell& shell, const AppConfig& config, HostValues values, ProgramTable programs, StateRegistry states,
      size_t workers = 0);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  shell::Shell& shell() const { return shell_; }
  const AppConfig& config() const { return config_; }
  const ProgramTable& programs() const { return programs_; }
  const Folders& folders() const { return values_.folders; }
  const Environment& environment() const { return values_.environment; }

  // The registered state object of type T (managed_state).
  template <class T>
  T& state() const {
    return states_.get<T>();
  }

  // Starts work on the async run time and returns at once.
  void spawn_task(std::function<void()> work);

  Result<fs::path> app_data_folder() const;
  Result<fs::path> app_cache_folder() const;

 private:
  shell::Shell& shell_;
  const AppConfig& config_;
  HostValues values_;
  ProgramTable programs_;
  StateRegistry states_;
  asio::thread_pool pool_;
};

}  // namespace talvenoro
