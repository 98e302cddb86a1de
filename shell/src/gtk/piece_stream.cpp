/*
 * A private GInputStream subclass over bytes in pieces, kept in a heap deque with an offset into
 * the front piece. The blocking read and the pollable non-blocking read both go through take,
 * which pops each piece once it has been read to the end. The stream always reports itself
 * readable, and its source fires without waiting. piece_stream_new fills the deque and leaves out
 * empty pieces.
 */
#include "gtk/piece_stream.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstring>
#include <deque>

namespace shell::gtk {
namespace {

struct ShellPieceStream {
  GInputStream parent;
  // Owned by the stream: made in init and deleted in finalize.
  std::deque<std::vector<std::uint8_t>>* pieces;
  std::size_t offset;  // into the first piece
};

struct ShellPieceStreamClass {
  GInputStreamClass parent;
};

GType shell_piece_stream_get_type();
void shell_piece_stream_pollable_init(GPollableInputStreamInterface* iface);

G_DEFINE_TYPE_WITH_CODE(ShellPieceStream, shell_piece_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, shell_piece_stream_pollable_init))

ShellPieceStream* cast(gpointer stream) {
  return G_TYPE_CHECK_INSTANCE_CAST(stream, shell_piece_stream_get_type(), ShellPieceStream);
}

// Copies up to `count` bytes across pieces. For example, pieces of 4 and 6 bytes, offset 0 and
// count 7: all 4 bytes of the first piece, which is popped, then 3 of the second, leaving offset 3
// and returning 7. Once every piece has been read it returns 0, which readers take as the end of
// the stream.
gssize take(ShellPieceStream* self, void* buffer, gsize count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  gsize done = 0;
  while (done < count && !self->pieces->empty()) {
    auto& piece = self->pieces->front();
    const gsize n = std::min<gsize>(count - done, piece.size() - self->offset);
    std::memcpy(out + done, piece.data() + self->offset, n);
    done += n;
    self->offset += n;
    if (self->offset == piece.size()) {
      self->pieces->pop_front();  // what the page has is no longer held here
      self->offset = 0;
    }
  }
  return static_cast<gssize>(done);
}

gssize shell_piece_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  return take(cast(stream), buffer, count);
}

gssize shell_piece_stream_read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError**) {
  return take(cast(stream), buffer, count);
}

// In memory, a read never waits: WebKit's reads then stay on its own thread.
gboolean shell_piece_stream_is_readable(GPollableInputStream*) { return TRUE; }

GSource* shell_piece_stream_create_source(GPollableInputStream* stream, GCancellable* cancellable) {
  // A zero-interval timeout as the child source makes a source waiting on this stream fire on the
  // loop's next turn, with no file descriptor to poll.
  g_autoptr(GSource) ready = g_timeout_source_new(0);
  return g_pollable_source_new_full(stream, ready, cancellable);
}

void shell_piece_stream_finalize(GObject* object) {
  // The pieces still unread are freed before the parent class finalizes.
  delete cast(object)->pieces;
  G_OBJECT_CLASS(shell_piece_stream_parent_class)->finalize(object);
}

void shell_piece_stream_init(ShellPieceStream* self) {
  self->pieces = new std::deque<std::vector<std::uint8_t>>();
  self->offset = 0;
}

void shell_piece_stream_class_init(ShellPieceStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = shell_piece_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = shell_piece_stream_read;
}

void shell_piece_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->is_readable = shell_piece_stream_is_readable;
  iface->read_nonblocking = shell_piece_stream_read_nonblocking;
  iface->create_source = shell_piece_stream_create_source;
}

}  // namespace

GInputStream* piece_stream_new(std::vector<std::vector<std::uint8_t>> pieces) {
  auto* stream = static_cast<ShellPieceStream*>(g_object_new(shell_piece_stream_get_type(), nullptr));
  for (auto& piece : pieces)
    if (!piece.empty()) stream->pieces->push_back(std::move(piece));
  return G_INPUT_STREAM(stream);
}

}  // namespace shell::gtk
