// A timed whole encode through the exported functions: pictures per second of a generated clip at a few settings.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kr_enc_vvc.h"

namespace {

uint32_t fourcc(const char* s) { return uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24; }

struct null_sink {
    kr_bufstream_t s{};
    std::vector<uint8_t> room;
    uint64_t bytes = 0;
    static uint8_t* request(kr_bufstream_t* st, uint32_t n) {
        auto* k = reinterpret_cast<null_sink*>(st);
        k->room.resize(n);
        return k->room.data();
    }
    static void commit(kr_bufstream_t* st, uint32_t n) { reinterpret_cast<null_sink*>(st)->bytes += n; }
    static uint32_t chunk(kr_bufstream_t*) { return 1 << 20; }
    static int32_t aux(kr_bufstream_t*, uint32_t, uint32_t, const void*, uint32_t) { return 0; }
    null_sink() {
        s.request = request;
        s.commit = commit;
        s.chunk_size = chunk;
        s.auxinfo = aux;
    }
};

void quiet(void*, const char*, ...) {}

// Moving texture with edges: enough detail that every picture is real work.
std::vector<std::vector<uint8_t>> clip(int w, int h, int frames) {
    std::vector<std::vector<uint8_t>> out;
    for (int n = 0; n < frames; ++n) {
        std::vector<uint8_t> f(size_t(w) * h * 3 / 2);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f[size_t(y) * w + x] = uint8_t(120 + 60 * std::sin((x + 2 * n) * 0.05) * std::cos(y * 0.04) +
                                               (((x + n) / 11 + y / 13) % 3) * 20);
        for (size_t i = size_t(w) * h; i < f.size(); ++i) f[i] = uint8_t(128 + (i + n) % 23);
        out.push_back(std::move(f));
    }
    return out;
}

// The same pictures as 10-bit X010 input: little-endian 16-bit words, each sample scaled by 4.
std::vector<std::vector<uint8_t>> widen(const std::vector<std::vector<uint8_t>>& pictures) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& p : pictures) {
        std::vector<uint8_t> f(2 * p.size());
        for (size_t i = 0; i < p.size(); ++i) {
            f[2 * i] = uint8_t(p[i] << 2);
            f[2 * i + 1] = uint8_t(p[i] >> 6);
        }
        out.push_back(std::move(f));
    }
    return out;
}

void encode_clip_bits(benchmark::State& state, std::vector<std::pair<const char*, const char*>> keys, int bits) {
    const int w = 352, h = 288, frames = 16, bps = bits > 8 ? 2 : 1;
    const auto pictures = bits > 8 ? widen(clip(w, h, frames)) : clip(w, h, frames);
    kr_callbacks_t cb{};
    cb.error_printf = quiet;
    cb.warning_printf = quiet;
    cb.info_printf = quiet;
    uint64_t bytes = 0;
    for (auto _ : state) {
        auto s = std::make_unique<kr_enc_vvc_settings_t>();
        std::memset(s.get(), 0, sizeof *s);
        vvcOutVideoDefaults(&cb, s.get(), VVC_MAIN_10);
        s->layers[0].width = w;
        s->layers[0].height = h;
        s->bit_depth_luma = s->bit_depth_chroma = bits;
        for (const auto& [k, v] : keys) {
            if (std::strncmp(k, "l0.", 3) == 0) vvcOutVideoSetLayerSettingByName(&cb, &s->layers[0], k + 3, v);
            else vvcOutVideoSetSettingByName(&cb, s.get(), k, v);
        }
        kr_enc_vvc_handle_t* e = vvcOutVideoNew(&cb, s.get(), nullptr, nullptr, nullptr, frames);
        if (!e) {
            state.SkipWithError("no encoder");
            return;
        }
        null_sink sink;
        vvcOutVideoInit(e, &sink.s, nullptr);
        for (const auto& p : pictures) {
            kr_frame_desc_t fd{};
            uint8_t* d = const_cast<uint8_t*>(p.data());
            fd.plane[0] = {d, w * bps, w, h, 0};
            fd.plane[1] = {d + size_t(w) * h * bps, w / 2 * bps, w / 2, h / 2, 0};
            fd.plane[2] = {d + size_t(w) * h * 5 / 4 * bps, w / 2 * bps, w / 2, h / 2, 0};
            fd.fourcc = fourcc(bits > 8 ? "X010" : "I420");
            vvcOutVideoPutFrameV(e, &fd, nullptr);
        }
        vvcOutVideoDone(e);
        vvcOutVideoFree(e);
        bytes = sink.bytes;
    }
    state.counters["pictures/s"] = benchmark::Counter(double(frames) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bytes"] = double(bytes);
}

void encode_clip(benchmark::State& state, std::vector<std::pair<const char*, const char*>> keys) {
    encode_clip_bits(state, std::move(keys), 8);
}
void encode_clip_10bit(benchmark::State& state, std::vector<std::pair<const char*, const char*>> keys) {
    encode_clip_bits(state, std::move(keys), 10);
}

BENCHMARK_CAPTURE(encode_clip, cif_level0, {{"performance_level", "0"}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(encode_clip, cif_default, {})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(encode_clip, cif_default_cqp27,
                  {{"l0.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "27"}, {"l0.qp_p", "29"}, {"l0.qp_b", "31"}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_CAPTURE(encode_clip_10bit, cif_default_10bit, {})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
