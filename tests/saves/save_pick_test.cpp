#include <gtest/gtest.h>

#include "save_fixture.h"

namespace talvenoro::testing {
namespace {

using SavePick = SaveFixture;

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(SavePick, CancelAnswersNullAndRecordsNothing) {
  shell::Answer a = pick_answer("notes.txt", std::nullopt);
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.json, "null");
  ASSERT_EQ(t.shell.panels().size(), 1u);
  EXPECT_EQ(t.shell.panels()[0].kind, shell::FilePanel::Kind::Save);
  EXPECT_EQ(t.shell.panels()[0].suggested_name, "notes.txt");
  EXPECT_EQ(t.shell.panels()[0].parent, "main");
  EXPECT_TRUE(saves().places.empty());
  EXPECT_FALSE(fs::exists(places_file()));
}

TEST_F(SavePick, AChosenPathBecomesAPlaceNamedAsTheUserAcceptedIt) {
  uint64_t before = now_ms();
  fs::path target = docs() / "Final cut \xe2\x80\x94 v3.psd";
  shell::Answer a = pick_answer("draft.psd", target.string());
  uint64_t after = now_ms();
  ASSERT_TRUE(a.ok) << a.error;

  Json answer = parse_json(a.json).value();
  std::string id = answer.at("id");
  EXPECT_EQ(a.json, "{\"id\":\"" + id + "\",\"name\":\"Final cut \xe2\x80\x94 v3.psd\"}");
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);

  std::lock_guard hold(saves().lock);
  ASSERT_EQ(saves().places.size(), 1u);
  const SavePlace& place = saves().places.at(id);
  EXPECT_EQ(place.path, target);
  EXPECT_EQ(place.wrote, 0u);
  EXPECT_GE(place.at, before);
  EXPECT_LE(place.at, after);
  EXPECT_EQ(contents(places_file()),
            "{\"" + id + "\":{\"at\":" + std::to_string(place.at) + ",\"path\":\"" + target.string() +
                "\",\"wrote\":0}}");
}

TEST_F(SavePick, TheSuggestedNameIsCleanedAndTrimmedOnlyForThePanel) {
  struct Case {
    std::string name, panel, cleaned;
  };
  const std::string e = "\xc3\xa9", smile = "\xf0\x9f\x98\x80";
  const Case cases[] = {
      {"a/b:c", "a b c", "a b c"},
      {"a\\b", "a b", "a b"},
      {" \tnotes\r\n.txt  ", "notes  .txt", "  notes  .txt  "},
      {"\x01\x02\x1f\x7f", "", "    "},
      {"a\xc2\x85" "b\xc2\x9f", "a b", "a b "},                       // C1 controls
      {"\xc2\xa0x\xe3\x80\x80", "x", "\xc2\xa0x\xe3\x80\x80"},       // NBSP, ideographic space
      {"\xe2\x80\x8bx\xe2\x80\x8b", "\xe2\x80\x8bx\xe2\x80\x8b",    // zero-width space is no white space
       "\xe2\x80\x8bx\xe2\x80\x8b"},
      {repeat(e, 250), repeat(e, 200), repeat(e, 200)},
      {repeat(smile, 201), repeat(smile, 200), repeat(smile, 200)},
      {repeat("x", 199) + "/yz", repeat("x", 199), repeat("x", 199) + " "},  // counted before replacing
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A chosen path without a last component answers with the untrimmed cleaned name.
    shell::Answer a = pick_answer(c.name, "/");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(t.shell.panels().back().suggested_name, c.panel);
    EXPECT_EQ(parse_json(a.json).value().at("name"), c.cleaned);
  }
}

TEST_F(SavePick, ArgumentErrorsShowNoPanel) {
  struct Case {
    std::string args, error;
  };
  const Case cases[] = {
      {"{}", "invalid args `name` for command `save_pick`: command save_pick missing required key name"},
      {"{\"name\":5}", "invalid args `name` for command `save_pick`: invalid type: integer `5`, expected a string"},
      {"{\"name\":null}", "invalid args `name` for command `save_pick`: invalid type: null, expected a string"},
      {"[\"a.txt\"]", "invalid args `name` for command `save_pick`: command save_pick missing required key name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    shell::Answer a = ipc("save_pick", c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, c.error);
  }
  EXPECT_TRUE(t.shell.panels().empty());
  EXPECT_TRUE(saves().places.empty());
}

}  // namespace
}  // namespace talvenoro::testing
