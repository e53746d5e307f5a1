#include "saves/save_places.h"

#include <gtest/gtest.h>

#include <limits>

#include "save_fixture.h"

namespace talvenoro::testing {
namespace {

using SavePlaces = SaveFixture;

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

TEST_F(SavePlaces, FileTextIsCompactSortedAndWithoutTrailingNewline) {
  {
    std::lock_guard hold(saves().lock);
    saves().places = {
        {"b2", {"/d/notes.txt", 1700000000123, 1699999999000}},
        {"Z9", {"/d/\"q\"\\\t\x01.txt", 0, kMaxU64}},
        {"a1", {"/d/\xff.bin", 5, 0}},
        {"\xc3\xa9" "1", {"/d/caf\xc3\xa9 \xe2\x80\x94 v2.psd", 7, 8}},
    };
    write_save_places(*t.app, saves().places);
  }
  // Ids in byte order (upper case before lower, non-ASCII last), keys at, path, wrote.
  EXPECT_EQ(contents(places_file()),
            "{\"Z9\":{\"at\":18446744073709551615,\"path\":\"/d/\\\"q\\\"\\\\\\t\\u0001.txt\",\"wrote\":0},"
            "\"a1\":{\"at\":0,\"path\":\"/d/\xef\xbf\xbd.bin\",\"wrote\":5},"
            "\"b2\":{\"at\":1699999999000,\"path\":\"/d/notes.txt\",\"wrote\":1700000000123},"
            "\"\xc3\xa9" "1\":{\"at\":8,\"path\":\"/d/caf\xc3\xa9 \xe2\x80\x94 v2.psd\",\"wrote\":7}}");

  std::lock_guard hold(saves().lock);
  saves().places.clear();
  write_save_places(*t.app, saves().places);
  EXPECT_EQ(contents(places_file()), "{}");
}

TEST_F(SavePlaces, WritingPrunesTheOldestFromTableAndFile) {
  std::lock_guard hold(saves().lock);
  // Inserted newest first, so the oldest are not simply the first ones the map meets.
  for (uint64_t i = 0; i < kMaxSavePlaces + 2; ++i)
    saves().places["p" + std::to_string(i)] = {"/d/f", 0, 1000 - i};
  write_save_places(*t.app, saves().places);

  EXPECT_EQ(saves().places.size(), kMaxSavePlaces);
  EXPECT_FALSE(saves().places.contains("p301"));
  EXPECT_FALSE(saves().places.contains("p300"));
  EXPECT_TRUE(saves().places.contains("p299"));
  Json file = parse_json(contents(places_file()).value()).value();
  EXPECT_EQ(file.size(), kMaxSavePlaces);
  EXPECT_FALSE(file.contains("p301"));
  EXPECT_TRUE(file.contains("p0"));
}

TEST_F(SavePlaces, MarkWrittenRecordsTheTimeAndRewritesEvenForAPrunedId) {
  {
    std::lock_guard hold(saves().lock);
    saves().places["kept"] = {"/d/f", 0, 1};
  }
  mark_written(saves(), "kept", 4242, *t.app);
  EXPECT_EQ(saves().places.at("kept").wrote, 4242u);
  EXPECT_EQ(contents(places_file()), "{\"kept\":{\"at\":1,\"path\":\"/d/f\",\"wrote\":4242}}");

  fs::remove(places_file());
  mark_written(saves(), "pruned", 99, *t.app);
  EXPECT_EQ(saves().places.size(), 1u);
  EXPECT_EQ(contents(places_file()), "{\"kept\":{\"at\":1,\"path\":\"/d/f\",\"wrote\":4242}}");
}

TEST_F(SavePlaces, LoaderSkipsBadMembersAndReadsOddTimesAsZero) {
  {
    std::lock_guard hold(saves().lock);
    saves().places["a"] = {"/old/a", 1, 1};  // replaced by the file's "a"
  }
  create_folders(places_file().parent_path()).value();
  write_file(places_file(),
             "{\"a\":{\"path\":\"/p/a\",\"wrote\":5,\"at\":7,\"extra\":[1]},\n"
             " \"b\":{\"path\":\"/p/b\",\"wrote\":-1,\"at\":1.5},\n"
             " \"c\":{\"path\":\"/p/c\",\"wrote\":1e3,\"at\":\"5\"},\n"
             " \"d\":{\"path\":\"/p/d\",\"wrote\":1.0,\"at\":18446744073709551616},\n"
             " \"e\":{\"path\":\"/p/e\",\"wrote\":18446744073709551615},\n"
             " \"f\":{\"path\":\"/p/f\",\"wrote\":null,\"at\":true},\n"
             " \"g\":{\"path\":\"/p/g\",\"wrote\":-0,\"at\":1E2},\n"
             " \"no-path\":{\"wrote\":1}, \"num-path\":{\"path\":5}, \"null-path\":{\"path\":null},\n"
             " \"list-path\":{\"path\":[\"/x\"]}, \"map-path\":{\"path\":{}},\n"
             " \"number\":5, \"text\":\"/p/t\", \"null\":null, \"list\":[]}\n  ")
      .value();
  load_save_places(*t.app);

  struct Want {
    const char* id;
    const char* path;
    uint64_t wrote, at;
  };
  const Want wanted[] = {{"a", "/p/a", 5, 7}, {"b", "/p/b", 0, 0}, {"c", "/p/c", 0, 0}, {"d", "/p/d", 0, 0},
                         {"e", "/p/e", kMaxU64, 0}, {"f", "/p/f", 0, 0}, {"g", "/p/g", 0, 0}};
  std::lock_guard hold(saves().lock);
  EXPECT_EQ(saves().places.size(), std::size(wanted));
  for (const Want& w : wanted) {
    SCOPED_TRACE(w.id);
    ASSERT_TRUE(saves().places.contains(w.id));
    const SavePlace& p = saves().places.at(w.id);
    EXPECT_EQ(p.path, fs::path(w.path));
    EXPECT_EQ(p.wrote, w.wrote);
    EXPECT_EQ(p.at, w.at);
  }
}

TEST_F(SavePlaces, AFileThatIsNoObjectOfPlacesLoadsNothingAndStaysAsItWas) {
  const std::string files[] = {
      "{",                                     // malformed
      "[{\"path\":\"/x\"}]",                   // an array
      "\"/x\"",                                // a string
      "",                                      // empty
      "{\"a\":{\"path\":\"/x\"}} {}",          // more than one value
      "{\"a\":{\"path\":\"/x\xff\"}}",         // not UTF-8
  };
  create_folders(places_file().parent_path()).value();
  for (const std::string& text : files) {
    SCOPED_TRACE(text);
    write_file(places_file(), text).value();
    load_save_places(*t.app);
    EXPECT_TRUE(saves().places.empty());
    EXPECT_EQ(contents(places_file()), text);
  }
}

TEST_F(SavePlaces, AFileNestedPastTheLimitIsUnreadableAndIgnored) {
  // Two places, the second with a member nested n levels below the file's own two.
  auto file = [](size_t n, bool objects) {
    std::string deep;
    for (size_t i = 0; i < n; ++i) deep += objects ? "{\"k\":" : "[";
    deep += "0";
    deep.append(n, objects ? '}' : ']');
    return "{\"a\":{\"path\":\"/p/a\",\"at\":1},\"b\":{\"path\":\"/p/b\",\"junk\":" + deep + "}}";
  };
  create_folders(places_file().parent_path()).value();
  for (bool objects : {false, true}) {
    for (size_t n : {kMaxJsonDepth - 2, kMaxJsonDepth - 1, size_t{100000}}) {
      SCOPED_TRACE((objects ? "objects " : "arrays ") + std::to_string(n));
      {
        std::lock_guard hold(saves().lock);
        saves().places.clear();
      }
      const std::string text = file(n, objects);
      write_file(places_file(), text).value();
      load_save_places(*t.app);
      std::lock_guard hold(saves().lock);
      EXPECT_EQ(saves().places.size(), n + 2 <= kMaxJsonDepth ? 2u : 0u);
      EXPECT_EQ(contents(places_file()), text) << "the file stays as it was";
    }
  }
}

TEST_F(SavePlaces, ALoneSurrogateEscapeInAPathReadsAsTheReplacementCharacter) {
  create_folders(places_file().parent_path()).value();
  write_file(places_file(), R"({"a":{"path":"/p/smile \ud83d","at":3},"b":{"path":"/p/b"}})").value();
  load_save_places(*t.app);
  std::lock_guard hold(saves().lock);
  ASSERT_EQ(saves().places.size(), 2u);
  EXPECT_EQ(saves().places.at("a").path, fs::path("/p/smile \xef\xbf\xbd"));
  EXPECT_EQ(saves().places.at("a").at, 3u);
}

TEST_F(SavePlaces, AMissingFileIsNoErrorAndTheFirstPickCreatesIt) {
  load_save_places(*t.app);
  EXPECT_TRUE(saves().places.empty());
  EXPECT_FALSE(fs::exists(places_file().parent_path()));

  std::string id = pick(docs() / "a.txt");
  Json file = parse_json(contents(places_file()).value()).value();
  ASSERT_TRUE(file.contains(id));
  EXPECT_EQ(file[id]["path"], (docs() / "a.txt").string());
  EXPECT_EQ(file[id]["wrote"], 0);
}

TEST_F(SavePlaces, AnOverfullFileLoadsWholeAndTheNextPickPrunesIt) {
  Json file = Json::object();
  for (int i = 0; i < 305; ++i) file["old" + std::to_string(i)] = {{"path", "/d/f"}, {"at", 10 + i}};
  create_folders(places_file().parent_path()).value();
  write_file(places_file(), to_json_text(file)).value();
  load_save_places(*t.app);
  EXPECT_EQ(saves().places.size(), 305u);

  std::string id = pick(docs() / "new.txt");
  EXPECT_EQ(saves().places.size(), kMaxSavePlaces);
  EXPECT_TRUE(saves().places.contains(id));
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(saves().places.contains("old" + std::to_string(i))) << i;
  EXPECT_TRUE(saves().places.contains("old6"));
  EXPECT_EQ(parse_json(contents(places_file()).value())->size(), kMaxSavePlaces);
}

TEST_F(SavePlaces, The301stPickDropsTheOldestAndItsIdAnswersGone) {
  std::string first = pick(docs() / "first.txt");
  save(first, "kept safe");
  {
    std::lock_guard hold(saves().lock);
    saves().places.at(first).at = 1;  // the oldest
    for (uint64_t i = 0; i < kMaxSavePlaces - 1; ++i) saves().places["p" + std::to_string(i)] = {"/d/f", 0, 100 + i};
  }
  std::string latest = pick(docs() / "latest.txt");

  EXPECT_EQ(saves().places.size(), kMaxSavePlaces);
  EXPECT_FALSE(saves().places.contains(first));
  EXPECT_TRUE(saves().places.contains(latest));
  EXPECT_FALSE(parse_json(contents(places_file()).value())->contains(first));

  shell::Answer a = write(first, "lost?", true, true);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "gone");
  EXPECT_EQ(contents(docs() / "first.txt"), "kept safe");
}

}  // namespace
}  // namespace talvenoro::testing
