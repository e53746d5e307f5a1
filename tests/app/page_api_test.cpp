// The README's lists of what the page can call and of the hooks the program calls on the
// page, held to the command table and the hook list, and the sources to that list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/commands.h"
#include "host/page_bridge.h"

namespace talvenoro {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The README's section under the heading, up to the next heading of its level.
std::string readme_section(const std::string& heading) {
  const std::string readme = read_text(fs::path(TALVENORO_SOURCE_DIR) / "README.md");
  const size_t start = readme.find("\n## " + heading + "\n");
  if (start == std::string::npos) return "";
  const size_t end = readme.find("\n## ", start + 1);
  return readme.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The first two cells of every table row whose first cell is one code span.
std::vector<std::pair<std::string, std::string>> table_rows(const std::string& text) {
  static const std::regex row(R"(\n\| `((?:[^`\\]|\\\|)+)` \| ([^|\n]*?) \|)");
  std::vector<std::pair<std::string, std::string>> rows;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), row); it != std::sregex_iterator(); ++it)
    rows.emplace_back(std::regex_replace((*it)[1].str(), std::regex(R"(\\\|)"), "|"), (*it)[2].str());
  return rows;
}

const char* kind_word(CommandKind kind) {
  switch (kind) {
    case CommandKind::Sync: return "sync";
    case CommandKind::Async: return "async";
    case CommandKind::Window: return "window";
  }
  return "?";
}

TEST(PageApi, TheReadmeListsTheCommandTableInItsOrderWithItsKinds) {
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& [name, runs] : table_rows(readme_section("The page-facing API")))
    if (runs == "sync" || runs == "async" || runs == "window") listed.emplace_back(name, runs);
  std::vector<std::pair<std::string, std::string>> table;
  for (const CommandSpec& spec : command_table()) table.emplace_back(std::string(spec.name), kind_word(spec.kind));
  EXPECT_EQ(listed, table);
}

TEST(PageApi, TheReadmeListsThePageHooks) {
  std::vector<std::string> listed;
  for (const auto& [name, payload] : table_rows(readme_section("The page-facing API")))
    if (name.rfind("talvenoro", 0) == 0) listed.push_back(name);
  const std::vector<std::string> hooks(kPageHooks.begin(), kPageHooks.end());
  EXPECT_EQ(listed, hooks);
}

// A hook named in a string anywhere but the list is a hook the list does not know of.
TEST(PageApi, TheCodeNamesPageHooksOnlyInTheList) {
  static const std::regex quoted_hook(R"re("[^"\n]*\b(talvenoro[A-Z][A-Za-z]*))re");
  const fs::path src = fs::path(TALVENORO_SOURCE_DIR) / "src";
  const fs::path list = src / "host" / "page_bridge.h";
  std::set<std::string> in_list, elsewhere;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const fs::path& path = entry.path();
    if (path.extension() != ".cpp" && path.extension() != ".h") continue;
    const std::string text = read_text(path);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted_hook); it != std::sregex_iterator(); ++it)
      (path == list ? in_list : elsewhere).insert(path.lexically_relative(src).string() + ": " + (*it)[1].str());
  }
  EXPECT_EQ(in_list.size(), kPageHooks.size());
  EXPECT_EQ(elsewhere, std::set<std::string>{});
}

}  // namespace
}  // namespace talvenoro
