// The picture coder: its two-pass arena, the switches launch sets from the rate-control QP and the picture's
// type, and what emit hands to rate control, the filler and the statistics (the last through a real encoder).
#include <cstring>

#include "encoder/arena.h"
#include "encoder/coding_params_derive.h"
#include "encoder/pipeline_fixture.h"
#include "encoder/picture_coder.h"

using namespace pipe_test;
using lib_enc_vvc::coder_c;
using lib_enc_vvc::dpb_picture_t;

namespace {

uint64_t align64(uint64_t a) { return (a + 63) & ~uint64_t(63); }

// Where slot k of a record points.
uint64_t slot_address(const ctu_record_t& r, int k) {
    const void* p[18] = {r.split_path[0], r.split_path[1], r.shape[0], r.shape[1], r.mode,  r.tu_flags,
                         r.luma_mode,     r.mpm,           r.chroma_mode, r.motion[0], r.motion[1], r.merge_idx,
                         r.amvr,          r.qp,            nullptr,       r.coef[0],   r.coef[1],   r.coef[2]};
    return uint64_t(reinterpret_cast<uintptr_t>(p[k]));
}

}  // namespace

TEST(PictureCoder, ArenaPassesAgreeAndCarveInSlotOrder) {
    const int order[17] = {0, 1, 2, 3, 4, 6, 8, 9, 10, 11, 7, 12, 13, 15, 16, 17, 5};
    std::vector<uint8_t> block;
    for (int log2_ctu : {5, 6, 7})
        for (int log2_min_cu : {2, 3})
            for (int qt_extra : {0, 2})
                for (int chroma : {1, 2, 3})
                    for (uint64_t ctus : {1u, 3u}) {
                        SCOPED_TRACE(testing::Message() << "ctu " << (1 << log2_ctu) << " min cu " << (1 << log2_min_cu)
                                                        << " qt +" << qt_extra << " chroma " << chroma << " ctus " << ctus);
                        const int log2_qt = log2_min_cu + qt_extra;
                        const ctu_slot_sizes_t s = ctu_slot_sizes(log2_ctu, log2_min_cu, log2_qt, chroma);
                        const uint64_t n = uint64_t(1) << (2 * (log2_ctu - log2_min_cu));
                        const uint64_t q = uint64_t(1) << (log2_ctu - log2_qt);
                        const uint64_t luma = uint64_t(1) << (2 * log2_ctu);
                        const uint64_t chroma_samples = chroma == 1 ? luma / 4 : chroma == 2 ? luma / 2 : luma;
                        const uint64_t want[18] = {2 * n, 2 * n, 2 * n, 2 * n, 4 * n, std::max(q * q, n),
                                                   n,     5 * n, n,     12 * n, 12 * n, n,
                                                   n,     4 * n, 0,     2 * luma, 2 * chroma_samples, 2 * chroma_samples};
                        for (int k = 0; k < 18; ++k) EXPECT_EQ(s.bytes[k], want[k]) << "slot " << k;

                        // As the coder does it: the record array first, then every CTU's buffers.
                        const uint64_t head = ctus * sizeof(ctu_record_t);
                        allocator_helper_c sizing;
                        sizing.begin_sizing(head + 63, std::min<uint64_t>(head & (~head + 1), 64));
                        ctu_record_t scratch{};
                        for (uint64_t i = 0; i < ctus; ++i) layout_ctu_record(sizing, s, scratch);
                        const uint64_t total = sizing.total;
                        block.assign(total + 128, 0);
                        // Every start of the raw block modulo 64: the carving must fit whatever the padding.
                        for (uint64_t off = 0; off < 64; ++off) {
                            const uint64_t raw = align64(uint64_t(reinterpret_cast<uintptr_t>(block.data()))) + off;
                            const uint64_t base = align64(raw);
                            std::vector<ctu_record_t> records(ctus);
                            allocator_helper_c carving;
                            carving.begin_carving(reinterpret_cast<uint8_t*>(uintptr_t(base)), total - (base - raw), head);
                            ASSERT_NO_THROW(for (auto& r : records) layout_ctu_record(carving, s, r)) << "offset " << off;
                            ASSERT_LE(carving.cursor, raw + total);
                            uint64_t expect = align64(base + head);
                            for (const ctu_record_t& r : records)
                                for (int k : order) {
                                    ASSERT_EQ(slot_address(r, k), expect) << "slot " << k << " offset " << off;
                                    expect = align64(expect + s.bytes[k]);
                                }
                        }
                    }
}

namespace {

struct fake_frame final : inque::src_frame_i {
    inque::frame_info_t frame_info{};
    std::vector<int8_t> map;  // what get_qp_map writes
    int32_t map_qp = -1;      // the QP it was asked with
    void picture16(int32_t, inque::src_picture_s<uint16_t>** out) override { *out = nullptr; }
    void picture8(int32_t, inque::src_picture_s<uint8_t>** out) override { *out = nullptr; }
    inque::frame_info_t* info() override { return &frame_info; }
    bool analysed = false;
    inque::layer_analysis_t analysis{};
    bool layer_analysis(int32_t, inque::layer_analysis_t* out) override {
        if (analysed) *out = analysis;
        return analysed;
    }
    uint8_t get_qp_map(int32_t, int32_t qp, uint64_t, int32_t, int32_t, uint8_t* out) override {
        map_qp = qp;
        std::memcpy(out, map.data(), map.size());
        return 0;
    }
};

// One initialised coder of a 128x64 layer with a decoded-picture entry and its grids.
struct coder_bench {
    kr_test::records r{std::initializer_list<int32_t>{0}, 2, 0};
    std::unique_ptr<coding_params_t[]> cp{new coding_params_t[4]};
    stat_c stat;
    rc_stream_c rcs{r.control};
    event_log log;
    scripted_rc* rc = new scripted_rc(&log);
    coder_c<uint8_t> coder{r.control};
    lib_enc_vvc::sync_grid_c decision{r.control}, recon{r.control};
    dpb_picture_t dpb;
    fake_frame frame;

    explicit coder_bench(bool aq) {
        r.l().width = 128;
        r.l().height = 64;
        r.s->bit_depth_luma = r.s->bit_depth_chroma = 8;
        EXPECT_GE(r.check(), 0) << r.host.all_errors();
        coding_params_build_t b{1, size_seed_table(0, 0), size_seed_table(0, 1), nullptr, nullptr, nullptr, nullptr};
        EXPECT_EQ(derive_coding_params(*r.s, r.layers.get(), cp.get(), b), 0);
        cp[0].aq_mode = aq ? 1 : 0;
        rcs.adopt(rc, &cp[0], nullptr);
        EXPECT_EQ(coder.init(cp[0], nullptr, &stat, &rcs, 0), 0);
        EXPECT_EQ(decision.init(cp[0]), 0);
        EXPECT_EQ(recon.init(cp[0]), 0);
        dpb.decision_grid = &decision;
        dpb.recon_grid = &recon;
    }
    lib_enc_vvc::coder_picture_t& start(uint32_t type, uint32_t is_ref, uint32_t scene_class, int qp) {
        frame.frame_info.picture_type = type;
        frame.frame_info.is_reference = is_ref;
        frame.frame_info.scene_class = scene_class;
        frame.frame_info.pics_since_idr = 5;
        rc->qp[frame.frame_info.coding_number] = qp;
        lib_enc_vvc::coder_picture_t* p = coder.begin_picture(&frame, &dpb);
        coder.launch(&frame, 0);
        return *p;
    }
};

}  // namespace

TEST(PictureCoder, CarvedRecordsOfTheCoderAre64ByteAligned) {
    coder_bench b(false);
    const uint64_t ctus = b.cp[0].ctu_count;
    ASSERT_GT(ctus, 1u);
    ASSERT_NE(b.coder.ctu_records(), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.coder.ctu_records()) % 64, 0u);
    for (uint64_t i = 0; i < ctus; ++i)
        for (int k = 0; k < 18; ++k)
            if (k != 14) {
                EXPECT_EQ(slot_address(b.coder.ctu_records()[i], k) % 64, 0u) << i << " slot " << k;
            }
}

// The coder reads the analysis of the picture it codes, never one left from the picture before.
TEST(PictureCoder, PictureRecordTakesTheAnalysisOfItsOwnFrame) {
    coder_bench b(false);
    std::vector<uint8_t> records(64 * 8 * 4);
    const uint32_t field[32] = {};
    b.frame.analysed = true;
    b.frame.analysis.width = 8, b.frame.analysis.height = 4;
    b.frame.analysis.blocks = records.data();
    b.frame.analysis.count[0] = 1;
    b.frame.analysis.picture_number[0][0] = 3;
    b.frame.analysis.field[0][0] = field;
    const lib_enc_vvc::coder_picture_t& p = b.start(1, 1, 0, 30);
    EXPECT_EQ(p.analysis.blocks, records.data());
    EXPECT_EQ(p.analysis.block_size, 16u);
    EXPECT_EQ(p.analysis.sub_size, 8u);
    EXPECT_EQ(p.analysis.blocks_per_row, 8u);
    EXPECT_EQ(p.analysis.block_rows, 4u);
    EXPECT_EQ(p.analysis.block_count, 32u);
    EXPECT_EQ(p.layer_analysis.field[0][0], field);
    EXPECT_EQ(p.layer_analysis.picture_number[0][0], 3);

    b.frame.analysed = false;
    const lib_enc_vvc::coder_picture_t& q = b.start(1, 1, 0, 30);
    EXPECT_EQ(q.analysis.blocks, nullptr);
    EXPECT_EQ(q.analysis.blocks_per_row, 0u);
    EXPECT_EQ(q.layer_analysis.count[0], 0);
    EXPECT_EQ(q.layer_analysis.field[0][0], nullptr);
}

TEST(PictureCoder, LaunchSetsSkipAndLoopFilterSwitches) {
    const struct {
        const char* name;
        uint32_t type, is_ref, scene_class;
        int qp;
        int sao_on_ref_b, alf_filter;
        uint8_t skip;
        int sao, alf_on, alf_chroma;
    } rows[] = {
        {"I", 0, 1, 0, 30, 0, 2, 0, 1, 1, 1},
        {"P", 1, 1, 0, 30, 0, 2, 0, 1, 1, 1},
        {"P luma-only ALF", 1, 1, 0, 30, 0, 1, 0, 1, 1, 0},
        {"referenced B, SAO on referenced B", 2, 1, 0, 30, 1, 2, 0, 1, 1, 0},
        {"referenced B", 2, 1, 0, 30, 0, 2, 0, 0, 1, 0},
        {"unreferenced B", 2, 0, 0, 30, 1, 2, 0, 0, 0, 0},
        {"QP 100", 0, 1, 0, 100, 1, 2, 1, 0, 0, 0},
        {"after a skip picture", 1, 1, 0, 30, 0, 2, 0, 1, 1, 1},
        {"repeated picture", 1, 1, 3, 30, 1, 2, 1, 0, 0, 0},
        {"QP 100 on B", 2, 1, 0, 100, 1, 2, 1, 0, 0, 0},
    };
    coder_bench b(false);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        coding_params_t& cp = *b.coder.params();
        cp.sao_filter_luma = cp.sao_filter_chroma = 1;
        cp.sao_on_ref_b_pics = row.sao_on_ref_b;
        cp.alf_filter = row.alf_filter;
        const lib_enc_vvc::coder_picture_t& p = b.start(row.type, row.is_ref, row.scene_class, row.qp);
        EXPECT_EQ(b.dpb.skip, row.skip);
        EXPECT_EQ(p.sao_luma, row.sao);
        EXPECT_EQ(p.sao_chroma, row.sao);
        EXPECT_EQ(p.alf_on, row.alf_on);
        EXPECT_EQ(p.alf_chroma, row.alf_chroma);
        EXPECT_EQ(p.rc.qp, row.qp);
        EXPECT_EQ(p.rc.qp_clipped, std::min(row.qp, 51));
    }
    // Each switch alone: SAO chroma follows its own setting.
    coding_params_t& cp = *b.coder.params();
    cp.sao_filter_luma = 0;
    const lib_enc_vvc::coder_picture_t& p = b.start(0, 1, 0, 30);
    EXPECT_EQ(p.sao_luma, 0);
    EXPECT_EQ(p.sao_chroma, 1);
}

TEST(PictureCoder, AdaptiveQpSliceQpIsTheTruncatedMapMean) {
    const struct {
        int rc_qp;
        std::vector<int8_t> pattern;  // repeated over the map
        int32_t asked_with, slice_qp;
        uint64_t filled = 0;  // entries the source writes (0: all); a map without a source covers CTUs only
    } rows[] = {
        {30, {30}, 30, 30}, {30, {30, 31, 31, 31}, 30, 30}, {30, {33, 34}, 30, 33},
        {57, {60}, 51, 51}, {20, {-5, -3}, 20, 0},          {-3, {2, 3}, 0, 2},
        {30, {33, 34}, 30, 33}, {30, {31}, 30, 30, 1},
    };
    coder_bench b(true);
    const uint64_t count = b.coder.picture()->qp_map.count;
    ASSERT_GT(count, 1u);
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.rc_qp << ", " << row.filled << " filled");
        b.frame.map.resize(row.filled ? row.filled : count);
        for (uint64_t i = 0; i < b.frame.map.size(); ++i) b.frame.map[i] = row.pattern[i % row.pattern.size()];
        const lib_enc_vvc::coder_picture_t& p = b.start(1, 1, 0, row.rc_qp);
        EXPECT_EQ(b.frame.map_qp, row.asked_with);
        EXPECT_EQ(p.rc.qp, row.rc_qp);
        EXPECT_EQ(p.rc.qp_clipped, row.slice_qp);
        // What the source leaves unwritten holds the QP it was asked with, not an earlier picture's.
        for (uint64_t i = b.frame.map.size(); i < count; ++i) EXPECT_EQ(p.qp_map.data[i], row.asked_with) << i;
    }
}

// The CTU coder reads the per-block QPs through its own view of the picture: that view covers the map the input
// queue filled, block for block, at the quantisation-group size; without adaptive QP it stays empty.
TEST(PictureCoder, AdaptiveQpMapReachesTheCtuCodersView) {
    for (const bool aq : {true, false}) {
        SCOPED_TRACE(aq ? "adaptive QP" : "no adaptive QP");
        coder_bench b(aq);
        const lib_enc_vvc::coder_picture_t& own = *b.coder.picture();
        const uint64_t count = own.qp_map.count;
        b.frame.map.resize(count);
        for (uint64_t i = 0; i < count; ++i) b.frame.map[i] = int8_t(20 + i % 7);
        const lib_enc_vvc::coder_picture_t& p = b.start(1, 1, 0, 30);
        const lib_enc_vvc_common::qp_map_t& view = static_cast<const lib_enc_vvc_common::coder_picture_t&>(p).qp_map;
        if (!aq) {
            EXPECT_EQ(view.qp, nullptr);
            EXPECT_EQ(view.stride, 0u);
            continue;
        }
        const uint32_t log2_qg = uint32_t(b.cp[0].log2_dqp_size), qg = 1u << log2_qg;
        ASSERT_NE(view.qp, nullptr);
        EXPECT_EQ(view.shift, log2_qg);
        EXPECT_EQ(view.stride, (128 + qg - 1) / qg);
        ASSERT_EQ(view.count, uint64_t(view.stride) * ((64 + qg - 1) / qg));
        ASSERT_EQ(view.count, count);
        for (uint64_t i = 0; i < count; ++i) EXPECT_EQ(view.qp[i], b.frame.map[i]) << "block " << i;
    }
}

TEST(PictureCoder, EmitHandsTotalBitsToRateControlAndWritesFillerOnlyWhenAsked) {
    pipeline p(1);
    const std::map<int64_t, int64_t> filler = {{0, 800}, {1, 0}, {2, -80}, {3, 8 * 40}};
    p.rc->filler = filler;
    ASSERT_EQ(p.put(4), 0);
    ASSERT_EQ(p.flush(), 0);
    ASSERT_EQ(p.sink.written.size(), 4u);
    for (const written_t& w : p.sink.written) {
        const int64_t n = int64_t(w.coding_position);
        SCOPED_TRACE(n);
        const int64_t asked = filler.at(n) > 0 ? filler.at(n) / 8 : 0;
        const __lib_rc__::rc_coded_picture_t& c = p.rc->ended[n];
        EXPECT_EQ(c.texture_bits, 0u);
        EXPECT_EQ(c.header_bits, 0u);
        EXPECT_EQ(uint64_t(c.misc_bits), 8 * w.total_bytes);  // other bits: the whole access unit, filler included
        EXPECT_EQ(w.total_bytes, w.chunk[0].size() + w.chunk[1].size());
        // Filler is asked for with the access unit's bits before it and adds exactly what was asked.
        EXPECT_EQ(p.rc->filler_asked[n] + 8 * asked, int64_t(8 * w.total_bytes));
        const std::vector<int> types = nal_types(w.chunk[1]);
        ASSERT_FALSE(types.empty());
        EXPECT_EQ(types.back() == fd_nut, asked > 0);
    }
}

TEST(PictureCoder, CodingsBeyondTheFirstAreCounted) {
    pipeline p(1);
    // Picture 1 is coded three times, picture 3 twice.
    p.rc->script[1] = {{1, {{1, 40}}}, {1, {{1, 42}}}};
    p.rc->script[3] = {{1, {{3, 35}}}};
    ASSERT_EQ(p.put(5), 0);
    ASSERT_EQ(p.flush(), 0);
    ASSERT_EQ(p.written_order(), iota_of(5)) << p.log.text();
    EXPECT_EQ(p.log.count('b', 1), 3);
    EXPECT_EQ(p.rc->ended[1].qp, 42u);
    const uint32_t pictures[5] = {0, 1, 1, 2, 2}, codings[5] = {0, 2, 2, 3, 3};
    for (int n = 0; n < 5; ++n) {
        EXPECT_EQ(p.sink.written[size_t(n)].reencoded_pictures, pictures[n]) << n;
        EXPECT_EQ(p.sink.written[size_t(n)].reencodings, codings[n]) << n;
    }
}
