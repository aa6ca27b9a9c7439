// One finished access unit of one layer as the encode thread hands it to the output, and the layer's running
// statistics that travel with it.
#pragma once

#include <cstdint>
#include <mutex>

#include "lib_inque/input_picture.h"
#include "rc/rc_types.h"

namespace lib_enc_vvc_common {

struct enc_output_t {
    uint32_t picture_type;  // 0 I, 1 P, 2 B; 0xFFFFFFFF without picture information
    uint32_t type_level;
    uint32_t picture_order;
    uint64_t picture_id;
    uint64_t coding_position;
    uint64_t display_number;
    uint64_t coding_number;
    uint32_t arrival_ms;
    uint32_t delay_ms;
    int32_t layer;
    uint32_t temporal_id;
    uint32_t random_access;
    uint64_t total_bytes;
    uint32_t chunk_count;
    uint8_t** chunk_data;
    uint64_t* chunk_size;
    frame_metadata_t* metadata;
    int64_t metadata_size;
    user_data_list_t* user_data_a;
    user_data_list_t* user_data_b;
};

constexpr uint32_t no_picture_type = 0xFFFFFFFFu;

// A layer's statistics: what the output and the end-of-encode report read.
class stat_c {
public:
    std::recursive_mutex lock;
    uint32_t reserved_a = 0;
    uint32_t coded_pictures = 0;
    uint64_t total_time_ms = 0;
    uint64_t total_bits = 0;
    double bit_rate = 0;
    double psnr_y = 0, psnr_u = 0, psnr_v = 0, psnr_yuv = 0;
    double overall_psnr_y = 0, overall_psnr_u = 0, overall_psnr_v = 0, overall_psnr_yuv = 0;
    __lib_rc__::rc_status_t rc_status{};
    uint32_t reserved_b = 0;
    uint32_t hrd_skipped = 0;
    uint64_t delay_sum_ms = 0;
    uint32_t delay_max_ms = 0;
    uint64_t delay_ms_by_type[5] = {};
    uint32_t outputs_by_type[5] = {};
    uint32_t reencoded_pictures = 0;  // pictures coded more than once
    uint32_t reencodings = 0;         // codings beyond the first
};

}  // namespace lib_enc_vvc_common
