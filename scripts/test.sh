#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Our own code builds without warnings here; a warning fails the run.
werror=-DCMAKE_COMPILE_WARNING_AS_ERROR=ON

scripts/install-deps.sh --with-tests

# The host's unit tests and its fuzzer under AddressSanitizer and UndefinedBehaviorSanitizer.
cmake -S . -B build/sanitize -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DZRA_SANITIZE=ON "$werror"
cmake --build build/sanitize -j "$jobs"
ctest --test-dir build/sanitize -L 'host|shell|fuzz' --output-on-failure -j "$jobs"

# The host's core cross-built for Windows with mingw-w64, its tests run under Wine.
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake "$werror"
cmake --build build/windows -j "$jobs"
ctest --test-dir build/windows --output-on-failure -j "$jobs"

# Everything, as it ships: host, page in headless Chromium, the desktop program under Xvfb. It runs
# last, so that its summary closes the run. Release (-O3) is where GCC's optimiser warns most.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release "$werror"
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"
