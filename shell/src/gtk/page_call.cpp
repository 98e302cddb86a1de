#include "gtk/page_call.h"

#include <webkit2/webkit2.h>

#include "gtk/main_thread.h"
#include "gtk/scheme_response.h"

namespace shell::gtk {

PageCall::PageCall(WebKitURISchemeRequest* request, std::string command, Json args, const StateMap& state)
    : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
      command_(std::move(command)),
      args_(std::move(args)),
      state_(state) {}

PageCall::~PageCall() {
  if (!answered_) reject("command " + command_ + " did not answer");
  g_object_unref(request_);
}

void PageCall::resolve(Json value) {
  resolve_json_text(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void PageCall::resolve_json_text(std::string text) {
  answer(200, "application/json", g_bytes_new(text.data(), text.size()));
}

void PageCall::resolve_bytes(std::vector<std::uint8_t> bytes) {
  auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
  answer(200, "application/octet-stream",
         g_bytes_new_with_free_func(owned->data(), owned->size(),
                                    [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                    owned));
}

void PageCall::reject(std::string error) {
  answer(400, "text/plain; charset=utf-8", g_bytes_new(error.data(), error.size()));
}

void PageCall::answer(int status, const char* type, GBytes* body) {
  if (answered_.exchange(true)) {
    g_bytes_unref(body);
    return;
  }
  auto* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_));
  // WebKit objects belong to the main thread.
  on_main([request, status, type, body] {
    finish_request(request, status, type, body, kPageOrigin.data());
    g_bytes_unref(body);
    g_object_unref(request);
  });
}

}  // namespace shell::gtk
