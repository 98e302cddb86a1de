// The GTK 3 + WebKitGTK 4.1 backend: application, windows, page origin, command bridge, events,
// native drops and the local-file protocol.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <set>

#include "gtk/bridge_script.h"
#include "gtk/file_server.h"
#include "shell/shell.h"

namespace shell {

namespace {

// The page lives on a registered scheme: WebKitGTK serves embedded data only that way.
constexpr const char* kPageScheme = "app";
constexpr const char* kIpcScheme = "ipc";
const std::string kPageOrigin = "app://localhost";
const std::string kPagePrefix = kPageOrigin + "/";
const std::string kIpcBase = "ipc://localhost/";

// Every built-in permission, and the default set that holds them all.
const std::map<std::string, std::string> kBuiltinCommands = {
    {gtk::kListenCommand, "core:event:allow-listen"},
    {gtk::kUnlistenCommand, "core:event:allow-unlisten"},
    {"shell:app|name", "core:app:allow-name"},
    {"shell:app|version", "core:app:allow-version"},
};
constexpr const char* kDefaultPermissionSet = "core:default";

std::string to_json_text(const Json& value) {
  // ASCII-only output is safe to splice into a script as well as to send.
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Runs `job` on the main thread: at once when already there.
void on_main(std::function<void()> job) {
  if (on_main_thread()) return job();
  auto* boxed = new std::function<void()>(std::move(job));
  // Always queued: g_main_context_invoke could run it here if this thread won the context.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void finish_request(WebKitURISchemeRequest* request, int status, const char* type, GBytes* body,
                    const char* allow_origin) {
  gsize size = g_bytes_get_size(body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type);
  // Setting the header map drops the content type set above, so it goes in here too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  if (allow_origin) soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_text(WebKitURISchemeRequest* request, int status, const std::string& text,
                 const char* allow_origin) {
  GBytes* body = g_bytes_new(text.data(), text.size());
  finish_request(request, status, "text/plain; charset=utf-8", body, allow_origin);
  g_bytes_unref(body);
}

std::string asset_type(std::string_view key) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".json", "application/json"},
      {".svg", "image/svg+xml"},             {".png", "image/png"},
      {".woff2", "font/woff2"},              {".ico", "image/x-icon"},
  };
  for (auto [ext, type] : types)
    if (key.ends_with(ext)) return type;
  return "application/octet-stream";
}

class Runtime;

class ShellWindow final : public Window {
 public:
  ShellWindow(Runtime* runtime, WindowConfig config) : runtime_(runtime), config_(std::move(config)) {}
  ~ShellWindow() override {
    if (pending_leave_) g_source_remove(pending_leave_);
    if (icon_) g_object_unref(icon_);
  }
  const std::string& label() const override { return config_.label; }
  bool set_focus() override;

  Runtime* runtime_;
  WindowConfig config_;
  std::set<std::string> permissions_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  std::map<std::string, std::set<std::uint64_t>> listeners_;
  bool drag_inside_ = false;
  guint pending_leave_ = 0;

  bool listens(const std::string& event) const {
    auto it = listeners_.find(event);
    return it != listeners_.end() && !it->second.empty();
  }
  void dispatch(const std::string& event, const Json& payload) {
    if (!view_ || !listens(event)) return;
    std::string js = "window.__SHELL__&&window.__SHELL__.__dispatch(" + to_json_text(event) + "," +
                     to_json_text(payload) + ")";
    webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
  void drag_event(const char* type, const std::vector<std::string>& paths, double x, double y) {
    dispatch(gtk::kDragDropEvent,
             Json{{"type", type}, {"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
  }
};

// One call from the page. It is answered once; a later answer is ignored.
class PageCall final : public Invoke {
 public:
  PageCall(WebKitURISchemeRequest* request, std::string command, Json args, const StateMap& state)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
        command_(std::move(command)),
        args_(std::move(args)),
        state_(state) {}
  ~PageCall() override {
    if (!answered_) reject("command " + command_ + " did not answer");
    g_object_unref(request_);
  }
  const std::string& command() const override { return command_; }
  const Json& args() const override { return args_; }
  const StateMap& state() const override { return state_; }
  bool answered() const { return answered_; }

  void resolve(Json value) override {
    resolve_json_text(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  void resolve_json_text(std::string text) override {
    answer(200, "application/json", g_bytes_new(text.data(), text.size()));
  }
  void resolve_bytes(std::vector<std::uint8_t> bytes) override {
    auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
    answer(200, "application/octet-stream",
           g_bytes_new_with_free_func(owned->data(), owned->size(),
                                      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                      owned));
  }
  void reject(std::string error) override {
    answer(400, "text/plain; charset=utf-8", g_bytes_new(error.data(), error.size()));
  }

 private:
  void answer(int status, const char* type, GBytes* body) {
    if (answered_.exchange(true)) {
      g_bytes_unref(body);
      return;
    }
    auto* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request_));
    // WebKit objects belong to the main thread.
    on_main([request, status, type, body] {
      finish_request(request, status, type, body, kPageOrigin.c_str());
      g_bytes_unref(body);
      g_object_unref(request);
    });
  }

  WebKitURISchemeRequest* request_;
  std::string command_;
  Json args_;
  const StateMap& state_;
  std::atomic<bool> answered_{false};
};

class Runtime final : public AppHandle {
 public:
  Runtime(Context context, StateMap state, CommandHandler handler, SecondLaunchCallback second)
      : context_(std::move(context)),
        state_(std::move(state)),
        handler_(std::move(handler)),
        second_launch_(std::move(second)) {}

  ~Runtime() override {
    // Let a running command end; drop queued ones.
    if (pool_) g_thread_pool_free(pool_, TRUE, TRUE);
    windows_.clear();
    file_server_.reset();
    if (web_context_) g_object_unref(web_context_);
  }

  std::optional<std::string> run(int argc, char** argv);

  bool emit(const std::string& event, const Json& payload) override {
    on_main([this, event, payload] {
      for (auto& window : windows_) window->dispatch(event, payload);
    });
    return true;
  }

  Window* get_window(const std::string& label) override {
    for (auto& window : windows_)
      if (window->label() == label && window->window_) return window.get();
    return nullptr;
  }

 private:
  static void on_startup(GApplication*, gpointer self) { static_cast<Runtime*>(self)->startup(); }
  static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self);
  void startup();
  void fail(std::string error) {
    if (!error_) error_ = std::move(error);
    g_application_quit(G_APPLICATION(app_));
  }
  std::optional<std::string> resolve_grants();
  bool create_window(ShellWindow& window);
  ShellWindow* window_of(WebKitWebView* view) {
    for (auto& window : windows_)
      if (window->view_ == view) return window.get();
    return nullptr;
  }

  static void serve_page(WebKitURISchemeRequest* request, gpointer self);
  static void serve_ipc(WebKitURISchemeRequest* request, gpointer self);
  void builtin(ShellWindow& window, PageCall& call);
  static void run_command(gpointer call, gpointer self);

  Context context_;
  StateMap state_;
  CommandHandler handler_;
  SecondLaunchCallback second_launch_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::unique_ptr<gtk::FileServer> file_server_;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  GThreadPool* pool_ = nullptr;
  std::optional<std::string> error_;
  bool started_ = false;
  std::uint64_t next_listener_ = 1;
};

bool ShellWindow::set_focus() {
  if (!window_) return false;
  auto focus = [](ShellWindow* self) {
    if (!self->window_ || !gtk_widget_get_visible(self->window_)) return;
    GdkWindow* gdk = gtk_widget_get_window(self->window_);
    // Presenting would restore a minimised window; it must stay as it is.
    if (!gdk || (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)) return;
    gtk_window_present(GTK_WINDOW(self->window_));
  };
  on_main([this, focus] { focus(this); });
  return true;
}

std::optional<std::string> Runtime::resolve_grants() {
  for (const auto& grant : context_.config.grants) {
    for (const auto& permission : grant.permissions) {
      bool known = permission == kDefaultPermissionSet;
      for (const auto& [command, name] : kBuiltinCommands) known = known || name == permission;
      if (!known) return "unknown permission `" + permission + "` granted to window `" + grant.window + "`";
    }
  }
  for (auto& window : windows_) {
    for (const auto& grant : context_.config.grants) {
      if (grant.window != window->label()) continue;
      for (const auto& permission : grant.permissions) {
        if (permission == kDefaultPermissionSet) {
          for (const auto& [command, name] : kBuiltinCommands) window->permissions_.insert(name);
        } else {
          window->permissions_.insert(permission);
        }
      }
    }
  }
  return std::nullopt;
}

void Runtime::startup() {
  // Only the primary instance gets here; a forwarded start never touches WebKit.
  std::string error;
  file_server_ = gtk::FileServer::start(PathScope(context_.config.local_file_allow), kPageOrigin, &error);
  if (!file_server_) return fail(error);

  gchar* data_dir = g_build_filename(g_get_user_data_dir(), context_.config.identifier.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(data_dir, "cache", nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(cache_dir);
  g_free(data_dir);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  for (const char* scheme : {kPageScheme, kIpcScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(web_context_, kPageScheme, &Runtime::serve_page, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_, kIpcScheme, &Runtime::serve_ipc, this, nullptr);

  GError* gerror = nullptr;
  // One worker: commands run off the UI thread, one at a time and in the order they came.
  pool_ = g_thread_pool_new(&Runtime::run_command, this, 1, FALSE, &gerror);
  if (!pool_) {
    std::string message = gerror ? gerror->message : "unknown reason";
    g_clear_error(&gerror);
    return fail("no worker thread for commands: " + message);
  }
  started_ = true;
}

int Runtime::on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
  auto* self = static_cast<Runtime*>(data);
  if (g_application_command_line_get_is_remote(line)) {
    // A later start: hand its arguments to the callback. Nothing keeps `line`, so the other
    // process ends as soon as this returns.
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(line);
    if (self->second_launch_) {
      try {
        self->second_launch_(*self, std::move(args), cwd ? cwd : "");
      } catch (const std::exception& e) {
        std::fprintf(stderr, "second-launch callback failed: %s\n", e.what());
      }
    }
    return 0;
  }
  if (!self->started_ || !self->windows_.empty()) return 0;
  for (const auto& config : self->context_.config.windows)
    self->windows_.push_back(std::make_unique<ShellWindow>(self, config));
  if (auto error = self->resolve_grants()) {
    self->fail(*error);
    return 1;
  }
  for (auto& window : self->windows_) {
    if (!self->create_window(*window)) return 1;
  }
  return 0;
}

bool Runtime::create_window(ShellWindow& w) {
  const WindowConfig& config = w.config_;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = gtk::bridge_script(config.label, kIpcBase, file_server_->base_url());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", config.devtools ? TRUE : FALSE,  //
      "enable-javascript", TRUE,                                   //
      "enable-write-console-messages-to-stdout", TRUE,            //
      nullptr);
  // Every load plays at once, with sound.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  w.view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                         "settings", settings, "user-content-manager", content,
                                         "website-policies", policies, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(policies);

  // The view never leaves the application's page, and hosts no frames.
  g_signal_connect(w.view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) -> gboolean {
                     bool allow = false;
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                       auto* action = webkit_navigation_policy_decision_get_navigation_action(
                           WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                       std::string_view uri =
                           webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                       allow = uri.starts_with(kPagePrefix);
                     } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
                       allow = webkit_response_policy_decision_is_main_frame_main_resource(
                           WEBKIT_RESPONSE_POLICY_DECISION(decision));
                     }
                     if (allow) webkit_policy_decision_use(decision);
                     else webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   nullptr);
  // A new document has none of the old one's listeners.
  g_signal_connect(w.view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<ShellWindow*>(data)->listeners_.clear();
                   }),
                   &w);
  if (!config.zoom_hotkeys) {
    // Whatever tries to zoom (keys, wheel, a gesture), the page stays at its own size.
    g_signal_connect(w.view_, "notify::zoom-level",
                     G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer) {
                       if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
                     }),
                     nullptr);
  }
  if (config.native_drag_drop) {
    // File drags from outside are ours alone: WebKit, and so the page, never sees them.
    // Drags that start inside the page stay WebKit's.
    g_signal_connect(w.view_, "drag-motion",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time,
                                    gpointer data) -> gboolean {
                       if (gtk_drag_get_source_widget(drag)) return FALSE;
                       auto* self = static_cast<ShellWindow*>(data);
                       GtkTargetList* uris = gtk_target_list_new(nullptr, 0);
                       gtk_target_list_add_uri_targets(uris, 0);
                       bool files = gtk_drag_dest_find_target(widget, drag, uris) != GDK_NONE;
                       gtk_target_list_unref(uris);
                       if (!files) {
                         gdk_drag_status(drag, static_cast<GdkDragAction>(0), time);
                         return TRUE;
                       }
                       if (self->pending_leave_) {
                         g_source_remove(self->pending_leave_);
                         self->pending_leave_ = 0;
                       }
                       self->drag_event(self->drag_inside_ ? "over" : "enter", {}, x, y);
                       self->drag_inside_ = true;
                       gdk_drag_status(drag, GDK_ACTION_COPY, time);
                       return TRUE;
                     }),
                     &w);
    g_signal_connect(w.view_, "drag-leave",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, guint, gpointer data) {
                       if (gtk_drag_get_source_widget(drag)) return;
                       g_signal_stop_emission_by_name(widget, "drag-leave");
                       auto* self = static_cast<ShellWindow*>(data);
                       // GTK sends a leave just before a drop: wait to see whether one follows.
                       if (!self->drag_inside_ || self->pending_leave_) return;
                       self->pending_leave_ = g_idle_add(
                           [](gpointer data) -> gboolean {
                             auto* self = static_cast<ShellWindow*>(data);
                             self->pending_leave_ = 0;
                             self->drag_inside_ = false;
                             self->drag_event("leave", {}, 0, 0);
                             return G_SOURCE_REMOVE;
                           },
                           self);
                     }),
                     &w);
    g_signal_connect(w.view_, "drag-drop",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, gint, gint, guint time,
                                    gpointer data) -> gboolean {
                       if (gtk_drag_get_source_widget(drag)) return FALSE;
                       auto* self = static_cast<ShellWindow*>(data);
                       if (self->pending_leave_) {
                         g_source_remove(self->pending_leave_);
                         self->pending_leave_ = 0;
                       }
                       gtk_drag_get_data(widget, drag, gdk_atom_intern_static_string("text/uri-list"), time);
                       return TRUE;
                     }),
                     &w);
    g_signal_connect(w.view_, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, gint x, gint y,
                                    GtkSelectionData* selection, guint, guint time, gpointer data) {
                       if (gtk_drag_get_source_widget(drag)) return;
                       g_signal_stop_emission_by_name(widget, "drag-data-received");
                       auto* self = static_cast<ShellWindow*>(data);
                       std::vector<std::string> paths;
                       if (gchar** uris = gtk_selection_data_get_uris(selection)) {
                         for (gchar** uri = uris; *uri; ++uri) {
                           if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
                             paths.emplace_back(path);
                             g_free(path);
                           }
                         }
                         g_strfreev(uris);
                       }
                       gtk_drag_finish(drag, !paths.empty(), FALSE, time);
                       self->drag_inside_ = false;
                       self->drag_event("drop", paths, x, y);
                     }),
                     &w);
  }

  w.window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_application(GTK_WINDOW(w.window_), app_);
  gtk_window_set_title(GTK_WINDOW(w.window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w.window_), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(w.window_), config.resizable);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = config.min_width;
    geometry.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(w.window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  const Icon& icon = context_.default_window_icon;
  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    // The pixels are used where they lie; the context outlives the window.
    w.icon_ = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                       icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(w.window_), w.icon_);
  }
  gtk_container_add(GTK_CONTAINER(w.window_), GTK_WIDGET(w.view_));
  g_signal_connect(w.window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<ShellWindow*>(data);
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                   }),
                   &w);

  std::string uri = kPagePrefix + config.url;
  webkit_web_view_load_uri(w.view_, uri.c_str());
  if (config.visible) {
    gtk_widget_show_all(w.window_);
    if (config.focus) {
      gtk_widget_grab_focus(GTK_WIDGET(w.view_));
      gtk_window_present(GTK_WINDOW(w.window_));
    }
  }
  return true;
}

void Runtime::serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Runtime*>(data);
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const gchar* raw = webkit_uri_scheme_request_get_path(request);
  gchar* key = raw ? g_uri_unescape_string(raw, nullptr) : nullptr;
  std::optional<std::vector<std::uint8_t>> bytes;
  if (key && uri.starts_with(kPagePrefix) && self->context_.assets &&
      self->window_of(webkit_uri_scheme_request_get_web_view(request)))
    bytes = self->context_.assets->get(key);
  if (!bytes) {
    g_free(key);
    return finish_text(request, 404, "not found", nullptr);
  }
  // No content-security policy: the page's inline scripts, styles and outside font must work.
  auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
  GBytes* body = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      owned);
  finish_request(request, 200, asset_type(key).c_str(), body, nullptr);
  g_bytes_unref(body);
  g_free(key);
}

void Runtime::serve_ipc(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Runtime*>(data);
  // Only our own views, showing our own page, may call.
  ShellWindow* window = self->window_of(webkit_uri_scheme_request_get_web_view(request));
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const char* page = window && window->view_ ? webkit_web_view_get_uri(window->view_) : nullptr;
  if (!window || !origin || kPageOrigin != origin || !page || !std::string_view(page).starts_with(kPagePrefix))
    return finish_text(request, 403, "forbidden", nullptr);

  std::string_view method = webkit_uri_scheme_request_get_http_method(request);
  if (method != "POST") return finish_text(request, 405, "method not allowed", kPageOrigin.c_str());

  const gchar* raw = webkit_uri_scheme_request_get_path(request);
  gchar* decoded = raw && *raw == '/' ? g_uri_unescape_string(raw + 1, nullptr) : nullptr;
  if (!decoded) return finish_text(request, 400, "malformed command name", kPageOrigin.c_str());
  std::string command = decoded;
  g_free(decoded);

  std::string body;
  if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
    char chunk[16384];
    gssize n;
    while ((n = g_input_stream_read(in, chunk, sizeof chunk, nullptr, nullptr)) > 0) body.append(chunk, n);
    g_object_unref(in);
  }
  Json args = body.empty() ? Json::object() : Json::parse(body, nullptr, false);
  auto call = std::make_unique<PageCall>(request, command, std::move(args), self->state_);
  if (call->args().is_discarded()) return call->reject("invalid args for command `" + command + "`: not JSON");

  if (kBuiltinCommands.contains(command)) return self->builtin(*window, *call);
  g_thread_pool_push(self->pool_, call.release(), nullptr);
}

void Runtime::builtin(ShellWindow& window, PageCall& call) {
  const std::string& permission = kBuiltinCommands.at(call.command());
  if (!window.permissions_.contains(permission))
    return call.reject(call.command() + " not allowed on window " + window.label() +
                       ": the permission " + permission + " is not granted");
  if (call.command() == gtk::kListenCommand) {
    auto event = call.arg<std::string>("event");
    if (!event) return;
    std::uint64_t id = next_listener_++;
    window.listeners_[*event].insert(id);
    call.resolve(id);
  } else if (call.command() == gtk::kUnlistenCommand) {
    auto event = call.arg<std::string>("event");
    if (!event) return;
    auto id = call.arg<std::int64_t>("id");
    if (!id) return;
    if (auto it = window.listeners_.find(*event); it != window.listeners_.end())
      it->second.erase(static_cast<std::uint64_t>(*id));
    call.resolve(nullptr);
  } else if (call.command() == "shell:app|name") {
    call.resolve(context_.package.name);
  } else {
    call.resolve(context_.package.version.to_string());
  }
}

void Runtime::run_command(gpointer data, gpointer user) {
  std::unique_ptr<PageCall> call(static_cast<PageCall*>(data));
  auto* self = static_cast<Runtime*>(user);
  try {
    bool handled = self->handler_ && self->handler_(*call);
    if (!handled && !call->answered()) call->reject("command " + call->command() + " not found");
  } catch (const std::exception& e) {
    call->reject("command " + call->command() + " failed: " + e.what());
  } catch (...) {
    call->reject("command " + call->command() + " failed");
  }
}

// Whether another process already holds the application's name on the session bus.
bool instance_is_running(const std::string& identifier) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

std::optional<std::string> Runtime::run(int argc, char** argv) {
  const Config& config = context_.config;
  if (!g_application_id_is_valid(config.identifier.c_str()))
    return "invalid application identifier \"" + config.identifier + "\"";
  if (config.windows.empty()) return "no window configured";
  if (!context_.assets) return "no page assets";

  // GTK ends the process itself when the first instance finds no display; say why instead. A
  // later start needs none, since it only hands its arguments over.
  if (!gtk_init_check(&argc, &argv) && !instance_is_running(config.identifier))
    return "cannot open the display";

  app_ = gtk_application_new(config.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_set_application_name(config.product_name.c_str());
  g_signal_connect(app_, "startup", G_CALLBACK(&Runtime::on_startup), this);
  g_signal_connect(app_, "command-line", G_CALLBACK(&Runtime::on_command_line), this);
  int status = g_application_run(G_APPLICATION(app_), argc, argv);
  // Windows go before the application they belong to.
  for (auto& window : windows_)
    if (window->window_) gtk_widget_destroy(window->window_);
  g_object_unref(app_);
  app_ = nullptr;
  if (error_) return error_;
  if (status != 0) return "the application ended with status " + std::to_string(status);
  return std::nullopt;
}

}  // namespace

Builder Builder::with_defaults() { return Builder(); }

Builder& Builder::single_instance(SecondLaunchCallback callback) {
  second_launch_ = std::move(callback);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

std::optional<std::string> Builder::run(Context context, int argc, char** argv) {
  Runtime runtime(std::move(context), state_, handler_, second_launch_);
  return runtime.run(argc, argv);
}

}  // namespace shell
