// The application context: the build-time configuration, package information, window icon and
// embedded page with which the shell runs the program.
#pragma once

#include <string_view>

#include <shell/shell.h>

namespace zra {

// The text of host/app.json, compiled in by the build.
extern const std::string_view kAppConfigJson;

// Throws when the configuration does not parse (a version that is not MAJOR.MINOR.PATCH, say).
shell::Context build_context(const shell::AssetTable& assets);

}  // namespace zra
