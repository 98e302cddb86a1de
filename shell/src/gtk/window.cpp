/*
 * Builds one application window: a WebKit view in a GTK top-level window, kept on the
 * application's page and bridged to it by a script at document start. create() must run first, as
 * it sets up the view and then the window that holds it; every other method checks that they still
 * exist. Page listeners live in `listeners_` until the next document commits, and dispatch() only
 * reaches the page while at least one listener for the event remains. Closing asks the page first
 * and starts a 2000 ms deadline that closes the window anyway, and the window's "destroy" handler
 * clears the pointers and the deadline.
 */
#include "gtk/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk/main_thread.h"
#include "gtk/native_drops.h"
#include "gtk/rendering.h"
#include "gtk/scheme_response.h"

namespace shell::gtk {

namespace {

// How long a close waits for the page's unload handlers.
constexpr unsigned kPageCloseGraceMs = 2000;

// Compact output on one line; invalid UTF-8 in a string is replaced rather than thrown on, so a
// bad payload cannot make dispatch() fail.
std::string to_json_text(const Json& value) {
  // ASCII-only output is safe to splice into a script.
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

}  // namespace

// Pending sources are removed here so that their callbacks, which hold `this`, cannot run on a
// deleted object.
ShellWindow::~ShellWindow() {
  if (pending_leave_) g_source_remove(pending_leave_);
  if (close_deadline_) g_source_remove(close_deadline_);
}

bool ShellWindow::set_focus() {
  if (!window_) return false;
  on_main([this] {
    // The lambda checks the window again on its own, and it also leaves a hidden window alone.
    if (!window_ || !gtk_widget_get_visible(window_)) return;
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // Presenting would restore a minimised window; it must stay as it is.
    if (!gdk || (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)) return;
    gtk_window_present(GTK_WINDOW(window_));
  });
  // True means only that a window existed when asked, not that it was raised.
  return true;
}

void ShellWindow::unlisten(const std::string& event, std::uint64_t id) {
  // An unknown event or id changes nothing; an emptied set stays in the map, and listens() counts
  // it as no listener.
  if (auto it = listeners_.find(event); it != listeners_.end()) it->second.erase(id);
}

bool ShellWindow::listens(const std::string& event) const {
  auto it = listeners_.find(event);
  return it != listeners_.end() && !it->second.empty();
}

void ShellWindow::dispatch(const std::string& event, const Json& payload) {
  // Nothing is built or sent unless the view exists and the page has a listener for the event.
  if (!view_ || !listens(event)) return;
  // Event and payload are both serialized as JSON literals, so "drop" reaches the script as
  // "\"drop\""; the guard makes the call do nothing when the bridge object is missing.
  std::string js = "window.__SHELL__&&window.__SHELL__.__dispatch(" + to_json_text(event) + "," +
                   to_json_text(payload) + ")";
  // Fire and forget: no cancellable and no callback, so the script's result and any error are
  // dropped.
  webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void ShellWindow::create(GtkApplication* app, WebKitWebContext* context, const std::string& bridge,
                         const Icon& icon) {
  // The view is made before the window because make_window() puts `view_` into it; the policy
  // handler is connected before the first load so that the load already passes through it.
  make_view(context, bridge);
  keep_on_page();
  if (!config_.zoom_hotkeys) hold_zoom();
  if (config_.native_drag_drop) NativeDrops::attach(*this);
  make_window(app, icon);

  // The configured URL is appended to kPagePrefix, so this first load passes the prefix check in
  // keep_on_page().
  std::string uri = std::string(kPagePrefix) + config_.url;
  webkit_web_view_load_uri(view_, uri.c_str());
  // A hidden window is neither shown nor focused, whatever `focus` says.
  if (config_.visible) {
    gtk_widget_show_all(window_);
    if (config_.focus) {
      gtk_widget_grab_focus(GTK_WIDGET(view_));
      gtk_window_present(GTK_WINDOW(window_));
    }
  }
}

void ShellWindow::make_view(WebKitWebContext* context, const std::string& bridge) {
  // The bridge is injected only into the top frame and before any page script runs, so the page
  // can rely on it from its first line.
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  g_autoptr(WebKitUserScript) user_script =
      webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);

  g_autoptr(WebKitSettings) settings = webkit_settings_new_with_settings(
      "enable-developer-extras", config_.devtools ? TRUE : FALSE,  //
      "enable-javascript", TRUE,                                    //
      "enable-write-console-messages-to-stdout", TRUE,             //
      nullptr);
  // Compositing through a software rasteriser costs several cores for what the CPU paints alone
  // for a fraction of one; on a GPU, WebKit's default (composited) is the cheaper.
  static const bool software_gl = renders_in_software(display_gl_device());
  // The check runs once per process because the variable is static, and every window shares its
  // result.
  if (software_gl)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Every load plays at once, with sound.
  g_autoptr(WebKitWebsitePolicies) policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                       settings, "user-content-manager", content, "website-policies",
                                       policies, nullptr));

  // The page has run its unload handlers and agrees to go, or has closed itself.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     static_cast<ShellWindow*>(data)->close_now();
                   }),
                   this);
  // A new document has none of the old one's listeners.
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     // Clearing on commit, not on start, keeps the old page's listeners until the
                     // new document actually replaces it.
                     if (event == WEBKIT_LOAD_COMMITTED) static_cast<ShellWindow*>(data)->listeners_.clear();
                   }),
                   this);
}

void ShellWindow::keep_on_page() {
  // The view never leaves the application's page, and hosts no frames.
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) -> gboolean {
                     // Refusal is the default, so decision types other than navigation and
                     // response (such as new windows) are ignored.
                     bool allow = false;
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                       auto* action = webkit_navigation_policy_decision_get_navigation_action(
                           WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                       std::string_view uri =
                           webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                       // For example, a link whose URI does not begin with kPagePrefix is ignored
                       // and the view stays where it is.
                       allow = uri.starts_with(kPagePrefix);
                     } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
                       // Only the main frame's own document is accepted, so subframe documents are
                       // refused.
                       allow = webkit_response_policy_decision_is_main_frame_main_resource(
                           WEBKIT_RESPONSE_POLICY_DECISION(decision));
                     }
                     if (allow) webkit_policy_decision_use(decision);
                     else webkit_policy_decision_ignore(decision);
                     // Returning TRUE marks the decision as handled, so WebKit's default handler
                     // does not run.
                     return TRUE;
                   }),
                   nullptr);
}

void ShellWindow::hold_zoom() {
  // Whatever tries to zoom (keys, wheel, a gesture), the page stays at its own size.
  g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer) {
                     // Setting the level back emits the notification again, but the level is then
                     // 1.0 and the handler stops.
                     if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
                   }),
                   nullptr);
}

void ShellWindow::make_window(GtkApplication* app, const Icon& icon) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_application(GTK_WINDOW(window_), app);
  gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config_.width, config_.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), config_.resizable);
  // Hints are set only when some minimum is configured; the unset side stays zero.
  if (config_.min_width > 0 || config_.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = config_.min_width;
    geometry.min_height = config_.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  // Four bytes per pixel are required, so a 32x32 icon needs exactly 4096 bytes; any other size
  // leaves the default icon.
  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
    // The pixels are used where they lie; the context outlives the window.
    icon_.reset(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                         icon.height, icon.width * 4, nullptr, nullptr));
    gtk_window_set_icon(GTK_WINDOW(window_), icon_.get());
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     // Returning TRUE stops GTK from destroying the window now; request_close()
                     // decides when it goes.
                     static_cast<ShellWindow*>(data)->request_close();
                     return TRUE;
                   }),
                   this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<ShellWindow*>(data);
                     // The deadline is removed and both pointers cleared, so a late close,
                     // dispatch or focus call finds nulls and does nothing.
                     if (self->close_deadline_) g_source_remove(self->close_deadline_);
                     self->close_deadline_ = 0;
                     self->window_ = nullptr;
                     self->view_ = nullptr;
                   }),
                   this);
}

void ShellWindow::request_close() {
  // A second request while one is waiting is ignored, so repeated clicks do not restart the
  // deadline.
  if (close_deadline_) return;
  // The deadline is armed before asking the page, so the "destroy" handler can remove it whichever
  // way the close arrives.
  close_deadline_ = g_timeout_add(kPageCloseGraceMs, [](gpointer data) -> gboolean {
    auto* self = static_cast<ShellWindow*>(data);
    self->close_deadline_ = 0;
    self->close_now();
    return G_SOURCE_REMOVE;
  }, this);
  // Runs the page's beforeunload handlers; the view answers with "close" when the page may go.
  webkit_web_view_try_close(view_);
}

void ShellWindow::close_now() {
  // After destruction `window_` is null, so the page's "close" and the deadline may both call this
  // without harm.
  if (window_) gtk_widget_destroy(window_);
}

}  // namespace shell::gtk
