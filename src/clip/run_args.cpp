#include "clip/run_args.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <mutex>
#include <string_view>

#include "clip/clip_state.h"
#include "clip/jobs.h"
#include "common/files.h"
#include "common/utf8.h"

namespace talvenoro {
namespace {

constexpr const char* kNotAJob = "that is not a clipping job";

constexpr std::array<std::string_view, 6> kSubCommands = {"look", "check", "media", "finish", "export", "prepare"};

bool one_of(std::string_view v, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
}

// Control characters U+0000-U+001F and U+007F-U+009F; the text is valid UTF-8 (it came as JSON).
bool has_control(std::string_view v) {
  for (size_t i = 0; i < v.size(); ++i) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < v.size() && static_cast<unsigned char>(v[i + 1]) <= 0x9F) return true;
  }
  return false;
}

bool is_name(std::string_view v) {
  if (v.empty()) return true;
  return v.size() <= kMaxNameBytes && v.front() != '-' && !has_control(v);
}

struct FlagRule {
  std::string_view flag;
  bool (*permits)(std::string_view value);
};

// The flags that pass unchanged with their value; "--pick" and "--sent" are rewritten below.
constexpr std::array<FlagRule, 10> kFlags = {{
    {"--url", [](std::string_view v) { return v.starts_with("https://") || v.starts_with("http://"); }},
    {"--out", [](std::string_view v) { return one_of(v, {"auto", "canvas"}); }},
    {"--faces", [](std::string_view v) { return one_of(v, {"0", "1"}); }},
    {"--picks", [](std::string_view v) { return v == "-"; }},
    {"--length", [](std::string_view v) { return one_of(v, {"auto", "30", "60", "90"}); }},
    {"--format", [](std::string_view v) { return one_of(v, {"1:1", "9:16", "16:9"}); }},
    {"--captions", [](std::string_view v) { return one_of(v, {"off", "bold", "clean", "karaoke"}); }},
    {"--name", is_name},
    {"--kind", [](std::string_view v) { return one_of(v, {"gaming", "sports", "podcast", "talking"}); }},
    {"--hook", [](std::string_view v) { return one_of(v, {"0", "1"}); }},
}};

const FlagRule* find_flag(std::string_view flag) {
  for (const FlagRule& rule : kFlags)
    if (rule.flag == flag) return &rule;
  return nullptr;
}

}  // namespace

Result<std::vector<std::string>> engine_arguments(const std::vector<std::string>& args, Clip& clip,
                                                  const Folders& folders) {
  if (args.empty() || args.size() > kMaxRunArgs) return make_error(kNotAJob);
  // The engine's command line would end each argument at a NUL byte: it would get another text.
  if (std::any_of(args.begin(), args.end(), [](const std::string& a) { return has_nul(a); }))
    return make_error(kNotAJob);
  if (std::find(kSubCommands.begin(), kSubCommands.end(), args.front()) == kSubCommands.end())
    return make_error(kNotAJob);
  std::vector<std::string> out = {args.front()};
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& e = args[i];
    if (!(e.size() >= 2 && e.starts_with("--"))) {
      if (!is_clip_token(e)) return make_error(kNotAJob);
      out.push_back(e);
      continue;
    }
    if (e == "--sent") {
      // The job is the element right after the sub-command.
      if (out.size() < 2) return make_error(kNotAJob);
      auto folder = clip_job_dir(folders, out[1]);
      if (!folder) return std::move(folder).take_error();
      out.push_back("--src");
      out.push_back((*folder / "upload.mp4").string());
      continue;
    }
    if (i + 1 == args.size()) return make_error(kNotAJob);
    const std::string& v = args[++i];
    if (e == "--pick") {
      std::lock_guard hold(clip.lock);
      auto it = clip.picked.find(v);
      if (it == clip.picked.end()) return make_error("choose the video again");
      out.push_back("--src");
      out.push_back(utf8_lossy(it->second.string()));
      continue;
    }
    const FlagRule* rule = find_flag(e);
    if (rule == nullptr || !rule->permits(v)) return make_error(kNotAJob);
    out.push_back(e);
    out.push_back(v);
  }
  return out;
}

}  // namespace talvenoro
