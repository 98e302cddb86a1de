/*
 * Moves each page call through two single-thread pools: the reader reads and parses the body, then
 * rejects the call, hands a shell command to the main thread, or passes it to the worker that runs
 * the program's handler. A pending count, raised in push and lowered once per call in read or run,
 * lets settle wait for all calls under the mutex.
 */
#include "commands/command_queue.h"

#include <webkit2/webkit2.h>

#include "gtk/main_thread.h"

namespace shell::gtk {

// Reads blocking on the calling thread in 16 KiB pieces; an absent or empty body counts as an
// empty object.
std::expected<Json, std::string> read_arguments(GInputStream* body, std::size_t limit) {
  std::string text;
  if (body) {
    char chunk[16384];
    for (;;) {
      const gssize n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr);
      if (n < 0) return std::unexpected("they could not be read");
      if (n == 0) break;
      // Refused before it is all read: the rest is never looked at.
      if (text.size() + static_cast<std::size_t>(n) > limit)
        return std::unexpected("larger than " + std::to_string(limit) + " bytes");
      text.append(chunk, static_cast<std::size_t>(n));
    }
  }
  if (text.empty()) return Json::object();
  // Parses without exceptions; a body of whitespace alone is not empty, so it ends as "not JSON".
  Json args = Json::parse(text, nullptr, false);
  if (args.is_discarded()) return std::unexpected("not JSON");
  return args;
}

struct CommandQueue::Incoming {
  WebKitURISchemeRequest* request;
  std::string command;
  GInputStream* body;
};

std::expected<std::unique_ptr<CommandQueue>, std::string> CommandQueue::start(
    StateMap state, CommandHandler handler, std::function<bool(const std::string&)> is_builtin,
    std::weak_ptr<BuiltinRunner> builtin) {
  std::unique_ptr<CommandQueue> queue(new CommandQueue());
  queue->state_ = std::move(state);
  queue->handler_ = std::move(handler);
  queue->is_builtin_ = std::move(is_builtin);
  queue->builtin_ = std::move(builtin);
  g_autoptr(GError) gerror = nullptr;
  // Both pools share gerror; the worker is tried only when the reader exists, so a null worker
  // covers either failure, and the queue's destructor frees a reader already made.
  queue->reader_ = g_thread_pool_new(&CommandQueue::read, queue.get(), 1, FALSE, &gerror);
  if (queue->reader_) queue->worker_ = g_thread_pool_new(&CommandQueue::run, queue.get(), 1, FALSE, &gerror);
  if (!queue->worker_) {
    return std::unexpected("no worker thread for commands: " +
                           std::string(gerror ? gerror->message : "unknown reason"));
  }
  return queue;
}

CommandQueue::~CommandQueue() {
  // The reader first: what it still holds goes on to the worker.
  if (reader_) g_thread_pool_free(reader_, FALSE, TRUE);
  if (worker_) g_thread_pool_free(worker_, FALSE, TRUE);
}

void CommandQueue::push(WebKitURISchemeRequest* request, std::string command, GInputStream* body) {
  {
    std::lock_guard lock(mutex_);
    // Counted before the push, so settle cannot see zero while a call still waits in the reader.
    ++pending_;
  }
  g_thread_pool_push(reader_, new Incoming{request, std::move(command), body}, nullptr);
}

bool CommandQueue::settle(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, bound, [this] { return pending_ == 0; });
}

void CommandQueue::done() {
  std::lock_guard lock(mutex_);
  if (--pending_ == 0) idle_.notify_all();
}

void CommandQueue::read(void* data, void* user) {
  std::unique_ptr<Incoming> incoming(static_cast<Incoming*>(data));
  auto* self = static_cast<CommandQueue*>(user);
  auto args = read_arguments(incoming->body, kMaxArgumentBytes);
  // The body is WebKit's, and WebKit's objects go on the main thread.
  if (GInputStream* body = incoming->body) on_main([body] { g_object_unref(body); });
  auto call = std::make_unique<PageCall>(incoming->request, incoming->command,
                                         args ? std::move(*args) : Json(), self->state_);
  if (!args) {
    call->reject("invalid args for command `" + incoming->command + "`: " + args.error());
  } else if (self->is_builtin_(call->command())) {
    // The runner is held weakly; if it is gone by the time the main thread gets here, the call is
    // destroyed without being run.
    on_main([builtin = self->builtin_, raw = call.release()] {
      std::unique_ptr<PageCall> call(raw);
      if (auto runner = builtin.lock()) (*runner)(std::move(call));
    });
  } else {
    // Counted done by the worker.
    g_thread_pool_push(self->worker_, call.release(), nullptr);
    return;
  }
  // Rejected and builtin calls count as done here, a builtin one before it has run on the main
  // thread.
  self->done();
}

void CommandQueue::run(void* data, void* user) {
  auto* self = static_cast<CommandQueue*>(user);
  {
    // The inner scope destroys the call before done(), so pending reaches zero only once every
    // call object is gone.
    std::unique_ptr<PageCall> call(static_cast<PageCall*>(data));
    try {
      bool handled = self->handler_ && self->handler_(*call);
      // A handler that gives false may still have answered; only an unanswered call is rejected.
      if (!handled && !call->answered()) call->reject("command " + call->command() + " not found");
    } catch (const std::exception& e) {
      call->reject("command " + call->command() + " failed: " + e.what());
    } catch (...) {
      call->reject("command " + call->command() + " failed");
    }
  }
  self->done();
}

}  // namespace shell::gtk
