#include "shell/shell.h"

namespace shell {

Builder Builder::with_defaults() { return Builder(); }
Builder& Builder::single_instance(SecondLaunchCallback callback) {
  second_launch_ = std::move(callback);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
std::optional<std::string> Builder::run(Context, int, char**) {
  return "the GTK backend is not built yet";
}

}  // namespace shell
