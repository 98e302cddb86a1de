// The command bridge's pieces that need no window: reading a call's arguments, and the stream
// that hands raw answers to WebKit piece by piece.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

#include "commands/command_queue.h"
#include "gtk/piece_stream.h"

namespace shell::gtk {
namespace {

// g_memdup2 gives the stream its own copy, which it frees with g_free, so the caller's string may
// go away once the stream is made.
GInputStream* memory_stream(const std::string& text) {
  return g_memory_input_stream_new_from_data(g_memdup2(text.data(), text.size()),
                                             static_cast<gssize>(text.size()), g_free);
}

// Renders either outcome of read_arguments as one string: the parsed JSON dumped again, or the
// error with "error: " before it. This lets one table compare successes and failures alike.
std::string arguments_of(const std::string& body, std::size_t limit) {
  GInputStream* stream = memory_stream(body);
  auto args = read_arguments(stream, limit);
  g_object_unref(stream);
  return args ? args->dump() : "error: " + args.error();
}

TEST(CallArguments, OneJsonTextUpToTheLimit) {
  const std::string padded = "{\"path\":\"" + std::string(100, 'x') + "\"}";
  // The limit is padded's own size, so the last case sits exactly at the limit and is still
  // accepted. An empty body reads as an empty object, and the whitespace around the array is
  // dropped.
  const std::pair<std::string, std::string> cases[] = {
      {"", "{}"},
      {R"({"path":"a.zra"})", R"({"path":"a.zra"})"},
      {" [1, 2] ", "[1,2]"},
      {"{\"path\":", "error: not JSON"},
      {padded, padded},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(arguments_of(body, padded.size()), expected) << body;
  // A null stream gives the same result as an empty body: an empty object.
  EXPECT_EQ(read_arguments(nullptr, 10).value(), Json::object());
}

TEST(CallArguments, LargerThanTheLimitIsRefusedWithoutEchoingIt) {
  // The JSON around the q's pushes the body past the limit. The error must name the limit and
  // never repeat the body.
  const std::string body = "{\"path\":\"" + std::string(kMaxArgumentBytes, 'q') + "\"}";
  const std::string error = arguments_of(body, kMaxArgumentBytes);
  EXPECT_EQ(error, "error: larger than 1048576 bytes");
  // Five bytes against a limit of four: one byte over is enough to be refused.
  EXPECT_EQ(arguments_of("12345", 4), "error: larger than 4 bytes");
}

TEST(CallArguments, ABodyThatCannotBeReadIsAnError) {
  GInputStream* stream = memory_stream("{}");
  // Closing the stream first makes the read fail, which must come out as the fixed error text.
  ASSERT_TRUE(g_input_stream_close(stream, nullptr, nullptr));
  auto args = read_arguments(stream, 100);
  g_object_unref(stream);
  ASSERT_FALSE(args);
  EXPECT_EQ(args.error(), "they could not be read");
}

TEST(PieceStream, ReadsThePiecesInOrderWhateverTheReadSize) {
  const std::string whole = "abcdefghij";
  // Read sizes of 1, 3, 4 and 64 bytes cross the piece boundaries at different points. The empty
  // second piece must neither end the stream nor add any bytes.
  for (gsize step : {1u, 3u, 4u, 64u}) {
    GInputStream* stream = piece_stream_new({{'a', 'b', 'c'}, {}, {'d'}, {'e', 'f', 'g', 'h', 'i', 'j'}});
    std::string got;
    char buffer[64];
    // Reading stops at the first result that is 0 (the end) or negative (an error).
    for (gssize n; (n = g_input_stream_read(stream, buffer, step, nullptr, nullptr)) > 0;) got.append(buffer, n);
    EXPECT_EQ(got, whole) << step;
    g_object_unref(stream);
  }
}

// Reads a stream to its end as WebKit does, one asynchronous read after the other.
struct AsyncReading {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::string got;
  // Two bytes, so the three bytes of the async test take more than one read and cross a piece
  // boundary.
  char buffer[2];

  void next(GInputStream* stream) {
    g_input_stream_read_async(stream, buffer, sizeof buffer, G_PRIORITY_DEFAULT, nullptr, &AsyncReading::on_read, this);
  }
  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<AsyncReading*>(data);
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    // End and error both stop the loop; otherwise on_read starts the next read from inside the
    // callback, chaining the reads one after another.
    if (n <= 0) return g_main_loop_quit(self->loop);
    self->got.append(self->buffer, static_cast<std::size_t>(n));
    self->next(G_INPUT_STREAM(source));
  }
};

// A stream that can be polled is read on the main loop, with no thread hop for each read.
TEST(PieceStream, IsReadAsynchronouslyOnTheMainLoop) {
  GInputStream* stream = piece_stream_new({{'x', 'y'}, {'z'}});
  ASSERT_TRUE(G_IS_POLLABLE_INPUT_STREAM(stream));
  EXPECT_TRUE(g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream)));
  AsyncReading reading;
  reading.next(stream);
  // Runs until on_read quits the loop, so every read completes on this thread's main loop.
  g_main_loop_run(reading.loop);
  EXPECT_EQ(reading.got, "xyz");
  g_main_loop_unref(reading.loop);
  g_object_unref(stream);
}

}  // namespace
}  // namespace shell::gtk
