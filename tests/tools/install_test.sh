#!/usr/bin/env bash
# The installed library as its users meet it: cmake --install into a fresh prefix, a C program built with nothing but
# pkg-config's flags for kr_enc_vvc, run against the installed copy; its stream must decode when a decoder is at hand.
# usage: install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER [EXTRA_FLAGS]
set -euo pipefail
build=$1 src=$2 cc=$3 extra=${4:-}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cmake --install "$build" --prefix "$dir/prefix" > "$dir/install.log"
pc=$(find "$dir/prefix" -name kr_enc_vvc.pc)
[ -n "$pc" ] || { echo "no kr_enc_vvc.pc installed"; cat "$dir/install.log"; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$pc")
# shellcheck disable=SC2046,SC2086
"$cc" -std=c11 -Wall -Wextra -Werror $extra "$src/tests/tools/installed_host.c" $(pkg-config --cflags --libs kr_enc_vvc) \
  -o "$dir/installed_host"
# The program must find the installed library, not the build tree's.
libdir=$(pkg-config --variable=libdir kr_enc_vvc)
LD_LIBRARY_PATH=$libdir "$dir/installed_host" "$dir/s.266"
# Read ldd whole first: under pipefail, grep -q leaving early would fail the pipe now and then.
loaded=$(LD_LIBRARY_PATH=$libdir ldd "$dir/installed_host")
grep -q "$dir/prefix/.*libkr_enc_vvc.so" <<< "$loaded" ||
  { echo "the program did not load the installed library"; echo "$loaded"; exit 1; }
ff=${FFMPEG:-}
if [ -z "$ff" ] && [ -x "$src/../shared/tools/ffmpeg7" ]; then ff="$src/../shared/tools/ffmpeg7"; fi
if [ -n "$ff" ]; then
  msgs=$("$ff" -v warning -i "$dir/s.266" -f null - 2>&1 || echo "decoder exit $?")
  if [ -n "$msgs" ]; then echo "the stream does not decode cleanly: $msgs"; exit 1; fi
  echo "the stream decodes cleanly"
fi
