#include "gtk/main_thread.h"

#include <glib.h>

namespace shell::gtk {

bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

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

}  // namespace shell::gtk
