/*
 * Turns GTK drag signals on the window's web view into drag-drop events for the page, sent through
 * ShellWindow::dispatch. attach connects four handlers, each given the window as its data, and
 * each returns early for a drag whose source widget is in this program, so WebKit keeps those.
 * Motion accepts only drags offering URIs and sends "enter" and then "over". Leave is deferred to
 * an idle source, because a drop may follow. Drop asks for the uri-list, and data-received turns
 * it into local paths and sends "drop". The window's drag_inside_ flag and pending_leave_ source
 * id are the state these handlers share.
 */
#include "gtk/native_drops.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk/bridge_script.h"
#include "gtk/window.h"

namespace shell::gtk {

// The payload is {"type", "paths", "position": {"x", "y"}}; motion and leave send an empty path
// list, and leave also sends the position 0, 0.
void NativeDrops::send(ShellWindow& window, const char* type, const std::vector<std::string>& paths,
                       double x, double y) {
  window.dispatch(kDragDropEvent,
                  Json{{"type", type}, {"paths", paths}, {"position", {{"x", x}, {"y", y}}}});
}

// Removes the leave queued by drag-leave so that it cannot follow a drop or renewed motion; the id
// goes back to 0, which the handlers read as nothing queued.
void NativeDrops::cancel_pending_leave(ShellWindow& window) {
  if (window.pending_leave_) {
    g_source_remove(window.pending_leave_);
    window.pending_leave_ = 0;
  }
}

void NativeDrops::attach(ShellWindow& w) {
  GtkWidget* view = GTK_WIDGET(w.view_);
  g_signal_connect(view, "drag-motion",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, gint x, gint y, guint time,
                                  gpointer data) -> gboolean {
                     if (gtk_drag_get_source_widget(drag)) return FALSE;
                     auto& self = *static_cast<ShellWindow*>(data);
                     g_autoptr(GtkTargetList) uris = gtk_target_list_new(nullptr, 0);
                     gtk_target_list_add_uri_targets(uris, 0);
                     bool files = gtk_drag_dest_find_target(widget, drag, uris) != GDK_NONE;
                     if (!files) {
                       // Action 0 refuses drags without URIs; returning TRUE still ends the signal
                       // here.
                       gdk_drag_status(drag, static_cast<GdkDragAction>(0), time);
                       return TRUE;
                     }
                     cancel_pending_leave(self);
                     // The first motion of a drag sends "enter" and later ones "over"; a leave
                     // cancelled by renewed motion keeps drag_inside_ true, so the drag carries on
                     // as "over" with no second "enter".
                     send(self, self.drag_inside_ ? "over" : "enter", {}, x, y);
                     self.drag_inside_ = true;
                     gdk_drag_status(drag, GDK_ACTION_COPY, time);
                     return TRUE;
                   }),
                   &w);
  g_signal_connect(view, "drag-leave",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, guint, gpointer data) {
                     if (gtk_drag_get_source_widget(drag)) return;
                     // Stopping the emission keeps this external drag's leave away from WebKit.
                     g_signal_stop_emission_by_name(widget, "drag-leave");
                     auto& self = *static_cast<ShellWindow*>(data);
                     // GTK sends a leave just before a drop: wait to see whether one follows.
                     if (!self.drag_inside_ || self.pending_leave_) return;
                     // The idle runs only after the current signal; if drag-drop or drag-motion
                     // comes first, cancel_pending_leave removes it and no "leave" is sent.
                     self.pending_leave_ = g_idle_add(
                         [](gpointer data) -> gboolean {
                           auto& self = *static_cast<ShellWindow*>(data);
                           self.pending_leave_ = 0;
                           self.drag_inside_ = false;
                           send(self, "leave", {}, 0, 0);
                           return G_SOURCE_REMOVE;
                         },
                         &self);
                   }),
                   &w);
  g_signal_connect(view, "drag-drop",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, gint, gint, guint time,
                                  gpointer data) -> gboolean {
                     if (gtk_drag_get_source_widget(drag)) return FALSE;
                     cancel_pending_leave(*static_cast<ShellWindow*>(data));
                     // The URIs come back asynchronously in drag-data-received, which sends the
                     // drop event.
                     gtk_drag_get_data(widget, drag, gdk_atom_intern_static_string("text/uri-list"), time);
                     return TRUE;
                   }),
                   &w);
  g_signal_connect(view, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* drag, gint x, gint y,
                                  GtkSelectionData* selection, guint, guint time, gpointer data) {
                     if (gtk_drag_get_source_widget(drag)) return;
                     g_signal_stop_emission_by_name(widget, "drag-data-received");
                     auto& self = *static_cast<ShellWindow*>(data);
                     std::vector<std::string> paths;
                     g_auto(GStrv) uris = gtk_selection_data_get_uris(selection);
                     // URIs that are not local files give null from g_filename_from_uri and are
                     // skipped; a drop of only such URIs still sends "drop", with an empty list.
                     for (gchar** uri = uris; uri && *uri; ++uri) {
                       g_autofree gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
                       if (path) paths.emplace_back(path);
                     }
                     // The drop counts as a success only when at least one path was found; FALSE
                     // asks for a copy, not a move.
                     gtk_drag_finish(drag, !paths.empty(), FALSE, time);
                     self.drag_inside_ = false;
                     send(self, "drop", paths, x, y);
                   }),
                   &w);
}

}  // namespace shell::gtk
