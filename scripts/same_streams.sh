#!/usr/bin/env bash
# Speed work must not change a single byte: encodes the conformance settings table and the shared clips with two
# builds and compares the streams. Also checks that one build codes the same stream with one picture at a time.
# usage: same_streams.sh REF NEW      (REF: a build tree, or a git revision, built once into build/ref-REV)
#        same_streams.sh --list NEW   (only the digests of NEW, one line per stream)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
ff=${FFMPEG:-$src/../shared/tools/ffmpeg7}
clips=${KR_CLIPS:-$src/../shared/clips}
jobs=${JOBS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build_of() {  # a build tree, or a revision exported and built under build/ref-<rev>
  if [ -x "$1/tools/kr_vvc_host" ]; then echo "$1"; return; fi
  local rev tree
  rev=$(git rev-parse --short "$1")
  tree=$src/build/ref-$rev
  if [ ! -x "$tree/build/tools/kr_vvc_host" ] || [ ! -x "$tree/build/tests/conformance/test_conformance" ]; then
    rm -rf "$tree/src" && mkdir -p "$tree/src"
    git archive "$rev" | tar -x -C "$tree/src"
    cmake -S "$tree/src" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_BENCH=OFF > /dev/null
    nice cmake --build "$tree/build" -j "$jobs" --target kr_vvc_host test_conformance > "$tree/build.log" 2>&1 ||
      { tail -20 "$tree/build.log" >&2; exit 1; }
  fi
  echo "$tree/build"
}

for c in carphone_144p bikes_272p bunny_720p; do
  "$ff" -v error -y -i "$clips/$c.mp4" -frames:v 17 -pix_fmt yuv420p "$work/$c.y4m"
  "$ff" -v error -y -i "$clips/$c.mp4" -frames:v 9 -strict -1 -pix_fmt yuv420p10le "$work/${c}_10.y4m"
done

# Host settings: every group of levels on each clip, 10-bit samples and a constant rate factor, the rate-controlled
# default, and the structures that decide how pictures and rows are spread over the threads.
host_cases() {
  local c lv n
  for c in carphone_144p bikes_272p; do
    for lv in 0 12 25 31; do
      echo "${c}_level$lv -i $work/$c.y4m --frames 9 performance_level=$lv"
    done
  done
  for c in carphone_144p bikes_272p bunny_720p; do
    n=9; [ "$c" = bunny_720p ] && n=5
    for lv in 0 25 31; do
      [ "$c" = bunny_720p ] && [ "$lv" = 31 ] && continue
      echo "${c}_10bit_level$lv -i $work/${c}_10.y4m --frames $n performance_level=$lv"
      echo "${c}_level${lv}_crf -i $work/$c.y4m --frames $n performance_level=$lv l0.bit_rate_mode=VVC_CRF l0.rate_factor=27"
    done
  done
  echo "bunny_720p_level0 -i $work/bunny_720p.y4m --frames 17 performance_level=0"
  echo "bunny_720p_level25 -i $work/bunny_720p.y4m --frames 9 performance_level=25"
  echo "bikes_272p_wavefront -i $work/bikes_272p.y4m --frames 9 l0.wavefront_processing=1"
  echo "bikes_272p_tiles -i $work/bikes_272p.y4m --frames 9 l0.num_tile_cols=2 l0.num_tile_rows=2"
}

# The same encodes with one picture at a time: constant QP, so rate control cannot tell them apart (one row thread
# per picture is another coding order, so the row threads stay).
thread_cases() {
  local cqp="l0.bit_rate_mode=VVC_CQT l0.qp_i=30 l0.qp_p=32 l0.qp_b=34"
  echo "carphone_144p_cqp -i $work/carphone_144p.y4m --frames 17 $cqp"
  echo "bikes_272p_cqp_wavefront -i $work/bikes_272p.y4m --frames 9 l0.wavefront_processing=1 $cqp"
  echo "bunny_720p_cqp -i $work/bunny_720p.y4m --frames 9 $cqp"
}

digests() {  # build tree, extra settings -> "name digest" lines
  local b=$1 extra=${2:-} name args
  while read -r name args; do
    # shellcheck disable=SC2086
    "$b/tools/kr_vvc_host" $args $extra -o "$work/s.266" > "$work/host.log" 2>&1 ||
      { echo "$name: host failed" >&2; tail -5 "$work/host.log" >&2; exit 1; }
    echo "$name $(sha256sum < "$work/s.266" | cut -c1-16) $(stat -c %s "$work/s.266")"
  done
}

table() {  # build tree -> the conformance table's digests, then the host's
  local b=$1
  FFMPEG=$ff KR_CLIPS=$clips "$b/tests/conformance/test_conformance" \
    --gtest_filter='Conformance.DecoderReproducesTheReconstruction:Conformance/EveryPerformanceLevel.*' |
    grep ' digest ' | awk '{print $1, $NF, $2}'
  host_cases | digests "$b"
  thread_cases | digests "$b"
}

if [ "${1:-}" = "--list" ]; then
  table "$(build_of "$2")"
  exit 0
fi
ref=$(build_of "$1")
new=$(build_of "${2:-build/release}")
table "$ref" > "$work/ref.txt"
table "$new" > "$work/new.txt"
thread_cases | digests "$new" "num_parallel_pics=1" > "$work/serial.txt"
status=0
# Streams one build's test does not print (an older table) are listed, not compared.
only=$(join -v1 -v2 <(sort "$work/ref.txt") <(sort "$work/new.txt") | cut -d' ' -f1 | tr '\n' ' ')
[ -n "$only" ] && echo "in one build only: $only"
if ! diff <(join -o 1.1,1.2,1.3 <(sort "$work/ref.txt") <(sort "$work/new.txt")) \
          <(join -o 2.1,2.2,2.3 <(sort "$work/ref.txt") <(sort "$work/new.txt")); then
  echo "streams differ between $ref and $new"; status=1
fi
if ! diff <(grep -F -f <(thread_cases | cut -d' ' -f1) "$work/new.txt") "$work/serial.txt"; then
  echo "one picture at a time gives other streams"; status=1
fi
[ "$status" = 0 ] && echo "$(join <(sort "$work/ref.txt") <(sort "$work/new.txt") | wc -l) streams identical; one picture at a time identical"
exit $status
