// The GTK 3 + WebKitGTK 4.1 backend's application: the single instance, start-up of the web
// context, windows and command worker, and the event loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "gtk/bridge_script.h"
#include "gtk/main_thread.h"
#include "gtk/runtime.h"
#include "gtk/scheme_response.h"

namespace shell {

namespace gtk {

namespace {

// How long the exit lets commands already sent finish, such as those of the page's unload
// handlers; longer than one command that talks to another local program takes.
constexpr std::chrono::milliseconds kExitGraceForCommands{3000};

// Whether another process already holds the application's name on the session bus.
bool instance_is_running(const std::string& identifier) {
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
      nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply, "(b)", &owned);
  return owned;
}

// What a start whose working directory cannot be read adds to the options it forwards. GLib
// would send "/" as its folder, one that start was never in.
constexpr char kNoWorkingDirectory[] = "shell-no-working-directory";

// Runs in every start before it looks for a running instance.
int on_local_options(GApplication*, GVariantDict* options, void*) {
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) g_variant_dict_insert(options, kNoWorkingDirectory, "b", TRUE);
  std::free(cwd);
  return -1;  // go on starting
}

// The later start's working directory, none when it could not read its own.
std::optional<std::string> working_directory(GApplicationCommandLine* line) {
  gboolean unknown = FALSE;
  g_variant_dict_lookup(g_application_command_line_get_options_dict(line), kNoWorkingDirectory, "b",
                        &unknown);
  const gchar* cwd = g_application_command_line_get_cwd(line);
  if (unknown || cwd == nullptr) return std::nullopt;
  return std::string(cwd);
}

}  // namespace

Runtime::~Runtime() {
  builtin_runner_.reset();
  // Calls already sent may finish, but only for a while: none should take long, and closing the
  // window must end the process. One still running then is left to end with the process.
  if (commands_ && !commands_->settle(kExitGraceForCommands)) (void)commands_.release();
  windows_.clear();
  file_server_.reset();
  web_context_.reset();
}

bool Runtime::emit(const std::string& event, const Json& payload) {
  on_main([this, event, payload] {
    for (auto& window : windows_) window->dispatch(event, payload);
  });
  return true;
}

Window* Runtime::get_window(const std::string& label) {
  for (auto& window : windows_)
    if (window->label() == label && window->widget()) return window.get();
  return nullptr;
}

ShellWindow* Runtime::window_of(WebKitWebView* view) {
  for (auto& window : windows_)
    if (window->view() == view) return window.get();
  return nullptr;
}

void Runtime::fail(std::string error) {
  if (!error_) error_ = std::move(error);
  g_application_quit(G_APPLICATION(app_.get()));
}

void Runtime::on_startup(GApplication*, void* self) { static_cast<Runtime*>(self)->startup(); }

void Runtime::startup() {
  // Only the primary instance gets here; a forwarded start never touches WebKit.
  auto file_server = server::FileServer::start(PathScope(context_.config.local_file_allow), std::string(kPageOrigin));
  if (!file_server) return fail(std::move(file_server.error()));
  file_server_ = std::move(*file_server);

  g_autofree gchar* data_dir = g_build_filename(g_get_user_data_dir(), context_.config.identifier.c_str(), nullptr);
  g_autofree gchar* cache_dir = g_build_filename(data_dir, "cache", nullptr);
  g_autoptr(WebKitWebsiteDataManager) data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data));
  register_schemes();

  builtin_runner_ = std::make_shared<CommandQueue::BuiltinRunner>(
      [this](std::unique_ptr<PageCall> call) { run_builtin(std::move(call)); });
  auto commands = CommandQueue::start(std::move(state_), std::move(handler_), &Runtime::is_builtin,
                                      builtin_runner_);
  if (!commands) return fail(std::move(commands.error()));
  commands_ = std::move(*commands);
  started_ = true;
}

void Runtime::register_schemes() {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  for (const char* scheme : {kPageScheme, kIpcScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(web_context_.get(), kPageScheme, &Runtime::serve_page, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_.get(), kIpcScheme, &Runtime::serve_ipc, this, nullptr);
}

int Runtime::on_command_line(GApplication*, GApplicationCommandLine* line, void* data) {
  auto* self = static_cast<Runtime*>(data);
  if (g_application_command_line_get_is_remote(line)) {
    // A later start: hand its arguments to the callback. Nothing keeps `line`, so the other
    // process ends as soon as this returns.
    int argc = 0;
    g_auto(GStrv) argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args(argv, argv + argc);
    if (self->second_launch_) {
      try {
        auto told = self->second_launch_(*self, std::move(args), working_directory(line));
        for (const std::string& text : told) {
          // On the later start's standard error; the bus carries only valid UTF-8.
          g_autofree gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
          g_application_command_line_printerr(line, "%s\n", valid);
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "second-launch callback failed: %s\n", e.what());
      }
    }
    return 0;
  }
  if (!self->started_ || !self->windows_.empty()) return 0;
  for (const auto& config : self->context_.config.windows)
    self->windows_.push_back(std::make_unique<ShellWindow>(config));
  if (auto granted = self->resolve_grants(); !granted) {
    self->fail(std::move(granted.error()));
    return 1;
  }
  for (auto& window : self->windows_) {
    std::string bridge = bridge_script(window->label(), std::string(kIpcBase), self->file_server_->base_url());
    window->create(self->app_.get(), self->web_context_.get(), bridge, self->context_.default_window_icon);
  }
  return 0;
}

std::expected<void, std::string> Runtime::run(int argc, char** argv) {
  const Config& config = context_.config;
  if (!g_application_id_is_valid(config.identifier.c_str()))
    return std::unexpected("invalid application identifier \"" + config.identifier + "\"");
  if (config.windows.empty()) return std::unexpected("no window configured");
  if (!context_.assets) return std::unexpected("no page assets");

  // GTK ends the process itself when the first instance finds no display; say why instead. A
  // later start needs none, since it only hands its arguments over.
  if (!gtk_init_check(&argc, &argv) && !instance_is_running(config.identifier))
    return std::unexpected("cannot open the display");

  app_.reset(gtk_application_new(config.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
  g_set_application_name(config.product_name.c_str());
  g_signal_connect(app_.get(), "handle-local-options", G_CALLBACK(&on_local_options), nullptr);
  g_signal_connect(app_.get(), "startup", G_CALLBACK(&Runtime::on_startup), this);
  g_signal_connect(app_.get(), "command-line", G_CALLBACK(&Runtime::on_command_line), this);
  int status = g_application_run(G_APPLICATION(app_.get()), argc, argv);
  // Windows go before the application they belong to.
  for (auto& window : windows_)
    if (window->widget()) gtk_widget_destroy(window->widget());
  app_.reset();
  if (error_) return std::unexpected(std::move(*error_));
  if (status != 0) return std::unexpected("the application ended with status " + std::to_string(status));
  return {};
}

}  // namespace gtk

Builder Builder::with_defaults() { return Builder(); }

Builder& Builder::single_instance(SecondLaunchCallback callback) {
  second_launch_ = std::move(callback);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

std::expected<void, std::string> Builder::run(Context context, int argc, char** argv) {
  gtk::Runtime runtime(std::move(context), state_, handler_, second_launch_);
  return runtime.run(argc, argv);
}

}  // namespace shell
