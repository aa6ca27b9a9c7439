#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "postprocess_fixture.h"

using namespace pp_test;

namespace {

// Line kernels written from their definitions. The filtering ones use a single centre tap of 64, so every
// output sample is the source sample at the (clamped) integer position, which makes the positions visible.
struct kernel_log_t {
    int calls[4] = {};  // to-mid, horizontal filter, to-sample, vertical filter
    std::set<int32_t> phases, filter_sets;
};
kernel_log_t klog;

template <typename T>
void k_line_to_mid(int16_t* dst, const T* src, int32_t, int32_t count, int32_t bd, int32_t ss, int32_t ds, int32_t) {
    ++klog.calls[0];
    for (int32_t i = 0; i < count; ++i) dst[i * ds] = static_cast<int16_t>((src[i * ss] << (14 - bd)) - 8192);
}

template <typename T>
void k_h_line(int16_t* dst, const T* src, int32_t phase, int32_t count, int32_t bd, int32_t ss, int32_t ds,
              int32_t fs) {
    ++klog.calls[1];
    klog.phases.insert(phase);
    klog.filter_sets.insert(fs);
    for (int32_t i = 0; i < count; ++i)
        dst[i * ds] = static_cast<int16_t>((64 * src[i * ss] + (-8192 << (bd - 8))) >> (bd - 8));
}

void k_mid_to_pel(uint16_t* dst, int16_t*, const int16_t* src, int32_t, int32_t count, int32_t bd, int32_t, int32_t) {
    ++klog.calls[2];
    for (int32_t i = 0; i < count; ++i)
        dst[i] = static_cast<uint16_t>(std::clamp((src[i] + 8192 + (1 << (13 - bd))) >> (14 - bd), 0, (1 << bd) - 1));
}

void k_v_line(uint16_t* dst, int16_t*, const int16_t* src, int32_t phase, int32_t count, int32_t bd, int32_t,
              int32_t fs) {
    ++klog.calls[3];
    klog.phases.insert(phase);
    klog.filter_sets.insert(fs);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t s = 64 * src[i];
        dst[i] = static_cast<uint16_t>(std::clamp((s + (1 << (19 - bd)) + 524288) >> (20 - bd), 0, (1 << bd) - 1));
    }
}

struct rs_case_t {
    const char* name;
    picture_shape_t shape;
    int32_t ratio;  // 1 or 2
    int32_t margin, pad;
    bool alf = false;  // an ALF object exists: CTU rows take their last 4 source rows with the row below
};

const rs_case_t rs_cases[] = {
    {"1:1, two tile columns, margin 8", {192, 128, 64, 0, {{0, 1}, {0}}}, 1, 8, 8},
    {"1:1, partial CTUs, margin 0", {160, 100, 32, 0, {{0}, {0, 2}}}, 1, 0, 4},
    {"2:1, margin 4", {256, 256, 64, 0}, 2, 4, 4},
    {"2:1, tight plane", {128, 128, 32, 0}, 2, 0, 0},
    {"1:1, ALF object, two tile rows", {128, 192, 32, 0, {{0}, {0, 3}}}, 1, 4, 4, true},
};

// With the pipeline's own kernels (real = true) only the 1:1 cases run: there every phase is 0 and the
// conversions are exact, so the expected samples are the same.
template <typename T>
void run_resample_cases(bool real) {
    std::mt19937 rng(17);
    const int32_t bd = sizeof(T) == 1 ? 8 : 10;
    for (const auto& rc : rs_cases) {
        if (real && rc.ratio != 1) continue;
        SCOPED_TRACE(testing::Message() << rc.name << ", " << 8 * sizeof(T) << "-bit samples"
                                        << (real ? ", own kernels" : ""));
        auto params = make_params(rc.shape);
        params->bit_depth_luma = params->bit_depth_chroma = static_cast<uint8_t>(bd);
        params->alf_filter = rc.alf;
        picture_planes_t<T> recon(*params);
        for (int c = 0; c < 3; ++c) recon[c].fill_random(rng, (1 << bd) - 1);

        const int32_t dw = params->width / rc.ratio, dh = params->height / rc.ratio;
        plane_t<T> out(dw, dh, dw + 2 * rc.pad, rc.pad);
        const T canary = static_cast<T>(sizeof(T) == 1 ? 0xFF : 0xFFFF);  // beyond every sample at 10 bits
        std::fill(out.buf.begin(), out.buf.end(), canary);
        std::vector<int16_t> mid(static_cast<size_t>(dw) * params->height);

        postprocess_picture_t<T> pic;
        recon.bind(pic);
        pic.resample = 1;
        pic.resampled = {out.origin(), out.stride, dw, dh, rc.margin, mid.data()};
        auto& sc = pic.scaling;
        sc.scale_x = sc.scale_y = 16384 * rc.ratio;
        sc.filter_set_x = sc.filter_set_y = rc.ratio == 1 ? 0 : 2;
        // One output block per CTU, so each CTU row produces the output rows of its own source rows.
        sc.block_w = sc.block_h = params->ctu_size / rc.ratio;

        interp_table_t<T> kernels{};
        kernels.luma_h_line[0] = k_line_to_mid<T>;
        kernels.luma_h_line[1] = k_h_line<T>;
        kernels.luma_v_line[0] = k_mid_to_pel;
        kernels.luma_v_line[3] = k_v_line;
        postprocessor_c<T> pp(params.get(), alloc, nullptr, real ? nullptr : &kernels);
        pp.setup_picture(&pic);
        klog = {};
        for (int t = 0; t < tile_count(*params); ++t) {
            pp.setup_tile(static_cast<uint32_t>(t));
            const tile_rect_t& tr = params->tiles[t];
            for (uint32_t r = 0; r < tr.height; ++r)
                for (uint32_t c = 0; c < tr.width; ++c) pp.process_ctu(tr.first_ctu + r * params->width_in_ctus + c);
        }

        // 1:1 takes only the plain conversions; 2:1 with filter set 2 only the filters, all at phase 0.
        if (!real && rc.ratio == 1) {
            EXPECT_GT(klog.calls[0], 0);
            EXPECT_GT(klog.calls[2], 0);
            EXPECT_EQ(klog.calls[1] + klog.calls[3], 0);
        } else if (!real) {
            EXPECT_EQ(klog.calls[0] + klog.calls[2], 0);
            EXPECT_GT(klog.calls[1], 0);
            EXPECT_GT(klog.calls[3], 0);
            EXPECT_EQ(klog.phases, std::set<int32_t>{0});
            EXPECT_EQ(klog.filter_sets, std::set<int32_t>{2});
        }

        // Source position of output (x, y): windows pinned 3 samples inside the tile's left and top edges and
        // 5 inside the source columns of the tile and the source rows of the CTU row producing the output row.
        const int32_t s = params->ctu_size;
        auto tile_of_x = [&](int32_t x) -> const tile_rect_t& {
            for (int t = 0; t < params->num_tile_cols; ++t)
                if (static_cast<uint32_t>(x) < params->tiles[t].x1) return params->tiles[t];
            return params->tiles[0];
        };
        auto tile_of_y = [&](int32_t y) -> const tile_rect_t& {
            for (int t = 0; t < tile_count(*params); t += params->num_tile_cols)
                if (static_cast<uint32_t>(y) < params->tiles[t].y1) return params->tiles[t];
            return params->tiles[0];
        };
        auto src_col = [&](int32_t x) {
            const int32_t i = x * rc.ratio;
            const tile_rect_t& t = tile_of_x(i);
            const int32_t x0 = static_cast<int32_t>(t.x0), sx1 = std::min<int32_t>(t.x1, params->width);
            return i < x0 + 3 ? x0 + 3 : std::min(i, sx1 - 5);
        };
        // The CTU row that writes an output row last decides its source rows.
        const int32_t a = rc.alf ? 4 : 0;
        auto src_row = [&](int32_t y) {
            const int32_t i = y * rc.ratio;
            const tile_rect_t& t = tile_of_y(i);
            const int32_t y0 = static_cast<int32_t>(t.y0), y1 = static_cast<int32_t>(t.y1);
            const int32_t r = y0 / s + std::min((i - y0 + a) / s, static_cast<int32_t>(t.height) - 1);
            const int32_t sy1 = (r + 1) * s >= y1 ? std::min(y1, params->height) : (r + 1) * s - a;
            return i < y0 + 3 ? y0 + 3 : std::min(i, sy1 - 5);
        };
        int bad = 0;
        for (int32_t y = -out.pad; y < dh + out.pad; ++y)
            for (int32_t x = -out.pad; x < dw + out.pad; ++x) {
                const int32_t m = rc.margin;
                T want = canary;
                if (x >= -m && x < dw + m && y >= -m && y < dh + m) {
                    const int32_t cx = std::clamp(x, 0, dw - 1), cy = std::clamp(y, 0, dh - 1);
                    want = recon.y.at(src_col(cx), src_row(cy));
                }
                if (out.at(x, y) != want && bad++ < 5)
                    ADD_FAILURE() << "output (" << x << ", " << y << ") = " << +out.at(x, y) << ", want " << +want;
            }
    }
}

// A layer twice as wide and high, made by the pipeline's own kernels: every output sample is the H.266 separable
// 8-tap luma interpolation (integer and half-sample phases) of the window the stage pins inside the tile, with
// the intermediate and final shifts of the bit depth.
template <typename T>
void run_doubling_cases() {
    struct up_case_t {
        const char* name;
        picture_shape_t shape;
        int32_t margin, pad;
    } cases[] = {
        {"1:2, margin 4", {128, 96, 32, 0}, 4, 4},
        {"1:2, two tile columns, margin 8", {192, 128, 64, 0, {{0, 1}, {0}}}, 8, 8},
        {"1:2, two tile rows, margin 0", {96, 160, 32, 0, {{0}, {0, 2}}}, 0, 2},
    };
    // Integer and half-sample phase of the regular luma filter.
    constexpr int32_t taps[2][8] = {{0, 0, 0, 64, 0, 0, 0, 0}, {-1, 4, -11, 40, 40, -11, 4, -1}};
    std::mt19937 rng(29);
    for (const int32_t bd : sizeof(T) == 1 ? std::vector<int32_t>{8} : std::vector<int32_t>{8, 10}) {
        for (const auto& uc : cases) {
            SCOPED_TRACE(testing::Message() << uc.name << ", " << bd << " bits in " << 8 * sizeof(T) << "-bit samples");
            auto params = make_params(uc.shape);
            params->bit_depth_luma = params->bit_depth_chroma = static_cast<uint8_t>(bd);
            picture_planes_t<T> recon(*params);
            for (int c = 0; c < 3; ++c) recon[c].fill_random(rng, (1 << bd) - 1);
            const int32_t dw = params->width * 2, dh = params->height * 2;
            plane_t<T> out(dw, dh, dw + 2 * uc.pad, uc.pad);
            const T canary = static_cast<T>(sizeof(T) == 1 ? 0xFF : 0xFFFF);
            std::fill(out.buf.begin(), out.buf.end(), canary);
            std::vector<int16_t> mid(static_cast<size_t>(dw) * params->height);

            postprocess_picture_t<T> pic;
            recon.bind(pic);
            pic.resample = 1;
            pic.resampled = {out.origin(), out.stride, dw, dh, uc.margin, mid.data()};
            auto& sc = pic.scaling;
            sc.scale_x = sc.scale_y = 8192;
            sc.filter_set_x = sc.filter_set_y = 0;
            sc.block_w = sc.block_h = params->ctu_size * 2;
            postprocessor_c<T> pp(params.get(), alloc, nullptr, nullptr);
            pp.setup_picture(&pic);
            for (int t = 0; t < tile_count(*params); ++t) {
                pp.setup_tile(static_cast<uint32_t>(t));
                const tile_rect_t& tr = params->tiles[t];
                for (uint32_t r = 0; r < tr.height; ++r)
                    for (uint32_t c = 0; c < tr.width; ++c) pp.process_ctu(tr.first_ctu + r * params->width_in_ctus + c);
            }

            const int32_t s = params->ctu_size;
            auto tile_at = [&](int32_t x, int32_t y) -> const tile_rect_t& {
                for (int t = 0; t < tile_count(*params); ++t) {
                    const tile_rect_t& r = params->tiles[t];
                    if (uint32_t(x) >= r.x0 && uint32_t(x) < r.x1 && uint32_t(y) >= r.y0 && uint32_t(y) < r.y1) return r;
                }
                return params->tiles[0];
            };
            // The window centre of source column / row i, pinned as the stage pins it.
            auto centre_col = [&](int32_t i) {
                const tile_rect_t& t = tile_at(i, 0);
                const int32_t x0 = int32_t(t.x0), sx1 = std::min<int32_t>(int32_t(t.x1), params->width);
                return i < x0 + 3 ? x0 + 3 : std::min(i, sx1 - 5);
            };
            auto centre_row = [&](int32_t i) {
                const tile_rect_t& t = tile_at(0, i);
                const int32_t y0 = int32_t(t.y0), y1 = int32_t(t.y1);
                const int32_t r = y0 / s + std::min((i - y0) / s, int32_t(t.height) - 1);
                const int32_t sy1 = (r + 1) * s >= y1 ? std::min(y1, params->height) : (r + 1) * s;
                return i < y0 + 3 ? y0 + 3 : std::min(i, sy1 - 5);
            };
            const int32_t shift1 = std::min(4, bd - 8), shift3 = 14 - bd;
            auto horizontal = [&](int32_t row, int32_t x) {
                const int32_t p = centre_col(x / 2);
                int32_t sum = 0;
                for (int k = 0; k < 8; ++k) sum += taps[x & 1][k] * int32_t(recon.y.at(p - 3 + k, row));
                return sum >> shift1;
            };
            auto sample = [&](int32_t x, int32_t y) {
                const int32_t p = centre_row(y / 2);
                int32_t sum = 0;
                for (int k = 0; k < 8; ++k) sum += taps[y & 1][k] * horizontal(p - 3 + k, x);
                return T(std::clamp(((sum >> 6) + (1 << (shift3 - 1))) >> shift3, 0, (1 << bd) - 1));
            };
            int bad = 0;
            for (int32_t y = -out.pad; y < dh + out.pad; ++y)
                for (int32_t x = -out.pad; x < dw + out.pad; ++x) {
                    const int32_t m = uc.margin;
                    T want = canary;
                    if (x >= -m && x < dw + m && y >= -m && y < dh + m)
                        want = sample(std::clamp(x, 0, dw - 1), std::clamp(y, 0, dh - 1));
                    if (out.at(x, y) != want && bad++ < 5)
                        ADD_FAILURE() << "output (" << x << ", " << y << ") = " << +out.at(x, y) << ", want " << +want;
                }
        }
    }
}

TEST(Resample, DoubledLayerIsTheLumaInterpolationOfThePinnedWindow) {
    run_doubling_cases<uint8_t>();
    run_doubling_cases<uint16_t>();
}

TEST(Resample, OutputFollowsClampedSourcePositions) {
    for (bool real : {false, true}) {
        run_resample_cases<uint8_t>(real);
        run_resample_cases<uint16_t>(real);
    }
}

}  // namespace
