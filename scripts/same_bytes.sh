#!/usr/bin/env bash
# A speed change must leave every stream as it was: codes the shared clips at several levels, bit depths and rate
# modes with one host and prints one digest per stream; run it with the build before and after and diff the lists.
# usage: same_bytes.sh HOST > list     (HOST: path to a kr_vvc_host)
#        same_bytes.sh HOST_A HOST_B   (both, then the diff; exit 1 when any stream differs)
set -euo pipefail
cd "$(dirname "$0")/.."
ff=${FFMPEG:-$PWD/../shared/tools/ffmpeg7}
clips=${KR_CLIPS:-$PWD/../shared/clips}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for c in carphone_144p bikes_272p bunny_720p; do
  "$ff" -v error -y -i "$clips/$c.mp4" -frames:v 9 -pix_fmt yuv420p "$work/${c}_8.y4m"
  "$ff" -v error -y -i "$clips/$c.mp4" -frames:v 9 -strict -1 -pix_fmt yuv420p10le "$work/${c}_10.y4m"
done

cases() {
  local c b lv n
  for c in carphone_144p bikes_272p bunny_720p; do
    n=9; [ "$c" = bunny_720p ] && n=5
    for b in 8 10; do
      for lv in 0 25 31; do
        [ "$c" = bunny_720p ] && [ "$lv" = 31 ] && [ "$b" = 10 ] && continue
        echo "${c}_${b}bit_level$lv -i $work/${c}_$b.y4m --frames $n performance_level=$lv"
        echo "${c}_${b}bit_level${lv}_crf -i $work/${c}_$b.y4m --frames $n performance_level=$lv" \
          "l0.bit_rate_mode=VVC_CRF l0.rate_factor=27"
      done
    done
  done
}

digests() {
  local host=$1 name args
  cases | while read -r name args; do
    # shellcheck disable=SC2086
    "$host" $args -o "$work/s.266" > "$work/host.log" 2>&1 ||
      { echo "$name: host failed" >&2; tail -5 "$work/host.log" >&2; exit 1; }
    echo "$name $(sha256sum < "$work/s.266" | cut -c1-16) $(stat -c %s "$work/s.266")"
  done
}

if [ $# = 1 ]; then digests "$1"; exit 0; fi
digests "$1" > "$work/a.txt"
digests "$2" > "$work/b.txt"
if diff "$work/a.txt" "$work/b.txt"; then echo "$(wc -l < "$work/b.txt") streams identical"; else exit 1; fi
