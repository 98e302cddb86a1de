// The page's own scheme, serving the embedded assets, and the command scheme that carries the
// page's calls to the program's handler and to the shell's built-in commands, which each window
// may call as its grants allow.
#include <webkit2/webkit2.h>

#include <cstring>
#include <map>

#include "gtk/bridge_script.h"
#include "gtk/page_call.h"
#include "gtk/runtime.h"
#include "gtk/scheme_response.h"

namespace shell::gtk {

namespace {

// Every built-in command with the permission it needs.
const std::map<std::string, std::string> kBuiltinCommands = {
    {kListenCommand, "core:event:allow-listen"},
    {kUnlistenCommand, "core:event:allow-unlisten"},
    {"shell:app|name", "core:app:allow-name"},
    {"shell:app|version", "core:app:allow-version"},
};

constexpr const char* kDefaultPermissionSet = "core:default";

constexpr std::size_t kMaxCommandName = 256;

}  // namespace

std::expected<void, std::string> Runtime::resolve_grants() {
  for (const auto& grant : context_.config.grants) {
    for (const auto& permission : grant.permissions) {
      bool known = permission == kDefaultPermissionSet;
      for (const auto& [command, name] : kBuiltinCommands) known = known || name == permission;
      if (!known)
        return std::unexpected("unknown permission `" + permission + "` granted to window `" + grant.window + "`");
    }
  }
  for (auto& window : windows_) {
    for (const auto& grant : context_.config.grants) {
      if (grant.window != window->label()) continue;
      for (const auto& permission : grant.permissions) {
        if (permission == kDefaultPermissionSet) {
          for (const auto& [command, name] : kBuiltinCommands) window->permissions().insert(name);
        } else {
          window->permissions().insert(permission);
        }
      }
    }
  }
  return {};
}

void Runtime::serve_page(WebKitURISchemeRequest* request, void* data) {
  auto* self = static_cast<Runtime*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const gchar* raw = webkit_uri_scheme_request_get_path(request);
  g_autofree gchar* key = raw ? g_uri_unescape_string(raw, nullptr) : nullptr;
  std::optional<std::vector<std::uint8_t>> bytes;
  if (key && uri.starts_with(kPagePrefix) && self->context_.assets &&
      self->window_of(webkit_uri_scheme_request_get_web_view(request)))
    bytes = self->context_.assets->get(key);
  if (!bytes) return finish_text(request, 404, "not found", nullptr);
  // No content-security policy: the page's inline scripts, styles and outside font must work.
  auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
  g_autoptr(GBytes) body = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      owned);
  finish_bytes(request, 200, asset_type(key), body, nullptr);
}

void Runtime::serve_ipc(WebKitURISchemeRequest* request, void* data) {
  auto* self = static_cast<Runtime*>(data);
  const char* allow = kPageOrigin.data();
  // Only our own views, showing our own page, may call.
  ShellWindow* window = self->window_of(webkit_uri_scheme_request_get_web_view(request));
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* page = window && window->view() ? webkit_web_view_get_uri(window->view()) : nullptr;
  if (!window || !origin || kPageOrigin != origin || !page || !std::string_view(page).starts_with(kPagePrefix))
    return finish_text(request, 403, "forbidden", nullptr);

  std::string_view method = webkit_uri_scheme_request_get_http_method(request);
  if (method != "POST") return finish_text(request, 405, "method not allowed", allow);

  const gchar* raw = webkit_uri_scheme_request_get_path(request);
  g_autofree gchar* decoded = raw && *raw == '/' ? g_uri_unescape_string(raw + 1, nullptr) : nullptr;
  if (!decoded) return finish_text(request, 400, "malformed command name", allow);
  // A name is short; a long one would come back whole in the unknown-command error.
  if (std::strlen(decoded) > kMaxCommandName) return finish_text(request, 400, "command name too long", allow);
  std::string command = decoded;

  // The arguments are read on the command queue's own thread, not here.
  self->commands_->push(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), std::move(command),
                        webkit_uri_scheme_request_get_http_body(request));
}

bool Runtime::is_builtin(const std::string& command) { return kBuiltinCommands.contains(command); }

void Runtime::run_builtin(std::unique_ptr<PageCall> call) {
  // A call from a window that has gone meanwhile is dropped, and so refused.
  ShellWindow* window = window_of(webkit_uri_scheme_request_get_web_view(call->request()));
  if (window) builtin(*window, *call);
}

void Runtime::builtin(ShellWindow& window, PageCall& call) {
  const std::string& permission = kBuiltinCommands.at(call.command());
  if (!window.permissions().contains(permission))
    return call.reject(call.command() + " not allowed on window " + window.label() +
                       ": the permission " + permission + " is not granted");
  if (call.command() == kListenCommand) {
    auto event = call.arg<std::string>("event");
    if (!event) return;
    call.resolve(window.listen(*event, next_listener_++));
  } else if (call.command() == kUnlistenCommand) {
    auto event = call.arg<std::string>("event");
    if (!event) return;
    auto id = call.arg<std::int64_t>("id");
    if (!id) return;
    window.unlisten(*event, static_cast<std::uint64_t>(*id));
    call.resolve(nullptr);
  } else if (call.command() == "shell:app|name") {
    call.resolve(context_.package.name);
  } else {
    call.resolve(context_.package.version.to_string());
  }
}

}  // namespace shell::gtk
