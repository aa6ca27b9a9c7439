// Range map, brightness and sharpening: the stated values through every form this machine runs (scalar, each SIMD
// level, each twin, on rows long enough that the SIMD part carries the sample), and every form equal to the
// scalar one through the tier tester.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pxm/kernels/stage/adjust.h"
#include "pxm_tiers.h"
#include "support/tier_check.h"

namespace {

using adjust_tiers::owned_stage;

struct form_t {
    std::string name;
    pxm_kernel_choice_t k;
};

// Scalar, then each SIMD level the processor has, plain and twin.
std::vector<form_t> forms_of(uint32_t bank, uint32_t sel) {
    const pxm_kernel_entry_t& e = pxm_tiers::filled_entry(PXM_STAGE_BANK_START + bank);
    const cpu_features_t cpu{tier_check::machine_word(), 1};
    // The scalar form goes in without a check, so the list is never empty, even on a processor
    // with neither SIMD level.
    std::vector<form_t> out = {{"scalar", pxm_choose_kernels(e, sel | PXM_SEL_NO_SSE41 | PXM_SEL_NO_AVX2, false)}};
    const std::pair<const char*, uint32_t> levels[] = {{"sse41", PXM_SEL_NO_AVX2}, {"avx2", 0}};
    for (const auto& [name, off] : levels) {
        // Three sets of flags are joined: the arithmetic kind in sel, the mask that isolates the
        // level under test, and the levels this processor lacks. Without the last, a kernel could
        // be picked whose instructions the machine can't run.
        const uint32_t flags = sel | off | pxm_level_flags(cpu, false, false);
        for (bool twin : {false, true}) {
            const pxm_kernel_choice_t k = pxm_choose_kernels(e, flags, twin);
            // A choice with no pixels per call has no SIMD part and would only repeat the scalar
            // form. The sse41 round carries a mask in off, so it also needs SSE4.1 to be present;
            // the avx2 round has off at 0 and passes on the pixel count alone.
            if (k.pixels_per_call > 0 && (off == 0 || !(flags & PXM_SEL_NO_SSE41)))
                out.push_back({std::string(name) + (twin ? " twin" : ""), k});
        }
    }
    return out;
}

// A row of 64 copies of one sample (so every SIMD form maps it in its vector part), first output returned.
template <class S, class D>
int64_t map_one(const form_t& f, const owned_stage& s, int64_t sample, int32_t width = 64) {
    // Both buffers hold twice the default width, and a larger width argument must stay within 128.
    // The 32-byte alignment is what the non-temporal twins need of a destination.
    alignas(32) S in[128];
    alignas(32) D out[128];
    for (S& v : in) v = S(sample);
    // The fill makes a skipped sample stand out: an untouched byte reads 205 and an untouched word
    // 52685, and the loop below compares each sample with the first.
    std::memset(out, 0xcd, sizeof(out));
    const uint8_t* src[8] = {reinterpret_cast<const uint8_t*>(in)};
    uint8_t* dst[8] = {reinterpret_cast<uint8_t*>(out)};
    adjust_tiers::run_split(f.k, dst, src, width, sizeof(S), sizeof(D), s.st);
    for (int32_t i = 1; i < width; i++) EXPECT_EQ(out[i], out[0]) << f.name << " at " << i;
    return int64_t(out[0]);
}

struct range_value_case {
    const char* name;
    uint32_t bank;
    adjust_tiers::range_case r;
    int64_t sample, fix, flt;
};

TEST(RangeMap, StatedValuesInEveryForm) {
    // After the empty name a range lists input depth, low and high, output depth, low and high,
    // the clamp pair and, where given, the chroma flag. For 10-bit 66 the map is 16 + (66 - 64) *
    // 219 / 876 = 16.5, which gives 17 in fixed point and 16 in float; 70 gives 17.5, and both
    // reach 18.
    const range_value_case cases[] = {
        {"limited>full 16", 0, {"", 8, 16, 235, 8, 0, 255, 0, 255}, 16, 0, 0},
        {"limited>full 235", 0, {"", 8, 16, 235, 8, 0, 255, 0, 255}, 235, 255, 255},
        {"limited>full 0", 0, {"", 8, 16, 235, 8, 0, 255, 0, 255}, 0, 0, 0},
        {"limited>full 255 (278 unclamped)", 0, {"", 8, 16, 235, 8, 0, 255, 0, 255}, 255, 255, 255},
        {"no extrapolation below black in bank 0 fix", 0, {"", 8, 16, 235, 8, 16, 235, 0, 255}, 10, 16, 10},
        {"float below the clamp in bank 0", 0, {"", 8, 16, 235, 8, 16, 235, 16, 235}, 2, 16, 16},
        {"shift 17 in bank 0", 0, {"", 8, 0, 255, 8, 0, 50, 0, 255}, 128, 25, 25},
        {"shift 8 in bank 0", 0, {"", 8, 0, 3, 8, 0, 255, 0, 255}, 2, 170, 170},
        {"10-bit 66: halves up against ties to even", 2, {"", 10, 64, 940, 8, 16, 235, 0, 255}, 66, 17, 16},
        {"10-bit 70", 2, {"", 10, 64, 940, 8, 16, 235, 0, 255}, 70, 18, 18},
        {"far-out 16-bit sample", 2, {"", 10, 64, 940, 8, 16, 235, 0, 240}, 65535, 240, 240},
        {"float below the clamp in bank 2", 2, {"", 10, 64, 940, 8, 16, 235, 16, 235}, 0, 16, 16},
        {"8 to 10 bits", 1, {"", 8, 16, 235, 10, 64, 940, 0, 1023}, 235, 940, 940},
        {"sum of 2^31 in bank 3", 3, {"", 16, 0, 65535, 16, 32768, 65535, 0, 65535}, 65535, 65535, 65535},
        {"far-out in bank 3", 3, {"", 10, 64, 940, 10, 64, 940, 64, 1000}, 65535, 1000, 1000},
        {"negative sum in bank 3", 3, {"", 10, 64, 940, 10, 0, 1023, 0, 1023}, 0, 0, 0},
        {"negative sum, clamp above 0", 3, {"", 10, 64, 940, 10, 0, 1023, 5, 1023}, 10, 5, 5},
        // Chroma scales about mid-range, so neutral maps to neutral; luma keeps scaling about black.
        {"10-bit full luma 512", 3, {"", 10, 0, 1023, 16, 0, 65535, 0, 65535}, 512, 32800, 32800},
        {"10-bit full chroma 512", 3, {"", 10, 0, 1023, 16, 0, 65535, 0, 65535, true}, 512, 32768, 32768},
        {"10-bit full chroma 0", 3, {"", 10, 0, 1023, 16, 0, 65535, 0, 65535, true}, 0, 0, 0},
        {"10-bit full chroma 1023", 3, {"", 10, 0, 1023, 16, 0, 65535, 0, 65535, true}, 1023, 65504, 65503},
        {"12-bit full chroma 2048", 3, {"", 12, 0, 4095, 16, 0, 65535, 0, 65535, true}, 2048, 32768, 32768},
        {"10 to 12 bits full chroma 512", 3, {"", 10, 0, 1023, 12, 0, 4095, 0, 4095, true}, 512, 2048, 2048},
        {"limited chroma 64 stays at black", 3, {"", 10, 64, 960, 16, 4096, 61440, 0, 65535, true}, 64, 4096, 4096},
        {"limited chroma 512", 3, {"", 10, 64, 960, 16, 4096, 61440, 0, 65535, true}, 512, 32768, 32768},
        {"8-bit full chroma 128", 1, {"", 8, 0, 255, 10, 0, 1023, 0, 1023, true}, 128, 512, 512},
        {"16-bit full chroma 32768", 2, {"", 16, 0, 65535, 8, 0, 255, 0, 255, true}, 32768, 128, 128},
        {"byte-to-byte chroma keeps black", 0, {"", 8, 16, 240, 8, 0, 255, 0, 255, true}, 16, 0, 0},
    };
    for (const range_value_case& c : cases)
        for (int kind = 0; kind < 2; kind++) {
            // The record is built for one arithmetic kind, so the selector passed to forms_of must
            // name the same kind. Otherwise a fixed-point kernel would read a float record, or the
            // reverse.
            owned_stage s;
            adjust_tiers::build_range(s, c.r, kind != 0);
            const int64_t want = kind ? c.flt : c.fix;
            for (const form_t& f : forms_of(PXM_BANK_RANGE + c.bank, kind ? PXM_SEL_FLT : PXM_SEL_FIX)) {
                int64_t got = 0;
                switch (c.bank) {
                    case 0: got = map_one<uint8_t, uint8_t>(f, s, c.sample); break;
                    case 1: got = map_one<uint8_t, uint16_t>(f, s, c.sample); break;
                    case 2: got = map_one<uint16_t, uint8_t>(f, s, c.sample); break;
                    default: got = map_one<uint16_t, uint16_t>(f, s, c.sample); break;
                }
                EXPECT_EQ(got, want) << c.name << (kind ? " flt " : " fix ") << f.name;
            }
        }
}

// Pins the fixed-point record itself. The gain 255 / 219 times 2^14 is 19077.26, kept as 19077;
// rounding is half of 2^14; add joins the offset and the rounding, -16 * 19077 + 8192 = -297040.
// Sample 235 then gives (235 * 19077 - 297040) >> 14 = 255, and sample 16 gives 8192 >> 14 = 0.
TEST(RangeMap, RecordOfLimitedToFull) {
    owned_stage s;
    adjust_tiers::build_range(s, {"", 8, 16, 235, 8, 0, 255, 0, 255}, false);
    const auto* r = static_cast<const pxm_range_params_t*>(s.st.record);
    EXPECT_EQ(r->shift, 14);
    EXPECT_EQ(r->mul, 19077);
    EXPECT_EQ(r->rounding, 8192u);
    EXPECT_EQ(r->add, -297040);
}

TEST(Brightness, StatedValuesInEveryForm) {
    struct value_case {
        int32_t coefficient, depth, sample, want;
    };
    // A coefficient of 100 shifts by 127 at 8 bits and by 511 at 10 bits, and the result is
    // clamped: 100 + 127 = 227, but 600 + 511 = 1111 stops at 1023. Coefficient 50 moves 0 to 63,
    // so the half of 63.5 is dropped.
    const value_case cases[] = {{100, 8, 200, 255}, {100, 8, 100, 227}, {-100, 8, 100, 0},   {-100, 8, 127, 0},
                                {-100, 8, 128, 1},  {50, 8, 0, 63},     {100, 10, 600, 1023}, {100, 10, 100, 611},
                                {-100, 10, 511, 0}, {100, 16, 40000, 65535}};
    for (const value_case& c : cases) {
        owned_stage s;
        adjust_tiers::build_brightness(s, c.coefficient, c.depth);
        for (const form_t& f : forms_of(PXM_BANK_BRIGHTNESS + (c.depth > 8), 0)) {
            const int64_t got = c.depth > 8 ? map_one<uint16_t, uint16_t>(f, s, c.sample)
                                            : map_one<uint8_t, uint8_t>(f, s, c.sample);
            EXPECT_EQ(got, c.want) << c.coefficient << " at " << c.depth << " bits on " << c.sample << " " << f.name;
        }
    }
}

// A picture of rows of 8-bit or 16-bit samples, sharpened row by row with replicated edge rows.
template <class T>
std::vector<T> sharpen_picture(const form_t& f, const owned_stage& s, const std::vector<T>& pic, int32_t w,
                               int32_t h) {
    std::vector<T> out(pic.size(), T(0xcdcd));
    for (int32_t y = 0; y < h; y++) {
        const uint8_t* rows[8] = {};
        // The kernel gets four rows, y - 1 to y + 2, each clamped into the picture. With h = 5,
        // row 0 sees rows 0, 0, 1, 2 and row 4 sees 3, 4, 4, 4, so no pointer leaves the picture.
        for (int r = 0; r < 4; r++)
            rows[r] = reinterpret_cast<const uint8_t*>(&pic[size_t(std::clamp(y - 1 + r, 0, h - 1)) * size_t(w)]);
        uint8_t* dst[8] = {reinterpret_cast<uint8_t*>(&out[size_t(y) * size_t(w)])};
        adjust_tiers::run_split(f.k, dst, rows, w, sizeof(T), sizeof(T), s.st, 4);
    }
    return out;
}

TEST(Sharpening, FlatAreasStayAndALonePeakKeepsItsNeighboursAtZero) {
    for (int32_t w : {1, 3, 5, 6, 7, 11, 40}) {
        const int32_t h = 5;
        for (const form_t& f : forms_of(PXM_BANK_SHARPEN, 0)) {
            for (int32_t strength : {-31, -1, 1, 48, 96}) {
                owned_stage s;
                adjust_tiers::build_sharpen(s, strength, 8);
                const std::vector<uint8_t> flat(size_t(w * h), 77);
                // On a flat area eight times the centre equals the sum of its neighbours, so the
                // correction is 0 at any strength, negative ones included, and at the replicated
                // borders too.
                EXPECT_EQ(sharpen_picture(f, s, flat, w, h), flat) << f.name << " width " << w << " gain " << strength;
            }
            owned_stage s;
            // The gain has to be positive here. A zero sample beside the peak has 8 * 0 - 255,
            // which a positive gain pushes below 0 and the clamp brings back to 0; a negative gain
            // would raise it.
            adjust_tiers::build_sharpen(s, 96, 8);
            std::vector<uint8_t> peak(size_t(w * h), 0);
            const int32_t px = w / 2;
            peak[size_t(2 * w + px)] = 255;
            const std::vector<uint8_t> out = sharpen_picture(f, s, peak, w, h);
            // The peak is the only non-zero sample left; with edge replication in a narrow row a neighbour may be
            // the peak itself, which then stays 255 too.
            EXPECT_EQ(out[size_t(2 * w + px)], 255) << f.name << " width " << w;
            for (int32_t i = 0; i < w * h; i++)
                if (i != 2 * w + px) {
                    EXPECT_EQ(out[size_t(i)], 0) << f.name << " width " << w << " at " << i;
                }
        }
    }
}

// The left and right neighbours of the end pixels are the end samples themselves: a row rising by 10 per pixel
// sharpens at pixel 0 as if sample -1 equalled sample 0.
TEST(Sharpening, RowEndsRepeatTheEndSample) {
    for (int32_t w : {2, 5, 6, 9, 10, 33}) {
        std::vector<uint16_t> pic(size_t(3 * w));
        for (int32_t y = 0; y < 3; y++)
            for (int32_t x = 0; x < w; x++) pic[size_t(y * w + x)] = uint16_t(100 + 10 * x);
        for (const form_t& f : forms_of(PXM_BANK_SHARPEN + 1, 0)) {
            owned_stage s;
            adjust_tiers::build_sharpen(s, 96, 10);
            const std::vector<uint16_t> out = sharpen_picture(f, s, pic, w, 3);
            // 8c - n is -30 at the left end (three right neighbours 10 higher) and 30 at the right end.
            EXPECT_EQ(out[size_t(w)], 100 + ((-30 * 96) >> 8)) << f.name << " width " << w;
            // The shift rounds down, so the two ends aren't mirror images: -2880 >> 8 is -12 and
            // turns 100 into 88, while 2880 >> 8 is 11 and, at width 2, turns 110 into 121.
            EXPECT_EQ(out[size_t(2 * w - 1)], 100 + 10 * (w - 1) + ((30 * 96) >> 8)) << f.name << " width " << w;
            // Inside the row the left neighbours are 10 lower and the right ones 10 higher, which
            // cancels out. At width 2 there is no inner sample to check.
            for (int32_t x = 1; x + 1 < w; x++) EXPECT_EQ(out[size_t(w + x)], 100 + 10 * x) << f.name << " " << x;
        }
    }
}

TEST(RangeAdjustTiers, EveryFormEqualsScalar) {
    for (const char* prefix : {"range", "brightness", "sharpen"}) {
        // Prefixes match the start of a slot name, so a renamed row would drop out of this
        // comparison. rows_named erases the other rows from its own copy, and each prefix starts
        // from a newly built family.
        const tier_check::report_t r = tier_check::check(pxm_tiers::rows_named(pxm_tiers::pxm_family(), prefix));
        EXPECT_TRUE(r.ok()) << r.text();
    }
}

}  // namespace
