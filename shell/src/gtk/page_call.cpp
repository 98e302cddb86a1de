/*
 * Answers a page's command call over its ipc request. Every resolve and reject variant ends in
 * answer, whose atomic answered_ flag lets only the first answer through and releases the bodies
 * of later ones. Answers may come from any thread, so the request is finished on the main thread
 * with a reference held by the queued job.
 */
#include "gtk/page_call.h"

#include <webkit2/webkit2.h>

#include "gtk/main_thread.h"
#include "gtk/piece_stream.h"
#include "gtk/scheme_response.h"

namespace shell::gtk {

PageCall::PageCall(WebKitURISchemeRequest* request, std::string command, Json args, const StateMap& state)
    : request_(request),
      command_(std::move(command)),
      args_(std::move(args)),
      state_(state) {}

PageCall::~PageCall() {
  // A call dropped unanswered still finishes its request, with a 400 naming the command.
  if (!answered_) reject("command " + command_ + " did not answer");
  // The last reference may be this one, and WebKit's objects end on the main thread.
  on_main([request = request_] { g_object_unref(request); });
}

void PageCall::resolve(Json value) {
  // Compact JSON; invalid UTF-8 in strings is replaced instead of throwing.
  resolve_json_text(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void PageCall::resolve_json_text(std::string text) {
  // The string goes on the heap so that GBytes can use its buffer without a copy; the free
  // function deletes it.
  auto* owned = new std::string(std::move(text));
  answer(200, "application/json",
         g_bytes_new_with_free_func(owned->data(), owned->size(),
                                    [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
}

void PageCall::resolve_bytes(BytePieces pieces) {
  std::int64_t length = 0;
  // The length is the sum of the pieces, e.g. pieces of 3 and 5 bytes give 8.
  for (const auto& piece : pieces) length += static_cast<std::int64_t>(piece.size());
  answer(200, "application/octet-stream", piece_stream_new(std::move(pieces)), length);
}

void PageCall::reject(std::string error) {
  answer(400, "text/plain; charset=utf-8", g_bytes_new(error.data(), error.size()));
}

void PageCall::answer(int status, const char* type, GBytes* body) {
  g_autoptr(GBytes) owned = body;
  const auto length = static_cast<std::int64_t>(g_bytes_get_size(owned));
  answer(status, type, g_memory_input_stream_new_from_bytes(owned), length);
}

void PageCall::answer(int status, const char* type, GInputStream* body, std::int64_t length) {
  // exchange returns the old value, so of two racing answers only one sees false.
  if (answered_.exchange(true)) {
    g_object_unref(body);
    return;
  }
  // This reference keeps the request alive for the queued job even if the PageCall is gone before
  // it runs.
  auto* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_));
  // WebKit objects belong to the main thread.
  on_main([request, status, type, body, length] {
    finish_request(request, status, type, body, length, kPageOrigin.data());
    g_object_unref(body);
    g_object_unref(request);
  });
}

}  // namespace shell::gtk
