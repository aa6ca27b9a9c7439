// Host-side sinks of the exported functions: the coded stream in one buffer, and 4:2:0 preview pictures as
// 16-bit samples, Y then U then V.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "kr_enc_vvc.h"

namespace kr_test {

struct stream_sink {
    kr_bufstream_t s{};
    std::vector<uint8_t> stream;
    std::vector<uint8_t> room;
    static uint8_t* request(kr_bufstream_t* st, uint32_t bytes) {
        auto* k = reinterpret_cast<stream_sink*>(st);
        k->room.resize(bytes);
        return k->room.data();
    }
    static void commit(kr_bufstream_t* st, uint32_t bytes) {
        auto* k = reinterpret_cast<stream_sink*>(st);
        k->stream.insert(k->stream.end(), k->room.begin(), k->room.begin() + bytes);
    }
    static uint32_t chunk(kr_bufstream_t*) { return 1 << 16; }
    static int32_t aux(kr_bufstream_t*, uint32_t, uint32_t, const void*, uint32_t) { return 0; }
    stream_sink() {
        s.request = request;
        s.commit = commit;
        s.chunk_size = chunk;
        s.auxinfo = aux;
    }
};
static_assert(offsetof(stream_sink, s) == 0);

// The samples of a preview picture, Y then U then V, one 16-bit value a sample.
inline std::vector<uint16_t> preview_samples(const kr_preview_sink_t* s, int bits) {
    std::vector<uint16_t> pic;
    const int bps = bits > 8 ? 2 : 1;
    for (int c = 0; c < 3; ++c) {
        const uint32_t w = c ? s->width / 2 : s->width, h = c ? s->height / 2 : s->height;
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* row = s->plane[c] + size_t(y) * s->stride[c];
            for (uint32_t x = 0; x < w; ++x)
                pic.push_back(bps == 2 ? uint16_t(row[2 * x] | (row[2 * x + 1] << 8)) : row[x]);
        }
    }
    return pic;
}

struct picture_sink {
    kr_preview_sink_t sink{};
    int bits = 8;
    std::vector<std::vector<uint16_t>> pictures;
    static void notify(kr_preview_sink_t* s) {
        auto* r = reinterpret_cast<picture_sink*>(s);
        r->pictures.push_back(preview_samples(s, r->bits));
    }
    picture_sink() { sink.notify = notify; }
};
static_assert(offsetof(picture_sink, sink) == 0);

}  // namespace kr_test
