// The page's calls on their way from the command scheme to whoever answers them. Each call's
// arguments are read and parsed off the UI thread, one call at a time in the order they came;
// the shell's own commands then run on the main thread, the program's on one worker thread,
// again one at a time and in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "gtk/page_call.h"
#include "shell/shell.h"

typedef struct _GInputStream GInputStream;
typedef struct _GThreadPool GThreadPool;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace shell::gtk {

// The largest argument text taken; a call with more is refused. Far more than any command's
// arguments, and little enough to read and parse in a moment.
inline constexpr std::size_t kMaxArgumentBytes = 1024 * 1024;

// The argument object of a call from its body (null for none): at most `limit` bytes of one
// JSON text. The error is short and never holds the text itself.
std::expected<Json, std::string> read_arguments(GInputStream* body, std::size_t limit);

class CommandQueue {
 public:
  // Runs one of the shell's own commands on the main thread.
  using BuiltinRunner = std::function<void(std::unique_ptr<PageCall>)>;

  // `is_builtin` tells the shell's own commands from the program's. `builtin` is only ever
  // called on the main thread; it may be gone by then, and the call is dropped. Fails when no
  // thread can be made.
  static std::expected<std::unique_ptr<CommandQueue>, std::string> start(
      StateMap state, CommandHandler handler, std::function<bool(const std::string&)> is_builtin,
      std::weak_ptr<BuiltinRunner> builtin);
  // Waits for every call pushed: so only once settle() has given true.
  ~CommandQueue();
  CommandQueue(const CommandQueue&) = delete;
  CommandQueue& operator=(const CommandQueue&) = delete;

  // Takes over a reference to `request` and one to `body`, which holds the arguments (null for
  // none).
  void push(WebKitURISchemeRequest* request, std::string command, GInputStream* body);

  // Waits until every call pushed so far has been run, or `bound` has passed; gives whether
  // they all ended.
  bool settle(std::chrono::milliseconds bound);

 private:
  CommandQueue() = default;
  struct Incoming;
  static void read(void* incoming, void* self);
  static void run(void* call, void* self);
  void done();

  StateMap state_;
  CommandHandler handler_;
  std::function<bool(const std::string&)> is_builtin_;
  std::weak_ptr<BuiltinRunner> builtin_;
  GThreadPool* reader_ = nullptr;
  GThreadPool* worker_ = nullptr;

  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t pending_ = 0;  // calls pushed and not yet run to their end
};

}  // namespace shell::gtk
