#pragma once
// The tool pack: the page's command, the status it answers, the pack's folders and the
// download that installs it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "common/result.h"

namespace talvenoro {

namespace fs = std::filesystem;

class App;
struct CommandCall;

inline constexpr std::string_view kPackName = "clipping-2";
inline constexpr int kPieceCount = 12;
// Disk room the pack needs, only reported to the page.
inline constexpr uint64_t kPackRoom = 432138817;

// tool_do: "get", "stop", "state" or "remove"; answers the status.
Result<Json> tool_do(CommandCall& call);

// {"busy","have","id":"clip","room","size"}; "have" is looked at before "busy".
Json tool_status(const App& app);

// What a download fetches: the pack the Tools state names, else the settings' one.
struct PackSource;
PackSource tool_pack(const App& app);

// Whether a product version text lets clipping run: only a major version that parses and
// lies below 15 refuses.
bool version_allows_clipping(std::string_view product_version);

// The app data folder + "tools".
Result<fs::path> tools_dir(const App& app);

// tools folder + "clipping-2" when its three programs are regular files; never an error.
std::optional<fs::path> installed_pack(const App& app);

// The download thread's body: fetch, join, prove, unpack, install; clears Tools.busy and
// sends one final notice. Expects Tools.busy already set by its starter.
void download_pack(App& app);

// The address of piece n (0 to 11).
std::string piece_url(std::string_view base_url, int n);

// tools folder + "clipping-2-old": where the installed pack goes, whole, before it is removed.
fs::path pack_aside(const fs::path& tools);

// Renames the installed pack (if any) to pack_aside, clearing what an earlier attempt left
// there: a run starting meanwhile finds the whole pack or none, never half of one.
Status set_pack_aside(const fs::path& tools);

// Removes every "clipping-*" entry of the tools folder but the installed pack.
void remove_old_packs(const fs::path& tools);

// Each byte as two lower-case hex digits.
std::string hex_lower(std::string_view bytes);

// The page hook calls: a progress notice, and any notice.
void notify_progress(const App& app, uint64_t got);
void notify_tool(const App& app, const Json& value);

}  // namespace talvenoro
