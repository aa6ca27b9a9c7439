#!/usr/bin/env bash
# build.sh release|asan|tsan [TARGET ...] : configures and builds one tree under build/ (only the given targets
# when there are any), in JOBS parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
[ $# -gt 0 ] && shift
jobs=${JOBS:-$(nproc)}
case "$kind" in
  release) cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null ;;
  asan) cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_SANITIZE=ON -DKR_BENCH=OFF >/dev/null ;;
  tsan) cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_TSAN=ON -DKR_BENCH=OFF >/dev/null ;;
  *) echo "usage: build.sh release|asan|tsan [TARGET ...]" >&2; exit 2 ;;
esac
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "build/$kind" -j "$jobs" "${targets[@]}"
