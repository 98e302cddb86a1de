// The web-view application shell: one window hosting a web view that shows an embedded page, a
// command bridge from the page to the program, events back to it, a local-file protocol limited
// to a path scope, native file drops, managed state and a single-instance facility.
// It knows nothing of the program that uses it.
#pragma once

#include <cstdint>
#include <climits>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/assets.h"

namespace shell {

// Objects keep their keys in the order they were written, so answers go out as the host built them.
using Json = nlohmann::ordered_json;

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  // Fails when the text is not MAJOR.MINOR.PATCH.
  static std::expected<SemVer, std::string> parse(std::string_view text);
  std::string to_string() const;
};

struct WindowConfig {
  std::string label;
  std::string url;  // page path relative to the application's origin, e.g. "index.html"
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  bool devtools = false;
  bool zoom_hotkeys = false;      // false keeps the page at its own zoom, whatever asks to zoom
  bool native_drag_drop = true;   // file drops go to the window's drag-drop listeners, not the page
};

// Raw RGBA pixels, rows from the top; the shell uses them in place and never copies them.
struct Icon {
  std::span<const std::uint8_t> rgba;
  int width = 0, height = 0;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::vector<std::string> authors;
};

// A grant gives one window a named set of the shell's built-in permissions: "core:default"
// (every built-in command), or single ones: "core:event:allow-listen",
// "core:event:allow-unlisten", "core:app:allow-name", "core:app:allow-version".
struct Grant {
  std::string window;
  std::vector<std::string> permissions;
};

struct Config {
  std::string product_name;
  SemVer version;
  std::string identifier;  // reverse-domain; names the data folder and the single instance
  std::vector<WindowConfig> windows;
  std::vector<std::string> local_file_allow;  // glob patterns the local-file protocol admits
  std::vector<Grant> grants;
};

// Everything the shell needs to run, built once before any window exists.
struct Context {
  Config config;
  PackageInfo package;
  Icon default_window_icon;
  const AssetTable* assets = nullptr;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // Gives the window the focus when it is visible and not minimised; never shows or restores it.
  virtual bool set_focus() = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an application event to every listener in every window. Callable from any thread;
  // the page gets it on the main thread. A page that listens later does not get it.
  virtual bool emit(const std::string& event, const Json& payload) = 0;
  // The open window with this label, or nullptr.
  virtual Window* get_window(const std::string& label) = 0;
};

class StateMap {
 public:
  template <class T>
  void put(std::shared_ptr<T> value) { values_[typeid(T)] = std::move(value); }
  template <class T>
  std::shared_ptr<T> get() const {
    auto it = values_.find(typeid(T));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// Raw bytes in pieces, one after the other.
using BytePieces = std::vector<std::vector<std::uint8_t>>;

// One call from the page. The first of resolve, resolve_json_text, resolve_bytes or reject
// answers it, from any thread; later answers are ignored, and a call dropped unanswered is
// rejected.
class Invoke {
 public:
  virtual ~Invoke() = default;
  virtual const std::string& command() const = 0;
  virtual const Json& args() const = 0;
  virtual const StateMap& state() const = 0;
  virtual void resolve(Json value) = 0;
  // Answers JSON that the caller has written itself, as it stands: for callers that need the
  // exact text, such as numbers in their shortest form.
  virtual void resolve_json_text(std::string compact_json) = 0;
  // Answers raw bytes, the pieces joined. The shell lets go of each piece as soon as the page
  // has it, so that a large answer is not held twice while it is handed over.
  virtual void resolve_bytes(BytePieces pieces) = 0;
  virtual void reject(std::string error) = 0;

  // Takes argument `key` converted to T (std::string, bool, std::int64_t, or std::optional of
  // one of them for a value that may be null). When it is missing or of the wrong type the call
  // is rejected with the shell's argument error and nullopt is returned.
  template <class T>
  std::optional<T> arg(const char* key);
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Converts one argument value; on failure gives nullopt and sets `why`.
template <class T>
std::optional<T> convert_arg(const Json& value, std::string& why) {
  if constexpr (is_optional<T>::value) {
    if (value.is_null()) return T{};
    auto inner = convert_arg<typename T::value_type>(value, why);
    if (!inner) {
      why += " or null";
      return std::nullopt;
    }
    return T{std::move(*inner)};
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (value.is_string()) return value.get<std::string>();
    why = "expected a string";
  } else if constexpr (std::is_same_v<T, bool>) {
    if (value.is_boolean()) return value.get<bool>();
    why = "expected a boolean";
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
      return static_cast<std::int64_t>(value.get<std::uint64_t>());
    why = "expected a signed 64-bit integer";
  } else if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else {
    static_assert(sizeof(T) == 0, "unsupported argument type");
  }
  return std::nullopt;
}

// "invalid args `path` for command `prepare_zr`: missing key"
std::string arg_error(std::string_view command, std::string_view key, std::string_view why);

// Takes `key` from an argument object. A missing key is an error for every type, optional ones
// included: only an explicit null gives an empty optional.
template <class T>
std::optional<T> take_arg(const Json& args, std::string_view command, const char* key,
                          std::string& error) {
  std::string why;
  std::optional<T> value;
  if (!args.is_object()) {
    why = "expected an object of arguments";
  } else if (auto it = args.find(key); it == args.end()) {
    why = "missing key";
  } else {
    value = convert_arg<T>(*it, why);
  }
  if (!value) error = arg_error(command, key, why);
  return value;
}

}  // namespace detail

template <class T>
std::optional<T> Invoke::arg(const char* key) {
  std::string error;
  auto value = detail::take_arg<T>(args(), command(), key, error);
  if (!value) reject(std::move(error));
  return value;
}

// Gives true when it recognised the command and has answered, false to let the shell answer
// with its unknown-command error. It runs on the shell's worker thread, never the UI thread:
// one call at a time, in the order the page made them, each to its end. The shell refuses a call
// whose argument text is larger than 1 MiB with its argument error, and one whose name is longer
// than 256 bytes. When the application ends, calls already made get three seconds more; one
// still running then is left to end with the process, so no command should take long.
using CommandHandler = std::function<bool(Invoke&)>;

// Arguments (the program's path first) and working directory of a later start, handed to the
// running instance on its main thread. The working directory is none when that start could not
// read its own (it was removed, or a folder above it may not be searched). The callback gives the
// lines, UTF-8 text without line breaks, that the later start writes to its standard error before
// it exits.
using SecondLaunchCallback = std::function<std::vector<std::string>(
    AppHandle&, std::vector<std::string> args, std::optional<std::string> cwd)>;

class Builder {
 public:
  static Builder with_defaults();
  Builder& single_instance(SecondLaunchCallback callback);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) { state_.put(std::move(value)); return *this; }
  Builder& invoke_handler(CommandHandler handler);
  // Runs the event loop until the application ends. A later start of the same application
  // forwards its arguments and exits with status 0 from here. Fails with an error text.
  // Closing a window runs its page's unload handlers first; once the loop has ended, commands
  // already sent get a few seconds to finish before this returns.
  std::expected<void, std::string> run(Context context, int argc, char** argv);

 private:
  StateMap state_;
  CommandHandler handler_;
  SecondLaunchCallback second_launch_;
};

}  // namespace shell
