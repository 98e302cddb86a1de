#pragma once

namespace zra {

// The whole start-up: finds the launch file, registers with the shell, builds the application
// context on a thread of its own and runs the application. Returns when the window has closed;
// ends the process with status 101 when start-up fails.
void run(int argc, char** argv);

}  // namespace zra
