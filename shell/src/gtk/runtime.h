// The running application: the single instance, its windows, the page and command schemes, the
// command worker and the local-file server. One per Builder::run.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/command_queue.h"
#include "gtk/gobject_ptr.h"
#include "gtk/window.h"
#include "server/file_server.h"
#include "shell/shell.h"

typedef struct _GApplication GApplication;
typedef struct _GApplicationCommandLine GApplicationCommandLine;
typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace shell::gtk {

class Runtime final : public AppHandle {
 public:
  Runtime(Context context, StateMap state, CommandHandler handler, SecondLaunchCallback second)
      : context_(std::move(context)),
        state_(std::move(state)),
        handler_(std::move(handler)),
        second_launch_(std::move(second)) {}
  ~Runtime() override;

  std::expected<void, std::string> run(int argc, char** argv);

  bool emit(const std::string& event, const Json& payload) override;
  Window* get_window(const std::string& label) override;

 private:
  // Application and single instance (app.cpp).
  static void on_startup(GApplication*, void* self);
  static int on_command_line(GApplication*, GApplicationCommandLine* line, void* self);
  void startup();
  void register_schemes();
  void fail(std::string error);
  ShellWindow* window_of(WebKitWebView* view);

  // The page and command schemes, and the grants of built-in commands (schemes.cpp).
  std::expected<void, std::string> resolve_grants();
  static void serve_page(WebKitURISchemeRequest* request, void* self);
  static void serve_ipc(WebKitURISchemeRequest* request, void* self);
  static bool is_builtin(const std::string& command);
  void run_builtin(std::unique_ptr<PageCall> call);
  void builtin(ShellWindow& window, PageCall& call);

  Context context_;
  StateMap state_;
  CommandHandler handler_;
  SecondLaunchCallback second_launch_;
  GObjectPtr<GtkApplication> app_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::unique_ptr<server::FileServer> file_server_;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  std::unique_ptr<CommandQueue> commands_;
  // Reached from the command queue through a weak reference, so that a call queued to the main
  // thread after the runtime has gone finds nothing.
  std::shared_ptr<CommandQueue::BuiltinRunner> builtin_runner_;
  std::optional<std::string> error_;
  bool started_ = false;
  std::uint64_t next_listener_ = 1;
};

}  // namespace shell::gtk
