#include "host/page_bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/test_app.h"

namespace talvenoro {
namespace {

using testing::TestApp;

TEST(PageHook, ScriptIsTheGuardedCallWithCompactJson) {
  EXPECT_EQ(page_hook_script("talvenoroClip", Json{{"run", "r1"}, {"line", "{\"t\":\"step\"}"}}),
            R"(window.talvenoroClip&&window.talvenoroClip({"line":"{\"t\":\"step\"}","run":"r1"}))");
  EXPECT_EQ(page_hook_script("talvenoroMenu", Json("settings")),
            R"(window.talvenoroMenu&&window.talvenoroMenu("settings"))");
}

TEST(PageHook, OnTheMainThreadTheScriptIsHandedOverAtOnce) {
  TestApp t;
  EXPECT_TRUE(call_page_hook(*t.app, "talvenoroToast", Json("hi")));
  auto evals = t.shell.evals();
  ASSERT_EQ(evals.size(), 1u);
  EXPECT_EQ(evals[0].webview, "main");
  EXPECT_EQ(evals[0].script, R"(window.talvenoroToast&&window.talvenoroToast("hi"))");
}

TEST(PageHook, FromAnotherThreadScriptsAreQueuedAndRunInOrder) {
  TestApp t;
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(call_page_hook(*t.app, "talvenoroClip", Json{{"n", i}}));
  });
  worker.join();
  EXPECT_TRUE(t.shell.evals().empty());  // nothing touched the web view off the main thread
  t.shell.run_pending();
  auto evals = t.shell.evals();
  ASSERT_EQ(evals.size(), 50u);
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(evals[i].script, "window.talvenoroClip&&window.talvenoroClip({\"n\":" + std::to_string(i) + "})");
}

TEST(PageHook, IsDroppedOnceWindowMainIsGone) {
  TestApp t;
  t.shell.close_window("main");
  EXPECT_FALSE(main_window(*t.app).has_value());
  EXPECT_FALSE(call_page_hook(*t.app, "talvenoroClip", Json{{"done", true}}));
  std::thread([&] { call_page_hook(*t.app, "talvenoroClip", Json{{"done", true}}); }).join();
  EXPECT_EQ(t.shell.run_pending(), 0u);
  EXPECT_TRUE(t.shell.evals().empty());
}

TEST(MainWindow, IsTheWindowHoldingWebViewMain) {
  TestApp t;
  auto w = main_window(*t.app);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->window, "main");
  EXPECT_EQ(w->webview, "main");
  t.shell.add_window("other");
  EXPECT_TRUE(main_window(*t.app).has_value());
}

TEST(FilePanel, IsShownFromTheMainThreadOverWindowMainAndWaitsForTheChoice) {
  TestApp t;
  t.shell.queue_panel_answer(std::string("/home/a/b.txt"));
  std::optional<std::string> chosen;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    shell::FilePanel p;
    p.suggested_name = "b.txt";
    chosen = ask_file_panel(*t.app, p);
    done = true;
  });
  ASSERT_TRUE(t.shell.run_until([&] { return t.shell.panels().size() == 1; }));
  ASSERT_TRUE(t.shell.run_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(chosen, "/home/a/b.txt");
  EXPECT_EQ(t.shell.panels()[0].parent, "main");
  EXPECT_EQ(t.shell.panels()[0].suggested_name, "b.txt");
}

TEST(FilePanel, WithoutWindowMainHasNoParentAndACancelGivesNone) {
  TestApp t;
  t.shell.close_window("main");
  std::optional<std::string> chosen = "unset";
  std::atomic<bool> done{false};
  std::thread worker([&] {
    chosen = ask_file_panel(*t.app, shell::FilePanel{});
    done = true;
  });
  ASSERT_TRUE(t.shell.run_until([&] { return done.load(); }));
  worker.join();
  EXPECT_FALSE(chosen.has_value());
  EXPECT_FALSE(t.shell.panels()[0].parent.has_value());
}

}  // namespace
}  // namespace talvenoro
