// Block-matching motion search of one block against one reference of one list: the best start candidate, an
// integer pattern search (diamond or hexagon then a small diamond, or a small diamond alone), and a refinement
// over eight half-sample and then eight quarter-sample neighbours. The integer stages compare raw SAD; the vector's
// rate enters only between start candidates, between the integer winner and the best start, and at sub-sample
// positions.
#pragma once

#include <cstdint>
#include <cstring>

#include "common/coding_params.h"
#include "dsp/dist.h"
#include "dsp/interp/interp_table.h"
#include "runtime/allocator.h"
#include "search/inter/cu_bits.h"
#include "search/inter/motion_types.h"

namespace lib_enc_vvc_common {

// A non-owning reference to a callable, so the search's inner loops pay no allocation or virtual dispatch.
template <typename Sig>
class callable_ref;
template <typename R, typename... A>
class callable_ref<R(A...)> {
public:
    template <typename F>
    callable_ref(const F& f)  // NOLINT: converts like a function pointer
        : obj_(&f), call_([](const void* o, A... a) -> R { return (*static_cast<const F*>(o))(a...); }) {}
    R operator()(A... a) const { return call_(obj_, a...); }

private:
    const void* obj_;
    R (*call_)(const void*, A...);
};

using me_cost_ref = callable_ref<uint64_t(uint64_t, const me_vector_t&, imv_mode_t, enc_mv_t&, imv_mode_t&)>;
using me_window_ref = callable_ref<bool(int32_t, int32_t, int32_t, int32_t, const me_vector_t&, int32_t)>;

struct me_result_t {
    me_vector_t mv{0, 0};  // 1/16 sample
    uint64_t cost = ~uint64_t(0);  // all ones: no candidate
    uint64_t distortion = 0;
    enc_mv_t coded{0, 0, 0};
    imv_mode_t precision = imv_quarter;
};

// What the search reads of the picture being coded.
struct me_picture_t {
    int32_t slice_type = 0;  // 0 I, 1 P, 2 B
    uint32_t keep_cu_maps = 0;
    uint32_t mean_removed[2] = {0, 0};  // per list: measure with the mean-removed SAD
};

// Sub-sample planes around the integer winner, in the build's sample type, and the horizontal intermediates.
// Two spare rows and sixteen spare columns at the end leave room for kernels that read ahead.
template <typename T>
struct me_plane_buffers_t {
    static constexpr int32_t planes = 10, mids = 3;
    T plane[planes * me_plane_size + 2 * me_plane_stride + 16];
    int16_t mid[mids * me_plane_size + 2 * me_plane_stride + 16];
};

// A pattern point in samples.
struct me_point_t {
    int32_t x, y;
};

template <typename T>
class motion_search_c {
public:
    motion_search_c() = default;
    ~motion_search_c() { alloc_.free_zeroed(buffers_, sizeof(*buffers_)); }
    motion_search_c(const motion_search_c&) = delete;
    motion_search_c& operator=(const motion_search_c&) = delete;

    // Once per CTU coder: the layer's parameters, its interpolation table and the plane buffers the search owns,
    // taken from the given allocator. False when they cannot be had.
    bool init(const coding_params_t& p, const interp_table_t<T>* table, const CExtAllocator& a = CExtAllocator());
    // Per picture; an I picture keeps the level in place.
    void set_subpel_level(const me_picture_t& pic);
    void set_block(int32_t x, int32_t y, int32_t log2_width, int32_t log2_height);
    void select_sad_table(int list);

    // source: the block's samples, stride 128; ref: sample (0, 0) of the padded reference luma plane.
    me_result_t& search(me_result_t& result, const T* source, const T* ref, int32_t count, const me_vector_t* cands,
                        me_cost_ref cost, me_window_ref window, bool integer_only);

    // Replaces the SAD measures init chose (a test measures its own landscape through it).
    void use_sad_tables(const me_sad_table_t<T>* sad, const me_sad_table_t<T>* mean_removed) {
        sad_table_ = sad, mrsad_table_ = mean_removed;
    }
    // The caller's costs are never below distortion << 15 (a rate term that is never negative on top): a
    // position whose distortion alone reaches the best cost is then not costed at all.
    void set_cost_floor(bool on) { cost_floor_ = on; }
    int32_t subpel_level() const { return level_; }
    me_sad_fn<T> sad_kernel() const { return sad_; }
    const int32_t* mv_window() const { return window_; }  // min x, max x, min y, max y

private:
    void search_start_candidates(me_result_t& r, const T* source, const T* ref, int32_t count,
                                 const me_vector_t* cands, me_cost_ref cost, me_window_ref window);
    void pattern_search(me_result_t& w, const T*& p, const T* source, me_window_ref window);
    void small_diamond_search(me_result_t& w, const T*& p, const T* source, me_window_ref window, int max_moves);
    void subpel_refine(me_result_t& r, const T* source, const T* ref, me_cost_ref cost, me_window_ref window);
    // The planes holding the eight quarter positions around the half winner (hx, hy) of integer position p, and
    // the block at quarter offset (ox, oy) from that winner; 1/16 sample.
    void build_quarter_planes(const T* p, int32_t hx, int32_t hy);
    const T* quarter_block(int32_t hx, int32_t hy, int32_t ox, int32_t oy) const;
    uint32_t sad_at(const T* source, const T* p) const { return sad_(source, p, uint32_t(ref_stride_), uint32_t(height_)); }

    int32_t pattern_ = 1, precision_ = 6;
    int32_t coded_width_ = 0, coded_height_ = 0, ref_margin_ = 0, ref_stride_ = 0, bit_depth_ = 8;
    cpu_features_t cpu_{};
    me_picture_t pic_{};
    int32_t x_ = 0, y_ = 0, log2_width_ = 0, log2_height_ = 0, width_ = 0, height_ = 0;
    int32_t window_[4] = {0, 0, 0, 0};
    int32_t large_size_ = 9, small_size_ = 5;
    int32_t large_offsets_[9] = {}, small_offsets_[5] = {};
    const me_point_t* large_ = nullptr;
    const me_point_t* small_ = nullptr;
    int32_t level_ = 0;
    bool cost_floor_ = false;
    const me_sad_table_t<T>* sad_table_ = nullptr;
    const me_sad_table_t<T>* mrsad_table_ = nullptr;
    me_sad_fn<T> sad_ = nullptr;
    const interp_table_t<T>* interp_ = nullptr;
    CExtAllocator alloc_;
    me_plane_buffers_t<T>* buffers_ = nullptr;
};

extern template class motion_search_c<uint8_t>;
extern template class motion_search_c<uint16_t>;

}  // namespace lib_enc_vvc_common
