// Reference-tracing adaptive QP: importance handed back along the analysis motion vectors to the blocks that later
// pictures predict from, then turned into lower QPs where many later samples depend on a block.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib_inque/analysis/analysis_block.h"
#include "lib_inque/aq_source.h"

namespace korvane::thread {
class CriticalSection;
}

namespace inque::core {

// ---- plain helpers of both tracers -------------------------------------------------------------------------------

// Where one analysis block's importance goes in its reference: up to four blocks with their overlap weights.
struct trace_target_t {
    int32_t fraction;  // Q15 share of the block's cost that propagates
    int32_t count;     // 1, 2 or 4
    struct {
        uint32_t block;
        uint32_t weight;
    } target[4];
};
static_assert(sizeof(trace_target_t) == 40);

// The 16x16 analysis grid of a row and the row's luma size.
struct trace_grid_t {
    int32_t blocks_w, blocks_h, width, height;
};

// Share of a block's intra cost A that propagates when inter prediction costs B (Q15).
int32_t propagation_fraction(uint32_t intra, uint32_t inter);

// Targets of block b moved by v; the weights add up to 256 << shift.
void ref_trace_overlap_blocks(trace_target_t& out, motion_vector_t v, uint32_t block, const trace_grid_t& grid,
                              int32_t shift);

// Analysis block (ax, ay) of map block (mx, my) with k blocks a side, clamped to the grid.
inline uint32_t map_member(const trace_grid_t& g, uint32_t k, uint32_t mx, uint32_t my, uint32_t ax, uint32_t ay) {
    const uint32_t x = std::min<uint32_t>(mx * k + ax, uint32_t(g.blocks_w - 1));
    const uint32_t y = std::min<uint32_t>(my * k + ay, uint32_t(g.blocks_h - 1));
    return y * uint32_t(g.blocks_w) + x;
}

// A map byte is the mean log2 importance of its blocks in 1/16 steps. Each step of 1 above the picture's mean (twice
// the samples that depend on the block) lowers the QP by the strength, each step below raises it: how far a QP moves
// follows how much the importance differs, and the picture as a whole keeps the QP the rate control gave it.
constexpr double importance_map_unit = 16.0;
constexpr double importance_qp_strength = 2.0;

// Mean importance per map block in map units; false when no block carries any.
bool importance_map(const float* log_importance, const trace_grid_t& grid, uint32_t k, uint8_t* map, uint32_t map_w,
                    uint32_t map_h);

// QP of a map byte: base lowered by strength x (importance - the picture's mean), by at most range either way.
int32_t qp_of_map_byte(uint8_t m, double mean, int32_t base, int32_t range, int32_t min_qp, int32_t max_qp);

// Interior blocks take the floor of their eight neighbours' mean, in place, row by row.
void smooth_qp_map(uint8_t* q, uint32_t w, uint32_t h);

// The QP offsets of the newest reference pictures, per picture row.
struct qp_offset_history_t {
    struct entry_t {
        int64_t picture_number;
        int32_t offset[max_rows];
    };
    static constexpr int entries = 24;
    entry_t entry[entries];

    qp_offset_history_t();
    const entry_t* find(int64_t picture_number) const;
    // An unknown picture replaces the one with the smallest number.
    void store(int64_t picture_number, int32_t row, int32_t offset);
};
static_assert(sizeof(qp_offset_history_t::entry_t) == 56);

// Per-level values: level i stands for QP origin + 6 i; outside the eight levels the end segments go on.
int64_t level_interpolate(const int64_t values[8], int32_t qp, int32_t origin);

// The per-level tracer's QP reduction for amount a against intra cost c (c scaled by 256 inside).
double level_reduction(int32_t qp, double amount, double intra_cost, int32_t picture_type);

// Adds without wrapping: totals of long static chains stop at the top.
inline uint32_t saturating_add(uint32_t a, uint64_t b) {
    const uint64_t s = uint64_t(a) + b;
    return s > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(s);
}

// ---- the frames in tracing order ------------------------------------------------------------------------------------

// Frames in the order they entered analysis, with the lock that serialises tracing.
template <typename T>
class traced_list_c {
public:
    traced_list_c(const CExtAllocator& a, size_t capacity);
    ~traced_list_c();
    // 0, or 3 when the lock cannot be made.
    int32_t create_lock();
    void destroy_lock();

    // Appends under the lock; a recycled frame still listed from its last use leaves its old place first.
    void append(src_frame_c<T>* frame);
    bool listed(const src_frame_c<T>* frame) const;
    // Whether the window moves on for frame f.
    bool window_moves(const src_frame_c<T>* f, bool flushing) const;
    // Whether g sits in the window that starts at the front frame.
    bool in_window(const src_frame_c<T>* g) const;
    // The frame of a reference picture, when it lies between the front frame and g in coding order.
    const src_frame_c<T>* reference_between(const src_picture_c<T>* ref, const src_frame_c<T>* g) const;

    korvane::thread::CriticalSection* lock = nullptr;
    std::vector<src_frame_c<T>*, StlAllocatorT<src_frame_c<T>*>> frames;
    int32_t window = 0;

private:
    CExtAllocator allocator_;
};

// A tracing source: the frames in tracing order and a record of type D per analysed coded picture.
template <typename T, typename D>
class traced_source_c : public aq_source_c<T> {
public:
    traced_source_c(const CExtAllocator& a, size_t capacity) : aq_source_c<T>(a), list(a, capacity) {}

    void close() override { list.destroy_lock(); }
    void create_pic_data(src_picture_c<T>* picture) override;
    // Clears the frame's records for this use and lists it.
    void add_frame(src_frame_c<T>* frame) override;

    traced_list_c<T> list;

protected:
    // 0, or 3 when the lock cannot be made.
    int32_t start(const inque_settings_t* settings, int32_t window);
};

// ---- scalar tracer ------------------------------------------------------------------------------------------------

class ref_trace_pic_data_c : public aq_pic_data_c {
public:
    ref_trace_pic_data_c(const CExtAllocator& a, const inque_layer_row_t& row, uint32_t blocks);
    ~ref_trace_pic_data_c() override;
    void clear_trace();
    void release() noexcept;

    uint32_t blocks = 0;
    trace_target_t* trace_targets[2] = {};
    uint8_t trace_dirty[2] = {};
    uint64_t* trace_pending[2] = {};
    uint64_t* trace_total[2] = {};
    float* log_importance = nullptr;
};

template <typename T>
class ref_tracer_c final : public traced_source_c<T, ref_trace_pic_data_c> {
public:
    using traced_source_c<T, ref_trace_pic_data_c>::traced_source_c;
    using traced_source_c<T, ref_trace_pic_data_c>::list;

    int32_t init(const inque_settings_t* settings, const kr_callbacks_t* logger) override;
    void analyse_frame(src_picture_c<T>* picture) override;
    void frame_done(src_frame_c<T>* frame) override { trace_window_step(frame, false); }
    int32_t calc_delta_qp_map(src_frame_c<T>* frame) override;
    void prepare_vectors() override {}
    bool fill_qp_map(src_picture_c<T>* picture, int32_t base, uint64_t range, int32_t min_qp, int32_t max_qp,
                     uint8_t* out) override;

    void trace_window_step(src_frame_c<T>* frame, bool flushing);
    void trace_frame(src_frame_c<T>* g);
    void build_map(src_frame_c<T>* frame);

    qp_offset_history_t offset_history;
};

// ---- tracer per QP level ------------------------------------------------------------------------------------------

struct level_block_t {
    uint32_t level_total[8];
    uint32_t level_pending[8];
    struct list_t {
        uint16_t weight[4][8];
        uint32_t index[4];
        int32_t count;
    } list[2];
};
static_assert(sizeof(level_block_t) == 232);

class level_trace_pic_data_c : public aq_pic_data_c {
public:
    level_trace_pic_data_c(const CExtAllocator& a, const inque_layer_row_t& row, uint32_t blocks);
    ~level_trace_pic_data_c() override;
    void clear_trace();

    level_block_t* level_blocks = nullptr;
    uint8_t level_dirty = 0;
    uint64_t level_sums[8] = {};
    uint32_t blocks = 0;
};

template <typename T>
class ref_tracer_vector_c final : public traced_source_c<T, level_trace_pic_data_c> {
public:
    using traced_source_c<T, level_trace_pic_data_c>::traced_source_c;
    using traced_source_c<T, level_trace_pic_data_c>::list;

    int32_t init(const inque_settings_t* settings, const kr_callbacks_t* logger) override;
    void analyse_frame(src_picture_c<T>* picture) override;
    void frame_done(src_frame_c<T>* frame) override;
    int32_t calc_delta_qp_map(src_frame_c<T>* frame) override;
    void prepare_vectors() override;
    bool fill_qp_map(src_picture_c<T>* picture, int32_t base, uint64_t range, int32_t min_qp, int32_t max_qp,
                     uint8_t* out) override;

    // Under the lock.
    void window_step(const src_frame_c<T>* frame, bool flushing);
    void trace_all();
    void propagate(level_trace_pic_data_c& d, level_trace_pic_data_c* r0, level_trace_pic_data_c* r1, bool keep);
    void publish_front();

    int32_t level_qp_base = 10;
    int32_t level_qp_offset = 0;
};

}  // namespace inque::core
