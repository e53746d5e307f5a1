#include "shell/gtk/load_failure.h"

#include <gtest/gtest.h>

namespace talvenoro::shell::gtk {
namespace {

TEST(LoadFailure, ShowsFailuresButNotCancelledOrRedirectedLoads) {
  struct Case {
    GQuark domain;
    int code;
    bool shown;
  } cases[] = {
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, true},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, true},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, true},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, true},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, false},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, false},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, false},
      {WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD, false},
  };
  for (const Case& c : cases) {
    GError* error = g_error_new_literal(c.domain, c.code, "x");
    EXPECT_EQ(shows_load_failure(error), c.shown) << g_quark_to_string(c.domain) << " " << c.code;
    g_error_free(error);
  }
  EXPECT_FALSE(shows_load_failure(nullptr));
}

TEST(LoadFailure, PageCarriesTheEscapedTextTheHintAndTheBackground) {
  const std::string page =
      load_failure_page("Error resolving \xe2\x80\x9c<b>app</b>&co\xe2\x80\x9d: Name or service not known", {7, 8, 12, 255});
  EXPECT_NE(page.find("Error resolving \xe2\x80\x9c&lt;b&gt;app&lt;/b&gt;&amp;co\xe2\x80\x9d: Name or service not known"),
            std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find("Reload (Ctrl+R) tries again"), std::string::npos);
  EXPECT_NE(page.find("background:#07080c"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

}  // namespace
}  // namespace talvenoro::shell::gtk
