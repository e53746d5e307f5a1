#include "app/setup.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>

#include <ostream>

#include "app/downloads.h"
#include "app/menu.h"
#include "app/navigation.h"
#include "host/page_bridge.h"
#include "app/run.h"
#include "config/settings.h"
#include "saves/saves.h"
#include "support/test_app.h"

namespace talvenoro {
namespace {

using testing::TempDir;
using testing::TestApp;

TEST(MainWindowSpec, HasTheFixedSettings) {
  shell::WindowSpec s = main_window_spec(compiled_settings());
  EXPECT_EQ(s.label, "main");
  EXPECT_EQ(s.url.text(), std::string(settings::REMOTE_ORIGIN) + "/");
  EXPECT_EQ(s.title, "Talvenoro");
  EXPECT_EQ(std::make_pair(s.width, s.height), std::make_pair(1440, 900));
  EXPECT_EQ(std::make_pair(s.min_width, s.min_height), std::make_pair(960, 620));
  EXPECT_TRUE(s.center);
  EXPECT_EQ(s.background.r, 7);
  EXPECT_EQ(s.background.g, 8);
  EXPECT_EQ(s.background.b, 12);
  EXPECT_EQ(s.background.a, 255);
  EXPECT_EQ(s.user_agent.size(), 138u);
  EXPECT_TRUE(s.user_agent.ends_with(" TalvenoroDesktop/0.7"));
}

TEST(Setup, InstallsTheMenuThenOpensWindowMainWithItsHandlers) {
  TestApp t;
  t.shell.close_window("main");
  ASSERT_TRUE(setup_app(*t.app).ok());
  ASSERT_TRUE(t.shell.menu().has_value());
  ASSERT_EQ(t.shell.windows().size(), 1u);
  const shell::WindowSpec& w = t.shell.windows()[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.on_navigation && w.on_download_requested && w.on_download_finished);
  EXPECT_TRUE(main_window(*t.app).has_value());
  // The download handler holds $HOME/Downloads, resolved at set-up.
  shell::DownloadRequested d{"https://x.test/r.pdf", "/elsewhere/report.pdf"};
  w.on_download_requested("main", d);
  EXPECT_EQ(d.proposed_path, (t.home.path() / "Downloads" / "report.pdf").string());
}

TEST(Setup, AMenuFailureStopsBeforeAnyWindow) {
  TestApp t;
  t.shell.close_window("main");
  t.shell.fail_menu("menu refused");
  Status s = setup_app(*t.app);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "menu refused");
  EXPECT_TRUE(t.shell.windows().empty());
}

TEST(Setup, AWindowFailureIsTheHooksError) {
  TestApp t;
  t.shell.fail_window("no display");
  Status s = setup_app(*t.app);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "no display");
}

TEST(Menu, HasTheSixSubmenusInOrder) {
  TestApp t;
  auto menu = build_app_menu(*t.app);
  ASSERT_TRUE(menu.ok());
  std::vector<std::string> titles;
  std::vector<size_t> sizes;
  for (const auto& m : *menu) {
    titles.push_back(m.title);
    sizes.push_back(m.items.size());
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Talvenoro", "File", "Edit", "View", "Window", "Help"}));
  EXPECT_EQ(sizes, (std::vector<size_t>{12, 11, 7, 3, 4, 1}));

  std::vector<std::string> ids;
  std::map<std::string, std::string> shortcut, title;
  for (const auto& m : *menu)
    for (const auto& item : m.items)
      if (item.kind == shell::MenuItem::Kind::Custom) {
        ids.push_back(item.id);
        shortcut[item.id] = item.accelerator;
        title[item.id] = item.title;
      }
  EXPECT_EQ(ids, (std::vector<std::string>{"settings", "profile", "switch", "signout", "new", "open", "board",
                                           "editorfile", "tools", "generate", "home", "reload", "support"}));
  EXPECT_EQ(shortcut["settings"], "CmdOrCtrl+,");
  EXPECT_EQ(shortcut["board"], "CmdOrCtrl+Shift+N");
  EXPECT_EQ(shortcut["reload"], "CmdOrCtrl+R");
  for (const char* none : {"profile", "switch", "signout", "tools", "support"}) EXPECT_EQ(shortcut[none], "");
  EXPECT_EQ(title["open"], "Open File\u2026");
  EXPECT_EQ((*menu)[0].items[0].title, "About Talvenoro");
  EXPECT_EQ((*menu)[0].items[11].title, "Quit Talvenoro");
  EXPECT_EQ((*menu)[0].items[11].role, shell::StandardRole::Quit);
  EXPECT_EQ((*menu)[4].items[1].title, "Zoom");
}

TEST(MenuEvents, ReloadReloadsAndEveryOtherIdGoesToThePage) {
  TestApp t;
  handle_menu_event(*t.app, "reload");
  handle_menu_event(*t.app, "settings");
  handle_menu_event(*t.app, "a\"b");
  auto evals = t.shell.evals();
  ASSERT_EQ(evals.size(), 3u);
  EXPECT_EQ(evals[0].script, "location.reload()");
  EXPECT_EQ(evals[1].script, R"(window.talvenoroMenu&&window.talvenoroMenu("settings"))");
  EXPECT_EQ(evals[2].script, R"(window.talvenoroMenu&&window.talvenoroMenu("a\"b"))");
}

TEST(MenuEvents, AreIgnoredWhileWindowMainIsGone) {
  TestApp t;
  t.shell.close_window("main");
  handle_menu_event(*t.app, "settings");
  EXPECT_TRUE(t.shell.evals().empty());
}

struct NavCase {
  std::string url;
  bool allowed;
  std::string opened = "";  // what the browser is handed when refused; "": the url as given
};

void PrintTo(const NavCase& c, std::ostream* out) { *out << c.url; }

class Navigation : public ::testing::TestWithParam<NavCase> {};

TEST_P(Navigation, SendsOnlyTheDesignServicesSignInToTheBrowser) {
  TestApp t;
  auto url = parse_url(GetParam().url);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(filter_navigation(*t.app, *url), GetParam().allowed);
  // The opener is not waited for: give the recorder a moment to write its line.
  fs::path log = t.bin.path() / "open-url.log";
  if (!GetParam().allowed) {
    ASSERT_TRUE(t.shell.run_until([&] { return !testing::read_lines(log).empty(); }));
    const std::string opened = GetParam().opened.empty() ? GetParam().url : GetParam().opened;
    EXPECT_EQ(testing::read_lines(log), std::vector<std::string>{opened});
  } else {
    EXPECT_FALSE(fs::exists(log));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Navigation,
    ::testing::Values(NavCase{"https://www.figma.com/oauth?client_id=1&state=a#frag", false},
                      NavCase{"https://www.figma.com:8443/oauth", false},
                      NavCase{"https://WWW.FIGMA.COM/oauth", false, "https://www.figma.com/oauth"},
                      // Escapes count as written, outside the host.
                      NavCase{"https://www.figma.com/%6Fauth", true},
                      NavCase{"https://www.figma.com/%6fauth", true},
                      NavCase{"https://www.figma.com/oaut%68", true},
                      NavCase{"https://www.figma.com/oauth%2F", true},
                      NavCase{"https://www.figma.com/oauth?state=%7e%41#%61", false},
                      NavCase{"https://www.figma.com/oauth?next=%2fdesign&q=a b", false,
                              "https://www.figma.com/oauth?next=%2fdesign&q=a%20b"},
                      NavCase{"https://www.figma.com/x/%2e%2E/oauth", false, "https://www.figma.com/oauth"},
                      NavCase{"https://www.fig%6Da.com/oauth", false, "https://www.figma.com/oauth"},
                      NavCase{"https://www.figma.com%2F@evil.test/oauth", true},
                      NavCase{"https://www.figma.com/oauth/", true},
                      NavCase{"https://www.figma.com/oauth/x", true},
                      NavCase{"https://www.figma.com/OAuth", true},
                      NavCase{"http://www.figma.com/oauth", true},
                      NavCase{"https://api.www.figma.com/oauth", true},
                      NavCase{"https://figma.com/oauth", true},
                      NavCase{"https://app.talvenoro.com/oauth", true},
                      NavCase{"data:text/html,hi", true}),
    [](const auto& info) { return std::to_string(info.index); });

struct DownloadCase {
  std::string url;
  std::string proposed;
  std::string lands;  // relative to the Downloads folder
};

void PrintTo(const DownloadCase& c, std::ostream* out) { *out << c.url << " -> " << c.lands; }

class DownloadDestination : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(DownloadDestination, IsDirectlyInDownloads) {
  shell::DownloadRequested d{GetParam().url, GetParam().proposed};
  handle_download_requested(fs::path("/home/u/Downloads"), d);
  EXPECT_EQ(d.proposed_path, "/home/u/Downloads/" + GetParam().lands);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DownloadDestination,
    ::testing::Values(DownloadCase{"https://x.test/a", "/tmp/other/report.pdf", "report.pdf"},
                      DownloadCase{"https://x.test/a", "/tmp/\xff.bin", "\xff.bin"},
                      DownloadCase{"https://x.test/dir/file%20name.zip", "/", "file%20name.zip"},
                      // The URL's last segment keeps its escapes exactly as written.
                      DownloadCase{"https://x.test/dir/%7Efile.pdf", "/", "%7Efile.pdf"},
                      DownloadCase{"https://x.test/dir/a%2fb.pdf", "/", "a%2fb.pdf"},
                      DownloadCase{"https://x.test/dir/%61%2e%62", "/", "%61%2e%62"},
                      DownloadCase{"https://x.test/dir/%25%41", "/tmp/..", "%25%41"},
                      DownloadCase{"https://x.test/dir/a b\xc3\xa9.pdf", "/", "a%20b%C3%A9.pdf"},
                      DownloadCase{"https://x.test/dir/x/%2E%2e", "/", ""},
                      DownloadCase{"https://x.test/dir/", "/tmp/..", ""},
                      DownloadCase{"data:text/plain,hi", "/", "Talvenoro export"},
                      DownloadCase{"https://x.test/a", "/tmp/sub/", "sub"},
                      DownloadCase{"blob:https://app.talvenoro.com/1f2e", "", "Talvenoro export"}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(Downloads, WithoutAFolderTheProposalStands) {
  shell::DownloadRequested d{"https://x.test/a", "/tmp/other/report.pdf"};
  handle_download_requested(std::nullopt, d);
  EXPECT_EQ(d.proposed_path, "/tmp/other/report.pdf");
}

TEST(Downloads, FinishedNoticeReachesTheDownloadingWebView) {
  TestApp t;
  handle_download_finished(*t.app, "main", {"u", std::string("/d/My \"q\" \\ file.pdf"), true});
  handle_download_finished(*t.app, "main", {"u", std::string("/d/\xff.pdf"), true});
  handle_download_finished(*t.app, "main", {"u", std::string("/d/x.pdf"), false});
  handle_download_finished(*t.app, "main", {"u", std::nullopt, true});
  auto evals = t.shell.evals();
  ASSERT_EQ(evals.size(), 4u);
  EXPECT_EQ(evals[0].script,
            R"(window.talvenoroToast&&window.talvenoroToast("Saved to Downloads: My \"q\" \\ file.pdf"))");
  EXPECT_EQ(evals[1].script, R"(window.talvenoroToast&&window.talvenoroToast("Saved to Downloads: file"))");
  EXPECT_EQ(evals[2].script, R"(window.talvenoroToast&&window.talvenoroToast("The download did not finish"))");
  EXPECT_EQ(evals[3].script, R"(window.talvenoroToast&&window.talvenoroToast("The download did not finish"))");
}

// ---- start-up ---------------------------------------------------------------------------------

// A folder of the test's own for the one-instance claim, never the user's.
InstanceFolder instance_folder() {
  auto dir = std::make_shared<TempDir>();
  return [dir](const Folders&) -> Result<fs::path> { return dir->path(); };
}

// The environment a run starts in: this process's, with a home folder of the test's own.
Environment run_environment() {
  static const TempDir home;
  return process_environment().with("HOME", home.path().string());
}

TEST(RunApp, AShellThatCannotBeBuiltStopsWith101) {
  ::testing::internal::CaptureStderr();
  int status = run_app_with(
      [](const shell::ShellSetup&) -> Result<std::unique_ptr<shell::Shell>> { return make_error("no display"); },
      platform_programs(), run_environment(), instance_folder(), false);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  EXPECT_EQ(err, "error while running Talvenoro: no display\n");
}

// What a run did, recorded before the shell and the app go away.
struct RunRecord {
  std::string key;
  size_t windows = 0;
  bool answered = false;
  std::vector<std::string> window_commands;
  bool exited = false;
};

struct RecordingShell : shell::FakeShell {
  explicit RecordingShell(RunRecord* r) : record(r) {}
  RunRecord* record;
  int run(shell::RunHandlers h) override {
    if (!h.setup().ok()) return 1;
    record->windows = windows().size();
    struct Flag : shell::Responder {
      bool* set = nullptr;
      void answer(shell::Answer a) override { *set = a.ok && a.json == "null"; }
    };
    for (std::string key : {std::string("stale key from another launch"), record->key}) {
      shell::IpcRequest r;
      r.command = "plugin:window|toggle_maximize";
      r.payload = {false, "{}"};
      r.invoke_key = key;
      r.caller = Caller{std::string(settings::REMOTE_ORIGIN), "main", "main"};
      auto flag = std::make_unique<Flag>();
      flag->set = &record->answered;
      r.responder = std::move(flag);
      h.on_invoke(std::move(r));
    }
    record->window_commands = window_commands();
    h.on_exit();
    record->exited = true;
    return 0;
  }
};

TEST(RunApp, RunsSetupThenServesCallsWithThisLaunchsKeyOnly) {
  RunRecord record;
  int status = run_app_with(
      [&](const shell::ShellSetup& s) -> Result<std::unique_ptr<shell::Shell>> {
        record.key = s.invoke_key;
        return std::unique_ptr<shell::Shell>(std::make_unique<RecordingShell>(&record));
      },
      platform_programs(), run_environment(), instance_folder(), false);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(record.key.size(), 20u);
  EXPECT_EQ(record.windows, 1u);
  EXPECT_TRUE(record.answered);
  EXPECT_EQ(record.window_commands, std::vector<std::string>{"toggle_maximize main"});
  EXPECT_TRUE(record.exited);
}

TEST(RunApp, ASetupFailureIsReportedAndStopsWith101) {
  ::testing::internal::CaptureStderr();
  int status = run_app_with(
      [](const shell::ShellSetup&) -> Result<std::unique_ptr<shell::Shell>> {
        auto made = std::make_unique<shell::FakeShell>();
        made->fail_menu("the shell refused an item");
        return std::unique_ptr<shell::Shell>(std::move(made));
      },
      platform_programs(), run_environment(), instance_folder(), false);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  EXPECT_EQ(err, "Failed to setup app: error encountered during setup hook: the shell refused an item\n");
}


InstanceFolder folder_of(const TempDir& dir) {
  return [&dir](const Folders&) -> Result<fs::path> { return dir.path(); };
}

TEST(RunApp, ALaterLaunchAsksTheRunningOneForwardAndEndsBeforeBuildingAnything) {
  TempDir dir;
  auto first = claim_instance(dir.path());
  ASSERT_TRUE(first.ok()) << first.error();
  auto& claim = std::get<InstanceClaim>(*first);
  bool built = false;
  int status = run_app_with(
      [&](const shell::ShellSetup&) -> Result<std::unique_ptr<shell::Shell>> {
        built = true;
        return std::unique_ptr<shell::Shell>(std::make_unique<shell::FakeShell>());
      },
      platform_programs(), run_environment(), folder_of(dir), false);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(built) << "a second shell was built";
  EXPECT_EQ(claim.take_knocks(), 1u);
}

TEST(RunApp, ALaunchWhoseRunningInstanceNeverAnswersSaysSoAndBuildsNothing) {
  TempDir dir;
  // The lock taken by someone who never opens the door.
  unique_fd held(::open((dir.path() / kInstanceLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  bool built = false;
  ::testing::internal::CaptureStderr();
  int status = run_app_with(
      [&](const shell::ShellSetup&) -> Result<std::unique_ptr<shell::Shell>> {
        built = true;
        return make_error("no display");
      },
      platform_programs(), run_environment(), folder_of(dir), false, InstanceLimits{std::chrono::milliseconds(50), std::chrono::milliseconds(5)});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(built);
  EXPECT_EQ(err, "Talvenoro is already running but does not answer\n");
}

// Runs set-up, is launched again meanwhile, and lets the loop hear it.
struct RelaunchedShell : shell::FakeShell {
  explicit RelaunchedShell(const TempDir* d, std::vector<std::string>* c) : dir(d), commands(c) {}
  const TempDir* dir;
  std::vector<std::string>* commands;
  int run(shell::RunHandlers h) override {
    if (!h.setup().ok()) return 1;
    if (h.reopen_fd < 0 || !h.on_reopen) return 2;
    auto again = claim_instance(dir->path());
    if (!again || !std::holds_alternative<InstanceAsked>(*again)) return 3;
    pollfd p{h.reopen_fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return 4;
    h.on_reopen();
    // What made it readable is taken: the loop would not be called again for it.
    p.revents = 0;
    if (::poll(&p, 1, 0) != 0) return 5;
    *commands = window_commands();
    h.on_exit();
    return 0;
  }
};

TEST(RunApp, TheRunningInstanceBringsItsWindowForwardWhenLaunchedAgain) {
  TempDir dir;
  std::vector<std::string> commands;
  int status = run_app_with(
      [&](const shell::ShellSetup&) -> Result<std::unique_ptr<shell::Shell>> {
        return std::unique_ptr<shell::Shell>(std::make_unique<RelaunchedShell>(&dir, &commands));
      },
      platform_programs(), run_environment(), folder_of(dir), false);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(commands, std::vector<std::string>{"focus main"});
  // The claim went with the run: the next launch is the first again.
  auto next = claim_instance(dir.path());
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_TRUE(std::holds_alternative<InstanceClaim>(*next));
}

}  // namespace
}  // namespace talvenoro
