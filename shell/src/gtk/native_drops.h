// File drags from outside the program go to the window's drag-drop listeners: WebKit, and so
// the page's own HTML drag events, never see them. Drags that start inside the page stay WebKit's.
#pragma once

#include <string>
#include <vector>

namespace shell::gtk {

class ShellWindow;

class NativeDrops {
 public:
  // Connects the view's drag signals of `window`, which must have its view.
  static void attach(ShellWindow& window);

 private:
  static void send(ShellWindow& window, const char* type, const std::vector<std::string>& paths,
                   double x, double y);
  static void cancel_pending_leave(ShellWindow& window);
};

}  // namespace shell::gtk
