#!/usr/bin/env bash
# Builds the library and the sample host (JOBS parallel jobs, default all cores) and runs the host on its built-in
# moving pattern; the stream lands in build/sample.266. Arguments go to the host.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh release kr_vvc_host
build/release/tools/kr_vvc_host --pattern --frames 30 -o build/sample.266 "$@"
