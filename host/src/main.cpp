/*
 * Hands the process arguments to run and always exits with status 0.
 */
#include "startup.h"

int main(int argc, char** argv) {
  zra::run(argc, argv);
  return 0;
}
