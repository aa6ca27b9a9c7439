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
# Each run of the host has a time limit, so that a hang fails here instead of holding the suite.
limit=${KR_CASE_SECONDS:-300}
run_host() { timeout "$limit" "$host" "$@"; }

check() {  # name, host arguments...
  local name=$1; shift
  run_host "$@" -o "$dir/$name.266" > "$dir/$name.log" 2>&1 || { echo "$name: host failed ($?)"; tail -5 "$dir/$name.log"; exit 1; }
  local msgs
  msgs=$("$ff" -v warning -i "$dir/$name.266" -f null - 2>&1 || echo "decoder exit $?")
  if [ -n "$msgs" ]; then echo "$name: $msgs"; exit 1; fi
  echo "$name: $(stat -c %s "$dir/$name.266") bytes decode cleanly"
}

check pattern_default --pattern --frames 30

# The reconstruction the host writes is what the decoder makes of the stream, byte for byte.
run_host --pattern -w 200 -h 120 --frames 5 -o "$dir/recon.266" --recon "$dir/recon.yuv" > "$dir/recon.log" 2>&1 ||
  { echo "recon: host failed"; tail -5 "$dir/recon.log"; exit 1; }
"$ff" -v error -threads 1 -y -i "$dir/recon.266" -f rawvideo -pix_fmt yuv420p10le "$dir/recon_dec.yuv"
cmp "$dir/recon.yuv" "$dir/recon_dec.yuv" || { echo "recon: the host's reconstruction differs from the decoded stream"; exit 1; }
[ "$(stat -c %s "$dir/recon.yuv")" -eq $((200 * 120 * 3 / 2 * 5 * 2)) ] || { echo "recon: not 5 pictures"; exit 1; }
echo "recon: the host's reconstruction equals the decoded stream"

# A run that codes nothing, or whose settings are refused, is a failure to its caller.
for bad in "--frames 0" "l0.log2_ctu_size=9"; do
  # shellcheck disable=SC2086
  if run_host --pattern $bad -o "$dir/bad.266" > "$dir/bad.log" 2>&1; then echo "'$bad': host exited 0"; exit 1; fi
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

# Main 10 with two layers: one stream a layer (out.266 and out.L1.266), each decoding cleanly at its own size to
# every picture, more pictures than an input queue holds.
if [ -r "$clip" ]; then
  "$ff" -v error -y -i "$clip" -frames:v 32 -vf scale=352:288 -pix_fmt yuv420p "$dir/c8x2.y4m"
  run_host -i "$dir/c8x2.y4m" --frames 32 -o "$dir/sim.266" max_layers=2 l0.width=176 l0.height=144 \
    > "$dir/sim.log" 2>&1 || { echo "simulcast: host failed ($?)"; tail -5 "$dir/sim.log"; exit 1; }
  for f in "sim.266 176 144" "sim.L1.266 352 288"; do
    set -- $f
    got=$("$ff" -v warning -i "$dir/$1" -f rawvideo -pix_fmt yuv420p - 2> "$dir/sim.dec.log" | wc -c)
    if [ -s "$dir/sim.dec.log" ]; then echo "simulcast $1: $(cat "$dir/sim.dec.log")"; exit 1; fi
    if [ "$got" != $(($2 * $3 * 3 / 2 * 32)) ]; then echo "simulcast $1: decoded to $got bytes"; exit 1; fi
  done
  echo "simulcast: sim.266 and sim.L1.266 decode cleanly, 32 pictures each"
fi

# Multi-layer streams from one input and from one input per layer: the layered decoder must decode every layer of
# every output layer set, each to the full count of pictures of its size.
vtm=${VTMDEC:-}
if [ -z "$vtm" ] && [ -x "$src/../shared/tools/vtmdec/vtmdec" ]; then vtm="$src/../shared/tools/vtmdec/vtmdec"; fi
if [ -z "$vtm" ]; then
  if [ -n "${KR_REQUIRE_DECODER:-}" ]; then echo "no layered decoder (set VTMDEC)"; exit 1; fi
  echo "no layered decoder: multi-layer host cases skipped"; exit 0
fi
check_layers() {  # name, frames, "w0xh0 w1xh1 ...", host arguments...
  local name=$1 frames=$2 sizes=$3; shift 3
  run_host "$@" --frames "$frames" -o "$dir/$name.266" > "$dir/$name.log" 2>&1 ||
    { echo "$name: host failed ($?)"; tail -5 "$dir/$name.log"; exit 1; }
  local layer=0 size
  for size in $sizes; do
    mkdir -p "$dir/$name.p$layer"
    timeout "$limit" "$vtm" -b "$dir/$name.266" -o "$dir/$name.p$layer/out.yuv" -d 8 -p "$layer" > "$dir/$name.p$layer.log" 2>&1 ||
      { echo "$name: output layer set $layer refused"; tail -5 "$dir/$name.p$layer.log"; exit 1; }
    local w=${size%x*} h=${size#*x}
    local want=$((w * h * 3 / 2 * frames)) got
    got=$(stat -c %s "$dir/$name.p$layer/out.layer$layer.yuv" 2>/dev/null || echo 0)
    if [ "$got" != "$want" ]; then echo "$name: layer $layer decoded to $got bytes, not $want"; exit 1; fi
    layer=$((layer + 1))
  done
  echo "$name: $(stat -c %s "$dir/$name.266") bytes, every layer decodes"
}
# Every multi-layer run codes more pictures than an input queue holds.
check_layers pattern_dependent 32 "352x288 352x288" --pattern profile=1 max_layers=2 multilayer_coding=2
if [ -r "$clip" ]; then
  "$ff" -v error -y -i "$clip" -frames:v 32 -pix_fmt yuv420p "$dir/c8_32.y4m"
  check_layers clip_independent_two_inputs 32 "176x144 352x288" -i "$dir/c8_32.y4m" -i "$dir/c8x2.y4m" profile=1 \
    max_layers=2 multilayer_coding=1 l0.bit_rate_mode=VVC_CQT l1.bit_rate_mode=VVC_CQT l0.qp_i=30 l1.qp_i=30
  check_layers clip_scalable_one_input 32 "176x144 352x288" -i "$dir/c8x2.y4m" profile=1 max_layers=2 \
    multilayer_coding=3 l0.width=176 l0.height=144
  printf '[VVC Settings]\nprofile = 1\nmax_layers = 2\nmultilayer_coding = 2\n[VVC Layer 0001]\nqp_i = 24\n' > "$dir/two.cfg"
  check_layers clip_config_text 32 "176x144 176x144" -i "$dir/c8_32.y4m" --config "$dir/two.cfg"
fi
