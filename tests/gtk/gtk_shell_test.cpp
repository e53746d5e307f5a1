#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "app/menu.h"
#include "shell/gtk/download_watch.h"
#include "shell/gtk/ipc_channel.h"
#include "shell/gtk/main_queue.h"
#include "shell/gtk/menu_bar.h"
#include "shell/gtk/page_script.h"
#include "support/test_app.h"

namespace talvenoro::shell::gtk {
namespace {

TEST(CallerOrigin, OnlyTheTopFramesOwnOriginPasses) {
  struct Case {
    const char* origin;
    const char* top;
    const char* seen;
  } cases[] = {
      {"https://app.talvenoro.com", "https://app.talvenoro.com/board/7?x=1#y", "https://app.talvenoro.com"},
      {"http://127.0.0.1:47613", "http://127.0.0.1:47613/", "http://127.0.0.1:47613"},
      {"talvenoro://localhost", "talvenoro://localhost/", "talvenoro://localhost"},
      // A frame of another origin, even one the rules admit, inside the top page.
      {"https://talvenoro.com", "https://app.talvenoro.com/", ""},
      {"http://127.0.0.1:47614", "http://127.0.0.1:47613/", ""},
      {"https://APP.talvenoro.com", "https://app.talvenoro.com/", ""},
      {"", "https://app.talvenoro.com/", ""},
      {"null", "about:blank", ""},
      {"https://app.talvenoro.com", "", ""},
      {"https://app.talvenoro.com", "data:text/html,hi", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(caller_origin(c.origin, c.top), c.seen) << c.origin << " in " << c.top;
}

TEST(Accelerators, ReadTheMenuNotation) {
  struct Case {
    const char* text;
    guint key;
    unsigned mods;
  } cases[] = {
      {"CmdOrCtrl+,", GDK_KEY_comma, GDK_CONTROL_MASK},
      {"CmdOrCtrl+N", GDK_KEY_n, GDK_CONTROL_MASK},
      {"CmdOrCtrl+Shift+N", GDK_KEY_n, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
      {"CmdOrCtrl+Shift+H", GDK_KEY_h, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
      {"CmdOrCtrl+R", GDK_KEY_r, GDK_CONTROL_MASK},
      {"Alt+F4", GDK_KEY_F4, GDK_MOD1_MASK},
  };
  for (const auto& c : cases) {
    guint key = 0;
    GdkModifierType mods{};
    ASSERT_TRUE(parse_accelerator(c.text, &key, &mods)) << c.text;
    EXPECT_EQ(key, c.key) << c.text;
    EXPECT_EQ(unsigned(mods), c.mods) << c.text;
  }
  for (const char* bad : {"", "CmdOrCtrl+", "Hyper+N", "CmdOrCtrl+Shift+", "CmdOrCtrl+NN", "N+CmdOrCtrl"}) {
    guint key = 0;
    GdkModifierType mods{};
    EXPECT_FALSE(parse_accelerator(bad, &key, &mods)) << bad;
  }
}

TEST(Accelerators, EveryShortcutOfTheMenuIsBoundAndNoneTakesAnEditingKey) {
  testing::TestApp t;
  auto menu = build_app_menu(*t.app);
  ASSERT_TRUE(menu.ok());
  int bound = 0;
  for (const auto& sub : *menu)
    for (const auto& item : sub.items) {
      if (item.accelerator.empty()) continue;
      guint key = 0;
      GdkModifierType mods{};
      ASSERT_TRUE(parse_accelerator(item.accelerator, &key, &mods)) << item.id;
      ++bound;
      // The page keeps copy, paste, cut, undo and select-all.
      if (mods == GDK_CONTROL_MASK) {
        for (guint taken : {GDK_KEY_c, GDK_KEY_v, GDK_KEY_x, GDK_KEY_z, GDK_KEY_a}) EXPECT_NE(key, taken) << item.id;
      }
    }
  EXPECT_EQ(bound, 8);
}

TEST(DownloadNames, NamelessDownloadsLeaveTheChoiceToTheHandler) {
  struct Case {
    const char* suggested;
    const char* url;
    std::optional<std::string> name;
  } cases[] = {
      {"report.pdf", "https://app.talvenoro.com/files/report.pdf", "report.pdf"},
      {"", "blob:https://app.talvenoro.com/5f1c", std::nullopt},
      {nullptr, "blob:https://app.talvenoro.com/5f1c", std::nullopt},
      {"plain,no-name-given", "data:text/plain,", std::nullopt},
      {"plain,hello world", "data:text/plain,hello%20world", std::nullopt},
      {"plain,hello%20world", "data:text/plain,hello%20world", std::nullopt},
      {"given.txt", "data:text/plain,hello", "given.txt"},
      // WebKit's own names for an address without a path are no names.
      {"data_,hello", "data:,hello", std::nullopt},
      {"png;base64,iVBORw0KGgo.png", "data:image/png;base64,iVBORw0KGgo", std::nullopt},
      {"png;base64,iVBORw0K", "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB", std::nullopt},
      {"5f1c", "blob:https://app.talvenoro.com/5f1c", std::nullopt},
      {"f7.png", "data:image/png;base64,AAAA/v8/f7/", std::nullopt},
      {"a.txt", "data:text/plain,abc", "a.txt"},
      {"report.pdf", "blob:https://app.talvenoro.com/5f1c", "report.pdf"},
      {"plain,hello", "https://x.example/data:text/plain,hello", "plain,hello"},
  };
  for (const auto& c : cases) EXPECT_EQ(suggested_name(c.suggested, c.url), c.name) << c.url;
}

TEST(DownloadNames, AnExistingFileIsNeverTheDestination) {
  testing::TempDir dir;
  const std::string base = dir.path().string();
  auto touch = [](const std::string& p) { std::ofstream(p) << "kept"; };
  EXPECT_EQ(free_path(base + "/report.pdf"), base + "/report.pdf");
  touch(base + "/report.pdf");
  EXPECT_EQ(free_path(base + "/report.pdf"), base + "/report (1).pdf");
  touch(base + "/report (1).pdf");
  EXPECT_EQ(free_path(base + "/report.pdf"), base + "/report (2).pdf");
  touch(base + "/Talvenoro export");
  EXPECT_EQ(free_path(base + "/Talvenoro export"), base + "/Talvenoro export (1)");
  touch(base + "/.hidden");
  EXPECT_EQ(free_path(base + "/.hidden"), base + "/.hidden (1)");
  touch(base + "/archive.tar.gz");
  EXPECT_EQ(free_path(base + "/archive.tar.gz"), base + "/archive.tar (1).gz");
  // A dangling link is taken too: writing through it would land somewhere else.
  ASSERT_EQ(symlink("/nonexistent/target", (base + "/link.txt").c_str()), 0);
  EXPECT_EQ(free_path(base + "/link.txt"), base + "/link (1).txt");
  // A name a running download will write is taken as well.
  const std::set<std::string> running = {base + "/new.bin", base + "/new (1).bin"};
  EXPECT_EQ(free_path(base + "/new.bin", running), base + "/new (2).bin");
  EXPECT_EQ(free_path(base + "/other.bin", running), base + "/other.bin");
}

TEST(MainQueue, RunsJobsOnTheMainThreadInTheOrderPosted) {
  MainQueue queue;
  constexpr int kThreads = 8, kJobs = 2000;
  const auto main_id = std::this_thread::get_id();
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> off_main{0};
  int done = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kJobs; ++i)
        queue.post([&, t, i] {
          if (std::this_thread::get_id() != main_id) ++off_main;
          seen[t].push_back(i);
          ++done;
        });
    });
  for (auto& th : threads) th.join();
  // A job posted from a running job goes behind everything already queued.
  std::vector<std::string> order;
  queue.post([&] {
    order.push_back("first");
    queue.post([&] { order.push_back("posted from first"); });
  });
  queue.post([&] { order.push_back("second"); });
  while (done < kThreads * kJobs || order.size() < 3) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(off_main.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), size_t(kJobs));
    for (int i = 0; i < kJobs; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "posted from first"}));
}

TEST(PageScript, OnlyTheBridgeCarriesTheKeyAndTheEntryShowsItOnlyToTestBuilds) {
  const std::string key = "a.b-c:d+e=f^g!h/i*j?";
  const std::vector<std::string> origins = {"talvenoro://localhost", "https://app.talvenoro.com"};
  const std::string literal = "\"" + key + "\"";
  auto count = [&](const std::string& s) {
    size_t n = 0;
    for (size_t at = s.find(literal); at != std::string::npos; at = s.find(literal, at + 1)) ++n;
    return n;
  };
  for (bool expose : {false, true}) {
    SCOPED_TRACE(expose);
    const std::string entry = page_script(origins, key, expose);
    const std::string bridge = bridge_script(origins, key);
    EXPECT_EQ(count(bridge), 1u);
    EXPECT_EQ(count(entry), expose ? 1u : 0u);
    for (const std::string* s : {&entry, &bridge}) {
      EXPECT_NE(s->find("[\"talvenoro://localhost\",\"https://app.talvenoro.com\"]"), std::string::npos);
      EXPECT_EQ(s->find('@'), std::string::npos) << "a marker was left unfilled";
    }
    // The page's world never posts on the channel nor learns the scheme's headers.
    EXPECT_EQ(entry.find("messageHandlers"), std::string::npos);
    EXPECT_EQ(entry.find(kKeyHeader), std::string::npos);
  }
  // The bridge tells the intake its body's length, and waits for a script when told to.
  const std::string bridge = bridge_script(origins, key);
  EXPECT_NE(bridge.find("headers.set('" + std::string(kLengthHeader) + "'"), std::string::npos);
  EXPECT_NE(bridge.find("status === '" + std::string(kScriptedStatus) + "'"), std::string::npos);
}

TEST(PageScript, TheAllowListNamesEachAdmittedHostOnceWithoutAPort) {
  EXPECT_EQ(script_patterns({"https://app.talvenoro.com", "http://127.0.0.1:47613", "http://127.0.0.1:47614",
                             "talvenoro://localhost", "https://talvenoro.com", "not an origin"}),
            (std::vector<std::string>{"https://app.talvenoro.com/*", "http://127.0.0.1/*", "talvenoro://localhost/*",
                                      "https://talvenoro.com/*"}));
  EXPECT_TRUE(script_patterns({}).empty());
}

TEST(PageScript, SettlesALargeAnswerHandedOverAsTheValueText) {
  EXPECT_EQ(settle_function(7, 9, true), "window.__TALVENORO__&&window.__TALVENORO__.settle(7,9,true,text)");
  EXPECT_EQ(settle_function(18446744073709551615u, 0, false),
            "window.__TALVENORO__&&window.__TALVENORO__.settle(18446744073709551615,0,false,text)");
  // The answer handed over as the string it is, not as JSON text.
  EXPECT_EQ(settle_function(7, 9, true, true), "window.__TALVENORO__&&window.__TALVENORO__.settle(7,9,true,text,true)");
}

TEST(PageScript, SettlesWithTheAnswerAsOneStringLiteral) {
  EXPECT_EQ(settle_script(7, 9, true, "{\"a\":\"x\\\"y\"}"),
            "window.__TALVENORO__&&window.__TALVENORO__.settle(7,9,true,\"{\\\"a\\\":\\\"x\\\\\\\"y\\\"}\")");
  EXPECT_EQ(settle_script(1, 2, false, "\"</script>\""),
            "window.__TALVENORO__&&window.__TALVENORO__.settle(1,2,false,\"\\\"</script>\\\"\")");
  // Whatever the answer holds, its literal is the JSON text of the answer's text.
  const std::string base64 = "\"" + std::string(300000, 'Q') + "+/=\"";
  for (const std::string& answer : {std::string("null"), std::string(""), base64, std::string("\"a\\\\b\\\"c\""),
                                    std::string("\"tab\there\nnew\""), std::string("\"caf\xc3\xa9 \xe2\x80\xa8\""),
                                    std::string("\"\x7f\x01\"")}) {
    SCOPED_TRACE(answer.substr(0, 40));
    EXPECT_TRUE(settle_script(3, 4, true, answer) ==
                "window.__TALVENORO__&&window.__TALVENORO__.settle(3,4,true," + to_json_text(Json(answer)) + ")");
  }
}

}  // namespace
}  // namespace talvenoro::shell::gtk
