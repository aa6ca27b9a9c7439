#!/usr/bin/env bash
# build.sh release|asan|tsan : configures and builds one tree under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
jobs=$(nproc)
case "$kind" in
  release) cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null ;;
  asan) cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_SANITIZE=ON -DKR_BENCH=OFF >/dev/null ;;
  tsan) cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_TSAN=ON -DKR_BENCH=OFF >/dev/null ;;
  *) echo "usage: build.sh release|asan|tsan" >&2; exit 2 ;;
esac
cmake --build "build/$kind" -j "$jobs"
