#include <cerrno>
#include <system_error>

#include "host/app.h"
#include "host/command_args.h"
#include "common/os_error.h"
#include "common/process.h"
#include "common/threads.h"
#include "common/utf8.h"
#include "tools/tools.h"
#include "tools/tools_state.h"

namespace talvenoro {

PackSource tool_pack(const App& app) {
  if (const auto& pack = app.state<Tools>().pack) return *pack;
  const Settings& settings = app.config().settings;
  return PackSource{settings.pack_base_url, settings.pack_size, settings.pack_digest};
}

namespace {

// The first major version that runs the pack's tools.
constexpr uint32_t kMinMajorVersion = 15;

// The three programs of a complete pack, in the order they are tested.
constexpr std::string_view kPackPrograms[] = {"speech/whisper-cli", "bin/ffmpeg", "python/bin/python3"};

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The text with white space cut from both ends.
std::string trim_white_space(std::string_view text) {
  std::vector<char32_t> chars = utf8_decode(text);
  size_t begin = 0, end = chars.size();
  while (begin < end && is_white_space(chars[begin])) ++begin;
  while (end > begin && is_white_space(chars[end - 1])) --end;
  std::string out;
  for (size_t i = begin; i < end; ++i) utf8_append(out, chars[i]);
  return out;
}

// An unsigned 32-bit decimal: one optional "+", then digits only.
std::optional<uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// What the product-version program prints; empty when there is none or it cannot start.
std::string product_version_output(const App& app) {
  const auto& program = app.programs().product_version;
  if (program.empty()) return {};
  SpawnOptions options;
  options.inherit = &app.environment();
  options.program = program.front();
  options.args.assign(program.begin() + 1, program.end());
  auto ran = process_output(options);
  return ran ? ran->out : std::string();
}

// Claims the one download and starts its thread; a second "get" finds it claimed.
Status start_download(App& app, Tools& tools) {
  if (tools.busy.exchange(true, std::memory_order_seq_cst)) return ok_status();
  tools.stop.store(false, std::memory_order_relaxed);
  Status started = spawn_thread([&app] { download_pack(app); });
  // No thread will ever clear the claim: give it back so a later "get" can try again.
  if (!started) tools.busy.store(false, std::memory_order_release);
  return started;
}

Status remove_pack(const App& app) {
  auto tools = tools_dir(app);
  if (!tools) return std::move(tools).take_error();
  // Aside first: a run starting while the files go finds no pack, never half of one.
  if (Status set = set_pack_aside(*tools); !set) return set;
  std::error_code ec;
  fs::remove_all(pack_aside(*tools), ec);
  if (ec && ec.value() != ENOENT) return os_error(ec.value());
  return ok_status();
}

}  // namespace

bool version_allows_clipping(std::string_view product_version) {
  std::string text = trim_white_space(utf8_lossy(product_version));
  std::string_view major = text;
  major = major.substr(0, major.find('.'));
  auto number = parse_u32(major);
  return !number || *number >= kMinMajorVersion;
}

Result<fs::path> tools_dir(const App& app) {
  auto data = app.app_data_folder();
  if (!data) return std::move(data).take_error();
  return *data / "tools";
}

std::optional<fs::path> installed_pack(const App& app) {
  auto tools = tools_dir(app);
  if (!tools) return std::nullopt;
  fs::path pack = *tools / kPackName;
  for (std::string_view program : kPackPrograms) {
    std::error_code ec;
    if (!fs::is_regular_file(pack / program, ec)) return std::nullopt;
  }
  return pack;
}

Json tool_status(const App& app) {
  const Tools& tools = app.state<Tools>();
  bool have = installed_pack(app).has_value();
  bool busy = tools.busy.load(std::memory_order_acquire);
  return Json{{"busy", busy}, {"have", have}, {"id", "clip"}, {"room", kPackRoom}, {"size", tool_pack(app).size}};
}

Result<Json> tool_do(CommandCall& call) {
  auto op = command_arg<std::string>(call, "op");
  if (!op) return std::move(op).take_error();
  App& app = *call.app;
  Tools& tools = app.state<Tools>();

  if (*op == "get") {
    if (!version_allows_clipping(product_version_output(app))) return make_error("Clipping needs macOS 15 or newer");
    if (Status started = start_download(app, tools); !started) return std::move(started).take_error();
  } else if (*op == "stop") {
    tools.stop.store(true, std::memory_order_relaxed);
  } else if (*op == "state") {
  } else if (*op == "remove") {
    if (tools.busy.load(std::memory_order_relaxed)) return make_error("Clipping is still downloading");
    if (Status removed = remove_pack(app); !removed) return std::move(removed).take_error();
  } else {
    return make_error("unknown");
  }
  return tool_status(app);
}

}  // namespace talvenoro
