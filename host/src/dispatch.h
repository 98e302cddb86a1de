// The one handler of the page's commands.
#pragma once

#include <shell/shell.h>

namespace zra {

// Runs the command the call names and answers it. Gives false, without answering, for a name
// that is not one of the host's commands.
bool dispatch_command(shell::Invoke& call);

}  // namespace zra
