/*
 * Exercises how pictures enter the encoder queue: border padding, prefilters, host format import,
 * resizing between rows, text drawing and the halved analysis rows. A typical test builds settings
 * with one_row, initialises a src_queue_c from them, takes a frame from its pool, fills one row by
 * import or by direct writes, runs prepare_frame or a single step, compares samples and releases
 * the frame. Expected samples come from formulas: make_host lays luma_at, cb_at and cr_at out in a
 * host format, and the same functions predict what must arrive. Where scaling makes a formula
 * impractical, converted_alone runs a separate converter on the same host picture as the
 * reference. Order matters throughout: init comes before take, and import_row or picture_number is
 * set before the step that reads it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "inque_test_util.h"
#include "lib_inque/queue_core.h"

using namespace inque;
using namespace inque::core;
using lib_enc_vvc_common::input_picture_t;

namespace {

using inque_test::plane;

// A plane with its margins, filled with a marker outside the picture.
template <typename S>
struct test_plane {
    plane_geometry_t g;
    std::vector<S> buf;
    // Points into buf's own storage, so a copied test_plane would still address the buffer of the
    // one it was copied from.
    S* origin;
    // The buffer is 64 samples longer than the plane, and that tail keeps the marker unless
    // something writes past the end. The origin lies margin rows down and margin samples in: for a
    // margin of 16 and a stride of 96 it is sample 16 * 97 = 1552.
    explicit test_plane(plane_geometry_t geo, S marker = S(0xEE)) : g(geo), buf(size_t(geo.plane_size) + 64, marker) {
        origin = buf.data() + ptrdiff_t(g.margin) * (g.stride + 1);
    }
    // Coordinates may be negative to reach the left and top margins, down to -margin. The row is
    // widened to ptrdiff_t before the multiplication, so a negative row gives a negative offset.
    S& at(int32_t x, int32_t y) { return origin[ptrdiff_t(y) * g.stride + x]; }
};

// The first character lands in the lowest byte, so "YV12" becomes 0x32315659. Going through
// uint8_t first keeps a char of 0x80 or more from sign-extending over the bytes above it. At least
// four characters must be readable.
uint32_t fourcc(const char* n) {
    return uint32_t(uint8_t(n[0])) | uint32_t(uint8_t(n[1])) << 8 | uint32_t(uint8_t(n[2])) << 16 |
           uint32_t(uint8_t(n[3])) << 24;
}

// Settings for a queue of one coded 4:2:0 row, which the tests then adjust. Fields not set here
// stay zero, and the chroma size rounds down, so a 63 x 31 picture gets 31 x 15 chroma.
inque_settings_t one_row(int32_t w, int32_t h, int32_t margin, int32_t filtering, bool wide = false) {
    inque_settings_t s{};
    s.bit_depth_luma = s.bit_depth_chroma = wide ? 10 : 8;
    s.chroma_format = 1;
    s.row_count = 1;
    s.temporal_sub_layers = 1;
    s.rows[0].kind = 2;
    s.rows[0].layer_value = 1;
    s.rows[0].luma = plane(w, h, margin, wide);
    // The chroma margin is 0 when luma has none, 8 for an unfiltered row, and the luma margin when
    // a prefilter is on. With a luma margin of 16 that gives 8 without filtering and 16 with it.
    s.rows[0].chroma = plane(w / 2, h / 2, margin ? (filtering ? margin : 8) : 0, wide);
    s.rows[0].block_size = 16;
    s.rows[0].ctu_size = 64;
    s.rows[0].search_range = 64;
    s.rows[0].search_mode = 1;
    s.num_parallel_pics = 1;
    s.max_num_ref_pics_p = 1;
    s.max_dec_pic_buffering = 2;
    s.metadata_size = 72;
    s.input_filtering = filtering;
    return s;
}

}  // namespace

TEST(BorderExtension, ReplicatesConstantFillsAndOneSampleBands) {
    struct row_t {
        int32_t w, h, margin;
        pad_flags_t f;
    } cases[] = {
        {32, 20, 16, {true, false, false, false, false}},
        {30, 20, 8, {true, false, true, false, false}},
        {1912, 18, 8, {true, false, true, true, true}},
        {24, 16, 4, {false, false, false, false, false}},
    };
    for (const row_t& c : cases) {
        SCOPED_TRACE(c.w);
        test_plane<uint8_t> p(plane(c.w, c.h, c.margin));
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x) p.at(x, y) = uint8_t(x + 3 * y);
        pad_plane_rows<uint8_t>(p.origin, nullptr, p.g, 0, c.h, c.f, 16);
        // These are the sizes from which border samples are expected. With extend set, the
        // replicated column is the last aligned one, padded_width - 1; otherwise it is the
        // picture's own last column, w - 1. Rows work the same way.
        const int32_t wt = c.f.extend ? p.g.padded_width : c.w, ht = c.f.extend ? p.g.padded_height : c.h;
        // Without side margins m is 0: the left and top loops below run empty, and the right and
        // bottom ones stop at the aligned size.
        const int32_t m = c.f.sides ? c.margin : 0;
        // Right of the target width up to the aligned width plus the side margin.
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = wt; x < p.g.padded_width + m; ++x)
                ASSERT_EQ(p.at(x, y), c.f.constant_right ? 16 : p.at(wt - 1, y)) << x << "," << y;
        for (int32_t y = 0; y < c.h && m; ++y)
            for (int32_t x = -m; x < 0; ++x) ASSERT_EQ(p.at(x, y), p.at(0, y));
        // The comparison runs over the corners too. They match only if row 0 already has its side
        // margins when it is copied upward, or if the corners are filled in some equivalent way.
        for (int32_t y = -m; y < 0; ++y)
            for (int32_t x = -m; x < p.g.padded_width + m; ++x) ASSERT_EQ(p.at(x, y), p.at(x, 0));
        // The constant covers the whole width of the bottom rows, corners included; otherwise each
        // column repeats its sample in row ht - 1.
        for (int32_t y = ht; y < p.g.padded_height + m; ++y)
            for (int32_t x = -m; x < p.g.padded_width + m; ++x)
                ASSERT_EQ(p.at(x, y), c.f.constant_bottom ? 16 : p.at(x, ht - 1)) << x << "," << y;
        // Nothing beyond the plane's own storage moved.
        EXPECT_EQ(p.buf.back(), 0xEE);
    }
    // Inner bands with the one-sample border set the neighbouring rows' border samples only.
    test_plane<uint16_t> q(plane(40, 48, 8, true), 0xEEEE);
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 40; ++x) q.at(x, y) = uint16_t(1000 + x + 50 * y);
    pad_flags_t one{true, true, false, false, false};
    // The band is rows 16 to 31. Its call also sets the border samples of rows 15 and 32, but
    // leaves row 14 alone, as well as the second sample outside the picture.
    pad_plane_rows<uint16_t>(q.origin, nullptr, q.g, 16, 16, one, 0);
    EXPECT_EQ(q.at(-1, 15), q.at(0, 15));
    EXPECT_EQ(q.at(40, 15), q.at(39, 15));
    EXPECT_EQ(q.at(-1, 32), q.at(0, 32));
    EXPECT_EQ(q.at(-2, 20), 0xEEEE);
    EXPECT_EQ(q.at(-1, 14), 0xEEEE);
}

TEST(BorderExtension, MarginZeroWritesNothingOutside) {
    test_plane<uint8_t> p(plane(32, 16, 0));
    // Cuts off the 64 spare samples so that the vector ends with the plane. Shrinking a vector
    // does not reallocate, so p.origin stays valid.
    p.buf.resize(size_t(p.g.plane_size));
    pad_flags_t f{true, true, true, false, false};
    pad_plane_rows<uint8_t>(p.origin, nullptr, p.g, 0, 16, f, 0);  // ASan catches a write outside
    SUCCEED();
}

TEST(Prefilters, MedianAndMeanValuesAndEdges) {
    // The same picture runs once with a one-sample border and once with none, where the filters
    // have to handle the picture edge themselves.
    for (int32_t margin : {1, 0}) {
        SCOPED_TRACE(margin);
        // Exactly-sized buffers so that a read outside the plane is caught by the sanitizer.
        plane_geometry_t g = plane(16, 16, margin);
        std::vector<uint8_t> in(size_t(g.plane_size)), out(size_t(g.plane_size), 0);
        uint8_t* src = in.data() + margin * (g.stride + 1);
        uint8_t* dst = out.data() + margin * (g.stride + 1);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x) src[y * g.stride + x] = 0;
        // A single 255 on black makes each mean output show the weight of one kernel position.
        src[5 * g.stride + 5] = 255;
        // Only a plane with a margin has border samples to fill, and they must be set before a
        // filter that is told about the margin reads them.
        if (margin) {
            pad_flags_t f{true, true, false, false, false};
            pad_plane_rows<uint8_t>(src, nullptr, g, 0, 16, f, 0);
        }
        median_filter_rows<uint8_t>(dst, src, g.stride, 16, 16, 0, 16, margin);
        EXPECT_EQ(dst[5 * g.stride + 5], 0);  // an isolated sample is removed
        // A margin of 0 and no kernel select the clamped form, which does not rely on border
        // samples, so both passes expect the same numbers.
        mean_filter_rows<uint8_t>(dst, src, g.stride, 16, 16, 0, 16, 0, nullptr);
        // The three values fit weights of 4, 2 and 1 out of 16, rounded down: 255 * 4 / 16 = 63.75
        // gives 63, the sample above gets 31.875 and so 31, and the diagonal one 15.94 and so 15.
        // Rounding to nearest would give 64, 32 and 16.
        EXPECT_EQ(dst[5 * g.stride + 5], 63);
        EXPECT_EQ(dst[4 * g.stride + 5], 31);
        EXPECT_EQ(dst[4 * g.stride + 4], 15);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x) src[y * g.stride + x] = 77;
        median_filter_rows<uint8_t>(dst, src, g.stride, 16, 16, 0, 16, margin);
        // The weights sum to the divisor, so a flat picture must pass unchanged: 16 * 77 / 16 =
        // 77, also in the corners, where the clamped form repeats edge samples.
        mean_filter_rows<uint8_t>(dst, src, g.stride, 16, 16, 0, 16, 0, nullptr);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x) ASSERT_EQ(dst[y * g.stride + x], 77);
    }
}

TEST(Prefilters, MeanKernelAgreesWithTheClampedForm) {
    // The table starts out empty and pixel_kernels_init fills it for the plain feature set, so the
    // smooth_rows compared below is the one chosen for that set.
    basic_pixel_kernels_t<uint16_t> k{};
    pixel_kernels_init(&k, &cpu_features_plain);
    plane_geometry_t g = plane(48, 32, 8, true);
    test_plane<uint16_t> src(g, 0), a(g, 0), b(g, 0);
    uint32_t r = 12345;
    // A linear congruential generator with a fixed seed, so a failure repeats. The product wraps
    // modulo 2^32, and the shift by 22 keeps the top ten bits, giving samples from 0 to 1023.
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 48; ++x) src.at(x, y) = uint16_t((r = r * 1103515245 + 12345) >> 22);
    pad_flags_t f{true, true, false, false, false};
    // The margins start at 0. Replicating one sample around the picture gives the kernel the same
    // edge neighbours that the clamped form takes from inside; without it the outermost rows and
    // columns would differ.
    pad_plane_rows<uint16_t>(src.origin, nullptr, g, 0, 32, f, 0);
    mean_filter_rows<uint16_t>(a.origin, src.origin, g.stride, 48, 32, 0, 32, 8, k.smooth_rows);
    mean_filter_rows<uint16_t>(b.origin, src.origin, g.stride, 48, 32, 0, 32, 0, nullptr);
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 48; ++x) ASSERT_EQ(a.at(x, y), b.at(x, y)) << x << "," << y;
}

TEST(PictureImport, InternalFormatsAndRefusals) {
    EXPECT_EQ(internal_fourcc(1, 8), fourcc("YV12"));
    EXPECT_EQ(internal_fourcc(3, 8), fourcc("YV24"));
    EXPECT_EQ(internal_fourcc(0, 10), fourcc(" Y10"));
    EXPECT_EQ(internal_fourcc(2, 10), fourcc("W210"));

    inque_settings_t s = one_row(64, 32, 16, 0);
    src_queue_c<uint8_t> q(CExtAllocator(), nullptr);
    ASSERT_EQ(q.init(&s, nullptr), 0);
    src_frame_c<uint8_t>* f = q.pools.take();
    // One buffer holds all three planes at default pitches: 2048 luma bytes and twice 512 chroma
    // bytes, 3072 in all. Planes 1 and 2 stay null in the entry and are located from plane 0.
    std::vector<uint8_t> data(64 * 32 * 3 / 2, 9);
    input_picture_t e{};
    e.fourcc = fourcc("YV12");
    e.width = 64;
    e.height = 32;
    e.plane[0] = data.data();
    EXPECT_EQ(q.pre.import(f->pictures[0], e), 0);
    // Each refusal starts from a copy of the accepted entry and changes one thing, here to an odd
    // height, which 4:2:0 chroma cannot halve.
    input_picture_t odd = e;
    odd.height = 31;
    EXPECT_EQ(q.pre.import(f->pictures[0], odd), -1);
    input_picture_t missing = e;
    missing.plane[1] = data.data() + 64 * 32;  // plane 1 without plane 2
    EXPECT_EQ(q.pre.import(f->pictures[0], missing), -1);
    input_picture_t unknown = e;
    unknown.fourcc = fourcc("ZZZZ");
    EXPECT_EQ(q.pre.import(f->pictures[0], unknown), -1);

    // Separate planes with their own pitches.
    std::vector<uint8_t> y(80 * 32), u(40 * 16, 50), v(40 * 16, 200);
    for (int32_t r = 0; r < 32; ++r)
        for (int32_t x = 0; x < 64; ++x) y[size_t(r) * 80 + x] = uint8_t(r * 4 + x);
    input_picture_t sep = e;
    sep.plane[0] = y.data();
    sep.plane[1] = v.data();  // this layout lists V first
    sep.plane[2] = u.data();
    sep.stride[0] = 80;
    sep.stride[1] = sep.stride[2] = 40;
    ASSERT_EQ(q.pre.import(f->pictures[0], sep), 0);
    src_picture_c<uint8_t>* p = f->pictures[0];
    // Row 5, column 7 was written as 5 * 4 + 7 = 27. The queue's planes are always read in the
    // order Y, U, V, whatever order the host listed them in.
    EXPECT_EQ(p->planes[0][5 * p->luma.stride + 7], uint8_t(5 * 4 + 7));
    EXPECT_EQ(p->planes[1][3 * p->chroma.stride + 2], 50);
    EXPECT_EQ(p->planes[2][3 * p->chroma.stride + 2], 200);
    f->release();
}

namespace {

// A host picture with separate planes, written from the queue's view of its samples: luma, then U and V at
// chroma resolution; the FOURCC decides plane order, sample size and packing.
struct host_planes {
    std::vector<std::vector<uint8_t>> planes;
    input_picture_t entry{};
};

// Values stay inside the nominal luma range, 16 to 235 for 8 bits and 64 to 939 for 10 bits. The
// column and row steps differ, so swapped coordinates or a wrong pitch change the result.
int32_t luma_at(int32_t x, int32_t y, bool wide) {
    return wide ? 64 + (x * 13 + y * 7) % 876 : 16 + (x * 3 + y * 5) % 220;
}
// Cb and Cr never agree at the same position: in 8 bits 60 + x + 2y = 230 - 2x - y needs 3(x + y)
// = 170, which no integers satisfy. Swapped chroma planes therefore fail at the first sample
// compared.
int32_t cb_at(int32_t x, int32_t y, bool wide) { return (wide ? 300 : 60) + x + 2 * y; }
int32_t cr_at(int32_t x, int32_t y, bool wide) { return (wide ? 900 : 230) - 2 * x - y; }

// Chroma is always half as wide as luma, and half as high only for chroma_format 1, so this serves
// 4:2:0 and 4:2:2 but not 4:4:4. Pitches are tight and given in bytes.
host_planes make_host(const char* fcc, int32_t w, int32_t h, int32_t chroma_format, bool wide) {
    host_planes hp;
    hp.entry.fourcc = fourcc(fcc);
    hp.entry.width = w;
    hp.entry.height = h;
    const int32_t cw = w / 2, ch = chroma_format == 1 ? h / 2 : h, bytes = wide ? 2 : 1;
    // The position counts samples, not bytes. Wide samples are stored low byte first: 900, which
    // is 0x0384, becomes 0x84, 0x03.
    auto put = [&](std::vector<uint8_t>& plane, size_t at, int32_t v) {
        plane[at * size_t(bytes)] = uint8_t(v);
        if (wide) plane[at * 2 + 1] = uint8_t(v >> 8);
    };
    if (std::strcmp(fcc, "YUY2") == 0) {
        std::vector<uint8_t> packed(size_t(w) * h * 2);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < cw; ++x) {
                // Four bytes carry two pixels, in the order Y, U, Y, V, so chroma column x sits
                // beside luma columns 2x and 2x + 1.
                uint8_t* q = packed.data() + size_t(y) * w * 2 + size_t(x) * 4;
                q[0] = uint8_t(luma_at(2 * x, y, false));
                q[1] = uint8_t(cb_at(x, y, false));
                q[2] = uint8_t(luma_at(2 * x + 1, y, false));
                q[3] = uint8_t(cr_at(x, y, false));
            }
        hp.planes.push_back(std::move(packed));
        hp.entry.stride[0] = w * 2;
    } else if (std::strcmp(fcc, "NV12") == 0 || std::strcmp(fcc, "P010") == 0) {
        // Luma, then one plane of (Cb, Cr) pairs; P010 keeps its 10 bits at the top of each word.
        const int32_t up = wide ? 6 : 0;
        hp.planes.assign(2, {});
        hp.planes[0].resize(size_t(w) * h * bytes);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) put(hp.planes[0], size_t(y) * w + x, luma_at(x, y, wide) << up);
        // A row of w / 2 pairs has w samples, which is why both planes can share one pitch.
        hp.planes[1].resize(size_t(w) * ch * bytes);
        for (int32_t y = 0; y < ch; ++y)
            for (int32_t x = 0; x < cw; ++x) {
                put(hp.planes[1], size_t(y) * w + 2 * x, cb_at(x, y, wide) << up);
                put(hp.planes[1], size_t(y) * w + 2 * x + 1, cr_at(x, y, wide) << up);
            }
        hp.entry.stride[0] = hp.entry.stride[1] = w * bytes;
    } else {
        // I420 and Xnnn carry U before V; YV12 and Wnnn V before U.
        const bool u_first = fcc[0] == 'I' || fcc[0] == 'X';
        hp.planes.assign(3, {});
        hp.planes[0].resize(size_t(w) * h * bytes);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) put(hp.planes[0], size_t(y) * w + x, luma_at(x, y, wide));
        for (int c = 1; c < 3; ++c) {
            hp.planes[c].resize(size_t(cw) * ch * bytes);
            // Plane 1 is Cb exactly when U comes first, and plane 2 exactly when it does not; one
            // comparison settles both planes.
            const bool is_cb = (c == 1) == u_first;
            for (int32_t y = 0; y < ch; ++y)
                for (int32_t x = 0; x < cw; ++x)
                    put(hp.planes[c], size_t(y) * cw + x, is_cb ? cb_at(x, y, wide) : cr_at(x, y, wide));
        }
        hp.entry.stride[0] = w * bytes;
        hp.entry.stride[1] = hp.entry.stride[2] = cw * bytes;
    }
    // The pointers are taken last, once every vector has its final size, because a later resize
    // could move the samples. Entries for planes the format does not have stay null.
    for (size_t i = 0; i < hp.planes.size(); ++i) hp.entry.plane[i] = hp.planes[i].data();
    return hp;
}

// Imports one 64 x 32 picture and compares every sample with the pattern that produced it. T must
// match wide: uint16_t for 10-bit rows, uint8_t otherwise. An ASSERT failure returns from this
// helper only, so the caller goes on to its next format.
template <typename T>
void expect_imported(const char* fcc, int32_t chroma_format, bool wide) {
    constexpr int32_t w = 64, h = 32;
    inque_settings_t s = one_row(w, h, 16, 0, wide);
    s.chroma_format = chroma_format;
    // one_row made the chroma plane for 4:2:0; a 4:2:2 row needs it at full height.
    if (chroma_format == 2) s.rows[0].chroma = plane(w / 2, h, 8, wide);
    src_queue_c<T> q(CExtAllocator(), nullptr);
    ASSERT_EQ(q.init(&s, nullptr), 0) << fcc;
    src_frame_c<T>* f = q.pools.take();
    host_planes hp = make_host(fcc, w, h, chroma_format, wide);
    ASSERT_EQ(q.pre.import(f->pictures[0], hp.entry), 0) << fcc;
    const src_picture_c<T>* p = f->pictures[0];
    const int32_t ch = chroma_format == 1 ? h / 2 : h;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            ASSERT_EQ(p->planes[0][y * p->luma.stride + x], T(luma_at(x, y, wide))) << fcc << " Y " << x << "," << y;
    for (int32_t y = 0; y < ch; ++y)
        for (int32_t x = 0; x < w / 2; ++x) {
            ASSERT_EQ(p->planes[1][y * p->chroma.stride + x], T(cb_at(x, y, wide))) << fcc << " U " << x << "," << y;
            ASSERT_EQ(p->planes[2][y * p->chroma.stride + x], T(cr_at(x, y, wide))) << fcc << " V " << x << "," << y;
        }
    f->release();
}

}  // namespace

// Host formats that the converter only repacks arrive sample for sample, U and V in their own planes.
TEST(PictureImport, FormatsArriveSampleForSample) {
    const struct {
        const char* fourcc;
        int32_t chroma_format;
        bool wide;
    } cases[] = {
        {"I420", 1, false},  // 8-bit, U before V: not the internal order
        {"W010", 1, true},   // the 10-bit internal format itself
        {"X010", 1, true},   // 10-bit, U before V
        {"YUY2", 2, false},  // packed 4:2:2 into planar 4:2:2
        {"YV12", 1, false},  // the 8-bit internal format itself
        {"NV12", 1, false},  // interleaved chroma, U first in each pair
        {"P010", 1, true},   // MSB-aligned 10-bit words into LSB-aligned samples, through its middle format
    };
    for (const auto& c : cases) {
        if (c.wide)
            expect_imported<uint16_t>(c.fourcc, c.chroma_format, true);
        else
            expect_imported<uint8_t>(c.fourcc, c.chroma_format, false);
    }
}

// Two coded rows of one size: the resize is a plain copy, and it must keep U and V apart.
TEST(PictureImport, ResizeKeepsChromaPlanes) {
    inque_settings_t s = one_row(64, 32, 16, 0);
    s.rows[1] = s.rows[0];
    s.row_count = 2;
    s.multi_layer = 1;
    src_queue_c<uint8_t> q(CExtAllocator(), nullptr);
    ASSERT_EQ(q.init(&s, nullptr), 0);
    src_frame_c<uint8_t>* f = q.pools.take();
    host_planes hp = make_host("I420", 64, 32, 1, false);
    // The picture goes into row 1, and row 0 is then made from it: resize_row takes the target row
    // first and the source row second.
    ASSERT_EQ(q.pre.import(f->pictures[1], hp.entry), 0);
    ASSERT_EQ(q.pre.resize_row(f, 0, 1), 0);
    const src_picture_c<uint8_t>* a = f->pictures[0];
    const src_picture_c<uint8_t>* b = f->pictures[1];
    for (int c = 0; c < 3; ++c) {
        const plane_geometry_t& g = c ? a->chroma : a->luma;
        // Rows are compared over the picture width only and each with its own stride, since the
        // margins are not part of what a resize delivers.
        for (int32_t y = 0; y < g.height; ++y)
            ASSERT_EQ(std::memcmp(a->planes[c] + y * g.stride, b->planes[c] + y * (c ? b->chroma : b->luma).stride,
                                  size_t(g.width)),
                      0)
                << "plane " << c << " row " << y;
    }
    f->release();
}

TEST(PictureImport, ConverterSetsFollowCodedRows) {
    struct row_t {
        int32_t npp, coded_rows, expect_sets;
        bool per_row;
    } cases[] = {{0, 1, 1, false}, {20, 2, 16, true}, {3, 2, 3, true}};
    // The number of sets follows num_parallel_pics, with at least one (0 gives 1) and at most
    // sixteen (20 gives 16). Per-row converters are expected only with two coded rows, because a
    // single row has nothing to be resized from.
    for (const row_t& c : cases) {
        inque_settings_t s = one_row(64, 32, 16, 0);
        s.num_parallel_pics = c.npp;
        if (c.coded_rows == 2) {
            s.rows[1] = s.rows[0];
            s.row_count = 2;
            s.multi_layer = 1;
        }
        src_queue_c<uint8_t> q(CExtAllocator(), nullptr);
        ASSERT_EQ(q.init(&s, nullptr), 0);
        // Closing and initialising again has to rebuild the sets from the queue's settings, so the
        // counts below belong to a second init.
        q.pre.close();
        q.pre.init(&q);
        EXPECT_EQ(q.pre.set_count, c.expect_sets);
        EXPECT_NE(q.pre.main_converter, nullptr);
        EXPECT_EQ(q.pre.entries[0][0].converter != nullptr, c.per_row);
    }
}

// The two configurations: deinterlacing only on imports, the scaling speed on both, a thread count that is set on
// both; unset, an import takes one slice for each two large pages' worth of samples (a 2160p picture three) and a
// resize leaves it to the converter.
TEST(PictureImport, ConfigurationsFromSettings) {
    const struct {
        int32_t width, height, deinterlace, fast_scaling, threads;
        uint32_t method, speed, import_threads;
    } cases[] = {{64, 32, 0, 0, 0, 0, 0, 1},   {64, 32, 2, 0, 3, 2, 0, 3},     {64, 32, 3, 1, 0, 3, 10, 1},
                 {64, 32, 4, 0, 0, 1, 0, 1},   {64, 32, 1, 0, 0, 0, 0, 1},     {3840, 2160, 0, 0, 0, 0, 0, 3},
                 {3840, 2160, 0, 0, 5, 0, 0, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " deinterlace " << c.deinterlace);
        inque_settings_t s = one_row(c.width, c.height, 16, 0);
        s.deinterlace = c.deinterlace;
        s.fast_pxm_scaling = c.fast_scaling;
        s.num_pxm_threads = c.threads;
        src_queue_c<uint8_t> q(CExtAllocator(), nullptr);
        ASSERT_EQ(q.init(&s, nullptr), 0);
        // Settings and converter numbers differ: deinterlace 2 and 3 pass through unchanged, 4
        // becomes method 1, and 1 becomes method 0. Resizes read rows that are already imported,
        // so their method stays 0.
        EXPECT_EQ(q.pre.import_config.deinterlacing_method, c.method);
        EXPECT_EQ(q.pre.resize_config.deinterlacing_method, 0u);
        // The fast scaling setting is a switch, and the converter takes a speed: 1 turns into 10
        // and 0 stays 0, for imports and resizes alike.
        EXPECT_EQ(q.pre.import_config.scaling_speed, c.speed);
        EXPECT_EQ(q.pre.resize_config.scaling_speed, c.speed);
        EXPECT_EQ(q.pre.import_config.threads, c.import_threads);
        EXPECT_EQ(q.pre.resize_config.threads, uint32_t(c.threads));
    }
}

TEST(PictureText, DigitsAtTheMarginAndClipped) {
    inque_settings_t s = one_row(64, 40, 16, 0);
    src_queue_c<uint8_t> q(CExtAllocator(), nullptr);
    ASSERT_EQ(q.init(&s, nullptr), 0);
    src_frame_c<uint8_t>* f = q.pools.take();
    src_picture_c<uint8_t>* p = f->pictures[0];
    const plane_geometry_t& g = p->luma;
    // Clears the whole plane with its margins, starting at the first stored sample instead of the
    // picture origin. plane_size can serve as a byte count because samples are one byte here.
    std::memset(p->planes[0] - g.margin * (g.stride + 1), 0, size_t(g.plane_size));
    // A missing frame or missing text answers 6 and draws nothing; 0 means the text was drawn.
    EXPECT_EQ(q.draw_text(nullptr, "1"), 6);
    EXPECT_EQ(q.draw_text(f, nullptr), 6);
    EXPECT_EQ(q.draw_text(f, "1"), 0);
    // Margin 40 * 5 / 100 = 2; glyph "1" row 1 = 0x0C: samples 4 and 5 of the glyph.
    EXPECT_EQ(p->planes[0][(2 + 1) * g.stride + 2 + 4], 255);
    EXPECT_EQ(p->planes[0][(2 + 1) * g.stride + 2 + 3], 0);
    // A long line runs past the right edge; nothing beyond the plane's storage is written.
    std::vector<uint8_t> guard(p->buffer + p->buffer_size - 64, p->buffer + p->buffer_size);
    // Twenty-four glyphs of 8 samples need 192 columns where there are 64, and seven lines of
    // 12-row glyphs need 84 rows where there are 40. Text that does not fit is clipped and still
    // answers 0.
    EXPECT_EQ(q.draw_text(f, "888888888888888888888888\n8\n8\n8\n8\n8\n8"), 0);
    f->release();
}

TEST(FramePreparation, AnalysisRowsAreHalvedCopies) {
    inque_settings_t s = one_row(64, 64, 16, 0);
    // The coded row is copied to index 1 before row 0 is turned into a half-size analysis row; the
    // other order would copy the changed row. Analysis uses luma only, so row 0 gets an empty
    // chroma geometry.
    s.rows[1] = s.rows[0];
    s.rows[0].kind = 1;
    s.rows[0].luma = plane(32, 32, 16);
    s.rows[0].chroma = plane_geometry_t{};
    s.row_count = 2;
    s.first_coded_row = 1;
    src_queue_c<uint8_t> q(CExtAllocator(), nullptr);
    ASSERT_EQ(q.init(&s, nullptr), 0);
    src_frame_c<uint8_t>* f = q.pools.take();
    src_picture_c<uint8_t>* c = f->pictures[1];
    // Columns come in equal pairs, so the four samples behind each analysis sample are the same:
    // analysis column 5 averages columns 10 and 11, both 10.
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x) c->planes[0][y * c->luma.stride + x] = uint8_t(x & ~1);
    // -1 says that no row was imported: the samples were written straight into the coded row, and
    // prepare_frame has only the steps after the resizes to do.
    f->import_row = -1;
    ASSERT_EQ(q.pre.prepare_frame(f), 0);
    src_picture_c<uint8_t>* a = f->pictures[0];
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x) ASSERT_NEAR(a->analysis_plane[y * a->luma.stride + x], 2 * x, 1);
    EXPECT_EQ(a->analysis_plane[-1], a->analysis_plane[0]);  // row 0 is extended
    f->unref();
    f->release();
}

// The host layout table: default pitches, plane offsets and totals, the shared-row and 16-row formats, refusals.
TEST(PictureImport, HostLayoutDefaultsAndRefusals) {
    const struct row_t {
        const char* fourcc;
        uint32_t w, h;
        // Pitches the host states; 0 asks for the default. Giving only the luma pitch also sets
        // the chroma pitches derived from it, so 2048 for I420 yields 1024 for both chroma planes.
        int32_t pitches[4];
        uint32_t planes;
        int32_t pitch[4];
        // Byte offsets from plane 0. For IMC1 the 1080 luma rows round up to 1088, so chroma
        // starts at 1088 * 1920 = 2088960, and its 540 rows round up to 544 before the next plane.
        int64_t offset[4];
        // Counts up to the last byte used, not up to a full last pitch. IMC1 therefore ends with
        // 539 whole pitches plus one 960-byte row.
        int64_t total;
    } cases[] = {
        {"I420", 1920, 1080, {}, 3, {1920, 960, 960}, {0, 2073600, 2592000}, 3110400},
        {"I420", 1920, 1080, {2048}, 3, {2048, 1024, 1024}, {0, 2211840, 2764800}, 3317760},
        // Chroma at 16-row boundaries; the total reaches the end of the last plane.
        {"IMC1", 1920, 1080, {}, 3, {1920, 1920, 1920}, {0, 2088960, 3133440}, 3133440 + 539 * 1920 + 960},
        // V and U side by side in the same rows.
        {"IMC2", 1920, 1080, {}, 3, {1920, 1920, 1920}, {0, 2073600, 2074560}, 3110400},
        {"NV24", 1920, 1080, {}, 2, {1920, 3840}, {0, 2073600}, 2073600 * 3},
        {"NV12", 64, 32, {}, 2, {64, 64}, {0, 2048}, 3072},
        {"P010", 64, 32, {}, 2, {128, 128}, {0, 4096}, 6144},
        {"YVU9", 64, 32, {}, 3, {64, 16, 16}, {0, 2048, 2176}, 2304},
        {"211P", 64, 32, {}, 3, {32, 16, 16}, {0, 1024, 1536}, 2048},
        {"YUY2", 1920, 1080, {}, 1, {3840}, {0}, 3840 * 1080},
        {"v210", 1920, 2, {}, 1, {5120}, {0}, 10240},
        {"v210", 1922, 2, {}, 1, {5248}, {0}, 10496},  // any even width
        {"\x50\x59\x41\x0A", 64, 8, {}, 4, {128, 128, 128, 128}, {0, 1024, 2048, 3072}, 4096},  // PLYUVA10
        {"\x58\x59\x5A\x08", 64, 8, {}, 1, {192}, {0}, 1536},                                   // XYZ8
    };
    for (const row_t& c : cases) {
        SCOPED_TRACE(std::string(c.fourcc) + " " + std::to_string(c.w));
        host_layout_t l{};
        ASSERT_EQ(fourcc_layout(&l, c.w, c.h, fourcc(c.fourcc), c.pitches), 0);
        ASSERT_EQ(l.plane_count, c.planes);
        for (uint32_t i = 0; i < c.planes; ++i) {
            // Packed v210 stores 48 pixels in 128 bytes and rounds up to whole groups: 1920 pixels
            // are 40 groups and 5120 bytes, while 1922 already need 41 groups and 5248 bytes.
            EXPECT_EQ(l.pitch[i], c.pitch[i]) << i;
            EXPECT_EQ(l.offset[i], c.offset[i]) << i;
        }
        EXPECT_EQ(l.total, c.total);
    }
    // Each entry breaks one rule, and the answer is 1. In the IMC2 case a pitch of 1000 would hold
    // one chroma row of 960 bytes but not the two that share it, which need 1920.
    const struct {
        const char* fourcc;
        uint32_t w, h;
        int32_t pitches[4];
    } refused[] = {
        {"I420", 1920, 1081, {}},          // odd height in 4:2:0
        {"I420", 1920, 1080, {1000}},      // a pitch shorter than its row
        {"I420", 1920, 1080, {0, 0, 100}}, // the same for a chroma plane
        {"IMC2", 1920, 1080, {0, 1000}},   // two chroma rows side by side need the whole width
        {"v210", 1921, 2, {}},
        {"ZZZZ", 64, 8, {}},
    };
    for (const auto& c : refused) {
        host_layout_t l{};
        EXPECT_EQ(fourcc_layout(&l, c.w, c.h, fourcc(c.fourcc), c.pitches), 1) << c.fourcc << " " << c.pitches[0];
    }
    EXPECT_EQ(fourcc_check_size(0, 16, fourcc("YV12")), 1);
    // YVU9 has one chroma row for four luma rows, so a height of 30 is refused although the width
    // of 64 divides evenly.
    EXPECT_EQ(fourcc_check_size(64, 30, fourcc("YVU9")), 1);
}

namespace {


// A host picture entry of one buffer at its default pitches.
input_picture_t host_entry(uint32_t fourcc, int32_t w, int32_t h, uint8_t* data) {
    input_picture_t e{};
    e.fourcc = fourcc;
    e.width = w;
    e.height = h;
    e.plane[0] = data;
    return e;
}

// An initialised queue with one frame taken from its pool, held for the length of a test. Error
// text from the queue is collected in errors, which tests clear before they look for a new
// message.
template <typename T>
struct import_bench {
    inque_settings_t s;
    src_queue_c<T> q{CExtAllocator(), nullptr};
    src_frame_c<T>* f = nullptr;
    std::string errors;
    import_bench(int32_t w, int32_t h, bool wide, int32_t out_range = 0, int32_t in_range = 0) {
        s = one_row(w, h, 16, 0, wide);
        s.output_colorimetry.signal_range = out_range;
        s.input_colorimetry.signal_range = in_range;
        // EXPECT rather than ASSERT, because the fatal form returns from the function and cannot
        // be used in a constructor.
        EXPECT_EQ(q.init(&s, nullptr), 0);
        // The queue keeps the address of errors, so a bench must stay where it was built. Messages
        // from init itself come before this line and are not collected.
        q.control.callbacks.context = &errors;
        q.control.callbacks.error_printf = &inque_test::append_message;
        f = q.pools.take();
    }
    ~import_bench() {
        // The destructor body runs before the members are destroyed, so the frame goes back while
        // the queue still exists.
        if (f) f->release();
    }
    src_picture_c<T>* pic() { return f->pictures[0]; }
};

}  // namespace

// What the import hands the converter: the row's planes V before U, an even size, and the signal ranges.
TEST(PictureImport, DescriptorsAndSignalRanges) {
    const struct row_t {
        const char* name;
        uint32_t host_fourcc;
        int32_t out_range, in_range;
        // Ranges are coded 0 for AUTO, 1 for FULL and 2 for SHORT. An AUTO output becomes SHORT;
        // an AUTO input becomes FULL for RGB, XYZ and float formats and otherwise copies the
        // output, so that plain YUV passes without a range change.
        int32_t want_src_range, want_dst_range;
    } cases[] = {
        {"RGB AUTO reads FULL", fourcc("BGR3"), 0, 0, 1, 2},
        {"XYZ AUTO reads FULL", 0x085A5958, 0, 0, 1, 2},
        {"YUV AUTO takes the destination's", fourcc("YV12"), 0, 0, 2, 2},
        {"YUV AUTO with a FULL output", fourcc("I420"), 1, 0, 1, 1},
        {"RGB given SHORT stays", fourcc("BGR3"), 0, 2, 2, 2},
        {"float Y'CbCr AUTO reads FULL, its only range", fourcc("Y32F"), 0, 0, 1, 2},
    };
    import_bench<uint8_t> b(64, 32, false);
    // 16 bytes per pixel, enough for every format in the table at 64 x 32; describe_import only
    // builds descriptors, so the content does not matter.
    std::vector<uint8_t> data(64 * 32 * 16, 0);
    for (const row_t& c : cases) {
        // The queue's settings are changed between calls, so this relies on describe_import
        // reading them afresh for each picture.
        b.q.settings.output_colorimetry.signal_range = c.out_range;
        b.q.settings.input_colorimetry.signal_range = c.in_range;
        input_picture_t e{};
        e.fourcc = c.host_fourcc;
        e.width = 64;
        e.height = 32;
        e.plane[0] = data.data();
        pxm_frame_t src{}, dst{};
        ASSERT_EQ(b.q.pre.describe_import(b.pic(), e, src, dst), 0) << c.name;
        EXPECT_EQ(src.colour.signal_range, c.want_src_range) << c.name;
        EXPECT_EQ(dst.colour.signal_range, c.want_dst_range) << c.name;
        EXPECT_EQ(dst.format, pxm_index_from_fourcc(fourcc("YV12")));
        uint8_t* planes[3];  // the descriptor is packed: its pointers are read by copy
        std::memcpy(planes, dst.plane, sizeof(planes));
        EXPECT_EQ(planes[0], b.pic()->planes[0]);
        // The internal 8-bit format is YV12, which lists V before U, while the picture keeps U at
        // index 1. The two indices therefore cross over here.
        EXPECT_EQ(planes[1], b.pic()->planes[2]);  // V before U
        EXPECT_EQ(planes[2], b.pic()->planes[1]);
    }
    // An odd row converts at the next smaller even size; the 10-bit row names its own format and byte pitches.
    import_bench<uint16_t> odd(63, 31, true);
    std::vector<uint8_t> host(64 * 32 * 3, 0);
    input_picture_t e{};
    e.fourcc = fourcc("W010");
    e.width = 62;
    e.height = 30;
    e.plane[0] = host.data();
    pxm_frame_t src{}, dst{};
    ASSERT_EQ(odd.q.pre.describe_import(odd.pic(), e, src, dst), 0);
    EXPECT_EQ(dst.width, 62u);
    EXPECT_EQ(dst.height, 30u);
    EXPECT_EQ(dst.format, pxm_index_from_fourcc(fourcc("W010")));
    // Row strides count samples and descriptor strides count bytes, hence the factor of two for
    // 16-bit samples.
    EXPECT_EQ(dst.stride[0], odd.pic()->luma.stride * 2);
    EXPECT_EQ(dst.stride[1], odd.pic()->chroma.stride * 2);
    EXPECT_EQ(odd.q.pre.import(odd.pic(), e), 0);
}

// Bad host input is refused before anything is read.
TEST(PictureImport, UnsafeHostPicturesAreRefused) {
    import_bench<uint8_t> b(64, 32, false);
    std::vector<uint8_t> y(64 * 32), u(32 * 16), v(32 * 16);
    input_picture_t good{};
    good.fourcc = fourcc("I420");
    good.width = 64;
    good.height = 32;
    good.plane[0] = y.data();
    good.plane[1] = u.data();
    good.plane[2] = v.data();
    // The unspoiled picture has to pass first; only then can each refusal below be put down to the
    // one field its case changes.
    ASSERT_EQ(b.q.pre.import(b.pic(), good), 0);
    const struct {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers, and each
        // changes a fresh copy of the good entry.
        void (*spoil)(input_picture_t&);
        const char* says;
    } cases[] = {
        {"null plane 0", [](input_picture_t& e) { e.plane[0] = nullptr; }, "A 64x32 'I420' picture is refused: it has no samples."},
        {"plane 1 without plane 2", [](input_picture_t& e) { e.plane[2] = nullptr; }, "plane 1 is given but a later plane is not"},
        {"luma pitch below the row", [](input_picture_t& e) { e.stride[0] = 63; }, "its size or its pitches do not fit the format"},
        {"chroma pitch below the row", [](input_picture_t& e) { e.stride[1] = 31; }, "its size or its pitches do not fit"},
        {"zero width", [](input_picture_t& e) { e.width = 0; }, "A 0x32 'I420' picture is refused: it has no samples."},
        {"negative height", [](input_picture_t& e) { e.height = -32; }, "it has no samples"},
        {"bottom-up pitch with planes found from plane 0",
         [](input_picture_t& e) {
             // With planes 1 and 2 null, their place would have to be computed from plane 0, and a
             // negative pitch gives no usable direction for that. It is the combination that is
             // refused.
             e.plane[1] = e.plane[2] = nullptr;
             e.stride[0] = -64;
         },
         "a bottom-up pitch needs every plane given by its own pointer"},
        {"unknown FOURCC", [](input_picture_t& e) { e.fourcc = fourcc("ZZZZ"); }, "'ZZZZ' picture is refused"},
    };
    for (const auto& c : cases) {
        input_picture_t e = good;
        c.spoil(e);
        // Messages are appended, so text from the previous case would satisfy the searches below
        // if it stayed.
        b.errors.clear();
        EXPECT_EQ(b.q.pre.import(b.pic(), e), -1) << c.name;
        EXPECT_NE(b.errors.find(std::string("Error Q0002: ") ), std::string::npos) << c.name << ": " << b.errors;
        EXPECT_NE(b.errors.find(c.says), std::string::npos) << c.name << ": " << b.errors;
    }
    // The push that carries such a picture answers 7.
    inque_settings_t s = one_row(64, 32, 16, 0);
    src_queue_c<uint8_t> q(CExtAllocator(), nullptr);
    ASSERT_EQ(q.init(&s, nullptr), 0);
    input_picture_t e = good;
    e.plane[2] = nullptr;
    EXPECT_EQ(q.push_picture(&e, nullptr), QUEUE_IMPORT_FAILED);
    q.stop();
}

// A picture the converter cannot take (XYZ of no known primaries) is refused with the same words through the
// queue's error channel.
TEST(PictureImport, RefusedConversionSaysWhy) {
    import_bench<uint8_t> b(64, 32, false);
    std::vector<uint8_t> data(64 * 32 * 4, 0);
    input_picture_t e = host_entry(0x0C5A5958, 64, 32, data.data());  // XYZ12
    EXPECT_EQ(b.q.pre.import(b.pic(), e), -1);
    // The whole string is compared, which also shows that exactly one message was written. The
    // format's last byte, 0x0C, is not printable and appears as an escape.
    EXPECT_EQ(b.errors,
              "Error Q0002: 'XYZ\\x0C' pictures cannot be imported into the encoder's YV12 layout (4:2:0, 8-bit): "
              "the converter refused their description.\n");
}

// The import maps ranges and depths through the converter: FULL host samples into a SHORT row, 8-bit host
// samples into a 10-bit row.
TEST(PictureImport, RangeAndDepthMappedOnImport) {
    std::vector<uint8_t> host(64 * 32 * 3 / 2);
    for (size_t i = 0; i < host.size(); ++i) host[i] = uint8_t(i * 7);
    input_picture_t e{};
    e.fourcc = fourcc("YV12");
    e.width = 64;
    e.height = 32;
    e.plane[0] = host.data();
    {
        // SHORT output from FULL input, so every luma sample is scaled by 219 / 255 and lifted by
        // 16.
        import_bench<uint8_t> b(64, 32, false, 2, 1);
        ASSERT_EQ(b.q.pre.import(b.pic(), e), 0);
        const src_picture_c<uint8_t>* p = b.pic();
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 64; ++x) {
                const int32_t in = host[size_t(y) * 64 + x];
                // Rounds to nearest: 0 maps to 16, 7 maps to 16 + 6.01 and so 22, and 255 maps to
                // 235.
                ASSERT_EQ(p->planes[0][y * p->luma.stride + x], int32_t(std::floor(16 + in * 219.0 / 255.0 + 0.5)))
                    << x << "," << y;
            }
        // V comes first in the host's YV12 buffer.
        const int32_t in_v = host[64 * 32 + 3];
        // The host byte is 2051 * 7 mod 256 = 21, for which the formula gives 34.45. The tolerance
        // of one half leaves 34 as the only integer that passes.
        EXPECT_NEAR(p->planes[2][3], 16 + in_v * 224.0 / 255.0, 0.5 + 1e-9);
    }
    {
        // Inside the nominal range the 8-to-10-bit map is exact.
        for (size_t i = 0; i < host.size(); ++i) host[i] = uint8_t(16 + (i * 7) % 220);
        import_bench<uint16_t> b(64, 32, true, 2, 2);
        ASSERT_EQ(b.q.pre.import(b.pic(), e), 0);
        const src_picture_c<uint16_t>* p = b.pic();
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 64; ++x)
                ASSERT_EQ(p->planes[0][y * p->luma.stride + x], 4 * host[size_t(y) * 64 + x]) << x << "," << y;
        // U starts after 2048 luma and 16 * 32 = 512 V samples, and column 5 of its first row is
        // read.
        EXPECT_EQ(p->planes[1][5], 4 * host[64 * 32 + 16 * 32 + 5]);  // U from the host's third plane
    }
}

namespace {

// One queue with three coded rows of one size, so that every resize is a plain copy.
inque_settings_t three_coded_rows() {
    inque_settings_t s = one_row(64, 32, 16, 0);
    s.rows[1] = s.rows[2] = s.rows[0];
    s.row_count = 3;
    s.multi_layer = 1;
    // Three parallel pictures give three sets of converters, which the lock test below counts on.
    s.num_parallel_pics = 3;
    return s;
}

}  // namespace

// Rows above the imported one are made upward from the row below, rows under it downward from the row above;
// the other order would copy a row that is not made yet.
TEST(PictureImport, ResizeChainOrder) {
    // Importing into row 0 makes rows 1 and 2 upward, into row 2 makes rows 1 and 0 downward, and
    // into row 1 needs one step each way.
    for (int32_t k : {0, 2, 1}) {
        SCOPED_TRACE(k);
        inque_settings_t s = three_coded_rows();
        src_queue_c<uint8_t> q(CExtAllocator(), nullptr);
        ASSERT_EQ(q.init(&s, nullptr), 0);
        src_frame_c<uint8_t>* f = q.pools.take();
        for (int32_t r = 0; r < 3; ++r) {
            src_picture_c<uint8_t>* p = f->pictures[r];
            for (int c = 0; c < 3; ++c) {
                const plane_geometry_t& g = c ? p->chroma : p->luma;
                // Each row gets its own constant before the import. A row made from a neighbour
                // that is not ready yet would then carry that constant instead of the pattern.
                std::memset(p->planes[c], 0xA5 + r, size_t(g.stride) * g.height);
            }
        }
        host_planes hp = make_host("I420", 64, 32, 1, false);
        ASSERT_EQ(q.pre.import(f->pictures[k], hp.entry), 0);
        f->import_row = k;
        ASSERT_EQ(q.pre.prepare_frame(f), 0);
        for (int32_t r = 0; r < 3; ++r) {
            const src_picture_c<uint8_t>* p = f->pictures[r];
            for (int32_t y = 0; y < 32; ++y)
                for (int32_t x = 0; x < 64; ++x)
                    ASSERT_EQ(p->planes[0][y * p->luma.stride + x], luma_at(x, y, false)) << r << " " << x << "," << y;
            // One chroma sample per plane is enough to catch a swap: at column 4, row 3 Cb is 60 +
            // 4 + 6 = 70 and Cr is 230 - 8 - 3 = 219.
            EXPECT_EQ(p->planes[1][3 * p->chroma.stride + 4], cb_at(4, 3, false)) << r;
            EXPECT_EQ(p->planes[2][3 * p->chroma.stride + 4], cr_at(4, 3, false)) << r;
        }
        f->release();
    }
}

// A resize takes the converter of entry [picture number mod sets][row] and holds that entry's lock while it runs.
TEST(PictureImport, ResizeUsesItsEntryUnderItsLock) {
    inque_settings_t s = three_coded_rows();
    src_queue_c<uint8_t> q(CExtAllocator(), nullptr);
    ASSERT_EQ(q.init(&s, nullptr), 0);
    ASSERT_EQ(q.pre.set_count, 3);
    src_frame_c<uint8_t>* f = q.pools.take();
    host_planes hp = make_host("I420", 64, 32, 1, false);
    ASSERT_EQ(q.pre.import(f->pictures[1], hp.entry), 0);
    // With three sets, 5 mod 3 = 2.
    f->picture_number = 5;  // set 2
    // Only entry [2][2] may serve; the others are hidden.
    pxm_master_t* kept[3];
    for (int32_t k = 0; k < 3; ++k) {
        kept[k] = q.pre.entries[k][2].converter;
        if (k != 2) q.pre.entries[k][2].converter = nullptr;
    }
    EXPECT_EQ(q.pre.resize_row(f, 2, 1), 0);
    // Now the matching entry is hidden and set 0's is back. The resize must fail with -1 instead
    // of borrowing a converter from another set.
    q.pre.entries[2][2].converter = nullptr;
    q.pre.entries[0][2].converter = kept[0];
    EXPECT_EQ(q.pre.resize_row(f, 2, 1), -1);
    q.pre.entries[2][2].converter = kept[2];
    q.pre.entries[1][2].converter = kept[1];

    // Another set's frame, made before the threads start: the blocked resize reads its own frame meanwhile.
    src_frame_c<uint8_t>* other_set = q.pools.take();
    ASSERT_EQ(q.pre.import(other_set->pictures[1], hp.entry), 0);
    // 3 mod 3 = 0, so this frame uses entry [0][2] and its own lock.
    other_set->picture_number = 3;  // set 0

    std::atomic<bool> done{false}, held{false}, release{false};
    std::thread owner([&] {
        // The owner thread keeps the lock of entry [2][2] until release is set. The flag held goes
        // up only after the lock is taken, so the worker cannot get in first.
        std::lock_guard<korvane::thread::CriticalSection> g(*q.pre.entries[2][2].lock);
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    std::thread worker([&] {
        EXPECT_EQ(q.pre.resize_row(f, 2, 1), 0);
        done = true;
    });
    // The pause gives the worker time to reach the lock. A slow worker cannot cause a false
    // failure, since done stays false either way; it could only hide a resize that does not wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load());
    // Another set's entry of the same row is free meanwhile.
    std::thread other([&] { EXPECT_EQ(q.pre.resize_row(other_set, 2, 1), 0); });
    other.join();
    // Must come before owner.join(), because the owner spins until it sees the flag, and the
    // worker can finish only once the lock is free.
    release = true;
    owner.join();
    worker.join();
    EXPECT_TRUE(done.load());
    other_set->release();
    f->release();
}

// Glyph samples carry 255 scaled to the bit depth; pictures of 2160 and more draw every sample as 4 x 4.
TEST(PictureText, DepthValueAndLargeScale) {
    const struct {
        int32_t w, h;
        bool wide;
        int32_t scale, value;
    } cases[] = {{64, 40, true, 1, 1020}, {2160, 2160, false, 4, 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        // For the 2160 case the margin is 2160 * 5 / 100 = 108 and the scale 4, so the lit block
        // starts at column 108 + 16 = 124 and row 108 + 4 = 112. The 64 x 40 case has margin 2 and
        // starts at column 6, row 3.
        auto check = [&](auto* p, int32_t margin) {
            const plane_geometry_t& g = p->luma;
            // Glyph "1", row 1 = 0x0C: glyph columns 4 and 5 lit, 3 dark.
            for (int32_t ry = 0; ry < c.scale; ++ry)
                for (int32_t rx = 0; rx < c.scale; ++rx) {
                    const int32_t y = margin + 1 * c.scale + ry;
                    // 255 scaled to ten bits is 255 * 4 = 1020, not the full 1023.
                    EXPECT_EQ(p->planes[0][y * g.stride + margin + 4 * c.scale + rx], c.value);
                    EXPECT_EQ(p->planes[0][y * g.stride + margin + 3 * c.scale + rx], 0);
                }
            EXPECT_EQ(p->planes[0][(margin + 2 * c.scale) * g.stride + margin + 4 * c.scale], c.value);
            EXPECT_EQ(p->planes[0][(margin + 11 * c.scale) * g.stride + margin + 4 * c.scale], 0);  // blank last row
            // The pen moves on by one glyph of 8 columns times the scale, to 108 + 32 = 140 in the
            // large case.
            EXPECT_EQ(p->text_x, margin + 8 * c.scale);
        };
        const int32_t margin = std::min(c.w, c.h) * 5 / 100;
        // The tag's value is not used; it only carries the sample type, so one body serves 8-bit
        // and 16-bit queues.
        auto run = [&](auto tag) {
            using T = decltype(tag);
            inque_settings_t s = one_row(c.w, c.h, 16, 0, c.wide);
            src_queue_c<T> q(CExtAllocator(), nullptr);
            ASSERT_EQ(q.init(&s, nullptr), 0);
            src_frame_c<T>* f = q.pools.take();
            src_picture_c<T>* p = f->pictures[0];
            const plane_geometry_t& g = p->luma;
            std::fill(p->planes[0], p->planes[0] + ptrdiff_t(g.stride) * g.height, T(0));
            EXPECT_EQ(q.draw_text(f, "1"), 0);
            check(p, margin);
            f->release();
        };
        inque_test::with_sample_type(c.wide, run);
    }
}

// Black borders: a 1912-wide coded row gets the black level from column 1912 through its right margin, for each
// plane and range; without the word the last column is replicated.
TEST(BorderExtension, BlackBorderOfACodedRow) {
    const struct {
        bool wide;
        int32_t range, black_border;
        // Black luma depends on the range: 16 or 64 for SHORT, 0 for FULL. Neutral chroma is the
        // middle value of the depth in either range, 128 or 512.
        int32_t luma, chroma;  // expected fill; -1 replicated
    } cases[] = {{false, 2, 1, 16, 128}, {true, 2, 1, 64, 512}, {true, 1, 1, 0, 512}, {false, 2, 0, -1, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.wide) + " " + std::to_string(c.range) + " " + std::to_string(c.black_border));
        auto run = [&](auto tag) {
            using T = decltype(tag);
            inque_settings_t s = one_row(1912, 24, 16, 0, c.wide);
            s.output_colorimetry.signal_range = c.range;
            src_queue_c<T> q(CExtAllocator(), nullptr);
            ASSERT_EQ(q.init(&s, nullptr), 0);
            // Set directly after init, so the value tested does not depend on how init derives it.
            q.pre.black_border = c.black_border;
            src_frame_c<T>* f = q.pools.take();
            f->is_reference = 1;
            src_picture_c<T>* p = f->pictures[0];
            for (int pl = 0; pl < 3; ++pl) {
                const plane_geometry_t& g = pl ? p->chroma : p->luma;
                // Only the picture area gets 77. What stands to its right after padding was
                // therefore put there by the call below.
                for (int32_t y = 0; y < g.height; ++y)
                    std::fill(p->planes[pl] + y * g.stride, p->planes[pl] + y * g.stride + g.width, T(77));
            }
            q.pre.pad_row_planes(f, 0, false);
            for (int pl = 0; pl < 3; ++pl) {
                const plane_geometry_t& g = pl ? p->chroma : p->luma;
                const int32_t want = (pl ? c.chroma : c.luma) < 0 ? 77 : (pl ? c.chroma : c.luma);
                for (int32_t y = 0; y < g.height; ++y)
                    for (int32_t x = g.width; x < g.padded_width + g.margin; ++x)
                        ASSERT_EQ(p->planes[pl][y * g.stride + x], want) << pl << " " << x << "," << y;
                EXPECT_EQ(p->planes[pl][-1], 77);  // the left side is replicated either way
            }
            f->release();
        };
        inque_test::with_sample_type(c.wide, run);
    }
}

// The analysis rows are 2:1 decimations, made in stripes of (bands + 2) / 4 slices through every level; a row 0
// of a single band, which gets no slice, is decimated all the same.
TEST(FramePreparation, DecimationBySlices) {
    const struct {
        int32_t w, h, analysis_rows;
        bool wide;
        // Slices belong to row 0 and its bands of 16 rows. Two halvings of 1200 rows, or one of
        // 600, leave 300 rows, which are 19 bands, and (19 + 2) / 4 = 5. A row 0 of 16 rows is one
        // band, and (1 + 2) / 4 = 0.
        size_t slices;
    } cases[] = {
        {64, 1200, 2, false, 5}, {64, 1200, 2, true, 5}, {64, 600, 1, false, 5}, {64, 64, 2, false, 0},
        {64, 32, 1, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.h) + (c.wide ? " wide" : ""));
        auto run = [&](auto tag) {
            using T = decltype(tag);
            inque_settings_t s = one_row(c.w, c.h, 16, 0, c.wide);
            inque_test::fill_layer_rows(s, c.analysis_rows, c.w, c.h, 16, 16, c.wide);
            s.row_count = c.analysis_rows + 1;
            s.first_coded_row = c.analysis_rows;
            src_queue_c<T> q(CExtAllocator(), nullptr);
            ASSERT_EQ(q.init(&s, nullptr), 0);
            src_frame_c<T>* f = q.pools.take();
            EXPECT_EQ(f->pictures[0]->downscale_tasks.size(), c.slices);
            src_picture_c<T>* coded = f->pictures[c.analysis_rows];
            const int32_t cs = coded->luma.stride;
            const int32_t top = c.wide ? 1024 : 256;
            // The pattern fills the aligned size, not just the picture, so that averages at the
            // right and bottom edge have defined input.
            for (int32_t y = 0; y < coded->luma.padded_height; ++y)
                for (int32_t x = 0; x < coded->luma.padded_width; ++x)
                    coded->planes[0][y * cs + x] = T((x * 37 + y * 11 + (x * y) % 7) % top);
            f->import_row = -1;
            ASSERT_EQ(q.pre.prepare_frame(f), 0);
            // Runs from the largest analysis row down to row 0, checking each against the row it
            // was made from, so a failure points at the first level that went wrong.
            for (int32_t r = c.analysis_rows - 1; r >= 0; --r) {
                const src_picture_c<T>* p = f->pictures[r];
                const src_picture_c<T>* up = f->pictures[r + 1];
                for (int32_t y = 0; y < p->luma.height; ++y)
                    for (int32_t x = 0; x < p->luma.width; ++x) {
                        int32_t sum, want;
                        // Only the largest analysis row reads coded samples, which may be 16 bits
                        // wide. The smaller ones read the 8-bit analysis plane above them.
                        if (r == c.analysis_rows - 1) {
                            const T* a = up->planes[0] + 2 * y * cs + 2 * x;
                            sum = a[0] + a[1] + a[cs] + a[cs + 1];
                            // For 10 bits the shift by 4 averages four samples and drops two bits
                            // of depth. Four samples of 1023 give (4092 + 12) >> 4 = 256, one too
                            // many for 8 bits, hence the limit. In 8 bits (1020 + 3) >> 2 = 255
                            // still fits; both forms round up.
                            want = c.wide ? std::min((sum + 12) >> 4, 255) : (sum + 3) >> 2;
                        } else {
                            const int32_t us = up->luma.stride;
                            const uint8_t* a = up->analysis_plane + 2 * y * us + 2 * x;
                            want = (a[0] + a[1] + a[us] + a[us + 1] + 3) >> 2;
                        }
                        ASSERT_EQ(p->analysis_plane[y * p->luma.stride + x], want) << r << " " << x << "," << y;
                    }
            }
            const src_picture_c<T>* p0 = f->pictures[0];
            EXPECT_EQ(p0->analysis_plane[-1], p0->analysis_plane[0]);  // row 0 is extended
            EXPECT_EQ(p0->analysis_plane[(p0->luma.height - 1) * p0->luma.stride - 1],
                      p0->analysis_plane[(p0->luma.height - 1) * p0->luma.stride]);
            f->unref();
            f->release();
        };
        inque_test::with_sample_type(c.wide, run);
    }
}

namespace {

// The host picture converted by a converter of its own into a plane set of w x h, for comparison.
std::vector<std::vector<uint8_t>> converted_alone(const input_picture_t& e, uint32_t w, uint32_t h) {
    pxm_master_t* m = pxm_create(nullptr);
    std::vector<std::vector<uint8_t>> planes = {std::vector<uint8_t>(size_t(w) * h),
                                                std::vector<uint8_t>(size_t(w / 2) * (h / 2)),
                                                std::vector<uint8_t>(size_t(w / 2) * (h / 2))};
    fourcc_frame_t sf{uint32_t(e.width), uint32_t(e.height), e.fourcc, {}, {}};
    for (int i = 0; i < 3; ++i) {
        sf.plane[i] = e.plane[i];
        sf.stride[i] = e.stride[i];
    }
    fourcc_frame_t df{w, h, fourcc("I420"), {planes[0].data(), planes[1].data(), planes[2].data()},
                      {int32_t(w), int32_t(w / 2), int32_t(w / 2)}};
    pxm_frame_t s{}, d{};
    // The function returns a value, so the fatal ASSERT forms, which return nothing, cannot be
    // used here.
    EXPECT_EQ(pxm_frame_from_fourcc(&s, &sf), 0);
    EXPECT_EQ(pxm_frame_from_fourcc(&d, &df), 0);
    // Both sides get the same range, so the conversion only scales and repacks; a range change
    // would make the reference differ from the queue's result.
    s.colour.signal_range = d.colour.signal_range = 2;
    pxm_config_s cfg{};
    EXPECT_EQ(pxm_convert(m, &d, &s, &cfg), 0);
    pxm_destroy(m);
    return planes;
}

template <typename P>
void expect_planes(const src_picture_c<uint8_t>* p, const P& want, uint32_t w, uint32_t h) {
    for (int c = 0; c < 3; ++c) {
        const uint32_t pw = c ? w / 2 : w, ph = c ? h / 2 : h;
        // The two sides are stored differently: the queue's rows are a stride apart, while the
        // reference packs them at exactly pw samples.
        const plane_geometry_t& g = c ? p->chroma : p->luma;
        for (uint32_t y = 0; y < ph; ++y)
            for (uint32_t x = 0; x < pw; ++x)
                ASSERT_EQ(p->planes[c][y * g.stride + x], want[size_t(c)][y * pw + x]) << c << " " << x << "," << y;
    }
}

}  // namespace

// A row of another size is filled by scaling: an odd row at the next smaller even size, and the rows of a
// two-layer queue from the imported one.
TEST(PictureImport, RowsOfOtherSizesAreScaled) {
    host_planes hp = make_host("I420", 64, 32, 1, false);
    {
        inque_settings_t s = one_row(63, 31, 16, 0);
        s.rows[0].chroma = plane(31, 15, 8);
        src_queue_c<uint8_t> q(CExtAllocator(), nullptr);
        ASSERT_EQ(q.init(&s, nullptr), 0);
        src_frame_c<uint8_t>* f = q.pools.take();
        ASSERT_EQ(q.pre.import(f->pictures[0], hp.entry), 0);
        // Only the 62 x 30 samples that the conversion covers are compared.
        expect_planes(f->pictures[0], converted_alone(hp.entry, 62, 30), 62, 30);
        f->release();
    }
    {
        inque_settings_t s = one_row(64, 32, 16, 0);
        s.rows[1] = s.rows[0];
        s.rows[0].luma = plane(32, 16, 16);
        s.rows[0].chroma = plane(16, 8, 8);
        s.row_count = 2;
        s.multi_layer = 1;
        src_queue_c<uint8_t> q(CExtAllocator(), nullptr);
        ASSERT_EQ(q.init(&s, nullptr), 0);
        src_frame_c<uint8_t>* f = q.pools.take();
        ASSERT_EQ(q.pre.import(f->pictures[1], hp.entry), 0);
        f->import_row = 1;
        ASSERT_EQ(q.pre.prepare_frame(f), 0);
        // Row 0 comes from row 1's samples, which are the host's.
        expect_planes(f->pictures[0], converted_alone(hp.entry, 32, 16), 32, 16);
        f->release();
    }
}

// With a prefilter the import writes the input planes only; the other coded rows are made from those, not from
// working planes that nothing has written yet.
TEST(PictureImport, ResizeReadsWhatTheImportWrote) {
    for (int32_t filtering : {input_filter_temporal, input_filter_median}) {
        SCOPED_TRACE(filtering);
        inque_settings_t s = three_coded_rows();
        s.row_count = 2;
        s.num_parallel_pics = 1;
        s.input_filtering = filtering;
        s.rows[0].chroma.margin = s.rows[1].chroma.margin = 16;
        // three_coded_rows builds unfiltered rows with a chroma margin of 8; with a prefilter the
        // chroma margin equals the luma margin, as one_row does it.
        s.rows[0].chroma = s.rows[1].chroma = plane(32, 16, 16);
        src_queue_c<uint8_t> q(CExtAllocator(), nullptr);
        ASSERT_EQ(q.init(&s, nullptr), 0);
        src_frame_c<uint8_t>* f = q.pools.take();
        src_picture_c<uint8_t>* full = f->pictures[1];
        // Marks the working chroma planes before the import. If the resize read them instead of
        // the input planes, row 0 would come out as a flat 0xA5.
        for (int c = 1; c < 3; ++c) std::memset(full->planes[c], 0xA5, size_t(full->chroma.stride) * 16);
        host_planes hp = make_host("I420", 64, 32, 1, false);
        ASSERT_EQ(q.pre.import(full, hp.entry), 0);
        // Called directly, without prepare_frame, so no prefilter has run and the input planes are
        // the only ones holding the picture.
        ASSERT_EQ(q.pre.resize_row(f, 0, 1), 0);
        const src_picture_c<uint8_t>* p = f->pictures[0];
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 32; ++x) {
                ASSERT_EQ(p->planes[1][y * p->chroma.stride + x], cb_at(x, y, false)) << x << "," << y;
                ASSERT_EQ(p->planes[2][y * p->chroma.stride + x], cr_at(x, y, false)) << x << "," << y;
            }
        f->release();
    }
}

// A picture imported into the smaller of two rows reaches the full-size row's input planes before the prefilter
// reads them; the working planes then hold the filtered picture.
TEST(FramePreparation, PrefilterAfterTheRowsAbove) {
    inque_settings_t s = one_row(64, 32, 16, input_filter_median);
    s.rows[1] = s.rows[0];
    // Row 1 keeps the full size because it was copied before row 0 is reduced to 32 x 16.
    s.rows[0].luma = plane(32, 16, 16);
    s.rows[0].chroma = plane(16, 8, 16);
    s.row_count = 2;
    s.multi_layer = 1;
    src_queue_c<uint8_t> q(CExtAllocator(), nullptr);
    ASSERT_EQ(q.init(&s, nullptr), 0);
    src_frame_c<uint8_t>* f = q.pools.take();
    host_planes hp = make_host("I420", 32, 16, 1, false);
    ASSERT_EQ(q.pre.import(f->pictures[0], hp.entry), 0);
    f->import_row = 0;
    ASSERT_EQ(q.pre.prepare_frame(f), 0);
    const src_picture_c<uint8_t>* full = f->pictures[1];
    // The checks below compare input with filtered samples, which has a meaning only while the two
    // are separate buffers.
    ASSERT_NE(full->input_planes[0], full->planes[0]);
    // The 32 x 16 host picture enlarged to 64 x 32, which is what the resize must have put into
    // the input planes before filtering.
    const auto want = converted_alone(hp.entry, 64, 32);
    const plane_geometry_t& g = full->luma;
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 64; ++x)
            ASSERT_EQ(full->input_planes[0][y * g.stride + x], want[0][size_t(y) * 64 + x]) << x << "," << y;
    std::vector<uint8_t> filtered(size_t(g.plane_size));
    uint8_t* out = filtered.data() + g.margin * (g.stride + 1);
    // Filters the queue's input plane again with the same stride and margin. It reads the border
    // samples as prepare_frame left them, so the edges can be compared as well.
    median_filter_rows<uint8_t>(out, full->input_planes[0], g.stride, 64, 32, 0, 32, g.margin);
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 64; ++x) ASSERT_EQ(full->planes[0][y * g.stride + x], out[y * g.stride + x]) << x << "," << y;
    f->release();
}
