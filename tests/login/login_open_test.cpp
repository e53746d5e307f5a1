#include <gtest/gtest.h>

#include <thread>

#include "login/login.h"
#include "support/test_app.h"

namespace talvenoro {
namespace {

using namespace std::chrono_literals;
using testing::TestApp;

struct Opener {
  TestApp t;

  shell::Answer open(const std::string& args) {
    auto call = t.call("login_open", args);
    const size_t before = t.box->count();
    EXPECT_TRUE(dispatch_command(call));
    EXPECT_EQ(t.box->count(), before + 1);
    return t.box->answers().back();
  }
  shell::Answer open_url(const std::string& url) { return open(to_json_text(Json{{"url", url}})); }

  // The browser stand-in's calls, once `n` of them have arrived (it is not waited for).
  std::vector<std::string> opened(size_t n) {
    const auto log = t.bin.path() / "open-url.log";
    for (int i = 0; i < 1000 && testing::read_lines(log).size() < n; ++i) std::this_thread::sleep_for(5ms);
    return testing::read_lines(log);
  }
};

TEST(LoginOpen, TheTwoAuthorizationPagesGoToTheBrowser) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://accounts.google.com/o/oauth2/v2/auth?client_id=42&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Flogin",
       "https://accounts.google.com/o/oauth2/v2/auth?client_id=42&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Flogin"},
      {"https://ACCOUNTS.google.com/o/oauth2/v2/auth?x", "https://accounts.google.com/o/oauth2/v2/auth?x"},
      {"https://accounts.google.com/o/oauth2/v2/auth/../auth", "https://accounts.google.com/o/oauth2/v2/auth"},
      {"https://someone@accounts.google.com/o/oauth2/v2/auth", "https://someone@accounts.google.com/o/oauth2/v2/auth"},
      {"https://accounts.google.com:8443/o/oauth2/v2/auth#step", "https://accounts.google.com:8443/o/oauth2/v2/auth#step"},
      {"https://accounts.google.com:443/o/oauth2/v2/auth", "https://accounts.google.com/o/oauth2/v2/auth"},
      {"https://appleid.apple.com/auth/authorize?client_id=app&response_mode=form_post",
       "https://appleid.apple.com/auth/authorize?client_id=app&response_mode=form_post"},
      // Escapes reach the browser exactly as written; only the host is decoded.
      {"https://accounts.google.com/o/oauth2/v2/auth?state=%7e%41", "https://accounts.google.com/o/oauth2/v2/auth?state=%7e%41"},
      {"https://accounts.google.com/o/oauth2/v2/auth?redirect_uri=http%3a%2f%2f127.0.0.1%3a5000%2flogin#%61",
       "https://accounts.google.com/o/oauth2/v2/auth?redirect_uri=http%3a%2f%2f127.0.0.1%3a5000%2flogin#%61"},
      {"https://accounts.google.com/o/oauth2/v2/auth?scope=a b&s='x'", "https://accounts.google.com/o/oauth2/v2/auth?scope=a%20b&s=%27x%27"},
      {"https://%61ccounts.google.com/o/oauth2/v2/auth", "https://accounts.google.com/o/oauth2/v2/auth"},
      {"https://accounts.google.com/o/oauth2/v2/x/%2e%2E/auth", "https://accounts.google.com/o/oauth2/v2/auth"},
      {"https://appleid.apple.com/auth/authorize?state=%7E", "https://appleid.apple.com/auth/authorize?state=%7E"},
  };
  Opener o;
  std::vector<std::string> expected;
  for (const auto& [url, handed] : cases) {
    shell::Answer a = o.open_url(url);
    EXPECT_TRUE(a.ok) << url << ": " << a.error;
    EXPECT_EQ(a.json, "null") << url;
    expected.push_back(handed);
    // One at a time: the stand-in's log keeps their order.
    EXPECT_EQ(o.opened(expected.size()), expected) << url;
  }
}

TEST(LoginOpen, AnythingElseIsRefusedAndNothingIsOpened) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://accounts.google.com/o/oauth2/v2/auth", "That is not a login page"},
      {"https://accounts.google.com.evil.com/o/oauth2/v2/auth", "That is not a login page"},
      {"https://evil.com/o/oauth2/v2/auth", "That is not a login page"},
      {"https://evil.com\\@accounts.google.com/o/oauth2/v2/auth", "That is not a login page"},
      {"https://accounts.google.com./o/oauth2/v2/auth", "That is not a login page"},
      {"https://accounts.google.com/o/oauth2/v2/Auth", "That is not a login page"},
      {"https://accounts.google.com/o/oauth2/auth", "That is not a login page"},
      {"https://accounts.google.com/o/oauth2/v2/auth/", "That is not a login page"},
      {"https://accounts.google.com/auth/authorize", "That is not a login page"},
      // An escape in the path is no letter of it: these are other paths than the login page's.
      {"https://accounts.google.com/o/oauth2/v2/%61uth", "That is not a login page"},
      {"https://accounts.google.com/o/oauth2/v2/aut%68", "That is not a login page"},
      {"https://accounts.google.com/o/%6Fauth2/v2/auth", "That is not a login page"},
      {"https://accounts.google.com/o/oauth2%2Fv2/auth", "That is not a login page"},
      {"https://accounts.google.com/o/oauth2/v2/auth%2F", "That is not a login page"},
      {"https://appleid.apple.com/auth/%61uthorize", "That is not a login page"},
      {"https://appleid.apple.com/%61uth/authorize", "That is not a login page"},
      {"https://accounts.google.com%2F@evil.com/o/oauth2/v2/auth", "That is not a login page"},
      {"https://accounts.google.com%3A443/o/oauth2/v2/auth", "invalid domain character"},
      {"https://appleid.apple.com/o/oauth2/v2/auth", "That is not a login page"},
      {"wss://accounts.google.com/o/oauth2/v2/auth", "That is not a login page"},
      {"javascript:alert(1)//accounts.google.com/o/oauth2/v2/auth", "That is not a login page"},
      {"accounts.google.com/o/oauth2/v2/auth", "relative URL without a base"},
      {"https:///o/oauth2/v2/auth", "That is not a login page"},  // the host is "o"
      {"https://:443/o/oauth2/v2/auth", "empty host"},
      {"https://accounts.google.com:70000/o/oauth2/v2/auth", "invalid port number"},
  };
  Opener o;
  for (const auto& [url, error] : cases) {
    shell::Answer a = o.open_url(url);
    EXPECT_FALSE(a.ok) << url;
    EXPECT_EQ(a.error, error) << url;
  }
  const std::string prefix = "invalid args `url` for command `login_open`: ";
  for (const char* args : {"{}", "{\"url\": 5}", "{\"url\": null}", "{\"address\": \"https://accounts.google.com/o/oauth2/v2/auth\"}"}) {
    shell::Answer a = o.open(args);
    EXPECT_FALSE(a.ok) << args;
    EXPECT_TRUE(a.error.starts_with(prefix)) << args << ": " << a.error;
  }
  // Anything the refusals started would have shown by now; an accepted page shows first.
  EXPECT_TRUE(o.open_url("https://accounts.google.com/o/oauth2/v2/auth").ok);
  EXPECT_EQ(o.opened(1), std::vector<std::string>{"https://accounts.google.com/o/oauth2/v2/auth"});
}

}  // namespace
}  // namespace talvenoro
