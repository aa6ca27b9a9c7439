// Import of host pictures into a frame's rows through the converter, resizing between coded rows, the spatial
// prefilters, border extension and the 2:1 analysis rows.
#pragma once

#include <cstdint>

#include "lib_inque/import_target.h"
#include "lib_inque/queue_forward.h"
#include "lib_inque/src_queue.h"
#include "pxm/pxm.h"
#include "runtime/os_thread.h"

namespace inque::core {

// A host picture's planes as they lie in one buffer from plane 0, in the host's plane order.
struct host_layout_t {
    uint32_t width, height, fourcc, plane_count;
    int32_t pitch[4];
    int64_t offset[4];
    int64_t total;
    uint32_t rows[4];
    uint32_t widths[4];     // samples of a plane row
    uint32_t row_bytes[4];  // bytes a plane row holds
};
// 0 valid, 1 refused.
int32_t fourcc_check_size(uint32_t width, uint32_t height, uint32_t fourcc);
// Host pitches of 0 (or no pitches) take the format's defaults; refused (1) for a refused size, a pitch
// shorter than its plane's row, or offsets beyond 32 bits.
int32_t fourcc_layout(host_layout_t* out, uint32_t width, uint32_t height, uint32_t fourcc, const int32_t* pitches);

struct converter_entry_t {
    korvane::thread::CriticalSection* lock = nullptr;
    pxm_master_t* converter = nullptr;
};

// Border extension of rows [y0, y0 + n) of a plane addressed at its sample (0, 0).
struct pad_flags_t {
    bool sides = false;
    bool one_sample = false;
    bool extend = false;
    bool constant_right = false;
    bool constant_bottom = false;
};
template <typename S>
void pad_plane_rows(S* plane, void (*fill)(S*, int32_t, int32_t), const plane_geometry_t& g, int32_t y0, int32_t n,
                    const pad_flags_t& f, int32_t value);

// 3x3 median of medians and the smoothing kernel's form, over rows [y0, y0 + n) and columns 0..w - 1. Both read
// one sample around each row; with a margin of 0 the reads are clamped to the picture.
template <typename S>
void median_filter_rows(S* dst, const S* src, int32_t stride, int32_t w, int32_t h, int32_t y0, int32_t n,
                        int32_t margin);
template <typename S>
void mean_filter_rows(S* dst, const S* src, int32_t stride, int32_t w, int32_t h, int32_t y0, int32_t n,
                      int32_t margin, int32_t (*smooth)(S*, const S*, int32_t, int32_t));

template <typename T>
class preprocessor_c : public CExtAllocator {
public:
    explicit preprocessor_c(const CExtAllocator& a) : CExtAllocator(a) {}
    ~preprocessor_c() override { close(); }

    int32_t init(src_queue_c<T>* queue);
    void close();
    // 0, or -1 with the cause printed.
    int32_t import(src_picture_c<T>* picture, const lib_enc_vvc_common::input_picture_t& entry);
    int32_t import_rows(src_frame_c<T>* frame, const lib_enc_vvc_common::input_picture_t* entries, uint32_t count);
    int32_t resize_row(src_frame_c<T>* frame, int32_t dst_row, int32_t src_row);
    // Prefilter, other coded rows, analysis rows and borders of a freshly imported frame.
    int32_t prepare_frame(src_frame_c<T>* frame);
    void pad_row_planes(src_frame_c<T>* frame, int32_t row, bool input_planes);
    void pad_analysis_plane(src_picture_c<T>* picture, bool sides, bool extend);
    int32_t draw_text(src_picture_c<T>* picture, const char* text);
    // The import's source and destination descriptors with their signal ranges resolved; 0 or -1.
    int32_t describe_import(src_picture_c<T>* picture, const lib_enc_vvc_common::input_picture_t& entry,
                            pxm_frame_t& source, pxm_frame_t& destination);

    src_queue_c<T>* queue = nullptr;
    int32_t set_count = 1;
    converter_entry_t entries[16][12] = {};
    pxm_master_t* main_converter = nullptr;
    pxm_config_s import_config{};
    pxm_config_s resize_config{};
    // 1: the aligned area beyond a coded row's visible size is black rather than replicated.
    int32_t black_border = 0;

private:
    int32_t source_frame(pxm_frame_t& out, const lib_enc_vvc_common::input_picture_t& entry);
    void destination_frame(pxm_frame_t& d, src_picture_c<T>* picture, bool input_planes);
    void run_filter(src_picture_c<T>* picture);
    void derive_analysis_rows(src_frame_c<T>* frame);
    // Stripe k of slices through every analysis row, coarsest last.
    void downscale_slice(src_frame_c<T>* frame, int32_t k, int32_t slices);
};

}  // namespace inque::core
