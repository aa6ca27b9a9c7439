/*
 * Checks the step lists that pxm_route_planner builds; no picture is converted here. The fixture
 * creates a real converter, rewrites the frames, format nodes and settings of its first instance,
 * runs the planner, and turns the resulting stage types and plane maps into short strings to
 * compare. Planner tests call prepare(), then plan(), and read the results after that, because all
 * of these work on the same instance. The last tests call the planner's helpers directly. Expected
 * values are stage type numbers and format indices, so renumbering either one changes the tables
 * below.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>

#include "pxm/converter.h"
#include "pxm/kernels/kernel_table.h"
#include "pxm/route_operations.h"
#include "pxm/route_planes.h"
#include "pxm/route_planner.h"

namespace {

// Taking the array by reference with size 5 lets only four-character literals plus their
// terminator compile, so a mistyped code of another length fails at build time.
constexpr uint32_t fc(const char (&s)[5]) { return pxm_fourcc(s); }

void dummy_kernel() {}

// Entries the documented plans rely on; the full table holds them once its families have registered.
void ensure_entry(uint32_t src, uint32_t dst) {
    pxm_kernel_entry_t& e = pxm_kernel_table.conversion[src][dst];
    // A registered entry keeps its real kernel, and the stub fills gaps alone. The table is
    // global, so a stub stays in place for later tests in the same process.
    if (e.has_kernel) return;
    e.c_rep.kernel = dummy_kernel;
    e.c_rep.pixels_per_call = 1;
    e.has_kernel = 1;
}

struct side {
    uint32_t fourcc;
    uint32_t width, height;
    int32_t range;
};

// Owns one converter per test. plan() fills types_, steps_ and the instance's plan, and describe()
// and maps() read them, so those two mean nothing until plan() has returned 0.
class Planner : public testing::Test {
protected:
    void SetUp() override {
        master_ = pxm_create(nullptr);
        ASSERT_NE(master_, nullptr);
        inst_ = master_->instances.instances[0];
        // Pairs are source and destination format index. 37 and 33 are the indices expected below
        // for P010 and W010, so 37 to 113 to 33 and the way back are the two-step routes written
        // "0 0" in the plan table.
        for (auto [s, d] : {std::pair{5u, 4u}, {62u, 16u}, {43u, 103u}, {103u, 43u}, {37u, 113u}, {113u, 33u},
                            {33u, 113u}, {113u, 37u}, {65u, 62u}})
            ensure_entry(s, d);
    }
    void TearDown() override { pxm_destroy(master_); }

    // Puts the instance in the state frame normalisation leaves it in.
    void prepare(const side& s, const side& d, const std::function<void(pxm_t&)>& tweak = {}) {
        set_frame(inst_->src, inst_->src_node, s);
        set_frame(inst_->dst, inst_->dst_node, d);
        // The caller's copies are taken before the tweak runs, so a tweak that edits dst, as the
        // colour primaries one does, leaves dst_caller unchanged.
        inst_->src_caller = inst_->src;
        inst_->dst_caller = inst_->dst;
        // The cast limits the bytewise zeroing to the pxm_config_s part. overlay_list is an object
        // with its own clear() and is emptied through that.
        std::memset(static_cast<pxm_config_s*>(&inst_->config), 0, sizeof(pxm_config_s));
        inst_->config.overlay_list.clear();
        // Runs last, since the zeroing above would wipe any setting made earlier.
        if (tweak) tweak(*inst_);
    }
    // The function returns void because ASSERT_EQ needs that. A failed assertion leaves this
    // function alone, and prepare() goes on with the next statement.
    static void set_frame(pxm_frame_t& f, pxm_format_node_t& n, const side& s) {
        fourcc_frame_t pic{s.width, s.height, s.fourcc, {}, {}};
        ASSERT_EQ(pxm_frame_from_fourcc(&f, &pic), 0);
        // The fourcc description carries no range, so it is set after the frame is filled. The
        // node needs both the format index found above and this same range.
        f.colour.signal_range = s.range;
        ASSERT_EQ(pxm_format_node_init(&n, int32_t(f.format), s.range), 0);
        // The full picture size goes to all four planes, even for subsampled formats such as YV12,
        // whose chroma planes are smaller than the luma.
        for (int p = 0; p < 4; p++) {
            n.width[p] = s.width;
            n.height[p] = s.height;
        }
    }
    int32_t plan() {
        // The array is reused from case to case, so clearing it keeps stage types of a longer
        // earlier plan from being taken for this one's.
        for (uint32_t& t : types_) t = PXM_STAGE_NONE;
        return pxm_route_planner(inst_, types_, &inst_->plan, &steps_);
    }
    // Steps as "type" for convert and three-plane stages, "type.plane" for per-plane ones.
    std::string describe() const {
        std::string s;
        for (uint32_t k = 0; k < steps_; k++) {
            if (!s.empty()) s += ' ';
            s += std::to_string(types_[k]);
            // A fill writes a plane that its source need not have, such as the alpha in "17.3", so
            // its plane number comes from the output map. The other per-plane stages are named by
            // the first plane they read.
            if (types_[k] != PXM_STAGE_CONVERT && types_[k] != PXM_STAGE_MATRIX && types_[k] != PXM_STAGE_HDR)
                s += "." + std::to_string(types_[k] == PXM_STAGE_FILL ? inst_->plan.out_map[k][0]
                                                                      : inst_->plan.in_map[k][0]);
        }
        return s;
    }
    // Writes one step's maps as input planes, then output planes, in order. A negative entry ends
    // a map before its fourth slot: "{1}{2,1}" reads plane 1 and writes planes 2 and 1.
    std::string maps(uint32_t k) const {
        std::string s;
        for (const int32_t* m : {inst_->plan.in_map[k], inst_->plan.out_map[k]}) {
            s += '{';
            for (int i = 0; i < 4 && m[i] >= 0; i++) s += (i ? "," : "") + std::to_string(m[i]);
            s += '}';
        }
        return s;
    }

    pxm_master_t* master_ = nullptr;
    pxm_t* inst_ = nullptr;
    // types_[k] is step k, and plan.node[k + 1] is the picture format after it, so node[steps_]
    // describes the final result.
    uint32_t types_[PXM_MAX_STEPS];
    uint32_t steps_ = 0;
};

constexpr int32_t F = PXM_RANGE_FULL, S = PXM_RANGE_SHORT;

// Runs the planner over a table of format pairs and settings, and compares the whole step list, so
// an added, lost or reordered step fails. An empty string is a plan of no steps, as for equal
// formats with nothing to change.
TEST_F(Planner, DocumentedPlans) {
    const auto brightness = [](pxm_t& i) { i.config.brightness = 10; };
    const auto deinterlace = [](pxm_t& i) { i.config.deinterlacing_method = 1; };
    const auto reorder = [](pxm_t& i) { i.config.flags = PXM_FLAG_REORDER; };
    const auto primaries = [](pxm_t& i) { i.dst.colour.color_primaries = 9; };
    // Reading the lists: 0 is a convert step, 9 scales width and 10 scales height. 4:2:2 to 4:2:0
    // halves chroma in height alone and shows 6, so "6.1 6.2 8.1 8.2" on the RGB row is height
    // first, then width. Y216 to Y210 is one step in full range, but in short range each plane is
    // mapped separately between an unpack and a repack.
    const struct {
        const char* what;
        side src, dst;
        std::function<void(pxm_t&)> tweak;
        std::string steps;
    } cases[] = {
        {"same packed", {fc("YUY2"), 64, 32, F}, {fc("YUY2"), 64, 32, F}, {}, ""},
        {"same planar", {fc("YV12"), 64, 32, S}, {fc("YV12"), 64, 32, S}, {}, ""},
        {"direct", {fc("YUY2"), 64, 32, F}, {fc("UYVY"), 64, 32, F}, {}, "0"},
        {"byte copy", {fc("Y216"), 64, 32, F}, {fc("Y210"), 64, 32, F}, {}, "14.0"},
        {"deep short repack", {fc("Y216"), 64, 32, S}, {fc("Y210"), 64, 32, S}, {}, "0 12.0 12.1 12.2 0"},
        {"semi-planar", {fc("NV12"), 64, 32, F}, {fc("YV12"), 64, 32, F}, {}, "0"},
        {"P010 route", {fc("P010"), 64, 32, F}, {fc("W010"), 64, 32, F}, {}, "0 0"},
        {"P010 pack", {fc("W010"), 64, 32, F}, {fc("P010"), 64, 32, F}, {}, "0 0"},
        {"4:2:2 to half 4:2:0",
         {fc("Y210"), 64, 32, F},
         {fc("W010"), 32, 16, F},
         {},
         "0 6.1 6.2 10.0 10.1 10.2 9.0 9.1 9.2"},
        {"RGB with alpha to half 4:2:0 short",
         {fc("AR10"), 64, 32, F},
         {fc("W010"), 32, 16, S},
         {},
         "0 0 6.1 6.2 8.1 8.2 10.0 10.1 10.2 9.0 9.1 9.2 12.0 12.1 12.2"},
        {"brightness on BGRA", {fc("BGRA"), 64, 32, F}, {fc("BGRA"), 64, 32, F}, brightness, "0 2.0 0"},
        {"8-bit short to 10-bit short", {fc("YV12"), 64, 32, S}, {fc("W010"), 64, 32, S}, {}, "11.0 11.1 11.2"},
        {"alpha fill", {fc("YV24"), 64, 32, F}, {0x08415950, 64, 32, F}, {}, "17.3"},
        {"field swap", {fc("YV12"), 64, 32, F}, {fc("YV12"), 64, 32, F}, reorder, "15.0 15.1 15.2"},
        {"deinterlace", {fc("YV12"), 64, 32, F}, {fc("YV12"), 64, 32, F}, deinterlace, "13.0 13.1 13.2"},
        {"deinterlace through upsampling",
         {fc("YV12"), 64, 32, F},
         {fc("YV24"), 64, 32, F},
         deinterlace,
         "5.1 5.2 7.1 7.2 13.0"},
        {"colour description on 4:2:0",
         {fc("YV12"), 64, 32, F},
         {fc("YV12"), 64, 32, F},
         primaries,
         "5.1 5.2 7.1 7.2 1 6.1 6.2 8.1 8.2"},
        {"overlay and sharpening on packed 4:2:2",
         {fc("YUY2"), 64, 32, F},
         {fc("YUY2"), 64, 32, F},
         [](pxm_t& i) {
             // Static, because the config keeps a pointer to it and the planner reads that after
             // this lambda has returned.
             static pxm_overlay_config_s logo{};
             i.config.overlays = &logo;
             i.config.sharpness = 50;
         },
         "0 4.0 4.1 4.2 3.0 0"},
        {"growing",
         {fc("YV24"), 64, 32, F},
         {fc("YV24"), 128, 32, F},
         {},
         "9.0 9.1 9.2"},
    };
    // All rows reuse one instance, and prepare() resets the frames, nodes and settings between
    // them. A refused plan stops the test, as its step list would say nothing.
    for (const auto& c : cases) {
        prepare(c.src, c.dst, c.tweak);
        ASSERT_EQ(plan(), 0) << c.what;
        EXPECT_EQ(describe(), c.steps) << c.what;
    }
}

TEST_F(Planner, IntermediateNodesAndMaps) {
    prepare({fc("NV12"), 64, 32, F}, {fc("YV12"), 64, 32, F});
    ASSERT_EQ(plan(), 0);
    // NV12 keeps both chroma components in plane 1, U first, while YV12 stores V before U, so the
    // split writes plane 2 and then plane 1. Luma is the same in both and is not listed.
    EXPECT_EQ(maps(0), "{1}{2,1}");
    EXPECT_EQ(inst_->plan.node[1].format, 28u);

    // Between the two steps the chroma is already planar: the middle node is W010's with only its format changed,
    // so a later step's buffers are sized for the planar chroma.
    for (const auto& [semi, planar, middle] :
         {std::tuple{fc("P010"), fc("W010"), PXM_FORMAT_P010I}, {fc("P210"), fc("W210"), PXM_FORMAT_P210I}}) {
        // The 8-bit YV12 target makes the route go on past the middle node, which is the one
        // compared here.
        prepare({semi, 64, 32, F}, {fc("YV12"), 64, 32, F});
        ASSERT_EQ(plan(), 0) << semi;
        pxm_format_node_t want;
        ASSERT_EQ(pxm_format_node_init(&want, int32_t(pxm_index_from_fourcc(planar)), F), 0);
        const pxm_format_node_t& got = inst_->plan.node[1];
        EXPECT_EQ(got.format, middle) << semi;
        EXPECT_EQ(got.interleaved, 0u) << semi;
        EXPECT_EQ(got.plane_count, want.plane_count) << semi;
        for (int p = 0; p < 4; p++) {
            EXPECT_EQ(got.component[p], want.component[p]) << semi << " plane " << p;
            EXPECT_EQ(got.hfactor[p], want.hfactor[p]) << semi << " plane " << p;
            EXPECT_EQ(got.vfactor[p], want.vfactor[p]) << semi << " plane " << p;
            EXPECT_EQ(got.bytes_num[p], want.bytes_num[p]) << semi << " plane " << p;
            EXPECT_EQ(got.bytes_den[p], want.bytes_den[p]) << semi << " plane " << p;
            EXPECT_EQ(got.depth[p], want.depth[p]) << semi << " plane " << p;
        }
        EXPECT_EQ(maps(0), "{1}{2,1}") << semi;
        // The second step moves luma alone, since the first one has already split the chroma.
        EXPECT_EQ(maps(1), "{0}{0}") << semi;
    }

    prepare({fc("W010"), 64, 32, F}, {fc("P010"), 64, 32, F});
    ASSERT_EQ(plan(), 0);
    EXPECT_EQ(inst_->plan.node[1].format, PXM_FORMAT_P010I);
    EXPECT_EQ(inst_->plan.node[2].format, 37u);
    // Packing also deals with chroma first: planes 2 and 1 are joined into plane 1, and the luma
    // is left for the second step.
    EXPECT_EQ(maps(0), "{2,1}{1}");

    prepare({fc("Y216"), 64, 32, S}, {fc("Y210"), 64, 32, S});
    ASSERT_EQ(plan(), 0);
    EXPECT_EQ(inst_->plan.node[1].format, 25u);  // W216
    EXPECT_EQ(inst_->plan.node[4].format, 22u);  // W210 once all three planes are mapped down
    // Node 4 follows the unpack and three per-plane steps. Short-range black is 16 at 8 bits, so
    // 16 << 2 = 64 at 10 bits.
    EXPECT_EQ(inst_->plan.node[4].clip_black[0], 64u);
    EXPECT_EQ(inst_->plan.node[5].format, 8u);

    prepare({fc("AR10"), 64, 32, F}, {fc("W010"), 32, 16, S});
    ASSERT_EQ(plan(), 0);
    EXPECT_EQ(inst_->plan.node[1].format, 62u) << "no AR10 to W410 entry: through R30P, dropping alpha";
    EXPECT_EQ(inst_->plan.node[2].format, 16u);
    EXPECT_EQ(inst_->plan.node[steps_].format, 33u);
    // The upper chroma bound of short range is 240 at 8 bits, hence 240 << 2 = 960 at 10 bits.
    EXPECT_EQ(inst_->plan.node[steps_].clip_white[1], 960u);

    // A negative brightness must go through the planar format just as the positive one in the plan
    // table does.
    prepare({fc("BGRA"), 64, 32, F}, {fc("BGRA"), 64, 32, F}, [](pxm_t& i) { i.config.brightness = -5; });
    ASSERT_EQ(plan(), 0);
    EXPECT_EQ(inst_->plan.node[1].format, 103u);

    prepare({fc("YV12"), 64, 32, S}, {fc("W010"), 64, 32, S});
    ASSERT_EQ(plan(), 0);
    EXPECT_EQ(inst_->plan.node[3].format, 33u);
    EXPECT_EQ(inst_->plan.node[3].nominal_white[1], 960u);
}

TEST_F(Planner, ShrinkCascade) {
    const struct {
        uint32_t speed;
        uint32_t per_plane;
    } cases[] = {{0, 4}, {5, 2}, {10, 1}};
    for (const auto& c : cases) {
        prepare({fc("YV12"), 1920, 1080, F}, {fc("YV12"), 192, 1080, F},
                [&](pxm_t& i) { i.config.scaling_speed = c.speed; });
        ASSERT_EQ(plan(), 0);
        // YV12 has three planes, and the steps are grouped by plane, so the first per_plane steps
        // all belong to plane 0.
        ASSERT_EQ(steps_, 3 * c.per_plane) << "speed " << c.speed;
        uint32_t previous = 1920;
        for (uint32_t k = 0; k < c.per_plane; k++) {
            EXPECT_EQ(types_[k], PXM_STAGE_HSCALE);
            EXPECT_EQ(inst_->plan.in_map[k][0], 0);
            const uint32_t w = inst_->plan.node[k + 1].width[0];
            EXPECT_LT(w, previous);
            // Widths between steps are multiples of 4. The last step is exempt because it has to
            // land on the requested width, whatever that is.
            if (k + 1 < c.per_plane) {
                EXPECT_EQ(w % 4, 0u) << w;
            }
            previous = w;
        }
        EXPECT_EQ(previous, 192u);
    }
    prepare({fc("YV12"), 1920, 1080, F}, {fc("YV12"), 192, 1080, F});
    ASSERT_EQ(plan(), 0);
    EXPECT_EQ(inst_->plan.node[1].width[0], 1080u);  // 1920 * 0.1^(1/4), to a multiple of 4
    // 1920 * 0.1^(2/4) is about 607.2 and 1920 * 0.1^(3/4) about 341.4; cut down to multiples of 4
    // they give 604 and 340.
    EXPECT_EQ(inst_->plan.node[2].width[0], 604u);
    EXPECT_EQ(inst_->plan.node[3].width[0], 340u);

    // Halving at any speed is one step per plane; the taller side shrinks first.
    prepare({fc("YV24"), 64, 64, F}, {fc("YV24"), 16, 32, F});
    ASSERT_EQ(plan(), 0);
    // Height 64 to 32 takes one step of type 10 per plane. Width 64 to 16 is 4:1 and takes two of
    // type 9, both for one plane before the next plane starts.
    EXPECT_EQ(describe(), "10.0 10.1 10.2 9.0 9.0 9.1 9.1 9.2 9.2");
}

TEST_F(Planner, PlansThatDoNotFitAreRefused) {
    // Four planes shrunk 65536:1 both ways at speed 0 need 128 scaling steps; a plan holds 92.
    prepare({0x10415950, 65536, 65536, F}, {0x10415950, 1, 1, F});
    EXPECT_EQ(plan(), 3);
    // 65536 to 4096 is four halvings, so 4 planes * 2 directions * 4 = 32 steps, which fits.
    prepare({0x10415950, 65536, 65536, F}, {0x10415950, 4096, 4096, F});
    ASSERT_EQ(plan(), 0);
    EXPECT_EQ(steps_, 32u);
}

TEST(PlannerHelpers, PlaneMaps) {
    // Uses EXPECT_EQ because ASSERT_EQ cannot be used in a lambda that returns a value.
    const auto node = [](uint32_t f) {
        pxm_format_node_t n{};
        EXPECT_EQ(pxm_format_node_init(&n, int32_t(f), PXM_RANGE_FULL), 0);
        return n;
    };
    const auto str = [](const int32_t* in, const int32_t* out) {
        std::string s;
        for (const int32_t* m : {in, out}) {
            s += '{';
            for (int i = 0; i < 4 && m[i] >= 0; i++) s += (i ? "," : "") + std::to_string(m[i]);
            s += '}';
        }
        return s;
    };
    const struct {
        uint32_t from, to;
        const char* maps;
    } cases[] = {
        {29, 28, "{1}{2,1}"},       {30, 28, "{1}{1,2}"},     {28, 29, "{2,1}{1}"},     {28, 30, "{1,2}{1}"},
        {5, 20, "{0}{0,1,2}"},      {20, 5, "{0,1,2}{0}"},    {5, 4, "{0}{0}"},         {50, 14, "{0,1,2}{0,1,2}"},
        {43, 103, "{0}{0,1,2,3}"},  {55, 57, "{0}{0,1,2}"},   {103, 43, "{0,1,2,3}{0}"}, {57, 14, "{0,1,2}{0,1,2}"},
        {43, 14, "{0}{0,1,2}"},     {103, 14, "{0,1,2,3}{0,1,2}"},
    };
    for (const auto& c : cases) {
        // Left uninitialised on purpose of the check: pxm_plane_maps has to write the negative end
        // mark itself, or str() would print stray entries.
        int32_t in[4], out[4];
        pxm_plane_maps(in, out, node(c.from), node(c.to));
        EXPECT_EQ(str(in, out), c.maps) << c.from << " -> " << c.to;
    }
}

TEST(PlannerHelpers, ChoosePlanar) {
    pxm_master_t* m = pxm_create(nullptr);
    ASSERT_NE(m, nullptr);
    const pxm_t* inst = m->instances.instances[0];
    for (auto [s, d] : {std::pair{43u, 103u}, {43u, 14u}, {43u, 100u}, {70u, 62u}, {55u, 57u}}) ensure_entry(s, d);
    const auto node = [](uint32_t f) {
        pxm_format_node_t n{};
        EXPECT_EQ(pxm_format_node_init(&n, int32_t(f), PXM_RANGE_FULL), 0);
        return n;
    };
    // The destination counts as well as the current format: 43 with the same wanted model gives
    // 103 when the destination is 43, but 14 when it is 28.
    const struct {
        uint32_t current, dst, wanted;
        bool use;
        int32_t result;
        uint32_t chosen;
    } cases[] = {
        {5, 28, PXM_MODEL_YCBCR, false, 0, 20},   {10, 33, PXM_MODEL_YCBCR, false, 0, 22},
        {12, 28, PXM_MODEL_YCBCR, false, 0, 40},  {13, 28, PXM_MODEL_YCBCR, false, 0, 41},
        {11, 28, PXM_MODEL_YCBCR, false, 0, 40},  {29, 14, PXM_MODEL_YCBCR, false, 0, 28},
        {43, 43, PXM_MODEL_YCBCR, true, 0, 103},  {43, 28, PXM_MODEL_YCBCR, true, 0, 14},
        {43, 43, PXM_MODEL_RGB, false, 0, 100},   {70, 28, PXM_MODEL_RGB, false, 0, 62},
        {55, 28, PXM_MODEL_XYZ, false, 0, 57},    {56, 28, PXM_MODEL_YCBCR, true, 0, 59},
        {42, 28, PXM_MODEL_YCBCR, false, 3, 28},
    };
    for (const auto& c : cases) {
        // The node is both input and output: it enters holding the destination format and leaves
        // holding the chosen planar one.
        pxm_format_node_t out = node(c.dst);
        EXPECT_EQ(pxm_choose_planar(inst, &out, node(c.current), c.wanted, c.use, false), c.result) << c.current;
        // Checked for the refused row too: 42 returns 3 and must leave the destination format, 28,
        // in place.
        EXPECT_EQ(out.format, c.chosen) << c.current << " -> " << c.dst;
    }
    pxm_destroy(m);
}

TEST(PlannerHelpers, HdrKinds) {
    // Each row is first argument, second argument, expected kind. Direction matters, as 16 to 18
    // is kind 1 and 18 to 16 is kind 2, and the two codes are not interchangeable: 16 to 1 gives
    // 3, while 18 to 14 gives 0.
    const int32_t cases[][3] = {{1, 1, 0},  {16, 18, 1}, {18, 16, 2}, {16, 1, 3}, {16, 15, 3}, {6, 16, 4},
                                {18, 14, 0}, {1, 6, 0},  {1, 18, 5}, {2, 16, 5}, {16, 2, 5},  {18, 18, 0}};
    for (const auto& c : cases) EXPECT_EQ(pxm_hdr_kind(c[0], c[1]), c[2]) << c[0] << " -> " << c[1];
}

}  // namespace
