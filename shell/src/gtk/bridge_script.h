// The page-side half of the bridge, placed in the top frame before the page's own scripts.
#pragma once

#include <string>

namespace shell::gtk {

// Names of the shell's own commands and of its drag-and-drop event.
inline constexpr const char* kListenCommand = "shell:event|listen";
inline constexpr const char* kUnlistenCommand = "shell:event|unlisten";
inline constexpr const char* kDragDropEvent = "shell://drag-drop";

std::string bridge_script(const std::string& label, const std::string& ipc_base,
                          const std::string& file_base);

}  // namespace shell::gtk
