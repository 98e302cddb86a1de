// One window of the application and the web view it hosts.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gtk/gobject_ptr.h"
#include "shell/shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GdkPixbuf GdkPixbuf;

namespace shell::gtk {

class ShellWindow final : public Window {
 public:
  explicit ShellWindow(WindowConfig config) : config_(std::move(config)) {}
  ~ShellWindow() override;
  const std::string& label() const override { return config_.label; }
  bool set_focus() override;

  // Builds the web view and its window, loads the page and shows it when the configuration
  // says so. `bridge` is the script placed at document start in the top frame.
  void create(GtkApplication* app, WebKitWebContext* context, const std::string& bridge,
              const Icon& icon);
  // Null before create() and once the window is gone.
  GtkWidget* widget() const { return window_; }
  WebKitWebView* view() const { return view_; }

  const WindowConfig& config() const { return config_; }
  std::set<std::string>& permissions() { return permissions_; }

  // Listeners the page has registered, by event; a new document starts with none.
  std::uint64_t listen(const std::string& event, std::uint64_t id) {
    listeners_[event].insert(id);
    return id;
  }
  void unlisten(const std::string& event, std::uint64_t id);
  // Hands an event to the page when it listens for it.
  void dispatch(const std::string& event, const Json& payload);

 private:
  friend class NativeDrops;
  bool listens(const std::string& event) const;
  void make_view(WebKitWebContext* context, const std::string& bridge);
  void keep_on_page();
  void hold_zoom();
  void make_window(GtkApplication* app, const Icon& icon);
  // Closing goes through the page, so that its unload handlers run and the commands they send
  // are on their way; a page that does not answer in time is closed all the same.
  void request_close();
  void close_now();

  WindowConfig config_;
  std::set<std::string> permissions_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GObjectPtr<GdkPixbuf> icon_;
  std::map<std::string, std::set<std::uint64_t>> listeners_;
  // Native drops: whether a file drag is over the view, and a leave that waits to see whether
  // a drop follows.
  bool drag_inside_ = false;
  unsigned pending_leave_ = 0;
  // The deadline of a close that waits for the page.
  unsigned close_deadline_ = 0;
};

}  // namespace shell::gtk
