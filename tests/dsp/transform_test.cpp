// Plain DCT-II kernels against independent references: the matrix is rebuilt here from the angle rule, the row
// pass and the inverse are checked against direct matrix products, and the column pass's narrowing against closed
// forms on lines whose butterflies carry a single value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "dsp/transform.h"

namespace {

using namespace lib_enc_vvc_common;

// a(t) for t = 1..63 by the power of two in t.
int angle_magnitude(int t) {
    static const int odd[32] = {91, 90, 90, 90, 88, 87, 86, 84, 83, 81, 79, 77, 73, 71, 69, 65,
                                62, 59, 56, 52, 48, 44, 41, 37, 33, 28, 24, 20, 15, 11, 7,  2};
    static const int by2[16] = {90, 90, 88, 85, 82, 78, 73, 67, 61, 54, 46, 38, 31, 22, 13, 4};
    static const int by4[8] = {90, 87, 80, 70, 57, 43, 25, 9};
    static const int by8[4] = {89, 75, 50, 18};
    if (t % 2) return odd[(t - 1) / 2];
    if (t % 4) return by2[(t - 2) / 4];
    if (t % 8) return by4[(t - 4) / 8];
    if (t % 16) return by8[(t - 8) / 16];
    if (t == 16) return 83;
    if (t == 48) return 36;
    return 64;
}

int m64(int k, int n) {
    if (k == 0) return 64;
    const int t = (2 * n + 1) * k % 256;
    if (t < 64) return angle_magnitude(t);
    if (t < 128) return -angle_magnitude(128 - t);
    if (t < 192) return -angle_magnitude(t - 128);
    return angle_magnitude(256 - t);
}

int mat(int size, int k, int n) { return m64(k * 64 / size, n); }

int log2i(int v) { return v == 4 ? 2 : v == 8 ? 3 : v == 16 ? 4 : v == 32 ? 5 : 6; }

int32_t clip16(int64_t v) { return int32_t(std::clamp<int64_t>(v, -32768, 32767)); }
int32_t round_shift(int64_t v, int sh) { return int32_t((v + (int64_t(1) << (sh - 1))) >> sh); }
int16_t store(int64_t v, bool saturate) { return saturate ? int16_t(clip16(v)) : int16_t(uint16_t(uint64_t(v))); }

const int sizes[] = {4, 8, 16, 32, 64};

TEST(TransformMatrix, RowsFollowTheScaledCosines) {
    const int m4[4][4] = {{64, 64, 64, 64}, {83, 36, -36, -83}, {64, -64, -64, 64}, {36, -83, 83, -36}};
    for (int k = 0; k < 4; ++k)
        for (int n = 0; n < 4; ++n) EXPECT_EQ(mat(4, k, n), m4[k][n]);
    // Catches a mistyped magnitude in the reference itself (the integer values stray up to 1.3 from the ideal).
    for (int k = 1; k < 64; ++k)
        for (int n = 0; n < 64; ++n)
            EXPECT_NEAR(m64(k, n), 64 * std::sqrt(2.0) * std::cos(M_PI * (2 * n + 1) * k / 128.0), 1.5)
                << k << "," << n;
}

// ---- forward ----

struct fwd_block {
    int w, h;
    std::vector<int16_t> mid, coef;
};

// Whole forward transform of a W×H residual at the given bit depth; guard-filled outputs sized past the need.
fwd_block forward(int w, int h, int bit_depth, const std::vector<uint16_t>& src, const std::vector<uint16_t>& pred,
                  int skip_coeffs_bias = 0) {
    const int cw = std::min(w, 32);
    fwd_block b{w, h, std::vector<int16_t>(64 * 64 + 64, 0x5a5a), std::vector<int16_t>(64 * 64 + 64, 0x5a5a)};
    fwd_dct2_pass1_c_kernels[log2i(w) - 1](b.mid.data(), src.data(), pred.data(), bit_depth - 9 + log2i(w), h,
                                           (w == 64 ? w - 32 : 0) + skip_coeffs_bias);
    fwd_dct2_pass2_c_kernels[log2i(h) - 1](b.coef.data(), b.mid.data(), log2i(h) + 6, w, w - cw,
                                           (h == 64 ? h - 32 : 0) + skip_coeffs_bias);
    return b;
}

std::vector<uint16_t> plane(uint16_t v) { return std::vector<uint16_t>(xform_sample_stride * 64, v); }

TEST(ForwardTransform, StatedBlocks) {
    {  // 4×4 of residual 1 at 10 bits
        auto b = forward(4, 4, 10, plane(513), plane(512));
        for (int y = 0; y < 4; ++y) EXPECT_EQ(b.mid[0 * 4 + y], 32);
        for (int i = 4; i < 16; ++i) EXPECT_EQ(b.mid[i], 0) << i;
        EXPECT_EQ(b.coef[0], 32);
        for (int i = 1; i < 16; ++i) EXPECT_EQ(b.coef[i], 0) << i;
        EXPECT_EQ(b.coef[16], 0x5a5a);
    }
    {  // 64×64 of residual −1: only DC, and nothing past the 32×32 block
        auto b = forward(64, 64, 10, plane(500), plane(501));
        EXPECT_EQ(b.coef[0], -32);
        for (int i = 1; i < 1024; ++i) ASSERT_EQ(b.coef[i], 0) << i;
        for (size_t i = 1024; i < b.coef.size(); ++i) ASSERT_EQ(b.coef[i], 0x5a5a) << i;
        for (size_t i = 32 * 64; i < b.mid.size(); ++i) ASSERT_EQ(b.mid[i], 0x5a5a) << i;
    }
}

TEST(ForwardTransform, LayoutsOfNonSquareBlocks) {
    // A residual that varies along one axis only puts energy into one frequency line.
    auto src = plane(512), pred = plane(512);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) src[y * xform_sample_stride + x] = uint16_t(512 + x * 3);
    {  // 64×4: 32 intermediate lines of 4; coefficients 4 rows of stride 32, all energy in row 0
        auto b = forward(64, 4, 10, src, pred);
        for (int u = 0; u < 32; ++u)
            for (int y = 1; y < 4; ++y) EXPECT_EQ(b.mid[u * 4 + y], b.mid[u * 4]) << u;
        for (size_t i = 32 * 4; i < b.mid.size(); ++i) ASSERT_EQ(b.mid[i], 0x5a5a);
        EXPECT_NE(b.coef[1], 0);
        for (int u = 0; u < 32; ++u)
            for (int v = 1; v < 4; ++v) EXPECT_EQ(b.coef[v * 32 + u], 0) << v << "," << u;
        for (size_t i = 4 * 32; i < b.coef.size(); ++i) ASSERT_EQ(b.coef[i], 0x5a5a);
    }
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) src[y * xform_sample_stride + x] = uint16_t(512 + y * 3);
    {  // 4×64: 4 lines of 64; 32 coefficient rows of stride 4, energy in column 0
        auto b = forward(4, 64, 10, src, pred);
        for (int y = 0; y < 64; ++y)
            for (int u = 1; u < 4; ++u) EXPECT_EQ(b.mid[u * 64 + y], 0);
        EXPECT_NE(b.coef[1 * 4], 0);
        for (int v = 0; v < 32; ++v)
            for (int u = 1; u < 4; ++u) EXPECT_EQ(b.coef[v * 4 + u], 0) << v << "," << u;
        for (size_t i = 32 * 4; i < b.coef.size(); ++i) ASSERT_EQ(b.coef[i], 0x5a5a);
    }
}

TEST(ForwardTransform, SkipCoeffsChangesNothing) {
    std::mt19937 rng(7);
    auto src = plane(0), pred = plane(0);
    for (auto& s : src) s = uint16_t(rng() & 1023);
    for (auto& p : pred) p = uint16_t(rng() & 1023);
    for (int w : sizes)
        for (int h : sizes) {
            auto a = forward(w, h, 10, src, pred), b = forward(w, h, 10, src, pred, 17);
            ASSERT_EQ(a.mid, b.mid) << w << "x" << h;
            ASSERT_EQ(a.coef, b.coef) << w << "x" << h;
        }
}

// The row pass is exact: it equals the direct product of the residual rows, for 8- and 10-bit samples.
TEST(ForwardTransform, RowPassEqualsDirectProduct) {
    std::mt19937 rng(11);
    for (int bit_depth : {8, 10})
        for (int n : sizes)
            for (int lines : sizes) {
                auto src = plane(0), pred = plane(0);
                const uint16_t maxv = uint16_t((1 << bit_depth) - 1);
                for (size_t i = 0; i < src.size(); ++i) {
                    // Extremes as often as random values.
                    const unsigned r = rng() % 3;
                    src[i] = r == 0 ? maxv : r == 1 ? 0 : uint16_t(rng() % (maxv + 1));
                    pred[i] = uint16_t(rng() % 2 ? maxv - src[i] : rng() % (maxv + 1));
                }
                const int shift = bit_depth - 9 + log2i(n);
                std::vector<int16_t> mid(64 * 64 + 16, 0x5a5a);
                fwd_dct2_pass1_c_kernels[log2i(n) - 1](mid.data(), src.data(), pred.data(), shift, lines, 0);
                const int rows = std::min(n, 32);
                for (int y = 0; y < lines; ++y)
                    for (int k = 0; k < rows; ++k) {
                        int64_t sum = 0;
                        for (int x = 0; x < n; ++x)
                            sum += int64_t(mat(n, k, x)) *
                                   (int(src[y * xform_sample_stride + x]) - int(pred[y * xform_sample_stride + x]));
                        ASSERT_EQ(mid[k * lines + y], store(round_shift(sum, shift), n == 32))
                            << n << " lines " << lines << " y " << y << " k " << k;
                    }
                for (size_t i = size_t(rows * lines); i < mid.size(); ++i) ASSERT_EQ(mid[i], 0x5a5a);
            }
}

// On multiples of 8 small enough never to saturate, the pre-shifts lose nothing: the column pass must then equal
// the direct product, which shows each row's shift is reduced by exactly its pre-shift.
TEST(ForwardTransform, ColumnPassEqualsDirectProductWhereNarrowingIsExact) {
    std::mt19937 rng(13);
    for (int n : sizes)
        for (int lines : sizes)
            for (int shift : {8, 10, 12}) {
                const int skip = lines == 64 ? 32 : 0, used = lines - skip;
                std::vector<int16_t> src(size_t(n * lines));
                for (auto& v : src) v = int16_t(8 * (int(rng() % 511) - 255));
                std::vector<int16_t> dst(64 * 64 + 16, 0x5a5a);
                fwd_dct2_pass2_c_kernels[log2i(n) - 1](dst.data(), src.data(), shift, lines, skip, 0);
                const int rows = std::min(n, 32);
                for (int j = 0; j < used; ++j)
                    for (int k = 0; k < rows; ++k) {
                        int64_t sum = 0;
                        for (int i = 0; i < n; ++i) sum += int64_t(mat(n, k, i)) * src[j * n + i];
                        ASSERT_EQ(dst[k * used + j], store(round_shift(sum, shift), n == 32))
                            << n << " lines " << lines << " shift " << shift << " j " << j << " k " << k;
                    }
                for (size_t i = size_t(rows * used); i < dst.size(); ++i) ASSERT_EQ(dst[i], 0x5a5a);
            }
}

TEST(ForwardTransform, SixteenPointColumnPassFloorsItsFirstStage) {
    std::vector<int16_t> line(16, 7), out(16, 0x5a5a);
    fwd_dct2_pass2_c_kernels[3](out.data(), line.data(), 10, 1, 0, 0);
    EXPECT_EQ(out[0], 4);  // 7 exactly
    for (int k = 1; k < 16; ++k) EXPECT_EQ(out[k], 0) << k;
}

// The column pass's narrowing, stage by stage, as read from its precision table.
enum class rule { exact, diff_sat, diff_shr2, diff_shr3, all_shr3 };
struct column_rules {
    int n;
    rule stage[5];
    bool saturate;
};
const column_rules column_table[] = {
    {4, {rule::exact}, false},
    {8, {rule::diff_sat, rule::diff_sat}, false},
    {16, {rule::all_shr3, rule::exact, rule::exact}, false},
    {32, {rule::diff_sat, rule::diff_shr2, rule::diff_sat, rule::diff_sat}, true},
    {64, {rule::diff_sat, rule::diff_shr2, rule::diff_shr3, rule::diff_sat, rule::diff_sat}, false},
};

// A line with a at 0, b at N−1 and zeros between: stage 1 holds the pair a ± b, and every later stage carries only
// the one sum, so each output row has a closed form under the rules of the stage that feeds it.
std::vector<int16_t> pair_line_expected(const column_rules& r, int a, int b, int shift) {
    const int n = r.n, stages = log2i(n), rows = std::min(n, 32);
    std::vector<int16_t> out(static_cast<size_t>(rows));
    int64_t sum = a + b;
    int pre = 0;
    std::vector<int64_t> diff(static_cast<size_t>(stages)), diff_shift(static_cast<size_t>(stages));
    for (int s = 1; s < stages; ++s) {
        int64_t d = s == 1 ? int64_t(a) - b : sum;
        int ds = pre;
        switch (r.stage[s - 1]) {
        case rule::exact: break;
        case rule::diff_sat: d = clip16(d); break;
        case rule::diff_shr2: d >>= 2, ds += 2; break;
        case rule::diff_shr3: d >>= 3, ds += 3; break;
        case rule::all_shr3: d >>= 3, ds += 3, sum >>= 3, pre += 3; break;
        }
        diff[size_t(s)] = d;
        diff_shift[size_t(s)] = ds;
    }
    for (int k = 0; k < rows; ++k) {
        const int s = k == 0 ? stages : __builtin_ctz(unsigned(k)) + 1;
        const int64_t v = s == stages ? 64 * sum : int64_t(mat(n, k, 0)) * diff[size_t(s)];
        const int sh = shift - (s == stages ? pre : int(diff_shift[size_t(s)]));
        out[size_t(k)] = store(round_shift(v, sh), r.saturate);
    }
    return out;
}

TEST(ForwardTransform, ColumnPassNarrowingByStage) {
    const int pairs[][2] = {{32767, -32768}, {-32768, 32767}, {32767, 32767}, {-32768, -32768},
                            {7, -7},         {-1, 0},         {5, 3},         {-9, 20}};
    for (const auto& r : column_table)
        for (const auto& p : pairs)
            for (int shift : {4, 8, 12}) {
                std::vector<int16_t> line(size_t(r.n), 0), out(64, 0x5a5a);
                line[0] = int16_t(p[0]);
                line[size_t(r.n - 1)] = int16_t(p[1]);
                fwd_dct2_pass2_c_kernels[log2i(r.n) - 1](out.data(), line.data(), shift, 1, 0, 0);
                const auto want = pair_line_expected(r, p[0], p[1], shift);
                for (size_t k = 0; k < want.size(); ++k)
                    ASSERT_EQ(out[k], want[k])
                        << r.n << " (" << p[0] << "," << p[1] << ") shift " << shift << " k " << k;
                for (size_t k = want.size(); k < out.size(); ++k) ASSERT_EQ(out[k], 0x5a5a);
            }
}

// Stated hand values: the 16-point pre-shift loses 2 of 5 in row 1; the 32-point pass clamps a full-range pair.
TEST(ForwardTransform, ColumnPassHandValues) {
    struct hand_case {
        int n, a, b, shift, row, want;
    };
    const hand_case cases[] = {
        {16, 7, -7, 8, 1, 3},              // exact would give (90·14 + 128) >> 8 = 5
        {16, 7, -7, 8, 15, 0},             // (9·1 + 16) >> 5
        {32, 32767, -32768, 8, 1, 11520},  // difference clamped to 32767
        {32, 32767, -32768, 8, 2, -1},     // sum −1 floored by 2 bits, shift 6
        {32, 32767, -32768, 1, 1, 32767},  // 32-point stores saturate
        {8, 32767, -32768, 1, 1, int16_t(uint16_t(((89 * 32767 + 1) >> 1) & 0xffff))},  // others keep the low 16 bits
        {64, 32767, 32767, 8, 8, int16_t((89 * 32767 + 128) >> 8)},  // stage-4 difference of the sum clamped
        {64, 32767, 32767, 8, 4, int16_t((90 * (65534 >> 3) + 16) >> 5)},
    };
    for (const auto& c : cases) {
        std::vector<int16_t> line(size_t(c.n), 0), out(64, 0);
        line[0] = int16_t(c.a);
        line[size_t(c.n - 1)] = int16_t(c.b);
        fwd_dct2_pass2_c_kernels[log2i(c.n) - 1](out.data(), line.data(), c.shift, 1, 0, 0);
        EXPECT_EQ(out[size_t(c.row)], c.want) << c.n << " row " << c.row;
    }
}

// ---- inverse ----

// Both passes of the inverse for a W×H block with coefficients in a buffer of exactly CW·CH values (so an
// out-of-bounds read shows under the address sanitizer), intermediate of exactly CW·H.
void inverse(int w, int h, int bit_depth, const std::vector<int16_t>& coef, std::vector<int16_t>& mid,
             std::vector<int16_t>& resid) {
    const int cw = std::min(w, 32), ch = std::min(h, 32);
    mid.assign(size_t(cw * h), 0x5a5a);
    resid.assign(size_t(w * h), 0x5a5a);
    inv_dct2_pass1_c_kernels[log2i(h) - 1](mid.data(), coef.data(), w, w - cw, h - ch);
    inv_dct2_pass2_c_kernels[log2i(w) - 1](resid.data(), mid.data(), 20 - bit_depth, h, w - cw);
}

TEST(InverseTransform, StatedBlocks) {
    struct inv_case {
        int w, h, bit_depth;
        int v, u, value;
        int mid_at_col, mid_value;
        std::vector<int> resid_row;  // expected in every row
    };
    const inv_case cases[] = {
        {8, 8, 8, 0, 0, 64, 0, 32, {1, 1, 1, 1, 1, 1, 1, 1}},
        {8, 8, 10, 0, 0, 64, 0, 32, {2, 2, 2, 2, 2, 2, 2, 2}},
        {8, 8, 8, 0, 0, 32, 0, 16, {0, 0, 0, 0, 0, 0, 0, 0}},
        {4, 4, 8, 0, 1, 64, 1, 32, {1, 0, 0, -1}},
        {4, 4, 10, 0, 1, 64, 1, 32, {3, 1, -1, -3}},
        {4, 4, 8, 0, 0, 0, 0, 0, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        std::vector<int16_t> coef(size_t(c.w * c.h), 0), mid, resid;
        coef[size_t(c.v * c.w + c.u)] = int16_t(c.value);
        inverse(c.w, c.h, c.bit_depth, coef, mid, resid);
        for (int x = 0; x < c.w; ++x)
            for (int y = 0; y < c.h; ++y)
                EXPECT_EQ(mid[size_t(x * c.h + y)], x == c.mid_at_col ? c.mid_value : 0) << x << "," << y;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                EXPECT_EQ(resid[size_t(y * c.w + x)], c.resid_row[size_t(x)])
                    << c.w << "x" << c.h << " @" << x << "," << y;
    }
}

TEST(InverseTransform, SaturatesAndRoundsTowardsPlusHalf) {
    {  // four coefficients of 32767: position 0 exceeds 16 bits exactly
        std::vector<int16_t> coef(4, 32767), out(4);
        inv_dct2_pass1_c_kernels[1](out.data(), coef.data(), 1, 0, 0);
        EXPECT_EQ(out[0], 32767);
    }
    // (y + 64) >> 7 is an arithmetic shift: −64 gives 0, −65 gives −1.
    struct round_case {
        int y, want;
    };
    const round_case cases[] = {{-64, 0}, {-65, -1}, {-128, -1}, {-129, -1}, {-192, -1}, {-193, -2}, {63, 0}, {64, 1}};
    for (const auto& c : cases) {
        // Output 0 of the 4-point core is 64·x0 + 83·x1 + 64·x2 + 36·x3: find small inputs that hit y.
        std::vector<int16_t> src(4, 0), out(4);
        bool found = false;
        for (int x0 = -4; x0 <= 4 && !found; ++x0)
            for (int x1 = -4; x1 <= 4 && !found; ++x1)
                for (int x3 = -4; x3 <= 4 && !found; ++x3)
                    if (64 * x0 + 83 * x1 + 36 * x3 == c.y) {
                        src = {int16_t(x0), int16_t(x1), 0, int16_t(x3)};
                        found = true;
                    }
        ASSERT_TRUE(found) << c.y;
        dct2_core_inv_4_c(out.data(), src.data(), 7, 1, 0, 0);
        EXPECT_EQ(out[0], c.want) << c.y;
    }
}

TEST(InverseTransform, SkippedLinesAreNotWritten) {
    for (int n : sizes) {
        std::vector<int16_t> coef(size_t(32 * std::min(n, 32)), 3), dst(size_t(64 * n), 0x5a5a);
        inv_dct2_pass1_c_kernels[log2i(n) - 1](dst.data(), coef.data(), 64, 32, n == 64 ? 32 : 0);
        for (int i = 0; i < 32 * n; ++i) ASSERT_NE(dst[size_t(i)], 0x5a5a) << n << " @" << i;
        for (int i = 32 * n; i < 64 * n; ++i) ASSERT_EQ(dst[size_t(i)], 0x5a5a) << n << " @" << i;
        // No lines left: nothing at all.
        std::vector<int16_t> untouched(size_t(64 * n), 0x5a5a);
        inv_dct2_pass1_c_kernels[log2i(n) - 1](untouched.data(), coef.data(), 32, 32, 0);
        ASSERT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](int16_t v) { return v == 0x5a5a; }));
    }
}

// Every block shape against the direct two-pass matrix product with Clip3 after each pass, on random full-range
// coefficients (which clip often) and on small ones (which never clip).
TEST(InverseTransform, EqualsDirectProductForAllShapes) {
    std::mt19937 rng(17);
    for (int bit_depth : {8, 10})
        for (int w : sizes)
            for (int h : sizes)
                for (int range : {32768, 512}) {
                    const int cw = std::min(w, 32), ch = std::min(h, 32);
                    std::vector<int16_t> coef(size_t(cw * ch));
                    for (auto& c : coef) c = int16_t(int(rng() % unsigned(2 * range)) - range);
                    std::vector<int16_t> mid, resid;
                    inverse(w, h, bit_depth, coef, mid, resid);
                    std::vector<int32_t> ref_mid(size_t(cw * h));
                    for (int x = 0; x < cw; ++x)
                        for (int y = 0; y < h; ++y) {
                            int64_t sum = 0;
                            for (int v = 0; v < ch; ++v) sum += int64_t(mat(h, v, y)) * coef[size_t(v * cw + x)];
                            ref_mid[size_t(x * h + y)] = clip16(round_shift(sum, 7));
                            ASSERT_EQ(mid[size_t(x * h + y)], ref_mid[size_t(x * h + y)])
                                << w << "x" << h << " col " << x << " y " << y;
                        }
                    const int shift = 20 - bit_depth;
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            int64_t sum = 0;
                            for (int u = 0; u < cw; ++u) sum += int64_t(mat(w, u, x)) * ref_mid[size_t(u * h + y)];
                            ASSERT_EQ(resid[size_t(y * w + x)], clip16(round_shift(sum, shift)))
                                << w << "x" << h << " bd " << bit_depth << " @" << x << "," << y;
                        }
                }
}

}  // namespace
