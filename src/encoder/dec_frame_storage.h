// Decoded pictures of one layer: reconstruction buffers, maps for later pictures, the two grids through which
// other pictures wait for it, reference lists, and output of reconstructions in presentation order.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "common/coding_params.h"
#include "common/param_sets.h"
#include "ctu/ctu_types.h"
#include "encoder/enc_callback.h"
#include "encoder/sync_grid.h"
#include "lib_inque/src_queue.h"
#include "runtime/allocator.h"
#include "settings/settings.h"

namespace lib_enc_vvc {

using lib_enc_vvc_common::enc_callback_i;
using lib_enc_vvc_common::motion_entry_t;
using lib_enc_vvc_common::preview_picture_t;
using lib_enc_vvc_common::rpl_entry_t;
using lib_enc_vvc_common::rpl_struct_t;
using lib_enc_vvc_common::settings_t;

constexpr int32_t dpb_max_refs = 16;

// Flags of an entry.
constexpr uint32_t DPB_REFERENCE = 1;  // needed as a reference by the incoming picture
constexpr uint32_t DPB_RELEASED = 16;  // coded and released by its coder
constexpr uint32_t DPB_OUTPUT = 256;   // left the storage in output order

// A picture-sized map at a power-of-two block size; data 64-byte aligned through the embedded allocator.
template <typename T>
struct block_map_t {
    uint32_t width = 0, height = 0;  // blocks
    uint32_t log2_size = 0;
    uint64_t count = 0;
    T* data = nullptr;
    CExtAllocator allocator;

    void create(const CExtAllocator& a, uint32_t luma_width, uint32_t luma_height, uint32_t log2_block);
    void destroy() noexcept;
};

// One plane's geometry: sizes, margin and stride in samples, plane size in bytes.
struct dpb_plane_geometry_t {
    int32_t width, height;
    int32_t coded_width, coded_height;
    int32_t margin, stride;
    uint64_t plane_bytes;
};
static_assert(sizeof(dpb_plane_geometry_t) == 32);

struct dpb_picture_t {
    int64_t number = -1;   // presentation number; -1 when empty
    uint64_t number2 = 0;  // coding number of the frame
    int32_t poc = 0;
    int32_t slice_type = 0;  // 0 I, 1 P, 2 B
    uint32_t temporal_id = 0;
    uint32_t layer = 0;
    uint32_t flags = 0;
    int32_t users = 0;
    uint8_t skip = 0;
    dpb_plane_geometry_t geometry[2] = {};  // luma, chroma
    dpb_plane_geometry_t next_layer_geometry = {};
    // What other pictures read of this one's layer, copied at init: the CTU layout waiters walk and the SPS
    // conformance window (left, right, top, bottom; all 0 without one) that stands in for a missing scaling window.
    int32_t ctu_size = 0, width_ctus = 0, height_ctus = 0, chroma_format = 0;
    uint32_t conformance_window[4] = {};
    uint32_t scaling_window[4] = {};  // left, right, top, bottom
    uint8_t external = 0;
    uint8_t* buffer = nullptr;
    uint8_t* sao_buffer = nullptr;
    uint8_t* alf_buffer = nullptr;
    uint8_t* next_layer_buffers[2] = {};  // intermediate, next layer's luma
    // Planes point at samples of the build's sample type.
    uint8_t* planes[3] = {};
    uint8_t* sao_planes[3] = {};
    uint8_t* alf_planes[3] = {};
    uint8_t* next_layer_plane = nullptr;
    int32_t alf_stride[2] = {};  // samples
    block_map_t<uint8_t> depth_map;
    // Per list: the coded motion at the minimum coding block, and the final motion (after refinement) on the 8x8
    // grid, 16x16 from a minimum coding block of 16 on.
    block_map_t<motion_entry_t> motion_maps[4];
    sync_grid_c* decision_grid = nullptr;
    sync_grid_c* recon_grid = nullptr;
    std::atomic<uint8_t> complete{0};
    uint8_t has_next_layer = 0;
    uint32_t ref_flags[2][dpb_max_refs] = {};
    uint32_t ref_poc[2][dpb_max_refs] = {};
    int32_t col_from_l0 = 1, col_ref_idx = 0;
    std::atomic<uint8_t> abort{0};
    // Set when the coding task of the picture has ended (the picture slot's event); null outside the encoder.
    korvane::thread::event_t coding_done = nullptr;

    // The view wait_reference_area reads.
    grid_picture_view_t grid_view() const;
};

// What the reference set-up produces for one picture. The caller fills picture (the entry taken for it) and,
// for a layer coded on top of another, lower_layer; everything else is output.
struct dpb_ref_lists_t {
    dpb_picture_t* picture = nullptr;
    dpb_picture_t* lower_layer = nullptr;

    rpl_struct_t rpl{};  // the slice's ref_pic_list_struct of both lists
    dpb_picture_t* ref_list[2][dpb_max_refs] = {};
    int32_t ref_count[2] = {};
    uint32_t sh_num_ref_idx_active_minus1[2] = {};
    uint32_t sh_num_ref_idx_active_override_flag = 0;
    ref_scaling_t scaling[2][dpb_max_refs] = {};
    int32_t col_ref_idx = 0, col_from_l0 = 1;
};

template <typename Sample>
class dec_frame_storage_c : public CExtAllocator {
public:
    explicit dec_frame_storage_c(const CExtAllocator& a) : CExtAllocator(a) {}
    ~dec_frame_storage_c() override { release_all(); }
    dec_frame_storage_c(const dec_frame_storage_c&) = delete;
    dec_frame_storage_c& operator=(const dec_frame_storage_c&) = delete;

    // 0, or 4 when the entries or a grid cannot be had; buffers and maps throw std::bad_alloc.
    int32_t init(const settings_t* settings, const lib_enc_vvc_common::coding_params_t* params,
                 const lib_enc_vvc_common::coding_params_t* next_params, enc_callback_i* callback);
    void release_all() noexcept;
    // The layer's block of a new set of settings, for the pictures taken from now on; the encode thread only.
    void use_params(const lib_enc_vvc_common::coding_params_t* params) { params_ = params; }

    // A free entry for the new frame, or null when every entry is still needed.
    dpb_picture_t* take_picture(const inque::frame_info_t* info);
    // 0, or -1 when the frame names a reference that is not stored.
    int32_t build_reference_lists(dpb_ref_lists_t* lists, const inque::frame_info_t* info);
    void release_references(dpb_ref_lists_t* lists);
    void drop(dpb_picture_t* picture);
    void bump(bool all);
    void flush();

    int32_t entry_count() const { return entry_count_; }
    dpb_picture_t* entry(int32_t i) { return entries_ + i; }

    // Entries for the given settings: decoded-picture buffering, reorder allowance and the pictures in flight.
    static int32_t entries_for(const settings_t& s);

private:
    int32_t init_picture(dpb_picture_t& p);
    void release_picture(dpb_picture_t& p) noexcept;
    preview_picture_t preview_of(const dpb_picture_t& p) const;

    int32_t entry_count_ = 0;
    dpb_picture_t* entries_ = nullptr;
    // Copied at set-up: a settings switch changes neither.
    int32_t multilayer_coding_ = 0;
    int32_t reorder_depth_ = 0;
    const lib_enc_vvc_common::coding_params_t* params_ = nullptr;
    const lib_enc_vvc_common::coding_params_t* next_params_ = nullptr;
    enc_callback_i* callback_ = nullptr;
    std::vector<dpb_picture_t*, StlAllocatorT<dpb_picture_t*>> order_{StlAllocatorT<dpb_picture_t*>(*this)};
};

extern template class dec_frame_storage_c<uint8_t>;
extern template class dec_frame_storage_c<uint16_t>;

// The reference set of a frame as the input queue lays it out in frame_info_t::ref_entries.
struct frame_refs_t {
    uint32_t count;
    uint32_t pad;
    int64_t numbers[16];
    uint8_t queue_index[16];
    uint8_t active[16];
};
static_assert(sizeof(frame_refs_t) == sizeof(inque::frame_info_t::ref_entries));

frame_refs_t frame_refs(const inque::frame_info_t& info);

}  // namespace lib_enc_vvc
