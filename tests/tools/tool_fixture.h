#pragma once
// Shared pieces of the tool-pack tests: a small real pack, its twelve pieces, a loopback
// server, and an app whose programs the test picks.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "common/unique_fd.h"
#include "support/test_app.h"
#include "tools/pack_server.h"
#include "tools/tools_state.h"

namespace talvenoro::testing {

struct TestPack {
  std::string archive;              // the joined .tgz
  std::vector<std::string> pieces;  // twelve slices of it
  std::string digest;               // SHA-256, lower-case hex
};

// A gzip-compressed tar (made with the system's tar) of speech/whisper-cli, bin/ffmpeg,
// python/bin/python3 and an incompressible file of payload bytes.
TestPack make_test_pack(const fs::path& scratch, size_t payload);

// SHA-256 of bytes in lower-case hex, computed here rather than by the code under test.
std::string sha256_hex(std::string_view bytes);

// Every window.talvenoroTool notice the fake shell evaluated, in order.
std::vector<Json> tool_notices(const shell::FakeShell& shell);

// Says when the first entry anywhere in a folder tree is removed.
class RemovalWatch {
 public:
  explicit RemovalWatch(const fs::path& root);
  // Whether a removal came within ms.
  bool wait(int ms) const;

 private:
  void add(const fs::path& dir);
  unique_fd fd_;
};

ino_t inode_of(const fs::path& path);

// What a run would find in the pack folder it is given ("no pack", "the earlier pack,
// whole", "the new pack, whole" or how it is partial), read through one descriptor so that
// a rename meanwhile cannot mix two trees. The earlier pack is told by its folder's inode
// and holds `library` files "lib-<n>" in each of its folders (see add_library).
std::string pack_seen(const std::optional<fs::path>& pack, ino_t earlier, int library);

// A script that runs body (bash), for stand-in programs.
fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body);

class ToolTest : public ::testing::Test {
 protected:
  ToolTest();
  // A download a failed check left running is stopped and seen to its end first: its
  // thread still holds the app.
  ~ToolTest() override;

  // Starts with the stand-in programs and the product's pack, which nothing may fetch.
  // An app over the test's shell with these programs (replacing any earlier one).
  App& make_app(ProgramTable programs);
  // The real curl and tar; product version none.
  ProgramTable real_programs() const;
  // The stand-ins of TestApp with curl and tar replaced where given.
  ProgramTable stand_ins(const std::string& curl = "", const std::string& tar = "") const;

  Tools& tools() { return app->state<Tools>(); }
  fs::path tools_folder() const;
  // Serves the pack's pieces at the server and points the app's Tools at them.
  void serve(const std::vector<std::string>& pieces, const std::string& digest, uint64_t size);
  void serve(const TestPack& p) { serve(p.pieces, p.digest, p.archive.size()); }
  // A complete pack from an earlier download, with a marker file.
  void install_earlier_pack();
  bool earlier_pack_intact() const;
  // Thousands of library files beside the earlier pack's programs, as a real pack has.
  void add_library(int files);
  // The final notice (the last one) once the download has ended.
  Json final_notice() const;

  TestApp t;
  PackServer server;
  TestPack pack;
  std::unique_ptr<App> app;
};

}  // namespace talvenoro::testing
