#include "common/json_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include "fuzz/json_checks.h"

namespace talvenoro {
namespace {

struct EscapeCase {
  std::string raw;
  std::string written;  // the JSON string literal
};

void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.written; }

class JsonEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscapes, WritesEachCharacterAsTheConventionSays) {
  EXPECT_EQ(json_string(GetParam().raw), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonEscapes,
    ::testing::Values(EscapeCase{"\"", R"("\"")"}, EscapeCase{"\\", R"("\\")"},
                      EscapeCase{"\b\f\n\r\t", R"("\b\f\n\r\t")"},
                      EscapeCase{std::string("\x00", 1), R"("\u0000")"},
                      EscapeCase{"\x01\x1f", R"("\u0001\u001f")"},
                      EscapeCase{"\x0b", R"("\u000b")"},
                      EscapeCase{"/", R"("/")"},
                      EscapeCase{"\x7f", "\"\x7f\""},
                      EscapeCase{"\xc2\x85", "\"\xc2\x85\""},  // U+0085, a C1 control
                      EscapeCase{"Opening Talvenoro\xe2\x80\xa6", "\"Opening Talvenoro\xe2\x80\xa6\""},
                      EscapeCase{"\xf0\x9f\x8e\xac", "\"\xf0\x9f\x8e\xac\""},
                      EscapeCase{"a\xffz", "\"a\xef\xbf\xbdz\""}),  // lone bad byte: U+FFFD
    [](const auto& info) { return std::to_string(info.index); });

TEST(JsonText, IsCompactWithKeysInByteOrder) {
  Json v = Json::parse(R"({"wrote": 3, "at": 1, "path": "/x", "Z": [1, {"b": null, "a": true}], "\u00e9": 0})");
  EXPECT_EQ(to_json_text(v), "{\"Z\":[1,{\"a\":true,\"b\":null}],\"at\":1,\"path\":\"/x\",\"wrote\":3,\"\xc3\xa9\":0}");
}

TEST(JsonText, LongStringsAndNestedValuesReadAsTheLibrarysOwnText) {
  // Plain text is copied in 64-byte blocks: a byte to escape at any place of a block, or in
  // the tail after the last one, must still be escaped.
  const std::string plain(200, 'A');
  std::vector<Json> values = {Json(plain), Json(""), Json{{"line", plain}, {"run", "r1"}}};
  for (size_t at : {0u, 1u, 63u, 64u, 127u, 128u, 199u})
    for (const char* bad : {"\"", "\\", "\n", "\x7f", "\x1f", "\xc3\xa9", "\xff"}) {
      std::string s = plain;
      s.replace(at, 1, bad);
      values.push_back(Json(s));
      values.push_back(Json{{s, Json::array({s, 1, 2.5, nullptr, true})}, {"k", s}});
    }
  for (const Json& v : values)
    EXPECT_EQ(to_json_text(v), v.dump(-1, ' ', false, Json::error_handler_t::replace)) << v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(JsonText, NumbersKeepTheirKind) {
  EXPECT_EQ(to_json_text(Json::parse("[49152, -5, 1.5, 18446744073709551615]")),
            "[49152,-5,1.5,18446744073709551615]");
}

TEST(JsonText, ParseTakesOneValueAndOnlyWhiteSpaceAfter) {
  EXPECT_TRUE(parse_json(" {\"a\":1} \n").has_value());
  EXPECT_FALSE(parse_json("{\"a\":1} x").has_value());
  EXPECT_FALSE(parse_json("{\"a\":").has_value());
  EXPECT_FALSE(parse_json("").has_value());
  EXPECT_FALSE(parse_json("\"\xff\"").has_value());  // not UTF-8
}

TEST(JsonParse, ANulByteAnywhereIsNoJson) {
  using namespace std::string_literals;
  for (const std::string& text : {"{}\0garbage"s, "{}\0"s, "\0{}"s, "[1,\0 2]"s, "{\"a\":\"x\0y\"}"s, "\xef\xbb\xbf{}\0"s})
    EXPECT_FALSE(parse_json(text).has_value()) << testing::PrintToString(text);
  // The escaped form is a string like any other.
  auto v = parse_json(R"({"a":"x\u0000y"})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)["a"].get<std::string>(), std::string("x\0y", 3));
}

TEST(JsonParse, MinusZeroIsAFractionNeverAnInteger) {
  struct Case {
    const char* text;
    const char* key;
  } cases[] = {{R"({"a":-0})", "a"}, {R"({"a": -0 })", "a"}, {R"({"s":"-0","a":[-0]})", "a"},
               {"\xef\xbb\xbf{\"a\":-0}", "a"}, {R"({"big":18446744073709551616,"a":-0})", "a"}};
  for (const auto& c : cases) {
    auto v = parse_json(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    const Json& n = (*v)[c.key].is_array() ? (*v)[c.key][0] : (*v)[c.key];
    EXPECT_TRUE(n.is_number_float()) << c.text;
    EXPECT_FALSE(n.is_number_integer()) << c.text;
    EXPECT_TRUE(std::signbit(n.get<double>())) << c.text;
  }
  // Inside strings, and as the start of other numbers, nothing changes.
  auto v = parse_json(R"({"s":"-0","f":-0.5,"e":-0e1,"z":0,"n":-10})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)["s"], "-0");
  EXPECT_EQ((*v)["f"].get<double>(), -0.5);
  EXPECT_TRUE((*v)["e"].is_number_float());
  EXPECT_TRUE((*v)["z"].is_number_unsigned());
  EXPECT_EQ((*v)["n"].get<int64_t>(), -10);
  EXPECT_FALSE(parse_json("-01").has_value());
  EXPECT_FALSE(parse_json("[-]").has_value());
}

TEST(JsonParse, KeepsEachNumbersKindAndTheLastOfARepeatedKey) {
  auto v = parse_json(R"({"u":5,"n":-5,"f":1.5,"w":2.0,"e":1e3,"big":18446744073709551615,"k":1,"k":2,
                          "s":"a\u00e9\n","list":[null,true,{"x":[]}]})");
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE((*v)["u"].is_number_unsigned());
  EXPECT_TRUE((*v)["n"].is_number_integer() && !(*v)["n"].is_number_unsigned());
  EXPECT_TRUE((*v)["f"].is_number_float());
  EXPECT_TRUE((*v)["w"].is_number_float());
  EXPECT_TRUE((*v)["e"].is_number_float());
  EXPECT_EQ((*v)["big"].get<uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ((*v)["k"], 2);
  EXPECT_EQ((*v)["s"], "a\xc3\xa9\n");
  EXPECT_EQ(to_json_text((*v)["list"]), R"([null,true,{"x":[]}])");
}

TEST(JsonParse, IntegersPast64BitsBecomeFloats) {
  auto v = parse_json("[18446744073709551616]");
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE((*v)[0].is_number_float());
}

TEST(JsonParse, BigTextsWithLongStringsReadAsTheLibraryReadsThem) {
  const std::string L(100000, 'Q'), M(20000, 'm');
  const std::string valid[] = {
      "{\"data\":\"" + L + "\",\"first\":true,\"job\":\"abcd\"}",
      "[\"" + L + "\", \"" + M + "\", 1, 2.5, null, \"" + L + "\"]",
      "{\"" + L + "\"  :  \"" + M + "\"}",                      // a long key stays a key
      "{\"a\":\"" + L + "\\\"x\\n" + L + "\"}",                  // escapes inside
      "{\"a\":\"" + L + "\u00e9\xc3\xa9\"}",                     // non-ASCII inside
      "{\"a\":\"" + L + "\",\"a\":\"" + M + "\"}",                // the last of a repeated key
      "{\"a\":\"" + L + "\",\"b\":\"\\u0000#0\"}",                // a hole's text of the page's own
      "{\"n\":{\"deep\":[\"" + L + "\"]}}",
  };
  for (const std::string& text : valid) {
    auto got = parse_json(text);
    ASSERT_TRUE(got.has_value()) << text.substr(0, 40);
    EXPECT_TRUE(*got == Json::parse(text)) << text.substr(0, 40);
  }
  const std::string invalid[] = {
      "{\"data\":\"" + L + "\"",                 // the object never ends
      "{\"data\":\"" + L + "\"} x",              // something after the value
      "{\"data\":\"" + L,                       // the string never ends
      "{\"data\":\"" + L + "\x01\"}",           // a raw control in a string
      "{\"data\":\"" + L + "\",\"x\":\"a\x01\"}",
      "{\"data\":\"" + L + "\",\"x\":1}" + std::string(1, '\0'),
      "{\"data\":\"" + L + "\",}",
  };
  for (const std::string& text : invalid) EXPECT_FALSE(parse_json(text).has_value()) << text.substr(text.size() - 10);
  // Minus zero stays a fraction around a long string too.
  auto z = parse_json("{\"d\":\"" + L + "\",\"z\":-0}").value();
  EXPECT_TRUE(z["z"].is_number_float());
  EXPECT_EQ(z["d"], L);
}

TEST(JsonParse, KeepingTextLeavesLongStringsInTheTextAndFallsBackWhereTheyCannotBeTold) {
  const std::string L(100000, 'Q'), M(20000, 'm');
  // Kept: each long value string is a placeholder whose text lies inside the text read.
  const std::string kept[] = {
      "{\"data\":\"" + L + "\",\"first\":true,\"job\":\"abcd\"}",
      "[\"" + L + "\", \"" + M + "\", 1, {\"n\":[\"" + L + "\"]}]",
  };
  for (const std::string& text : kept) {
    auto read = parse_json_keeping_text(text);
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->strings.empty());
    for (std::string_view s : read->strings) {
      EXPECT_GE(s.data(), text.data());
      EXPECT_LE(s.data() + s.size(), text.data() + text.size());
    }
    EXPECT_FALSE(read->value == Json::parse(text)) << "no placeholder in the value";
    fill_kept_strings(read->value, read->strings);
    EXPECT_TRUE(read->value == Json::parse(text));
  }
  auto one = parse_json_keeping_text(kept[0]).value();
  ASSERT_TRUE(kept_string(one, one.value["data"]).has_value());
  EXPECT_EQ(*kept_string(one, one.value["data"]), L);
  EXPECT_FALSE(kept_string(one, one.value["job"]).has_value());
  EXPECT_FALSE(kept_string(one, one.value["first"]).has_value());
  // Not kept: a long key, escapes or non-ASCII inside, a repeated key that drops one, and the
  // page's own texts that read as a placeholder, escaped or not.
  const std::string plain[] = {
      "{\"" + L + "\":1}",
      "{\"a\":\"" + L + "\\n\"}",
      "{\"a\":\"" + L + "\xc3\xa9\"}",
      "{\"a\":\"" + L + "\",\"a\":\"" + M + "\"}",
      "{\"a\":\"" + L + "\",\"b\":\"\\u0000#0\"}",
      "{\"a\":\"" + L + "\",\"b\":\"\\u0000\\u00230\"}",
      "{\"a\":\"" + L + "\",\"b\":\"\\u0000\\u00231\"}",
      "{\"a\":\"" + L + "\",\"b\":\"\\u0000\\u0023x\"}",
  };
  for (const std::string& text : plain) {
    auto read = parse_json_keeping_text(text);
    ASSERT_TRUE(read.has_value()) << text.substr(text.size() - 30);
    EXPECT_TRUE(read->strings.empty()) << text.substr(text.size() - 30);
    EXPECT_TRUE(read->value == Json::parse(text)) << text.substr(text.size() - 30);
    for (const auto& item : read->value) EXPECT_FALSE(kept_string(*read, item).has_value());
  }
  EXPECT_FALSE(parse_json_keeping_text("{\"data\":\"" + L + "\"").has_value());
  EXPECT_FALSE(parse_json_keeping_text("{\"data\":\"" + L + "\",}").has_value());
}

TEST(JsonParse, ReadsMegabyteStrings) {
  std::string big(6 << 20, 'A');
  auto v = parse_json("{\"data\":\"" + big + "\"}");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)["data"].get_ref<const std::string&>().size(), big.size());
}

// n levels of arrays or objects around an innermost value.
std::string nested(bool objects, size_t n, const std::string& innermost) {
  std::string out;
  out.reserve(n * 6 + innermost.size());
  for (size_t i = 0; i < n; ++i) out += objects ? "{\"k\":" : "[";
  out += innermost;
  out.append(n, objects ? '}' : ']');
  return out;
}

TEST(JsonParse, NestingIsReadUpToTheLimitOnEveryPath) {
  ASSERT_EQ(kMaxJsonDepth, 512u);
  const std::string pad(100000, 'P');
  // Each way a text is read: the fast reader, the fallback (a byte-order mark sends it there),
  // and a big text whose long strings are lifted out first. Each adds `levels` of its own.
  struct Path {
    const char* name;
    std::string before, after;
    size_t levels;
  } paths[] = {
      {"fast", "", "", 0},
      {"fallback", "\xef\xbb\xbf", "", 0},
      {"big integer", "[18446744073709551616,", "]", 1},
      {"lifted", "{\"pad\":\"" + pad + "\",\"x\":", "}", 1},
  };
  const size_t depths[] = {kMaxJsonDepth - 1, kMaxJsonDepth, kMaxJsonDepth + 1, 100000};
  for (const Path& path : paths)
    for (bool objects : {false, true})
      for (const char* innermost : {"1", "[]", "{}"})
        for (size_t depth : depths) {
          // An empty innermost container is one level itself.
          const size_t inner = depth - path.levels - (innermost[0] == '1' ? 0 : 1);
          const std::string text = path.before + nested(objects, inner, innermost) + path.after;
          SCOPED_TRACE(std::string(path.name) + (objects ? " objects " : " arrays ") + innermost + " depth " +
                       std::to_string(depth));
          auto value = parse_json(text);
          if (depth <= kMaxJsonDepth) {
            ASSERT_TRUE(value.has_value());
            EXPECT_EQ(fuzz::json_nesting(*value), depth);
          } else {
            EXPECT_FALSE(value.has_value());
          }
        }
  // Brackets inside strings are text, not nesting.
  auto brackets = parse_json("{\"s\":\"" + std::string(100000, '[') + "\\\"{{\"}");
  ASSERT_TRUE(brackets.has_value());
  EXPECT_EQ((*brackets)["s"].get_ref<const std::string&>().size(), 100003u);
}

TEST(JsonParse, ALoneSurrogateEscapeReadsAsTheReplacementCharacter) {
  const std::string R = "\xef\xbf\xbd", smile = "\xf0\x9f\x98\x80";
  const std::pair<std::string, std::string> cases[] = {
      {R"("smile \ud83d")", "smile " + R},             // 'smile 😀'.slice(0, 7)
      {R"("\ud83d")", R},
      {R"("\uD83D")", R},
      {R"("\udc00")", R},                               // a low unit alone
      {R"("\ude00\ud83d")", R + R},                     // low before high is no pair
      {R"("\ud83dx")", R + "x"},
      {R"("\ud83d\u0041")", R + "A"},                   // high, then an escape that is no low unit
      {R"("\ud83d\n")", R + "\n"},
      {R"("\ud83d\ud83d\ude00")", R + smile},           // the second high starts a pair
      {R"("\ud83d\ude00")", smile},                     // a whole pair stays as it was
      {R"("\uD83D\uDE00")", smile},
      {R"("\\ud83d")", "\\ud83d"},                      // an escaped backslash, then letters
      {R"("\\\ud83d")", "\\" + R},
      {R"("a\u00e9\udbff")", "a\xc3\xa9" + R},
  };
  for (const auto& [literal, text] : cases) {
    SCOPED_TRACE(literal);
    // As a value, as a key, through the fallback and in a big text with lifted strings.
    const std::string pad(100000, 'P');
    const std::pair<std::string, std::function<Json(const Json&)>> forms[] = {
        {literal, [](const Json& v) { return v; }},
        {"{" + literal + ":1}", [](const Json& v) { return Json(v.begin().key()); }},
        {"\xef\xbb\xbf[" + literal + "]", [](const Json& v) { return v[0]; }},
        {"[18446744073709551616," + literal + "]", [](const Json& v) { return v[1]; }},
        {"{\"pad\":\"" + pad + "\",\"s\":" + literal + "}", [](const Json& v) { return v["s"]; }},
    };
    for (const auto& [form, pick] : forms) {
      auto value = parse_json(form);
      ASSERT_TRUE(value.has_value()) << form.substr(0, 60);
      EXPECT_EQ(pick(*value), Json(text)) << form.substr(0, 60);
    }
  }
  // Whatever else is wrong with a text still refuses it.
  for (const char* bad : {R"("\ud83d)", R"(["\ud83d",])", R"("\ud8")", R"("\ud83d\uZZZZ")", R"(\ud83d)"})
    EXPECT_FALSE(parse_json(bad).has_value()) << bad;
}

TEST(JsonSourceText, MembersAndElementsAsTheyWereWritten) {
  struct Case {
    std::string text, key;
    std::optional<std::string> member;
  } cases[] = {
      {R"({"id":123456789012345678901234567890,"x":1})", "id", "123456789012345678901234567890"},
      {R"({ "id" : -0 })", "id", "-0"},
      {R"({"id":1.50e+3})", "id", "1.50e+3"},
      {R"({"id":"a\u0041\ud83d"})", "id", R"("a\u0041\ud83d")"},
      {R"({"id":1,"id":2})", "id", "2"},                        // the one the reader keeps
      {R"({"i\u0064":7})", "id", "7"},                          // an escaped key is the same key
      {R"({"params":{"id":1},"x":"\"id\":2"})", "id", std::nullopt},
      {R"({"p":[{"id":[1]}],"id":[ 1 , {"a":"]"} ]})", "id", R"([ 1 , {"a":"]"} ])"},
      {"\xef\xbb\xbf{\"id\":true}", "id", "true"},
      {R"({})", "id", std::nullopt},
      {R"([{"id":1}])", "id", std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(parse_json(c.text).has_value()) << c.text;
    EXPECT_EQ(json_member_text(c.text, c.key), c.member) << c.text;
  }
  const std::string batch = R"( [ {"id":1e2} ,2,"x]",[[]] , {"a":{"b":"}"}} ] )";
  ASSERT_TRUE(parse_json(batch).has_value());
  EXPECT_EQ(json_element_texts(batch),
            (std::vector<std::string_view>{R"({"id":1e2})", "2", R"("x]")", "[[]]", R"({"a":{"b":"}"}})"}));
  EXPECT_TRUE(json_element_texts("[]").empty());
  EXPECT_TRUE(json_element_texts(R"({"a":1})").empty());
  // Nested far past the limit, the scan still ends (and finds nothing to read).
  EXPECT_EQ(json_member_text("{\"id\":" + nested(false, 100000, "1"), "id"), std::nullopt);
}

}  // namespace
}  // namespace talvenoro
