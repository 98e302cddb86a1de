// WebKit and GTK objects belong to the main thread; work from elsewhere is queued to it.
#pragma once

#include <functional>

namespace shell::gtk {

bool on_main_thread();

// Runs `job` on the main thread: at once when already there, else queued to the main loop.
void on_main(std::function<void()> job);

}  // namespace shell::gtk
