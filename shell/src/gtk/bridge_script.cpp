/*
 * Builds the script each window's page starts with by replacing the placeholders in a fixed
 * template with JSON string literals of the IPC base, the file base, the window label and the
 * shell's command and event names.
 */
#include "gtk/bridge_script.h"

#include <nlohmann/json.hpp>

namespace shell::gtk {

namespace {

// Defines window.__SHELL__ once, as a frozen, non-writable property: invoke posts the JSON
// arguments to the IPC base plus the encoded command name and throws the response text on failure;
// listen stores a handler under the id the listen command returns; dispatch walks a copy of the
// handlers, so a handler may unlisten while it runs.
constexpr const char* kScript = R"JS((() => {
  "use strict";
  if (window.__SHELL__) return;
  const IPC = @IPC@, FILES = @FILES@, LABEL = @LABEL@;
  const handlers = new Map();  // event name -> Map(listener id -> handler)

  async function invoke(cmd, args) {
    let response;
    try {
      // text/plain keeps the request simple: no preflight.
      response = await fetch(IPC + encodeURIComponent(cmd), {
        method: "POST",
        headers: { "Content-Type": "text/plain" },
        body: JSON.stringify(args === undefined ? {} : args),
      });
    } catch (e) {
      throw "ipc failed: " + String(e);
    }
    if (!response.ok) throw await response.text();
    const type = response.headers.get("Content-Type") || "";
    if (type.startsWith("application/octet-stream")) return await response.arrayBuffer();
    return JSON.parse(await response.text());
  }

  async function listen(event, handler) {
    const id = await invoke(@LISTEN@, { event });
    if (!handlers.has(event)) handlers.set(event, new Map());
    handlers.get(event).set(id, handler);
    return () => {
      const forEvent = handlers.get(event);
      if (forEvent) forEvent.delete(id);
      invoke(@UNLISTEN@, { event, id }).catch(() => {});
    };
  }

  function dispatch(event, payload) {
    const forEvent = handlers.get(event);
    if (!forEvent) return;
    for (const [id, handler] of [...forEvent]) {
      try {
        handler({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  const currentWindow = Object.freeze({
    label: LABEL,
    onDragDropEvent: (handler) => listen(@DRAGDROP@, (e) => handler(e)),
  });

  Object.defineProperty(window, "__SHELL__", {
    value: Object.freeze({
      invoke,
      listen,
      convertFileSrc: (path) => FILES + encodeURIComponent(path),
      getCurrentWindow: () => currentWindow,
      __dispatch: dispatch,
    }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
)JS";

void replace(std::string& text, const std::string& name, const std::string& value) {
  // With ensure_ascii every non-ASCII character is escaped and invalid UTF-8 is replaced, so the
  // result is a plain ASCII quoted literal; for example the label main becomes "main".
  auto json = nlohmann::json(value).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  // The search resumes after the inserted text, so a value that itself contains the placeholder is
  // not replaced again.
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + json.size()))
    text.replace(at, name.size(), json);
}

}  // namespace

std::string bridge_script(const std::string& label, const std::string& ipc_base,
                          const std::string& file_base) {
  std::string script = kScript;
  replace(script, "@IPC@", ipc_base);
  replace(script, "@FILES@", file_base);
  replace(script, "@LABEL@", label);
  replace(script, "@LISTEN@", kListenCommand);
  replace(script, "@UNLISTEN@", kUnlistenCommand);
  replace(script, "@DRAGDROP@", kDragDropEvent);
  return script;
}

}  // namespace shell::gtk
