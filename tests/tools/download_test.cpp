// The download with the system's curl and tar against a loopback server, and with
// stand-ins for the ways curl and tar fail.
#include <gtest/gtest.h>

#include <thread>

#include "host/app.h"
#include "common/files.h"
#include "tools/tool_fixture.h"
#include "tools/tools.h"

namespace talvenoro {
namespace {

using testing::ToolTest;

constexpr const char* kStopped = "the download stopped. Check your internet connection and try again";
constexpr const char* kDamaged = "the download was damaged. Try again";
constexpr const char* kUnpack = "the tool could not be unpacked. Check that there is free space on this Mac";

class Download : public ToolTest {
 public:
  friend class Background;

 protected:
  void SetUp() override {
    pack = testing::make_test_pack(scratch.path(), 600 * 1024);
    make_app(real_programs());
    tools().pack = PackSource{server.base_url(), pack.archive.size(), pack.digest};
    tools().limits.poll = std::chrono::milliseconds(20);
  }

  // One download on this thread, as the thread "get" starts would run it.
  void run_download() {
    tools().busy = true;
    download_pack(*app);
  }

  // Every ending leaves the same: no work folder, the flag clear, one final notice last.
  void expect_clean_ending(const Json& error, bool have) {
    EXPECT_FALSE(fs::exists(tools_folder() / "downloading"));
    EXPECT_FALSE(tools().busy.load());
    auto notices = testing::tool_notices(t.shell);
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back(), (Json{{"error", error}, {"have", have}, {"id", "clip"}}));
    for (size_t i = 0; i + 1 < notices.size(); ++i) EXPECT_TRUE(notices[i].contains("got")) << notices[i];
  }

  std::vector<std::string> piece_paths(int count) const {
    std::vector<std::string> paths;
    for (int n = 0; n < count; ++n) paths.push_back(piece_url("/download/tools/", n));
    return paths;
  }

  testing::TempDir scratch;
};

// A download on a thread of its own; asked to stop and joined at the latest when it goes.
class Background {
 public:
  explicit Background(Download& test) : test_(test) {
    test_.tools().busy = true;
    thread_ = std::thread([this] { download_pack(*test_.app); });
  }
  ~Background() { stop_and_join(); }
  void stop_and_join() {
    if (!thread_.joinable()) return;
    test_.tools().stop = true;
    thread_.join();
    test_.t.shell.run_pending();
  }

 private:
  Download& test_;
  std::thread thread_;
};

TEST_F(Download, TwelvePiecesAreJoinedProvenUnpackedAndInstalled) {
  serve(pack);
  const fs::path dir = tools_folder();
  for (const char* old : {"clipping-1", "clipping-2-old", "clipping-", "clipping"}) fs::create_directories(dir / old);
  (void)write_file(dir / "notes", "kept");
  run_download();

  expect_clean_ending(nullptr, true);
  EXPECT_EQ(server.requests(), piece_paths(12));
  EXPECT_EQ(read_file(dir / "clipping-2/speech/whisper-cli").value(), "#!/bin/bash\necho whisper\n");
  EXPECT_EQ(fs::file_size(dir / "clipping-2/bin/noise"), 600u * 1024);
  EXPECT_TRUE(fs::is_regular_file(dir / "clipping-2/python/bin/python3"));
  for (const char* gone : {"clipping-1", "clipping-2-old", "clipping-"}) EXPECT_FALSE(fs::exists(dir / gone)) << gone;
  EXPECT_TRUE(fs::is_directory(dir / "clipping"));
  EXPECT_TRUE(fs::exists(dir / "notes"));

  // Progress never goes back, names the pack's size, and reaches every piece's end.
  auto notices = testing::tool_notices(t.shell);
  notices.pop_back();
  uint64_t last = 0, joined = 0;
  std::vector<uint64_t> seen;
  for (const auto& n : notices) {
    EXPECT_EQ(n["id"], "clip");
    EXPECT_EQ(n["size"], pack.archive.size());
    uint64_t got = n["got"].get<uint64_t>();
    EXPECT_GE(got, last);
    last = got;
    seen.push_back(got);
  }
  for (const auto& piece : pack.pieces) {
    joined += piece.size();
    EXPECT_NE(std::find(seen.begin(), seen.end(), joined), seen.end()) << "no notice at " << joined;
  }
  EXPECT_EQ(last, pack.archive.size());
}

// A piece that goes wrong, and what the page is told.
struct BadPieces {
  const char* what;
  void (*change)(std::vector<std::string>& pieces);
  const char* error;
  size_t requests;  // how many pieces curl asked for
};

class BadDownload : public Download, public ::testing::WithParamInterface<BadPieces> {};

TEST_P(BadDownload, EndsWithItsTextAndKeepsTheEarlierPack) {
  const BadPieces& c = GetParam();
  std::vector<std::string> pieces = pack.pieces;
  c.change(pieces);
  serve(pieces, pack.digest, pack.archive.size());
  install_earlier_pack();
  run_download();

  expect_clean_ending(c.error, true);
  EXPECT_TRUE(earlier_pack_intact());
  EXPECT_EQ(server.requests().size(), c.requests);
}

TEST_F(Download, AMissingPieceStopsTheDownloadThere) {
  serve(pack);
  server.drop("/download/tools/clipping-2-05");
  install_earlier_pack();
  run_download();

  expect_clean_ending(kStopped, true);
  EXPECT_TRUE(earlier_pack_intact());
  EXPECT_EQ(server.requests(), piece_paths(6));
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, BadDownload,
    ::testing::Values(BadPieces{"flipped_byte", [](auto& p) { p[7][10] ^= 0x01; }, kDamaged, 12},
                      BadPieces{"extra_byte", [](auto& p) { p[3] += 'x'; }, kDamaged, 12},
                      BadPieces{"byte_short", [](auto& p) { p[11].pop_back(); }, kDamaged, 12}),
    [](const auto& info) { return std::string(info.param.what); });

// Pieces around the size limit, sent with their length or in chunks without one (curl's
// own limit sees only an announced length).
struct PieceLimit {
  const char* what;
  bool chunked;
  std::optional<size_t> over;  // bytes piece 7 holds beyond the limit; none: it is unchanged
  Json error;                  // the final notice's
  size_t requests;
};

class PieceLimitDownload : public Download, public ::testing::WithParamInterface<PieceLimit> {};

TEST_P(PieceLimitDownload, APieceOverTheLimitEndsTheDownloadUnread) {
  const PieceLimit& c = GetParam();
  size_t largest = 0;
  for (const auto& p : pack.pieces) largest = std::max(largest, p.size());
  const size_t limit = largest + 16;
  tools().limits.piece_max = limit;
  std::vector<std::string> pieces = pack.pieces;
  // Piece 7 padded to the limit and past it: a piece at the limit is taken (and then the
  // archive will not unpack); one over it ends the download before it is read.
  if (c.over) pieces[7] += std::string(limit - pieces[7].size() + *c.over, 'p');
  std::string joined;
  for (const auto& p : pieces) joined += p;
  serve(pieces, testing::sha256_hex(joined), joined.size());
  if (c.chunked)
    for (size_t n = 0; n < pieces.size(); ++n) server.put_chunked(piece_url("/download/tools/", static_cast<int>(n)), pieces[n]);
  install_earlier_pack();
  run_download();

  expect_clean_ending(c.error, true);
  EXPECT_EQ(earlier_pack_intact(), !c.error.is_null());
  EXPECT_EQ(server.requests(), piece_paths(static_cast<int>(c.requests)));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PieceLimitDownload,
    ::testing::Values(PieceLimit{"chunked_pieces_within_the_limit", true, std::nullopt, nullptr, 12},
                      PieceLimit{"chunked_at_the_limit", true, 0, kUnpack, 12},
                      PieceLimit{"chunked_one_byte_over", true, 1, kStopped, 8},
                      PieceLimit{"chunked_far_over", true, 4 << 20, kStopped, 8},
                      PieceLimit{"announced_one_byte_over", false, 1, kStopped, 8}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(Download, AnArchiveTarCannotReadIsNotInstalled) {
  std::string not_gzip(5000, 'z');
  std::vector<std::string> pieces(12, not_gzip.substr(0, 5000 / 12));
  pieces[11] += not_gzip.substr(0, 5000 - 12 * (5000 / 12));
  std::string joined;
  for (const auto& p : pieces) joined += p;
  serve(pieces, testing::sha256_hex(joined), joined.size());
  install_earlier_pack();
  run_download();
  expect_clean_ending(kUnpack, true);
  EXPECT_TRUE(earlier_pack_intact());
}

TEST_F(Download, AStopWhileCurlRunsKillsItAndKeepsTheEarlierPack) {
  serve(pack);
  // Piece 3 arrives half and then never more: only the stop can end this download.
  const std::string& third = pack.pieces[3];
  server.stall("/download/tools/clipping-2-03", third.substr(0, third.size() / 2), third.size());
  install_earlier_pack();
  Background download(*this);
  // curl has written part of piece 3 (its own buffering may hold back the rest).
  ASSERT_TRUE(t.shell.run_until([&] {
    auto notices = testing::tool_notices(t.shell);
    return server.requests().size() == 4 && !notices.empty() && notices.back()["got"] > pack.pieces[0].size() * 3;
  }));
  download.stop_and_join();

  expect_clean_ending("", true);
  EXPECT_TRUE(earlier_pack_intact());
  EXPECT_EQ(server.requests().size(), 4u);
  // curl is gone: the stalled connection has closed.
  EXPECT_TRUE(t.shell.run_until([&] { return server.open_connections() == 0; }));
}

TEST_F(Download, ARunStartingWhileThePackIsReplacedFindsAWholePack) {
  serve(pack);
  install_earlier_pack();
  // As a real pack: thousands of library files beside its programs.
  constexpr int kLibrary = 1000;
  const fs::path earlier = tools_folder() / "clipping-2";
  add_library(kLibrary);
  testing::RemovalWatch watch(earlier);
  const ino_t earlier_inode = testing::inode_of(earlier);
  std::string seen;
  // The moment the earlier pack starts to go, a run starts and looks at what it is given.
  std::thread run([&] { seen = watch.wait(60000) ? testing::pack_seen(installed_pack(*app), earlier_inode, kLibrary) : "nothing removed"; });
  run_download();
  run.join();

  EXPECT_EQ(seen, "the new pack, whole");
  expect_clean_ending(nullptr, true);
  EXPECT_FALSE(fs::exists(tools_folder() / "clipping-2-old"));
}

TEST_F(Download, APackSetAsideByAnInstallThatNeverFinishedIsClearedByTheNext) {
  // A crash between the two renames leaves the earlier pack aside and none in place: no run
  // sees half a pack, and the next download installs over what was left.
  serve(pack);
  install_earlier_pack();
  fs::rename(tools_folder() / "clipping-2", tools_folder() / "clipping-2-old");
  EXPECT_FALSE(installed_pack(*app).has_value());
  install_earlier_pack();
  const ino_t in_place = testing::inode_of(tools_folder() / "clipping-2");
  run_download();
  expect_clean_ending(nullptr, true);
  EXPECT_EQ(testing::pack_seen(installed_pack(*app), in_place, 0), "the new pack, whole");
  EXPECT_FALSE(fs::exists(tools_folder() / "clipping-2-old"));
}

TEST_F(Download, WithWindowMainClosedTheNoticesAreDroppedAndThePackStillInstalled) {
  serve(pack);
  t.shell.close_window("main");
  run_download();
  EXPECT_TRUE(testing::tool_notices(t.shell).empty());
  EXPECT_TRUE(installed_pack(*app).has_value());
  EXPECT_FALSE(fs::exists(tools_folder() / "downloading"));
  EXPECT_FALSE(tools().busy.load());
}

// Stand-ins for curl and tar: the exact command lines, and each way they fail.
class StandIn : public Download {
 protected:
  // A curl that logs its arguments and copies the piece from the source folder.
  std::string copying_curl() {
    fs::create_directories(source.path());
    for (int n = 0; n < 12; ++n)
      (void)write_file(source.path() / piece_url("", n), pack.pieces[static_cast<size_t>(n)]);
    return testing::write_recorder(t.bin.path(), "copy-curl", log(), "cp \"" + source.path().string() +
                                                                             "/${15##*/}\" \"${14}\"")
        .string();
  }
  void use(const std::string& curl, const std::string& tar) {
    make_app(stand_ins(curl, tar));
    tools().limits.poll = std::chrono::milliseconds(20);
    tools().pack = PackSource{"https://pack.invalid/download/tools/", pack.archive.size(), pack.digest};
  }
  fs::path log() const { return t.bin.path() / "stand-in.log"; }
  testing::TempDir source;
};

TEST_F(StandIn, CurlGetsExactlyItsFifteenArgumentsForEachPiece) {
  use(copying_curl(), "/usr/bin/tar");
  run_download();
  expect_clean_ending(nullptr, true);
  auto lines = testing::read_lines(log());
  ASSERT_EQ(lines.size(), 12u);
  const std::string piece = (tools_folder() / "downloading" / "piece").string();
  for (int n = 0; n < 12; ++n)
    EXPECT_EQ(lines[static_cast<size_t>(n)],
              "-q\t-sf\t--retry\t3\t--connect-timeout\t20\t--speed-limit\t1000\t--speed-time\t60\t"
              "--max-filesize\t26214400\t-o\t" + piece + "\thttps://pack.invalid/download/tools/clipping-2-" +
                  (n < 10 ? "0" : "") + std::to_string(n));
}

TEST_F(StandIn, TarUnpacksThePackIntoTheWorkFolder) {
  std::string tar = testing::write_recorder(t.bin.path(), "tar-log", log(), "exec /usr/bin/tar \"$@\"").string();
  use(copying_curl(), tar);
  fs::remove(log());
  run_download();
  expect_clean_ending(nullptr, true);
  const fs::path work = tools_folder() / "downloading";
  auto lines = testing::read_lines(log());
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines.back(), "-xzf\t" + (work / "pack.tgz").string() + "\t-C\t" + (work / "open").string());
}

struct Failure {
  const char* what;
  const char* curl;  // bash body; empty: copy the piece
  const char* tar;   // bash body; empty: the system's tar
  const char* error;
};

class StandInFailure : public StandIn, public ::testing::WithParamInterface<Failure> {};

TEST_P(StandInFailure, EndsWithItsTextAndCleansUp) {
  const Failure& c = GetParam();
  auto program = [&](const char* name, const char* body, std::string fallback) {
    if (std::string_view(body) == "missing") return (t.bin.path() / "no-such-program").string();
    return *body ? testing::write_script(t.bin.path(), name, body).string() : fallback;
  };
  use(program("curl-fails", c.curl, copying_curl()), program("tar-fails", c.tar, "/usr/bin/tar"));
  install_earlier_pack();
  run_download();
  expect_clean_ending(c.error, true);
  EXPECT_TRUE(earlier_pack_intact());
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StandInFailure,
    ::testing::Values(
        Failure{"curl_missing", "missing", "", "No such file or directory (os error 2)"},
        Failure{"curl_exits_22", "exit 22", "", kStopped},
        Failure{"curl_killed_by_a_signal", "kill -9 $$", "", kStopped},
        Failure{"curl_writes_nothing", "exit 0", "", "No such file or directory (os error 2)"},
        Failure{"tar_missing", "", "missing", "No such file or directory (os error 2)"},
        Failure{"tar_exits_2", "", "exit 2", kUnpack}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(StandIn, AStopWhileTarRunsLetsItFinishAndInstallsNothing) {
  const fs::path started = t.bin.path() / "tar-started", go = t.bin.path() / "tar-go";
  std::string tar = testing::write_script(t.bin.path(), "slow-tar",
                                          "touch '" + started.string() + "'\n"
                                          "for i in $(seq 1000); do [ -e '" + go.string() + "' ] && break; sleep 0.01; done\n"
                                          "exec /usr/bin/tar \"$@\"").string();
  use(copying_curl(), tar);
  Background download(*this);
  ASSERT_TRUE(t.shell.run_until([&] { return fs::exists(started); }));
  tools().stop = true;
  (void)write_file(go, "");
  download.stop_and_join();
  expect_clean_ending("", false);
  EXPECT_FALSE(fs::exists(tools_folder() / "clipping-2"));
}

TEST(ToolPack, OldPacksAreRemovedByName) {
  testing::TempDir dir;
  const std::vector<std::string> removed = {"clipping-1", "clipping-2-old", "clipping-", "clipping-3.tgz"};
  const std::vector<std::string> kept = {"clipping-2", "clipping", "downloading", "clipping-\xff", "Clipping-1"};
  for (const auto& name : removed) fs::create_directories(dir.path() / name / "inside");
  for (const auto& name : kept) fs::create_directories(dir.path() / name);
  (void)write_file(dir.path() / "clipping-3.tgz" / "inside" / "f", "x");
  remove_old_packs(dir.path());
  for (const auto& name : removed) EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
  remove_old_packs(dir.path() / "absent");  // a folder that cannot be listed: nothing happens
}

TEST(ToolPack, HexAndPieceAddresses) {
  EXPECT_EQ(hex_lower(""), "");
  EXPECT_EQ(hex_lower(std::string("\x00\xff\x10\xab", 4)), "00ff10ab");
  EXPECT_EQ(hex_lower(std::string(32, '\x7f')).size(), 64u);
  EXPECT_EQ(piece_url("https://h/download/tools/", 0), "https://h/download/tools/clipping-2-00");
  EXPECT_EQ(piece_url("https://h/download/tools/", 11), "https://h/download/tools/clipping-2-11");
}

}  // namespace
}  // namespace talvenoro
