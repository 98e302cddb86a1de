/* The start-up benchmark's floor: a bare GTK window with a WebKitGTK view and no application
 * code, showing one local page (startup_floor.html) that fetches the media file named in its
 * query, decodes it with Web Audio and plays it; a click pauses and resumes it.
 * Usage: startup_floor <page.html> <media file> */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char **argv) {
  if (argc != 3) {
    g_printerr("usage: %s <page.html> <media file>\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  gchar *page = g_filename_to_uri(argv[1], NULL, NULL);
  gchar *media = g_filename_to_uri(argv[2], NULL, NULL);
  gchar *escaped = g_uri_escape_string(media, NULL, FALSE);
  gchar *uri = g_strdup_printf("%s?media=%s", page, escaped);

  WebKitSettings *settings = webkit_settings_new_with_settings(
      "allow-file-access-from-file-urls", TRUE, "enable-write-console-messages-to-stdout", TRUE, NULL);
  WebKitWebsitePolicies *policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, NULL);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings,
                                            "website-policies", policies, NULL));
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "startup floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  gtk_widget_show_all(window);
  gtk_main();

  g_free(uri);
  g_free(escaped);
  g_free(media);
  g_free(page);
  return 0;
}
