// Reading a private-scheme request's body: off the main loop, into storage sized once.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "shell/gtk/scheme_request.h"

namespace talvenoro::shell::gtk {
namespace {

// A body handed out at most `step` bytes a read, failing where told to, and, when `gate` is
// set, giving nothing until the gate opens (the read waits as a slow stream would).
struct PieceStream {
  GInputStream parent;
  const std::string* body;
  size_t at, step, fail_at;
  std::atomic<bool>* gate;
  std::optional<std::thread::id>* finalized_on;
};
struct PieceStreamClass {
  GInputStreamClass parent;
};

G_DEFINE_TYPE(PieceStream, piece_stream, G_TYPE_INPUT_STREAM)

gssize piece_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
  auto* s = reinterpret_cast<PieceStream*>(stream);
  if (s->gate) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!s->gate->load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!s->gate->load()) {
      g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "the main loop never turned");
      return -1;
    }
  }
  if (s->at >= s->fail_at) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "broken");
    return -1;
  }
  const size_t n = std::min({count, s->step, s->body->size() - s->at, s->fail_at - s->at});
  memcpy(buffer, s->body->data() + s->at, n);
  s->at += n;
  return static_cast<gssize>(n);
}

void piece_finalize(GObject* object) {
  auto* s = reinterpret_cast<PieceStream*>(object);
  if (s->finalized_on) *s->finalized_on = std::this_thread::get_id();
  G_OBJECT_CLASS(piece_stream_parent_class)->finalize(object);
}

void piece_stream_class_init(PieceStreamClass* c) {
  G_INPUT_STREAM_CLASS(c)->read_fn = piece_read;
  G_OBJECT_CLASS(c)->finalize = piece_finalize;
}
void piece_stream_init(PieceStream* s) { s->finalized_on = nullptr; }

GInputStream* piece_stream(const std::string& body, size_t step, size_t fail_at = SIZE_MAX,
                           std::atomic<bool>* gate = nullptr) {
  auto* s = static_cast<PieceStream*>(g_object_new(piece_stream_get_type(), nullptr));
  s->body = &body;
  s->at = 0;
  s->step = step;
  s->fail_at = fail_at;
  s->gate = gate;
  return G_INPUT_STREAM(s);
}

// Runs the default main loop until the read ends; the loop's turns are counted.
BodyRead read_on_loop(GInputStream* stream, std::optional<size_t> claimed, size_t limit, bool* ran_on_loop = nullptr) {
  std::optional<BodyRead> got;
  GMainContext* context = g_main_context_default();
  read_stream_body(stream, claimed, limit, [&](BodyRead b) {
    if (ran_on_loop) *ran_on_loop = g_main_context_is_owner(context);
    got = std::move(b);
  });
  while (!got) g_main_context_iteration(context, TRUE);
  return std::move(*got);
}

std::string body_of(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST(SchemeBody, IsReadWholeWhateverItsClaimedLength) {
  const std::string body = body_of(3 * 1024 * 1024 + 7);
  struct Case {
    const char* what;
    std::optional<size_t> claimed;
    size_t step;
  } cases[] = {
      {"the claimed length", body.size(), 1000},
      {"no length", std::nullopt, 64 * 1024},
      {"a length too short", 10, 4096},
      {"a length too long", body.size() * 2, 1 << 20},
      {"a length past the limit", size_t{1} << 40, 1 << 20},
      {"the largest length there is", SIZE_MAX, 1 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool on_loop = false;
    BodyRead got = read_on_loop(piece_stream(body, c.step), c.claimed, 64 * 1024 * 1024, &on_loop);
    EXPECT_EQ(got.end, BodyRead::End::Read);
    EXPECT_TRUE(got.bytes == body) << got.bytes.size() << " bytes";
    EXPECT_TRUE(on_loop) << "the end was not told on the main loop";
  }
  // With its length given, the storage is made once for it: no growing copy on the way.
  BodyRead sized = read_on_loop(piece_stream(body, 1000), body.size(), 64 * 1024 * 1024);
  EXPECT_LE(sized.bytes.capacity(), body.size() + 64);
  // A claim far past the body keeps none of what it asked for.
  BodyRead overclaimed = read_on_loop(piece_stream(body, 1 << 20), 60 * 1024 * 1024, 64 * 1024 * 1024);
  EXPECT_TRUE(overclaimed.bytes == body);
  EXPECT_LE(overclaimed.bytes.capacity(), 2 * body.size());
  BodyRead empty = read_on_loop(piece_stream("", 10), 0, 100);
  EXPECT_EQ(empty.end, BodyRead::End::Read);
  EXPECT_TRUE(empty.bytes.empty());
}

TEST(SchemeBody, OverTheLimitOrBrokenItIsNotHandedOn) {
  const std::string body = body_of(5000);
  struct Case {
    const char* what;
    std::optional<size_t> claimed;
    size_t limit, fail_at;
    BodyRead::End end;
  } cases[] = {
      {"exactly the limit", 5000, 5000, SIZE_MAX, BodyRead::End::Read},
      {"one byte over, claimed", 5000, 4999, SIZE_MAX, BodyRead::End::TooLarge},
      {"one byte over, claimed as under", 100, 4999, SIZE_MAX, BodyRead::End::TooLarge},
      {"one byte over, no length", std::nullopt, 4999, SIZE_MAX, BodyRead::End::TooLarge},
      {"a read that fails midway", 5000, 10000, 3000, BodyRead::End::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BodyRead got = read_on_loop(piece_stream(body, 1024, c.fail_at), c.claimed, c.limit);
    EXPECT_EQ(got.end, c.end);
    if (c.end != BodyRead::End::Read) {
      EXPECT_TRUE(got.bytes.empty());
    }
  }
}

TEST(SchemeBody, TheStreamIsLetGoOnTheMainThreadBeforeTheReadIsTold) {
  // WebKit's body stream holds form data whose counts only its main thread may touch.
  const std::string body = body_of(200000);
  std::optional<std::thread::id> finalized_on;
  GInputStream* stream = piece_stream(body, 4096);
  reinterpret_cast<PieceStream*>(stream)->finalized_on = &finalized_on;
  std::optional<std::thread::id> at_done;
  bool told = false;
  read_stream_body(stream, body.size(), 1 << 20, [&](BodyRead) {
    at_done = finalized_on;
    told = true;
  });
  while (!told) g_main_context_iteration(g_main_context_default(), TRUE);
  ASSERT_TRUE(at_done.has_value()) << "the stream was still held when the read was told";
  EXPECT_EQ(*at_done, std::this_thread::get_id());
}

TEST(SchemeBody, TheMainLoopTurnsWhileTheBodyIsRead) {
  // The stream gives its bytes only once a timer on the main loop has fired: a reader that
  // holds the main thread never gets them.
  const std::string body = body_of(100000);
  std::atomic<bool> turned{false};
  guint timer = g_timeout_add(5, [](gpointer flag) {
    static_cast<std::atomic<bool>*>(flag)->store(true);
    return G_SOURCE_REMOVE;
  }, &turned);
  BodyRead got = read_on_loop(piece_stream(body, 4096, SIZE_MAX, &turned), body.size(), 1 << 20);
  if (!turned) g_source_remove(timer);
  EXPECT_EQ(got.end, BodyRead::End::Read);
  EXPECT_TRUE(got.bytes == body);
}

}  // namespace
}  // namespace talvenoro::shell::gtk
