#include <algorithm>
#include <array>
#include <mutex>

#include "host/app.h"
#include "host/command_args.h"
#include "host/page_bridge.h"
#include "common/files.h"
#include "common/random.h"
#include "common/utf8.h"
#include "saves/save_commands.h"
#include "saves/save_places.h"

namespace talvenoro {
namespace {

// Suggested names keep this many characters (Unicode scalar values).
constexpr size_t kMaxSuggestedChars = 200;

// Characters a file name must not carry; each becomes a space.
bool is_replaced_in_name(char32_t c) {
  return c == U'/' || c == U':' || c == U'\\' || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// The White_Space characters that can remain once the controls are spaces.
constexpr std::array<char32_t, 19> kWhiteSpace = {
    0x0020, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
    0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

bool is_white_space(char32_t c) {
  return std::find(kWhiteSpace.begin(), kWhiteSpace.end(), c) != kWhiteSpace.end();
}

std::string encode(const std::vector<char32_t>& chars, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) utf8_append(out, chars[i]);
  return out;
}

// The first 200 characters with slashes, colons, backslashes and controls made spaces.
std::string clean_save_name(std::string_view name) {
  std::vector<char32_t> chars = utf8_decode(utf8_lossy(name));
  if (chars.size() > kMaxSuggestedChars) chars.resize(kMaxSuggestedChars);
  for (char32_t& c : chars)
    if (is_replaced_in_name(c)) c = U' ';
  return encode(chars, 0, chars.size());
}

// What the panel shows: the cleaned name without white space at either end.
std::string trim_white_space(std::string_view text) {
  std::vector<char32_t> chars = utf8_decode(utf8_lossy(text));
  size_t from = 0, to = chars.size();
  while (from < to && is_white_space(chars[from])) ++from;
  while (to > from && is_white_space(chars[to - 1])) --to;
  return encode(chars, from, to);
}

// What follows the user's choice: a new place for a chosen path, null for a cancel.
Result<Json> record_pick(App& app, const std::optional<std::string>& chosen, const std::string& cleaned) {
  if (!chosen) return Json(nullptr);
  const std::string accepted = last_component_text(*chosen).value_or(cleaned);

  auto id = random_hex_id();
  if (!id) return std::move(id).take_error();
  SavePlace place{*chosen, 0, now_ms()};

  Saves& saves = app.state<Saves>();
  {
    std::lock_guard hold(saves.lock);
    saves.places[*id] = std::move(place);
    write_save_places(app, saves.places);
  }
  return Json{{"id", *id}, {"name", accepted}};
}

}  // namespace

Result<Json> save_pick(CommandCall& call) {
  auto name = command_arg<std::string>(call, "name");
  if (!name) return std::move(name).take_error();
  App& app = *call.app;
  const std::string cleaned = clean_save_name(*name);

  // The call goes with the panel and is answered from its completion: no worker waits while
  // the user decides, however many panels are open. The rest (a random id, the places file)
  // runs on a worker again, off the main thread.
  auto pending = std::make_shared<CommandCall>(std::move(call));
  begin_file_panel(app, shell::FilePanel{shell::FilePanel::Kind::Save, trim_white_space(cleaned), {}, {}, {}},
                   [&app, pending, cleaned](std::optional<std::string> chosen) {
                     app.spawn_task([&app, pending, cleaned, chosen = std::move(chosen)] {
                       answer_invoke(*pending, record_pick(app, chosen, cleaned));
                     });
                   });
  return Json(nullptr);  // not sent: the responder went with the call
}

}  // namespace talvenoro
