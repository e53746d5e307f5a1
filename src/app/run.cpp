#include "app/run.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <variant>

#include "host/app.h"
#include "app/wiring.h"
#include "common/os_error.h"
#include "common/random.h"

namespace talvenoro {
namespace {

constexpr int kStartupFailure = 101;
constexpr size_t kStartupStack = 8 * 1024 * 1024;

void say_error(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

struct ConfigJob {
  Settings settings;
  Assets assets;
  std::optional<AppConfig> config;
  std::string failure;
};

void* build_config(void* arg) {
  auto* job = static_cast<ConfigJob*>(arg);
  try {
    job->config = generated_context(job->settings, std::move(job->assets), granted_commands());
  } catch (const std::exception& e) {
    job->failure = e.what();
  }
  return nullptr;
}

// The configuration, built on a thread with an 8 MiB stack that is joined at once.
Result<AppConfig> build_config_on_startup_thread() {
  ConfigJob job{compiled_settings(), embedded_assets(), std::nullopt, ""};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupStack);
  pthread_t thread;
  int e = pthread_create(&thread, &attr, build_config, &job);
  pthread_attr_destroy(&attr);
  if (e != 0) return make_error("unable to create thread with 8MiB stack: " + os_error_text(e));
  pthread_join(thread, nullptr);
  if (!job.config) return make_error("the generated configuration failed during creation: " + job.failure);
  return std::move(*job.config);
}

}  // namespace

int run_app_with(const ShellFactory& make_shell, ProgramTable programs, Environment environment,
                 const InstanceFolder& instance_folder, bool end_process, InstanceLimits instance_limits) {
  // 1. The builder's invoke key.
  auto key = draw_invoke_key();
  if (!key) {
    say_error("failed to draw the invoke key: " + key.error());
    return kStartupFailure;
  }
  // 2. The five state objects, in their fixed order.
  StateRegistry states = make_app_states();
  // 4. The configuration.
  auto config = build_config_on_startup_thread();
  if (!config) {
    say_error(config.error());
    return kStartupFailure;
  }
  // One instance per user, settled before anything is built or written: a later launch
  // brings the running window forward and ends here.
  // The home folder, once: HOME from the environment, else the user database.
  HostValues values{Folders{home_folder(environment.get("HOME")), config->identifier}, std::move(environment)};
  std::optional<InstanceClaim> claim;
  if (auto folder = instance_folder(values.folders)) {
    auto outcome = claim_instance(*folder, instance_limits);
    if (outcome && std::holds_alternative<InstanceAsked>(*outcome)) return 0;
    if (outcome && std::holds_alternative<InstanceSilent>(*outcome)) {
      say_error("Talvenoro is already running but does not answer");
      return 1;
    }
    // Without the folder or its lock file nothing of the user's can be stored either: the
    // run goes on unguarded.
    if (outcome) claim.emplace(std::move(std::get<InstanceClaim>(*outcome)));
  }
  // 5. The application.
  shell::ShellSetup setup;
  setup.invoke_key = *key;
  setup.page_origins = admitted_origins(config->access);
  setup.identifier = config->identifier;
  setup.folders = values.folders;
  setup.product_name = config->product_name;
  setup.assets = config->assets;
  setup.default_icon = shell::Icon{config->default_icon.rgba, config->default_icon.width, config->default_icon.height};
  auto shell = make_shell(setup);
  if (!shell) {
    say_error("error while running Talvenoro: " + shell.error());
    return kStartupFailure;
  }
  App app(**shell, *config, std::move(values), std::move(programs), std::move(states));

  // 3 and 6. The handlers, in the order dispatcher, set-up hook, menu events; then the loop.
  shell::RunHandlers handlers = make_run_handlers(app, *key);
  if (claim) {
    handlers.reopen_fd = claim->door();
    handlers.on_reopen = [&claim, &window_shell = **shell] {
      if (claim->take_knocks() > 0) window_shell.unminimize_and_focus("main");
    };
  }
  // A set-up failure is a start-up failure, whatever status the shell's loop gives.
  bool setup_failed = false;
  handlers.setup = [setup = std::move(handlers.setup), &setup_failed]() -> Status {
    Status s = setup ? setup() : ok_status();
    setup_failed = !s;
    return s;
  };
  int status = (*shell)->run(std::move(handlers));
  if (setup_failed) status = kStartupFailure;
  std::fflush(stdout);
  std::fflush(stderr);
  // Tasks may still be waiting (a panel, a child): the process ends without waiting for them.
  if (end_process) _exit(status);
  return status;
}

}  // namespace talvenoro
