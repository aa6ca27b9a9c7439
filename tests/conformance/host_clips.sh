#!/usr/bin/env bash
# The sample host on real clips (8-bit Y4M, 10-bit raw and Y4M, default settings and constant QP) and on its
# built-in pattern: every stream must decode in the independent decoder without a single message.
# usage: host_clips.sh HOST SOURCE_DIR
set -euo pipefail
host=$1
src=$2
ff=${FFMPEG:-}
if [ -z "$ff" ] && [ -x "$src/../shared/tools/ffmpeg7" ]; then ff="$src/../shared/tools/ffmpeg7"; fi
if [ -z "$ff" ]; then
  if [ -n "${KR_REQUIRE_DECODER:-}" ]; then echo "no independent decoder (set FFMPEG)"; exit 1; fi
  echo "no independent decoder: set FFMPEG to an ffmpeg with the native H.266 decoder"; exit 77
fi
clip="${KR_CLIPS:-$src/../shared/clips}/carphone_144p.mp4"
if [ ! -r "$clip" ] && [ -n "${KR_REQUIRE_DECODER:-}" ]; then echo "no shared clips (set KR_CLIPS)"; exit 1; fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

check() {  # name, host arguments...
  local name=$1; shift
  "$host" "$@" -o "$dir/$name.266" > "$dir/$name.log" 2>&1 || { echo "$name: host failed"; tail -5 "$dir/$name.log"; exit 1; }
  local msgs
  msgs=$("$ff" -v warning -i "$dir/$name.266" -f null - 2>&1 || echo "decoder exit $?")
  if [ -n "$msgs" ]; then echo "$name: $msgs"; exit 1; fi
  echo "$name: $(stat -c %s "$dir/$name.266") bytes decode cleanly"
}

check pattern_default --pattern --frames 30

# The reconstruction the host writes is what the decoder makes of the stream, byte for byte.
"$host" --pattern -w 200 -h 120 --frames 5 -o "$dir/recon.266" --recon "$dir/recon.yuv" > "$dir/recon.log" 2>&1 ||
  { echo "recon: host failed"; tail -5 "$dir/recon.log"; exit 1; }
"$ff" -v error -y -i "$dir/recon.266" -f rawvideo -pix_fmt yuv420p "$dir/recon_dec.yuv"
cmp "$dir/recon.yuv" "$dir/recon_dec.yuv" || { echo "recon: the host's reconstruction differs from the decoded stream"; exit 1; }
[ "$(stat -c %s "$dir/recon.yuv")" -eq $((200 * 120 * 3 / 2 * 5)) ] || { echo "recon: not 5 pictures"; exit 1; }
echo "recon: the host's reconstruction equals the decoded stream"

# A run that codes nothing, or whose settings are refused, is a failure to its caller.
for bad in "--frames 0" "l0.log2_ctu_size=9"; do
  # shellcheck disable=SC2086
  if "$host" --pattern $bad -o "$dir/bad.266" > "$dir/bad.log" 2>&1; then echo "'$bad': host exited 0"; exit 1; fi
  echo "'$bad': host exits non-zero"
done
if [ -r "$clip" ]; then
  "$ff" -v error -y -i "$clip" -frames:v 8 -pix_fmt yuv420p "$dir/c8.y4m"
  "$ff" -v error -y -i "$clip" -frames:v 8 -pix_fmt yuv420p10le -strict -1 "$dir/c10.y4m"
  "$ff" -v error -y -i "$clip" -frames:v 8 -pix_fmt yuv420p10le -f rawvideo "$dir/c10.yuv"
  check clip8_default -i "$dir/c8.y4m" --frames 8
  check clip8_cqp -i "$dir/c8.y4m" --frames 8 l0.bit_rate_mode=VVC_CQT l0.qp_i=27 l0.qp_p=29 l0.qp_b=31
  check clip10_y4m_default -i "$dir/c10.y4m" --frames 8
  check clip10_raw_cqp -i "$dir/c10.yuv" -w 176 -h 144 --bits 10 --frames 8 l0.bit_rate_mode=VVC_CQT l0.qp_i=32
fi
