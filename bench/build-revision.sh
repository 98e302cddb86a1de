#!/usr/bin/env bash
# Builds the given targets of another revision, from its files as git holds them, beside this
# tree's bench build, and prints that revision's build folder.
# Usage: bench/build-revision.sh <revision> <bench build folder> <target>...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rev=$1 build=$2
shift 2
commit=$(git -C "$root" rev-parse --short "$rev")
src="$build/base-$commit"
if [[ ! -d $src ]]; then
  rm -rf "$src.part"
  mkdir -p "$src.part"
  git -C "$root" archive "$commit" | tar -x -C "$src.part"
  mv "$src.part" "$src"
fi
cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$src/build" -j4 --target "$@" >/dev/null
echo "$src/build"
