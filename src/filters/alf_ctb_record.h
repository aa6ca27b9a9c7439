// Per-CTU ALF decisions as the CTU writer reads them, and the picture-side record the ALF stages work on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filters/alf_kernels.h"

namespace lib_enc_vvc_common {

struct alf_ctb_record_t {
    uint32_t luma_on;          // word 0
    uint32_t cb_on, cr_on;     // words 1-2
    uint32_t reserved[2];      // words 3-4
    int32_t luma_set;          // word 5: fixed set 0..15, 16 the APS filters, -1 when off
    int32_t second_luma_set;   // word 6: always -1
    int32_t cb_alt, cr_alt;    // words 7-8
    int32_t ccalf_cb_on, ccalf_cr_on;    // words 9-10
    int32_t ccalf_cb_idx, ccalf_cr_idx;  // words 11-12: 0 off, k = filter k - 1
    uint32_t reserved2;
    const alf_class_entry_t* class_map;  // the CTU's first class-map entry
};
static_assert(sizeof(alf_ctb_record_t) == 64);
static_assert(offsetof(alf_ctb_record_t, luma_set) == 20);
static_assert(offsetof(alf_ctb_record_t, cb_alt) == 28);
static_assert(offsetof(alf_ctb_record_t, ccalf_cb_idx) == 44);
static_assert(offsetof(alf_ctb_record_t, class_map) == 56);

// What the ALF stages read and write of one picture; filled by the post-processing pipeline per picture.
struct alf_picture_t {
    const void* source[3] = {};      // input picture planes at (0, 0)
    int32_t source_stride[3] = {};
    void* recon[3] = {};             // reconstruction at (0, 0), strides from the coding parameters
    // ALF input planes at the origin of tile 0 (picture sample (0, 0)); each plane keeps at least 3 luma and
    // 2 chroma samples of margin around the gapped picture.
    void* alf_input[3] = {};
    alf_ctb_record_t* records = nullptr;   // one per CTU address
    alf_class_entry_t* class_map = nullptr;
    const int8_t* ctu_qp = nullptr;        // QP per CTU address
    uint32_t picture_kind = 0;             // lambda class 0..4
    uint8_t chroma_alf = 0;                // chroma planes take part in ALF
    // What the slice switches on, and so all a CTB may use: the decisions follow it and the filtering follows them.
    uint8_t luma_aps = 0;                  // the APS luma filters are a candidate (filter set 16)
    uint8_t cb = 0, cr = 0;                // chroma ALF of Cb, Cr
    uint32_t chroma_alts = 1;              // alternatives a CTB chooses from
    uint32_t cc_count[2] = {};             // CC-ALF filters of Cb, Cr; 0 off
};

}  // namespace lib_enc_vvc_common
