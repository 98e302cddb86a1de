#include "dispatch.h"

#include <string>

#include "app_state.h"
#include "platform/file.h"
#include "presence_commands.h"
#include "track_preparation.h"

namespace zra {
namespace {

void get_launch_file(shell::Invoke& call, AppState& state) {
  std::optional<std::string> path;
  {
    auto guard = state.launch_file.lock();
    // A failed holder leaves nothing trustworthy behind: answer as if there were no file.
    if (!guard.poisoned()) path = *guard;
  }
  call.resolve(path ? shell::Json(*path) : shell::Json(nullptr));
}

// read_zra's answer goes to the page in pieces of this size, each let go of once sent, so the
// file is held once.
constexpr std::size_t kAnswerPiece = 1024 * 1024;

void read_zra(shell::Invoke& call, const std::string& path) {
  auto pieces = platform::read_whole_file(path, kAnswerPiece);
  if (!pieces) {
    call.reject("failed to read " + path + ": " + pieces.error().describe());
    return;
  }
  call.resolve_bytes(std::move(*pieces));
}

void prepare(shell::Invoke& call, const std::string& path) {
  auto record = prepare_zr(path);
  if (!record) {
    call.reject(std::move(record.error()));
    return;
  }
  // The record's numbers must go out in their shortest form, which only our own writer gives.
  call.resolve_json_text(to_json_text(*record));
}

void answer(shell::Invoke& call, const std::expected<void, std::string>& outcome) {
  if (outcome) call.resolve(nullptr);
  else call.reject(outcome.error());
}

// The application state, or a rejection when the shell holds none.
std::shared_ptr<AppState> app_state(shell::Invoke& call) {
  auto state = call.state().get<AppState>();
  if (!state) call.reject("state not managed for command `" + call.command() + "`");
  return state;
}

void update_presence(shell::Invoke& call, AppState& state) {
  // The first argument that cannot be taken decides the error; the body does not run.
  auto title = call.arg<std::string>("title");
  if (!title) return;
  auto artist = call.arg<std::string>("artist");
  if (!artist) return;
  auto playing = call.arg<bool>("playing");
  if (!playing) return;
  auto start = call.arg<std::optional<std::int64_t>>("start");
  if (!start) return;
  auto end = call.arg<std::optional<std::int64_t>>("end");
  if (!end) return;
  answer(call, rpc_update(state, {std::move(*title), std::move(*artist), *playing, *start, *end}));
}

}  // namespace

bool dispatch_command(shell::Invoke& call) {
  const std::string& name = call.command();
  if (name == "get_launch_file") {
    if (auto state = app_state(call)) get_launch_file(call, *state);
    return true;
  }
  if (name == "read_zra") {
    if (auto path = call.arg<std::string>("path")) read_zra(call, *path);
    return true;
  }
  if (name == "prepare_zr") {
    if (auto path = call.arg<std::string>("path")) prepare(call, *path);
    return true;
  }
  if (name == "rpc_update") {
    if (auto state = app_state(call)) update_presence(call, *state);
    return true;
  }
  if (name == "rpc_clear") {
    if (auto state = app_state(call)) answer(call, rpc_clear(*state));
    return true;
  }
  return false;
}

}  // namespace zra
