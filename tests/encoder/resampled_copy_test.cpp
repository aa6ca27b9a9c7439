// Scalable layers: every picture of a layer with a layer above it leaves, besides its reconstruction, its final luma
// scaled to the upper layer's size. The copy must equal a resampling of that luma made here from the filter
// arithmetic alone (H.266's luma taps, windows pinned inside the picture).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "pipeline_fixture.h"

using namespace pipe_test;
using lib_enc_vvc::dpb_picture_t;
using lib_enc_vvc::dpb_plane_geometry_t;

namespace {

struct copy_case {
    const char* name;
    int bits;
    int ratio;  // upper size / lower size
};

// The luma taps of the two phases a 1:1 or 2:1 upscaling meets.
int32_t tap(int32_t phase, int32_t k) {
    static const int32_t half[8] = {-1, 4, -11, 40, 40, -11, 4, -1};
    return phase == 0 ? (k == 3 ? 64 : 0) : half[k];
}

// Output sample (x, y) of a lower luma plane of w x h scaled by the given ratio, as the filters define it: the
// integer position of output x is x / ratio, its phase 8 for the odd positions of a 2:1 ratio, and the 8-tap window
// of a position within three samples of an edge is pinned inside the picture.
template <typename T>
int32_t resampled(const T* luma, ptrdiff_t stride, int32_t w, int32_t h, int32_t ratio, int32_t bits, int32_t x,
                  int32_t y) {
    const auto place = [&](int32_t v, int32_t n, int32_t& at, int32_t& phase) {
        const int64_t pos = int64_t(v) * (16384 / ratio);
        at = std::clamp(int32_t(pos >> 14), 3, n - 5);
        phase = int32_t((pos >> 10) & 15);
    };
    int32_t px, fx, py, fy;
    place(x, w, px, fx);
    place(y, h, py, fy);
    const int32_t max = (1 << bits) - 1;
    const auto mid_at = [&](int32_t row) {
        const T* s = luma + ptrdiff_t(row) * stride + px;
        if (fx == 0) return (int32_t(s[0]) << (14 - bits)) - 8192;
        int32_t sum = 0;
        for (int32_t k = 0; k < 8; ++k) sum += tap(fx, k) * int32_t(s[k - 3]);
        return (sum - (8192 << (bits - 8))) >> (bits - 8);
    };
    if (fy == 0) return std::clamp((mid_at(py) + 8192 + (1 << (13 - bits))) >> (14 - bits), 0, max);
    int32_t sum = 0;
    for (int32_t k = 0; k < 8; ++k) sum += tap(fy, k) * mid_at(py + k - 3);
    return std::clamp((sum + (1 << (19 - bits)) + 524288) >> (20 - bits), 0, max);
}

template <typename T>
void run(const copy_case& k) {
    // One CTU row of two CTUs below, so the copy's rows meet no CTU-row seam.
    constexpr int32_t W = 128, H = 64;
    kr_test::records r({0, 0}, 2, 0);
    r.s->profile = 1;
    r.s->multilayer_coding = SCALABLE_MULTILAYER_CODING;
    r.s->bit_depth_luma = r.s->bit_depth_chroma = k.bits;
    r.s->num_parallel_pics = 1;
    r.s->max_num_b_pics = 0;
    r.s->max_num_ref_pics_p = 1;
    for (int l = 0; l < 2; ++l) {
        r.l(l).width = l ? W * k.ratio : W;
        r.l(l).height = l ? H * k.ratio : H;
        r.l(l).log2_ctu_size = r.l(l).log2_max_cu_size = 6;
        // One tile: the copy's windows are pinned inside each tile, and here only inside the picture.
        r.l(l).num_tile_cols = r.l(l).num_tile_rows = 1;
    }
    ASSERT_GE(r.check(), 0) << r.host.all_errors();
    event_log log;
    output_sink sink{&log};
    auto enc = std::make_unique<encoder_c<T>>(r.control);
    ASSERT_EQ(enc->init(&sink, {r.layers.get(), r.s.get()}), 0) << r.host.all_errors();
    const int32_t w = W * k.ratio, h = H * k.ratio;
    const int32_t bps = sizeof(T);
    std::vector<std::vector<uint8_t>> pictures;
    constexpr int frames = 8;
    for (int n = 0; n < frames; ++n) {
        std::vector<uint8_t> p(size_t(w) * h * 3 / 2 * bps);
        for (size_t i = 0; i < p.size() / bps; ++i) {
            const int32_t x = int32_t(i % w), y = int32_t(i / w);
            const int32_t v = i < size_t(w) * h ? int32_t(120 + 70 * std::sin((x + 3 * n) * 0.17) * std::cos(y * 0.11) +
                                                          (x * 7 + y * 13) % 9)
                                                : 128;
            const int32_t s = v << (k.bits - 8);
            p[i * bps] = uint8_t(s);
            if (bps == 2) p[i * 2 + 1] = uint8_t(s >> 8);
        }
        pictures.push_back(std::move(p));
        std::vector<uint8_t>& b = pictures.back();
        input_picture_t e{};
        e.fourcc = k.bits > 8 ? uint32_t('X') | uint32_t('0') << 8 | uint32_t('1') << 16 | uint32_t('0') << 24
                              : uint32_t('I') | uint32_t('4') << 8 | uint32_t('2') << 16 | uint32_t('0') << 24;
        e.width = w;
        e.height = h;
        e.plane[0] = b.data();
        e.plane[1] = b.data() + size_t(w) * h * bps;
        e.plane[2] = e.plane[1] + size_t(w / 2) * (h / 2) * bps;
        e.stride[0] = w * bps;
        e.stride[1] = e.stride[2] = w / 2 * bps;
        e.percent = 100;
        ASSERT_EQ(enc->put_frames(&e, 1), 0) << "picture " << n;
    }
    ASSERT_EQ(enc->flush(), 0) << r.host.all_errors();

    // Every entry of the lower layer's storage has held a picture: it keeps the last one's luma and its copy.
    auto* storage = enc->layer_manager().storage(0);
    ASSERT_LE(2 * storage->entry_count(), frames);
    for (int32_t i = 0; i < storage->entry_count(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const dpb_picture_t& e = *storage->entry(i);
        ASSERT_TRUE(e.has_next_layer);
        ASSERT_NE(e.next_layer_plane, nullptr);
        const T* luma = reinterpret_cast<const T*>(e.planes[0]);
        const T* copy = reinterpret_cast<const T*>(e.next_layer_plane);
        const dpb_plane_geometry_t& g = e.geometry[0];
        const dpb_plane_geometry_t& n = e.next_layer_geometry;
        ASSERT_EQ(n.coded_width, w);
        ASSERT_EQ(n.coded_height, h);
        int32_t wrong = 0, first_x = -1, first_y = -1;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                if (int32_t(copy[ptrdiff_t(y) * n.stride + x]) !=
                    resampled(luma, g.stride, g.width, g.height, k.ratio, k.bits, x, y)) {
                    if (!wrong++) first_x = x, first_y = y;
                }
        EXPECT_EQ(wrong, 0) << "first at (" << first_x << ", " << first_y << ")";
    }
    enc->close();
}

}  // namespace

TEST(ResampledCopy, EqualsTheFilteredLumaOfTheLowerLayer) {
    const copy_case cases[] = {
        {"2x_8bit", 8, 2},
        {"2x_10bit", 10, 2},
        {"snr_8bit", 8, 1},
    };
    for (const copy_case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.bits > 8)
            run<uint16_t>(k);
        else
            run<uint8_t>(k);
    }
}
