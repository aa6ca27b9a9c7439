/*
 * Runs the converter through its public entry points and checks return codes, output bytes and the
 * exact text of its messages. The fixture routes the printf-style callbacks into a log and keeps
 * one master per test, so a later conversion in a test is compared by the converter with the one
 * before it, and the order of calls is part of what is tested. Several tests also read the first
 * instance's slices, pool and stage records to see how a result came about, or call the
 * configuration, colorimetry and stripe checks directly. The last two tests queue tasks by hand on
 * an asynchronous master and poll global counters that the completion function updates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "pxm/async_master.h"
#include "pxm/black_stripes.h"
#include "pxm/colorimetry.h"
#include "pxm/converter.h"
#include "pxm/frame_checks.h"
#include "pxm/kernels/matrix/colour_records.h"
#include "pxm/pipeline.h"
#include "support/guarded_buffer.h"
#include "stage_reference.h"

namespace {

using pxm_test::picture;

// The parameter is a reference to an array of five chars, so a literal that is not exactly four
// characters plus its terminator does not compile.
constexpr uint32_t fc(const char (&s)[5]) { return pxm_fourcc(s); }

// Messages split by severity. Tests clear it right before the call they look at, because they
// assert exact counts and positions.
struct log_t {
    std::vector<std::string> error, warning, info;
    void clear() { error.clear(), warning.clear(), info.clear(); }
};

// Takes a va_list because a variadic function cannot hand its "..." on to another one. Text beyond
// 2047 characters is cut off by vsnprintf, which still terminates the buffer.
void record(std::vector<std::string>& to, const char* format, va_list args) {
    char text[2048];
    std::vsnprintf(text, sizeof(text), format, args);
    to.emplace_back(text);
}
// The first argument is the context pointer set in SetUp, so it must be cast back to log_t and
// nothing else. The same holds for the two callbacks below.
void on_error(void* c, const char* f, ...) {
    va_list a;
    va_start(a, f);
    record(static_cast<log_t*>(c)->error, f, a);
    va_end(a);
}
void on_warning(void* c, const char* f, ...) {
    va_list a;
    va_start(a, f);
    record(static_cast<log_t*>(c)->warning, f, a);
    va_end(a);
}
void on_info(void* c, const char* f, ...) {
    va_list a;
    va_start(a, f);
    record(static_cast<log_t*>(c)->info, f, a);
    va_end(a);
}

// Holds one synchronous master per test together with its captured log. The log is a member, so it
// is still alive when TearDown destroys the master that points at it.
class Flow : public testing::Test {
protected:
    void SetUp() override {
        kr_callbacks_t cb{};
        cb.context = &log_;
        cb.error_printf = on_error;
        cb.warning_printf = on_warning;
        cb.info_printf = on_info;
        // Kept so that tests which call a check function directly write into the same log as the
        // conversions.
        callbacks_ = cb;
        master_ = pxm_create(&cb);
        ASSERT_NE(master_, nullptr);
        // Borrowed from the master and valid until TearDown. The assertion above leaves SetUp
        // first when creation fails, so a null master is not dereferenced here.
        inst_ = master_->instances.instances[0];
    }
    void TearDown() override { pxm_destroy(master_); }

    int32_t convert(picture& dst, picture& src, const pxm_config_s& cfg) {
        // The call takes a non-const configuration, so it gets a copy. Whatever it does to the
        // values, the test's own configuration stays as written for the next call.
        pxm_config_s c = cfg;
        return pxm_convert(master_, &dst.frame, &src.frame, &c);
    }

    log_t log_;
    kr_callbacks_t callbacks_{};
    pxm_master_t* master_ = nullptr;
    pxm_t* inst_ = nullptr;
};

// Compares the full stride of each row, so padding bytes count as well. The loop bounds come from
// the first picture alone, so both must have the same format and size.
bool same_planes(picture& a, picture& b) {
    for (uint32_t p = 0; p < a.layout.plane_count; p++)
        for (uint32_t y = 0; y < a.layout.plane_height[p]; y++)
            if (std::memcmp(a.row(p, y), b.row(p, y), size_t(a.layout.stride[p]))) return false;
    return true;
}

// One chain of conversions on one instance, where each step changes a single input against the
// step before. Moving or dropping a step changes which notice the next one produces.
TEST_F(Flow, ReuseAndReinitialisationNotices) {
    picture src(fc("GRAY"), 64, 32), dst(fc("GRAY"), 64, 32), dst2(fc("GRAY"), 64, 32);
    src.fill(1);
    pxm_config_s cfg{};
    ASSERT_EQ(convert(dst, src, cfg), PXM_OK);
    EXPECT_TRUE(same_planes(dst, src));
    log_.clear();
    // New plane addresses of the same shape: fast path, silent.
    ASSERT_EQ(convert(dst2, src, cfg), PXM_OK);
    EXPECT_TRUE(log_.info.empty());
    EXPECT_TRUE(same_planes(dst2, src));

    // A plane that appears reinitialises, with the unused-plane warning of the checks.
    uint8_t spare[64];
    // GRAY uses a single plane, so an address in slot 1 is superfluous: the checks warn about it,
    // but the conversion still succeeds.
    src.frame.plane[1] = spare;
    ASSERT_EQ(convert(dst, src, cfg), PXM_OK);
    ASSERT_EQ(log_.info.size(), 1u);
    EXPECT_EQ(log_.info[0],
              "The color space converter is reinitialized. The source plane has changed from the previous conversion "
              "call.");
    ASSERT_EQ(log_.warning.size(), 1u);
    EXPECT_EQ(log_.warning[0], "Unused plane #1 of src frame is specified.");
    src.frame.plane[1] = nullptr;

    // Removing the plane is itself a change with its own notice. It is absorbed here and cleared
    // from the log, which leaves the thread count as the one difference in the next call.
    ASSERT_EQ(convert(dst, src, cfg), PXM_OK);  // the plane goes away again: one more reinitialisation
    log_.clear();
    cfg.threads = 4;
    ASSERT_EQ(convert(dst, src, cfg), PXM_OK);
    ASSERT_EQ(log_.info.size(), 1u);
    EXPECT_EQ(log_.info[0],
              "The color space converter is reinitialized. The threads count of the converter configuration has "
              "changed from the previous conversion call from 0 to 4.");

    // A failed call is followed by the last-error notice even with the earlier inputs.
    pxm_frame_t good = src.frame;
    // One byte cannot hold a row of 64 grey samples, so the frame check fails the call.
    src.frame.stride[0] = 1;
    EXPECT_EQ(convert(dst, src, cfg), PXM_ERR_INVALID);
    src.frame = good;
    log_.clear();
    // Frames and configuration now equal those of the last successful call, so only the remembered
    // failure can explain a new setup. Its notice must come first, though others may follow.
    ASSERT_EQ(convert(dst, src, cfg), PXM_OK);
    ASSERT_GE(log_.info.size(), 1u);
    EXPECT_EQ(log_.info[0],
              "The color space converter is reinitialized. Retrieving the last error code for the convert frame "
              "process was not successful.");
}

// Checks how the thread setting turns into slices, and that the split never shows in the output.
// The same instance is reused throughout, so the slice count and pool must follow each new
// request.
TEST_F(Flow, SliceCountsPoolAndIdenticalOutput) {
    picture src(fc("YV12"), 1920, 1080), dst(fc("YV12"), 1920, 1080);
    src.fill(9);
    pxm_config_s cfg{};
    cfg.threads = 16;
    ASSERT_EQ(convert(dst, src, cfg), PXM_OK);
    EXPECT_EQ(inst_->slice_count, 16);
    EXPECT_NE(inst_->pool, nullptr);
    EXPECT_TRUE(same_planes(dst, src));

    picture small_src(fc("YV12"), 64, 8), small_dst(fc("YV12"), 64, 8);
    // The instance still has the pool of the 16-slice call. With a 64x8 picture and default
    // settings it must fall back to one slice and hold no pool.
    ASSERT_EQ(convert(small_dst, small_src, pxm_config_s{}), PXM_OK);
    EXPECT_EQ(inst_->slice_count, 1);
    EXPECT_EQ(inst_->pool, nullptr);

    // Short 8-bit to short 10-bit through the range stages: the same bytes for every slice count.
    picture s8(fc("I420"), 96, 128, PXM_RANGE_SHORT);
    s8.fill(5);
    picture reference(fc("W010"), 96, 128, PXM_RANGE_SHORT);
    pxm_config_s one{};
    // The unthreaded result serves as the reference for each slice count below.
    one.flags = PXM_FLAG_NO_THREADS;
    ASSERT_EQ(convert(reference, s8, one), PXM_OK);
    // 128 rows do not divide evenly by 3 or 5, so slices of unequal height are covered along with
    // the even splits for 2 and 8.
    for (uint32_t t : {2u, 3u, 5u, 8u}) {
        picture out(fc("W010"), 96, 128, PXM_RANGE_SHORT);
        pxm_config_s c{};
        c.threads = t;
        ASSERT_EQ(convert(out, s8, c), PXM_OK) << t;
        EXPECT_EQ(inst_->slice_count, int32_t(t));
        EXPECT_TRUE(same_planes(out, reference)) << t;
    }
    // Exactly four times the code inside the nominal range, clipped outside it.
    for (uint32_t p = 0; p < 3; p++)
        for (uint32_t y = 0; y < s8.layout.plane_height[p]; y++)
            for (uint32_t x = 0; x < s8.layout.plane_width[p]; x++) {
                // Nominal short range ends at 235 for luma and at 240 for chroma.
                const uint32_t top = p == 0 ? 235 : 240;
                // Filled through memcpy because the plane is addressed in bytes. A 10-bit sample
                // occupies two of them, hence the 2 * x in the offset.
                uint16_t got;
                // Both frames present their planes as Y, Cr, Cb, whatever order the formats store them in.
                std::memcpy(&got, reference.frame.plane[p] + int64_t(y) * reference.frame.stride[p] + 2 * x, 2);
                const uint8_t src_code = s8.frame.plane[p][int64_t(y) * s8.frame.stride[p] + x];
                // Clamp first, then scale. Code 100 gives 400 and code 10 gives 4 * 16 = 64, while
                // code 250 gives 4 * 235 = 940 in luma but 4 * 240 = 960 in chroma.
                const uint32_t e2 = 4 * (src_code < 16 ? 16 : src_code > top ? top : src_code);
                ASSERT_EQ(got, e2) << p << " " << y << " " << x;
            }
}

// Covers conversions that need little arithmetic: exchanged planes, a dropped alpha plane, and
// ranges left on automatic.
TEST_F(Flow, MainRoadCopyAndRanges) {
    // I420 and YV12 store the same planes in another order: a plain copy with the chroma planes exchanged.
    picture src(fc("I420"), 64, 16, PXM_RANGE_SHORT), dst(fc("YV12"), 64, 16, PXM_RANGE_SHORT);
    src.fill(3);
    ASSERT_EQ(convert(dst, src, pxm_config_s{}), PXM_OK);
    // A 64x16 picture in 4:2:0 has chroma planes of 32x8. Rows are addressed in storage order
    // here, so plane 1 of one picture must match plane 2 of the other.
    for (uint32_t y = 0; y < 8; y++) {
        EXPECT_EQ(std::memcmp(dst.row(1, y), src.row(2, y), 32), 0) << y;
        EXPECT_EQ(std::memcmp(dst.row(2, y), src.row(1, y), 32), 0) << y;
    }
    for (uint32_t y = 0; y < 16; y++) EXPECT_EQ(std::memcmp(dst.row(0, y), src.row(0, y), 64), 0) << y;
    // Stages occupy slots 1 to stage_count inclusive, so the loop neither starts at 0 nor stops
    // one short. Each of them has to be a copy, which shows that no arithmetic step was added.
    for (uint32_t s = 1; s <= inst_->slices[0].stage_count; s++)
        EXPECT_EQ(inst_->slices[0].stage[s].type, PXM_STAGE_COPY);

    // A four-plane source into a three-plane destination never reads its alpha plane.
    picture yuva(0x08415950u, 32, 8), yuv(fc("YV24"), 32, 8);
    yuva.fill(2);
    // One readable byte with a forbidden area behind it. Pointing the alpha plane there makes even
    // a single access to it crash the test.
    kr_test::guarded_buffer fence(1);
    yuva.frame.plane[3] = fence.data() + 1;  // the first inaccessible byte
    ASSERT_EQ(convert(yuv, yuva, pxm_config_s{}), PXM_OK);
    // Compared in the frames' own plane order (Y, Cr, Cb), whatever order the caller's formats use.
    for (uint32_t p = 0; p < 3; p++)
        EXPECT_EQ(std::memcmp(yuv.frame.plane[p] + 7 * yuv.frame.stride[p],
                              yuva.frame.plane[p] + 7 * yuva.frame.stride[p], 32),
                  0)
            << p;

    // Both ranges Automatic convert as full range.
    picture a(fc("YV24"), 32, 8, PXM_RANGE_AUTO), b(fc("YV24"), 32, 8, PXM_RANGE_AUTO);
    ASSERT_EQ(convert(b, a, pxm_config_s{}), PXM_OK);
    // The resolved range is read from the instance's own frame descriptions, where the setup
    // leaves it.
    EXPECT_EQ(inst_->src.colour.signal_range, PXM_RANGE_FULL);
    EXPECT_EQ(inst_->dst.colour.signal_range, PXM_RANGE_FULL);
}

// The floating point arithmetic flag runs the float colour matrix on both sides of every row's split: YV24 -> BGRA
// comes out as the stage's record says in single precision (nearest, ties to even), vector body and tail alike,
// and within a code of the fixed-point matrix.
TEST_F(Flow, FloatArithmeticRunsTheFloatMatrix) {
    // A width of 70 is not a multiple of 4, 8, 16 or 32, so a row cannot be finished by whole
    // vectors of those sizes and the tail code has to run too.
    picture src(fc("YV24"), 70, 8), fixed(fc("BGRA"), 70, 8), flt(fc("BGRA"), 70, 8);
    src.fill(5);
    ASSERT_EQ(convert(fixed, src, pxm_config_s{}), PXM_OK);
    pxm_config_s cfg{};
    cfg.flags = PXM_FLAG_FLOAT;
    ASSERT_EQ(convert(flt, src, cfg), PXM_OK);
    // Looked up after the float conversion, because the instance then describes that run and not
    // the fixed-point one. The weights used below are therefore the ones the kernel was given.
    const pxm_stage_t* matrix = nullptr;
    for (uint32_t s = 1; s <= inst_->slices[0].stage_count; s++)
        if (inst_->slices[0].stage[s].type == PXM_STAGE_CONVERT) matrix = &inst_->slices[0].stage[s];
    ASSERT_NE(matrix, nullptr);
    const auto& p = *static_cast<const pxm_yuv_rgb_params_t*>(matrix->record);
    int differ = 0;
    for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < 70; x++) {
            // YV24 frames hand their planes over as Y, Cr, Cb.
            const float l = float(src.frame.plane[0][y * src.frame.stride[0] + x]);
            // Chroma is centred on zero before weighting, so code 128 contributes nothing and code
            // 138 counts as 10.
            const float cr = float(int32_t(src.frame.plane[1][y * src.frame.stride[1] + x]) - 128);
            const float cb = float(int32_t(src.frame.plane[2][y * src.frame.stride[2] + x]) - 128);
            // The grouping of the green sum is deliberate: float addition is not associative, and
            // the result is compared exactly. Another order could round differently in the last
            // bit and tip a value to the neighbouring code.
            const float rgb[3] = {cr * p.k_r_cr + l, (cb * p.k_g_cb + l) + cr * p.k_g_cr, cb * p.k_b_cb + l};
            for (int c = 0; c < 3; c++) {
                // In the default rounding mode nearbyint sends ties to the even value, so 2.5
                // becomes 2 and 3.5 becomes 4. Clamping comes after rounding and uses the limits
                // in the stage's record.
                const int32_t want = std::clamp(int32_t(std::nearbyint(rgb[c])), p.min, p.max);
                // The index c runs over R, G, B while BGRA stores B first, so red (c = 0) is at
                // byte 2 and blue (c = 2) at byte 0. The alpha byte is not compared.
                const uint8_t got = flt.row(0, y)[4 * x + 2 - c], other = fixed.row(0, y)[4 * x + 2 - c];
                EXPECT_EQ(got, want) << x << "," << y << " component " << c;
                EXPECT_LE(std::abs(int32_t(got) - int32_t(other)), 1) << x << "," << y << " component " << c;
                differ += got != other;
            }
        }
    EXPECT_GT(differ, 0) << "the flag made no difference: the fixed-point kernels ran";
}

// A step whose stage bank has no kernel registered is refused before anything runs; it used to call through the
// empty slot. The bank is emptied for the call and restored, whatever the table holds otherwise.
TEST_F(Flow, StepWithoutBankKernelIsRefused) {
    const struct {
        const char* name;
        uint32_t src, dst, bank;
        int32_t brightness;
    } cases[] = {
        {"8-bit to 10-bit range", fc("YV12"), fc("W010"), PXM_BANK_RANGE + 1, 0},
        {"brightness", fc("YV12"), fc("YV12"), PXM_BANK_BRIGHTNESS, 10},
    };
    // The second case converts between identical formats, so its brightness of 10 is what brings
    // the brightness step into the pipeline.
    for (const auto& c : cases) {
        // This is a reference into the process-wide kernel table, not a copy. Until it is
        // restored, every conversion in the process sees the empty slot.
        pxm_kernel_entry_t& entry = pxm_kernel_table.bank[c.bank];
        const pxm_kernel_entry_t kept = entry;
        entry = pxm_kernel_entry_t{};
        picture src(c.src, 64, 16, PXM_RANGE_SHORT), dst(c.dst, 64, 16, PXM_RANGE_SHORT);
        src.fill(5);
        // A snapshot of the whole destination buffer. Comparing it after the call proves that the
        // refusal came before any stage wrote output.
        const std::vector<uint8_t> before = dst.bytes;
        pxm_config_s cfg{};
        cfg.brightness = c.brightness;
        // These checks are EXPECT and not ASSERT on purpose: a fatal failure would return from the
        // test before the table entry is put back.
        EXPECT_EQ(convert(dst, src, cfg), PXM_ERR_UNSUPPORTED) << c.name;
        EXPECT_EQ(dst.bytes, before) << c.name;
        entry = kept;
    }
}

// One row of the frame check table. A positive stride0 replaces the source stride, a negative one
// asks for a destination with rows running upwards (only its sign is used), and 0 leaves both
// frames alone. Errors and warnings are the complete expected lists, in order.
struct check_case {
    const char* name;
    uint32_t fourcc;
    int32_t stride0;
    uint8_t dst_progressive, src_progressive;
    bool stray_plane3;
    int32_t result;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

TEST_F(Flow, FrameChecks) {
    // Each refused case ends with this line, after the message that names the actual reason.
    const std::string stop = "Frame conversion was interrupted due to invalid input frames or settings.";
    // A BGR3 row of 1920 pixels takes 1920 * 3 = 5760 bytes, so 5759 is the largest stride that is
    // still too short.
    const check_case cases[] = {
        {"short stride",
         fc("BGR3"),
         5759,
         1,
         1,
         false,
         2,
         {"Stride size is not enough.", "Passed frame is not valid.", stop},
         {}},
        {"negative stride", fc("BGR3"), -5760, 1, 1, false, 0, {}, {}},
        {"stray plane", fc("YV12"), 0, 1, 1, true, 0, {}, {"Unused plane #3 of dst frame is specified."}},
        {"to interlaced",
         fc("YV12"),
         0,
         0,
         1,
         false,
         2,
         {"Progressive to interlaced frame conversion is not supported.", stop},
         {}},
        {"from interlaced", fc("YV12"), 0, 1, 0, false, 0, {}, {}},
        {"progressive 2", fc("YV12"), 0, 2, 1, false, 2, {"Invalid progressive flag value: 2", stop}, {}},
    };
    for (const auto& c : cases) {
        log_.clear();
        picture src(c.fourcc, 1920, 1080), dst(c.fourcc, 1920, 1080, PXM_RANGE_FULL, c.stride0 < 0);
        if (c.stride0 > 0) src.frame.stride[0] = c.stride0;
        uint8_t spare[16];
        if (c.stray_plane3) dst.frame.plane[3] = spare;
        // The two flags are not symmetric: a progressive source into an interlaced destination is
        // refused, while the reverse is accepted.
        dst.frame.progressive = c.dst_progressive;
        src.frame.progressive = c.src_progressive;
        EXPECT_EQ(convert(dst, src, pxm_config_s{}), c.result) << c.name;
        EXPECT_EQ(log_.error, c.errors) << c.name;
        EXPECT_EQ(log_.warning, c.warnings) << c.name;
    }
}

TEST_F(Flow, ConfigChecksAdjustOrRefuse) {
    // Each setter pushes one setting of a zeroed configuration out of range. The NaN row matters
    // because NaN compares false against both limits, so a test for "below 43 or above 53" alone
    // would let it through.
    const struct {
        const char* name;
        void (*set)(pxm_config_s&);
        std::string error;
        std::string notice;  // empty: no adjustment rule
    } cases[] = {
        {"brightness", [](pxm_config_s& c) { c.brightness = 101; }, "Brightness change coefficient is out of range.",
         "Brightness change coefficient was adjusted to 0 value."},
        {"sharpness", [](pxm_config_s& c) { c.sharpness = -101; }, "Sharpness change coefficient is out of range.",
         "Sharpness change coefficient was adjusted to 0 value."},
        {"deinterlacing", [](pxm_config_s& c) { c.deinterlacing_method = 4; },
         "Wrong deinterlacing method index: 4 is given.", "Adjusted to None."},
        {"filter", [](pxm_config_s& c) { c.resampling_filter = 6; }, "Wrong resampling filter type: 6 is given.",
         "Adjusted to Catmull-Rom type: 0."},
        {"speed", [](pxm_config_s& c) { c.scaling_speed = 11; },
         "Scaling speed level must be in range [0..10], 11 is given.", "Scaling speed level is adjusted to: 10."},
        // Every index but 0 reads the custom white luminance.
        {"white 1", [](pxm_config_s& c) { c.white_luminance_index = 1, c.custom_white_luminance = 53.5f; },
         "Reference luminance ranges from 43.0 to 53.0. 53.500000 is given.",
         "Reference luminance was adjusted to default value 48.000000."},
        {"white 2", [](pxm_config_s& c) { c.white_luminance_index = 2, c.custom_white_luminance = 0.0f; },
         "Reference luminance ranges from 43.0 to 53.0. 0.000000 is given.",
         "Reference luminance was adjusted to default value 48.000000."},
        {"white nan", [](pxm_config_s& c) { c.white_luminance_index = 7, c.custom_white_luminance = std::nanf(""); },
         "Reference luminance ranges from 43.0 to 53.0. nan is given.",
         "Reference luminance was adjusted to default value 48.000000."},
    };
    kr_callbacks_t cb = callbacks_;
    for (const auto& c : cases) {
        // The error is logged in both modes. Without adjustment the call fails and leaves it at
        // that; with adjustment it also warns and replaces the value.
        for (bool adjust : {false, true}) {
            log_.clear();
            pxm_config_s cfg{};
            c.set(cfg);
            EXPECT_EQ(pxm_check_config(cb, &cfg, adjust), adjust ? PXM_ADJUSTED : PXM_ERR_INVALID) << c.name;
            ASSERT_EQ(log_.error.size(), 1u) << c.name;
            EXPECT_EQ(log_.error[0], c.error);
            if (adjust) {
                ASSERT_FALSE(log_.warning.empty());
                // Only the last warning is compared, since other warnings may come before the
                // adjustment notice.
                EXPECT_EQ(log_.warning.back(), c.notice);
                pxm_config_s clean{};
                c.set(clean);
                // Runs the strict check on the configuration that was just adjusted in place, so a
                // replacement value that is itself out of range would be caught. A scaling speed
                // of 11, for instance, must have become an accepted 10.
                EXPECT_EQ(pxm_check_config(cb, &cfg, false), PXM_OK) << "adjusted value must pass " << c.name;
            }
        }
    }
}

TEST_F(Flow, ColorimetryRules) {
    kr_colorimetry_t s{}, d{};
    // Restores a matching pair of descriptions in which every code is 1 and all metadata is zero,
    // and empties the log. It has to run before each rule, because the check can write into both
    // descriptions.
    const auto reset = [&] {
        std::memset(&s, 0, sizeof(s));
        std::memset(&d, 0, sizeof(d));
        s.color_primaries = d.color_primaries = 1;
        s.transfer_characteristics = d.transfer_characteristics = 1;
        s.matrix_coefficients = d.matrix_coefficients = 1;
        s.signal_range = d.signal_range = 1;
        log_.clear();
    };
    reset();
    s.color_primaries = 10;
    EXPECT_EQ(pxm_check_colorimetry(&callbacks_, &d, &s, 0), PXM_ERR_INVALID);
    ASSERT_EQ(log_.error.size(), 1u);
    EXPECT_EQ(log_.error[0], "The source color primaries 'SMPTE ST 428-1' (10) is unsupported.");
    reset();
    s.color_primaries = 10;
    // The same input as above, now with permission to adjust: the source takes over the
    // destination's primaries, so 10 becomes 1.
    EXPECT_EQ(pxm_check_colorimetry(&callbacks_, &d, &s, PXM_CHECK_ADJUST), PXM_ADJUSTED);
    EXPECT_EQ(s.color_primaries, 1);
    ASSERT_EQ(log_.warning.size(), 2u);
    EXPECT_EQ(log_.warning[1],
              "The source color primaries value was adjusted from 'SMPTE ST 428-1' (10) to 'Rec. ITU-R BT.709' (1) "
              "(taken from destination).");

    reset();
    d.transfer_characteristics = 18;
    EXPECT_EQ(pxm_check_colorimetry(&callbacks_, &d, &s, 0), PXM_ERR_INVALID);
    ASSERT_EQ(log_.error.size(), 1u);
    EXPECT_EQ(log_.error[0],
              "The source 'Rec. ITU-R BT.709' (1) and the destination 'Rec. ITU-R BT.2100 (HLG)' (18) transfer "
              "characteristics are incompatible.");
    reset();
    // Differing transfer codes are not refused as such: 1 to 18 failed above, but 16 to 18 is
    // accepted.
    s.transfer_characteristics = 16;
    d.transfer_characteristics = 18;
    EXPECT_EQ(pxm_check_colorimetry(&callbacks_, &d, &s, 0), PXM_OK);
    reset();
    s.transfer_characteristics = d.transfer_characteristics = 2;
    EXPECT_EQ(pxm_check_colorimetry(&callbacks_, &d, &s, 0), PXM_OK);

    reset();
    s.signal_range = 3;
    EXPECT_EQ(pxm_check_colorimetry(&callbacks_, &d, &s, 0), PXM_ERR_INVALID);
    reset();
    s.signal_range = 3;
    // Source range 3 is refused against a destination range of 1 but accepted against 0, so the
    // rule looks at the pair and not at one side.
    d.signal_range = 0;
    EXPECT_EQ(pxm_check_colorimetry(&callbacks_, &d, &s, 0), PXM_OK);

    reset();
    // A value of -1 is filled in from the other side. This happens without the adjust flag and
    // still returns PXM_OK, not PXM_ADJUSTED.
    d.color_primaries = -1;
    s.color_primaries = 9;
    EXPECT_EQ(pxm_check_colorimetry(&callbacks_, &d, &s, 0), PXM_OK);
    EXPECT_EQ(d.color_primaries, 9);
    reset();
    // With neither side known, both fall back to 1, even though the source's transfer code is 6
    // here.
    d.color_primaries = s.color_primaries = -1;
    s.transfer_characteristics = 6;
    EXPECT_EQ(pxm_check_colorimetry(&callbacks_, &d, &s, 0), PXM_OK);
    EXPECT_EQ(d.color_primaries, 1);
    EXPECT_EQ(s.color_primaries, 1);

    reset();
    // Code 256 selects the custom coefficients, so Kyr and Kyb are validated. Kyr = 1.5 lies
    // outside [0, 1]; Kyb = 0.25 is valid, but the message prints both.
    s.matrix_coefficients = 256;
    s.matrix_coeff_Kyr = 1.5f;
    s.matrix_coeff_Kyb = 0.25f;
    EXPECT_EQ(pxm_check_colorimetry(&callbacks_, &d, &s, 0), PXM_ERR_INVALID);
    ASSERT_FALSE(log_.error.empty());
    EXPECT_EQ(log_.error[0],
              "The source custom matrix coefficients are invalid: Kyr = 1.500, Kyb = 0.250. Valid range for both "
              "values: [0.0, 1.0].");

    reset();
    s.transfer_characteristics = 16;  // a mapping: light levels are checked
    d.transfer_characteristics = 1;
    s.content_light_level.max_content_light_level = 20000;
    EXPECT_EQ(pxm_check_colorimetry(&callbacks_, &d, &s, 0), PXM_OK);  // present flag 0: unchecked
    s.content_light_level_present = 1;
    EXPECT_EQ(pxm_check_colorimetry(&callbacks_, &d, &s, 0), PXM_ERR_INVALID);

    reset();
    s.transfer_characteristics = 16;
    s.display_metadata_present = 1;
    // The minimum lies above the maximum, so the range is inverted. Adjustment replaces both ends
    // with the widest range, 0 to 65535, instead of swapping them.
    s.display_metadata.min_display_mastering_luminance = 500;
    s.display_metadata.max_display_mastering_luminance = 0;
    EXPECT_EQ(pxm_check_colorimetry(&callbacks_, &d, &s, PXM_CHECK_ADJUST), PXM_ADJUSTED);
    EXPECT_EQ(s.display_metadata.min_display_mastering_luminance, 0);
    EXPECT_EQ(s.display_metadata.max_display_mastering_luminance, 65535);
    ASSERT_FALSE(log_.warning.empty());
    EXPECT_EQ(log_.warning.back(),
              "The nominal luminance range of the source mastering display metadata was adjusted from [500, 0] to [0, "
              "65535].");

    reset();
    EXPECT_EQ(pxm_check_colorimetry(&callbacks_, nullptr, nullptr, 0), PXM_ERR_INVALID);
    ASSERT_EQ(log_.error.size(), 1u);
    EXPECT_EQ(log_.error[0], "Either source or destination colorimetry must be given.");

    const struct {
        float v;
        const char* text;
    } floats[] = {{0.9996f, "1.000"}, {0.5f, "0.500"}, {1.2346f, "1.235"}, {-0.25f, "-0.250"}, {0.0f, "0.000"}};
    // Three decimals, rounded and not cut: 1.2346 gives 1.235, and 0.9996 carries over into the
    // integer part as 1.000.
    for (const auto& f : floats) EXPECT_EQ(pxm_format_float(f.v), f.text);
    EXPECT_EQ(pxm_format_float(std::nanf("")), "nan");
    // Infinity is printed without its sign.
    EXPECT_EQ(pxm_format_float(-INFINITY), "inf");
}

// The source has 800 lines and the stripes add 140 + 140, which makes the destination's 1080, so
// the visible part is compared byte for byte without scaling.
TEST_F(Flow, BlackStripes) {
    picture src(fc("YV12"), 1920, 800, PXM_RANGE_SHORT);
    src.fill(4);
    pxm_config_s cfg{};
    cfg.black_stripe_top = cfg.black_stripe_bottom = 140;
    for (int variant = 0; variant < 3; variant++) {
        const bool flip = variant == 1, negative = variant == 2;  // negative: the caller's rows run upwards
        for (int call = 0; call < 2; call++) {  // the second call reuses the pipeline with a new buffer
            picture dst(fc("YV12"), 1920, 1080, PXM_RANGE_SHORT, negative);
            // 0x33 is 51, which is neither luma black (16) nor neutral chroma (128), so a stripe
            // row that was never written fails the comparison.
            std::memset(dst.bytes.data(), 0x33, dst.bytes.size());
            cfg.flip = flip;
            ASSERT_EQ(convert(dst, src, cfg), PXM_OK) << variant << call;
            for (uint32_t p = 0; p < 3; p++) {
                // Chroma planes are halved in both directions: 540 rows with stripes of 70,
                // against 1080 and 140 for luma.
                const uint32_t v = p ? 2 : 1, black = p ? 128 : 16, rows = 1080 / v, stripe = 140 / v;
                for (uint32_t y = 0; y < rows; y++) {
                    const bool in_stripe = y < stripe || y >= rows - stripe;
                    const uint8_t* row = dst.row(p, y);
                    if (in_stripe) {
                        for (uint32_t x = 0; x < 1920 / v; x += 37) ASSERT_EQ(row[x], black) << p << " " << y;
                    } else {
                        // Flipping turns the picture but leaves the stripes in place. In luma, row
                        // 140 must show source row 1080 - 140 - 1 - 140 = 799, the last one, and
                        // row 939 must show source row 0.
                        const uint32_t sy = flip ? rows - stripe - 1 - y : y - stripe;
                        ASSERT_EQ(std::memcmp(row, src.row(p, sy), 1920 / v), 0) << variant << " " << p << " " << y;
                    }
                }
            }
            EXPECT_EQ(inst_->dst.height, 1080u);  // the size compares equal again on the next call
        }
        log_.clear();
    }

    log_.clear();
    picture dst(fc("YV12"), 1920, 1080);
    // YV12 has one chroma row for two luma rows, so a stripe of 141 lines would end in the middle
    // of a chroma row.
    cfg.black_stripe_top = 141;
    EXPECT_EQ(convert(dst, src, cfg), PXM_ERR_INVALID);
    ASSERT_FALSE(log_.error.empty());
    EXPECT_EQ(log_.error[0], "Top black stripes count should be a multiply of 2.");
    pxm_config_s adj{};
    adj.black_stripe_top = 141;
    kr_callbacks_t cb = callbacks_;
    EXPECT_EQ(pxm_check_black_stripes(&cb, &adj, &dst.frame, true), PXM_ADJUSTED);
    // Adjustment rounds down to the chroma grid, from 141 to 140.
    EXPECT_EQ(adj.black_stripe_top, 140u);

    // Expected bytes of one black unit in memory order. Y210 keeps its 10 bits at the top of
    // little-endian words: luma 64 << 6 is 0x1000, stored as 00 10, and chroma 512 << 6 is 0x8000,
    // stored as 00 80.
    const struct {
        uint32_t fourcc;
        int32_t range;
        std::vector<uint8_t> pattern;
    } patterns[] = {
        {fc("UYVY"), PXM_RANGE_SHORT, {0x80, 16, 0x80, 16}},
        {fc("YUY2"), PXM_RANGE_FULL, {0, 0x80, 0, 0x80}},
        {fc("VUYA"), PXM_RANGE_SHORT, {0x80, 0x80, 16, 0xff}},
        {fc("Y210"), PXM_RANGE_SHORT, {0x00, 0x10, 0x00, 0x80, 0x00, 0x10, 0x00, 0x80}},
        {fc("R565"), PXM_RANGE_FULL, {0, 0}},
    };
    for (const auto& pt : patterns) {
        pxm_format_node_t node;
        ASSERT_EQ(pxm_format_node_init(&node, int32_t(pxm_index_from_fourcc(pt.fourcc)), pt.range), 0);
        // The pattern function reports its length through n, and only that many bytes of the
        // buffer are compared.
        uint8_t out[12];
        uint32_t n = 0;
        pxm_black_pattern(out, &n, 0, node);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), pt.pattern) << pt.fourcc;
    }

    // UYVY with a left stripe of 2: the first four bytes of each visible row.
    picture usrc(fc("UYVY"), 62, 4, PXM_RANGE_SHORT), udst(fc("UYVY"), 64, 4, PXM_RANGE_SHORT);
    usrc.fill(8);
    pxm_config_s left{};
    // Two UYVY pixels share four bytes, so the picture starts at byte 4 of each row and its 62
    // pixels fill the remaining 124.
    left.black_stripe_left = 2;
    ASSERT_EQ(convert(udst, usrc, left), PXM_OK);
    for (uint32_t y = 0; y < 4; y++) {
        const uint8_t expect[4] = {0x80, 16, 0x80, 16};
        EXPECT_EQ(std::memcmp(udst.row(0, y), expect, 4), 0) << y;
        EXPECT_EQ(std::memcmp(udst.row(0, y) + 4, usrc.row(0, y), 124), 0) << y;
    }
}

}  // namespace

namespace {

// Completions may arrive on other threads, so the counters are atomic and the list has its own
// mutex. The test thread polls g_done to learn how many tasks have finished.
std::atomic<int> g_done{0};
std::atomic<int> g_last_result{-1};
std::mutex g_seen_mutex;
std::vector<std::pair<uint64_t, int32_t>> g_seen;  // user value and result of each completion, in order
void on_complete(void*, pxm_frame_t*, pxm_frame_t*, uint64_t user, int32_t result) {
    g_last_result = result;
    {
        std::lock_guard<std::mutex> lock(g_seen_mutex);
        g_seen.push_back({user, result});
    }
    // Raised last on purpose: once the test sees the new count, the result and the list entry of
    // that completion are already stored.
    g_done.fetch_add(1);
}

// Submits the way an asynchronous caller would: a free task, filled, queued, then a worker step.
void submit(pxm_master_t* m, const pxm_frame_t& dst, const pxm_frame_t& src, const pxm_config_s& cfg, uint32_t seq) {
    pxm_internal::AsyncTask* t;
    {
        std::lock_guard<std::mutex> lock(m->tasks->mutex);
        // Needs a free task, as back() on an empty vector is undefined. The tests below therefore
        // never have more tasks outstanding than task_count.
        t = m->tasks->free_tasks.back();
        m->tasks->free_tasks.pop_back();
    }
    // The frame description holds plane addresses and not pixels, so the pictures passed in must
    // stay alive until the task has completed.
    t->destination = dst;
    t->source = src;
    t->config = cfg;
    t->result = 0;
    t->sequence = seq;
    t->user_value = seq;
    {
        std::lock_guard<std::recursive_mutex> lock(m->input_queue->mutex);
        // The counter only grows, and the modulo maps it to a slot: in a ring of 2, the third task
        // (submitted = 2) goes into slot 0. Filling the slot and raising the counter happen under
        // one lock, so a worker cannot see a task counted before it is in place.
        m->input_queue->ring[m->input_queue->submitted % m->input_queue->ring.size()] = t;
        m->input_queue->submitted++;
    }
    // Called after the queue lock is released. If no instance is free, the task simply stays in
    // the ring for a later completion to start.
    m->input_queue->run_pending(m->instances);
}

TEST(FlowAsync, LastSliceCompletesAndFreesTheInstance) {
    pxm_master_settings_t s{};
    s.async = 1;
    s.task_count = 2;
    s.instance_count = 1;
    pxm_completion_t done{on_complete, {}};
    pxm_master_t* m = pxm_create_master(nullptr, &done, &s);
    ASSERT_NE(m, nullptr);
    picture src(fc("YV12"), 128, 80), dst(fc("YV12"), 128, 96, PXM_RANGE_FULL);
    src.fill(11);
    pxm_config_s cfg{};
    cfg.threads = 3;
    cfg.black_stripe_top = 16;
    g_done = 0;
    // Three rounds with two tasks and one instance: the later rounds can only run if finished
    // tasks and the instance are handed back.
    for (uint32_t k = 0; k < 3; k++) {
        // Overwrites the previous round's output, so a conversion that did nothing cannot pass on
        // old pixels.
        std::memset(dst.bytes.data(), 0x55, dst.bytes.size());
        submit(m, dst.frame, src.frame, cfg, k);
        // Polls for at least a second in steps of 2 ms, and stops as soon as round k has raised
        // the count to k + 1.
        for (int w = 0; w < 500 && g_done.load() <= int(k); w++)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(g_done.load(), int(k) + 1) << k;
        EXPECT_EQ(g_last_result.load(), 0);
        // Full-range black is 0 in luma. The 16 stripe rows and the 80 source rows together fill
        // the 96 rows of the destination.
        for (uint32_t y = 0; y < 16; y++) ASSERT_EQ(dst.row(0, y)[5], 0) << y;
        for (uint32_t y = 16; y < 96; y++) ASSERT_EQ(std::memcmp(dst.row(0, y), src.row(0, y - 16), 128), 0) << y;
    }
    EXPECT_EQ(m->instances.free_count, 1u);
    pxm_destroy(m);
}

// One instance and three tasks queued at once: the instance takes the first, and each completion, delivered to the
// completion function, starts the next waiting task on it; every task converts its own pictures.
TEST(FlowAsync, EachCompletionStartsTheNextTask) {
    pxm_master_settings_t s{};
    s.async = 1;
    s.task_count = 3;
    s.instance_count = 1;
    pxm_completion_t done{on_complete, {}};
    pxm_master_t* m = pxm_create_master(nullptr, &done, &s);
    ASSERT_NE(m, nullptr);
    std::vector<std::unique_ptr<picture>> src, dst;
    for (uint32_t k = 0; k < 3; k++) {
        src.push_back(std::make_unique<picture>(fc("YV16"), 64, 48));
        dst.push_back(std::make_unique<picture>(fc("YV12"), 64, 48));
        // The fill argument differs per task (3, 43, 83), so a task that worked on another task's
        // picture would be noticed in the final comparison.
        src.back()->fill(3 + 40 * k);
    }
    pxm_config_s cfg{};
    cfg.threads = 2;
    g_done = 0;
    // The globals carry over from earlier tests in the same process, so both the count and the
    // list start afresh here.
    g_seen.clear();
    // Queued back to back without waiting, so tasks can pile up behind the single instance.
    for (uint32_t k = 0; k < 3; k++) submit(m, dst[k]->frame, src[k]->frame, cfg, k);
    EXPECT_EQ(m->input_queue->submitted, 3u);
    for (int w = 0; w < 1000 && g_done.load() < 3; w++) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(g_done.load(), 3);
    // With one instance the tasks cannot overtake each other, so the user values must come back in
    // the order they were submitted, each with result 0.
    EXPECT_EQ(g_seen, (std::vector<std::pair<uint64_t, int32_t>>{{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_EQ(m->input_queue->started, 3u);
    EXPECT_EQ(m->instances.free_count, 1u);
    pxm_destroy(m);
    // Each destination holds its own source, converted alone.
    pxm_master_t* sync = pxm_create(nullptr);
    // Converts each source again on a synchronous master with the same configuration. Only the
    // visible width of each row is compared, so padding plays no part.
    for (uint32_t k = 0; k < 3; k++) {
        picture alone(fc("YV12"), 64, 48);
        ASSERT_EQ(pxm_convert(sync, &alone.frame, &src[k]->frame, &cfg), PXM_OK);
        for (uint32_t p = 0; p < 3; p++)
            for (uint32_t y = 0; y < alone.layout.plane_height[p]; y++)
                ASSERT_EQ(std::memcmp(alone.row(p, y), dst[k]->row(p, y), alone.layout.plane_width[p]), 0)
                    << "task " << k << " plane " << p << " row " << y;
    }
    pxm_destroy(sync);
}

}  // namespace
