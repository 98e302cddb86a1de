// Prints the launch file among its own command-line arguments, or "<none>": the test of the
// wide command line starts it with arguments of its choosing.
#include <cstdio>

#include "launch_file.h"

int main(int argc, char** argv) {
  const auto launch_file = zra::scan_launch_file(argc, argv);
  const std::string out = launch_file ? *launch_file : "<none>";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
