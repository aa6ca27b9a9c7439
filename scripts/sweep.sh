#!/usr/bin/env bash
# sweep.sh N [JOBS] : N more drawn settings cases with fresh seeds, in JOBS processes (default 4), on the release
# build. Every failing case is printed as a configuration text the sample host replays (--config), and kept in
# build/sweep/. Exits 1 when a case failed.
set -euo pipefail
cd "$(dirname "$0")/.."
n=${1:?usage: sweep.sh N [JOBS]}
jobs=${2:-4}
bin=build/release/tests/conformance/test_sweep
[ -x "$bin" ] || { echo "build first: scripts/build.sh release" >&2; exit 2; }
export FFMPEG=${FFMPEG:-$PWD/../shared/tools/ffmpeg7} KR_CLIPS=${KR_CLIPS:-$PWD/../shared/clips}
out=build/sweep
mkdir -p "$out"
rm -f "$out"/sweep_*.cfg "$out"/job*.log
export KR_SWEEP_DIR=$PWD/$out
base=${KR_SWEEP_SEED:-$(( $(date +%s) % 100000 * 100000 ))}
per=$(( (n + jobs - 1) / jobs ))
pids=()
for ((j = 0; j < jobs; ++j)); do
  count=$(( n - j * per < per ? n - j * per : per ))
  [ "$count" -gt 0 ] || break
  KR_SWEEP_SEED=$(( base + j * per )) KR_SWEEP_CASES=$count \
    nice "$bin" --gtest_filter='SweepMore.*' > "$out/job$j.log" 2>&1 &
  pids+=($!)
done
crashed=0
for j in "${!pids[@]}"; do
  wait "${pids[$j]}" || true
  # A job without its summary line died inside a case: the last seed it printed is that case.
  if ! grep -q "seeds .* failed" "$out/job$j.log"; then
    crashed=$((crashed + 1))
    echo "job $j stopped in case $(grep -o 'seed [0-9]*$' "$out/job$j.log" | tail -1) (see $out/job$j.log)"
  fi
done
grep -h "seeds .* failed" "$out"/job*.log || true
shopt -s nullglob
fails=("$out"/sweep_*.cfg)
for f in "${fails[@]}"; do echo "---- $f"; cat "$f"; done
echo "$n cases from seed $base: ${#fails[@]} failed, $crashed job(s) stopped in a case"
[ ${#fails[@]} -eq 0 ] && [ "$crashed" -eq 0 ]
