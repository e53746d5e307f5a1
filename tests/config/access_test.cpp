#include <gtest/gtest.h>

#include "app/wiring.h"
#include "config/app_config.h"
#include "config/embedded.h"
#include "config/settings.h"

namespace talvenoro {
namespace {

const AppConfig& config() {
  static const AppConfig c = generated_context(compiled_settings(), embedded_assets(), granted_commands());
  return c;
}

Caller at(std::string url, std::string window = "main") { return Caller{std::move(url), window, window}; }

TEST(AccessRules, GrantSeventeenCommandsThreeRulesEach) {
  ASSERT_EQ(config().access.size(), 17u);
  std::vector<std::string> names;
  for (const auto& [name, rules] : config().access) {
    names.push_back(name);
    ASSERT_EQ(rules.size(), 3u) << name;
    EXPECT_TRUE(rules[0].context.local);
    EXPECT_EQ(rules[1].context.remote.text, std::string(settings::REMOTE_ORIGIN) + "/*");
    EXPECT_EQ(rules[2].context.remote.text, std::string(settings::MAKER_ORIGIN) + "/*");
    for (const auto& r : rules) {
      EXPECT_EQ(r.window_patterns, std::vector<std::string>{"main"});
      EXPECT_TRUE(r.webview_patterns.empty());
    }
  }
  EXPECT_EQ(names.front(), "claude_add");
  EXPECT_EQ(names[12], "plugin:window|start_dragging");
  EXPECT_EQ(names[13], "plugin:window|toggle_maximize");
  EXPECT_EQ(names.back(), "tool_do");
}

// The origins that get the page's entry are exactly those some rule admits.
TEST(AccessRules, AdmitTheLocalRemoteAndMakerOriginsEachOnce) {
  const auto origins = admitted_origins(config().access);
  EXPECT_EQ(origins, (std::vector<std::string>{std::string(kLocalOrigin), std::string(settings::REMOTE_ORIGIN),
                                               std::string(settings::MAKER_ORIGIN)}));
  for (const auto& o : origins) EXPECT_TRUE(access_allowed(config().access, "tool_do", at(o + "/board"))) << o;

  AccessRules ported;
  ported["x"].push_back({"x", OriginContext{false, UrlPattern{"http", "127.0.0.1", 47613, "http://127.0.0.1:47613/*"}},
                         {"main"}, {}});
  ported["y"].push_back({"y", OriginContext{false, UrlPattern{"http", "127.0.0.1", 47613, "http://127.0.0.1:47613/*"}},
                         {"main"}, {}});
  EXPECT_EQ(admitted_origins(ported), std::vector<std::string>{"http://127.0.0.1:47613"});
  EXPECT_TRUE(admitted_origins({}).empty());
}

struct AccessCase {
  const char* what;
  std::string command;
  Caller caller;
  bool allowed;
};

void PrintTo(const AccessCase& c, std::ostream* out) { *out << c.what; }

class AccessDecision : public ::testing::TestWithParam<AccessCase> {};

TEST_P(AccessDecision, Holds) {
  const AccessCase& c = GetParam();
  EXPECT_EQ(access_allowed(config().access, c.command, c.caller), c.allowed) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, AccessDecision,
    ::testing::Values(
        AccessCase{"remote origin", "clip_run", at("https://app.talvenoro.com"), true},
        AccessCase{"remote page with path and query", "save_write", at("https://app.talvenoro.com/doc/1?x#y"), true},
        AccessCase{"maker origin", "tool_do", at("https://talvenoro.com/"), true},
        AccessCase{"local origin", "mcp_start", at("talvenoro://localhost/index.html"), true},
        AccessCase{"window command", "plugin:window|start_dragging", at("https://app.talvenoro.com"), true},
        AccessCase{"other window label", "clip_run", at("https://app.talvenoro.com", "second"), false},
        AccessCase{"label differing by case", "clip_run", at("https://app.talvenoro.com", "Main"), false},
        AccessCase{"plain http", "clip_run", at("http://app.talvenoro.com"), false},
        AccessCase{"sub-domain of the remote host", "clip_run", at("https://evil.app.talvenoro.com"), false},
        AccessCase{"sub-domain of the maker", "clip_run", at("https://www.talvenoro.com"), false},
        AccessCase{"another port", "clip_run", at("https://app.talvenoro.com:8443"), false},
        AccessCase{"look-alike host", "clip_run", at("https://app.talvenoro.com.evil.net"), false},
        AccessCase{"another origin", "clip_run", at("https://example.com"), false},
        AccessCase{"escapes in the path", "clip_run", at("https://app.talvenoro.com/%61/%2e%2E/%zz?%7e#%41"), true},
        AccessCase{"escaped letter in the host", "clip_run", at("https://%61pp.talvenoro.com/"), true},
        AccessCase{"escaped dot in the host", "clip_run", at("https://app.talvenoro%2Ecom/"), true},
        AccessCase{"host in capitals", "clip_run", at("HTTPS://APP.TALVENORO.COM/"), true},
        AccessCase{"default port written out", "clip_run", at("https://app.talvenoro.com:0443/"), true},
        AccessCase{"the host only in the user part", "clip_run", at("https://app.talvenoro.com%2F@evil.net/"), false},
        AccessCase{"an escaped dot then another host", "clip_run", at("https://app%2Etalvenoro.com.evil.net/"), false},
        AccessCase{"an escaped port", "clip_run", at("https://app.talvenoro.com%3A443/"), false},
        AccessCase{"an escaped NUL", "clip_run", at("https://app.talvenoro.com%00.evil.net/"), false},
        AccessCase{"an escaped slash", "clip_run", at("https://app.talvenoro.com%2Fevil.net/"), false},
        AccessCase{"local origin in other case", "clip_run", at("talvenoro://LOCALHOST/index.html"), false},
        AccessCase{"no origin at all", "clip_run", at("null"), false},
        AccessCase{"name in other case", "Clip_run", at("https://app.talvenoro.com"), false},
        AccessCase{"name with trailing blank", "clip_run ", at("https://app.talvenoro.com"), false},
        AccessCase{"shell event command", "plugin:event|listen", at("https://app.talvenoro.com"), false},
        AccessCase{"shell path command", "plugin:path|resolve_directory", at("https://app.talvenoro.com"), false},
        AccessCase{"double-click maximise", "plugin:window|internal_toggle_maximize",
                   at("https://app.talvenoro.com"), false}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(Wildcard, MatchesWholeLabels) {
  EXPECT_TRUE(wildcard_match("main", "main"));
  EXPECT_FALSE(wildcard_match("main", "main2"));
  EXPECT_FALSE(wildcard_match("main", "mai"));
  EXPECT_TRUE(wildcard_match("ma*", "main"));
  EXPECT_TRUE(wildcard_match("m?in", "main"));
  EXPECT_TRUE(wildcard_match("*", ""));
  EXPECT_FALSE(wildcard_match("", "x"));
}

TEST(Configuration, CarriesIdentityPermissionsPageAndIcon) {
  const AppConfig& c = config();
  EXPECT_EQ(c.product_name, "Talvenoro");
  EXPECT_EQ(c.version.major, 0u);
  EXPECT_EQ(c.version.minor, 7u);
  EXPECT_EQ(c.version.patch, 0u);
  EXPECT_EQ(c.identifier, settings::APP_IDENTIFIER);
  EXPECT_EQ(c.capabilities, std::vector<std::string>{"talvenoro-remote"});
  EXPECT_EQ(c.package.description, "Talvenoro desktop app");
  EXPECT_EQ(c.package.crate_name, "talvenoro");

  ASSERT_EQ(c.permissions.size(), 30u);
  EXPECT_EQ(c.permissions[0].identifier, "allow-claude-add");
  EXPECT_EQ(c.permissions[1].identifier, "deny-claude-add");
  EXPECT_FALSE(c.permissions[1].allow);
  bool has_clip_run = false;
  for (const auto& p : c.permissions) has_clip_run = has_clip_run || p.identifier == "allow-clip-run";
  EXPECT_TRUE(has_clip_run);

  ASSERT_EQ(c.assets.size(), 1u);
  const std::string& page = c.assets.at("/index.html");
  EXPECT_EQ(page.size(), 241u);
  EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), 2);
  EXPECT_TRUE(page.ends_with("\n"));
  EXPECT_NE(page.find("<title>Talvenoro</title>"), std::string::npos);
  EXPECT_NE(page.find("charset=\"utf-8\""), std::string::npos);
  EXPECT_NE(page.find("style=\"background:#07080c;color:#8b8b93;font:14px -apple-system;display:grid;"
                      "place-items:center;height:100vh;margin:0\">Opening Talvenoro\xe2\x80\xa6</body>"),
            std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);

  ASSERT_EQ(c.default_icon.width, 32u);
  ASSERT_EQ(c.default_icon.height, 32u);
  ASSERT_EQ(embedded::window_icon_rgba_size, 4096u);
  for (size_t i = 3; i < 4096; i += 4) ASSERT_EQ(c.default_icon.rgba[i], 255) << "pixel " << i / 4;
}

}  // namespace
}  // namespace talvenoro
