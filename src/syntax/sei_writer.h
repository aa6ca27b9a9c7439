// SEI messages of an access unit: buffering period, picture timing, user data (registered and unregistered),
// mastering display colour volume and content light level, in prefix SEI NAL units.
#pragma once

#include <cstdint>
#include <functional>
#include <list>

#include "common/param_sets.h"
#include "kr_enc_vvc.h"
#include "syntax/bitstream.h"

namespace __lib_enc_vvc_common__ {

using lib_enc_vvc_common::buffering_period_t;
using lib_enc_vvc_common::sps_t;

enum sei_mask_e : uint32_t {
    SEI_MASK_BUFFERING_PERIOD = 1u << 0,
    SEI_MASK_PIC_TIMING = 1u << 1,
    SEI_MASK_USER_DATA_REGISTERED = 1u << 4,
    SEI_MASK_USER_DATA_UNREGISTERED = 1u << 5,
    SEI_MASK_MASTERING_DISPLAY = 1u << 24,
    SEI_MASK_CONTENT_LIGHT_LEVEL = 1u << 25,
};

// Records read as {type, size, data}: type 1 registered ITU-T T.35, type 2 unregistered; size counts all bytes.
using sei_user_data_list = std::list<const kr_user_data_t*>;

struct sei_ctx_t {
    uint8_t separate_nal_units;  // nonzero: one NAL unit per message
    const sei_user_data_list* user_data;
    const sps_t* sps;
    uint32_t bp_initial_cpb_removal_delay;
    uint32_t bp_initial_cpb_removal_offset;
    uint32_t pt_cpb_removal_delay;
    uint32_t pt_dpb_output_delay;
    uint32_t temporal_id;  // of the access unit the messages belong to
    std::function<void(bs_s&)> emit;  // wraps the finished RBSP into a NAL unit
    const kr_display_metadata_t* display_metadata;
    const kr_content_light_level_t* content_light_level;
    const buffering_period_t* bp_template;
    // User-data records left out because they were malformed or did not fit the writer's buffer. Accumulates over
    // calls; each one is also handed to `dropped`, when set, with what was wrong and the record's size.
    uint32_t dropped_user_data;
    std::function<void(const char* kind, uint64_t size)> dropped;
};

struct pic_timing_t {
    uint32_t temporal_id;  // of the access unit: the sub-layer loop starts there
    uint32_t pt_sublayer_delays_present_flag[16];
    uint32_t pt_cpb_removal_delay_minus1[16];
    uint32_t pt_dpb_output_delay;
    uint32_t pt_delay_for_concatenation_ensured_flag;
    uint32_t pt_display_elemental_periods_minus1;
};

struct t35_payload_t {
    uint8_t itu_t_t35_country_code;
    uint8_t itu_t_t35_country_code_extension_byte;
    const uint8_t* next;
    uint64_t size;  // whole payload, country code bytes included
};

struct unregistered_payload_t {
    uint8_t uuid_iso_iec_11578[16];
    const uint8_t* next;
    uint64_t size;  // whole payload, UUID included
};

struct sei_payload_union {
    buffering_period_t bp;
    pic_timing_t pt;
    t35_payload_t t35;
    unregistered_payload_t unregistered;
};

void write_sei_messages(bs_s& bs, sei_ctx_t& ctx, uint32_t mask);
void write_sei_message(bs_s& bs, const sei_payload_union& payload, uint32_t payloadType, uint64_t payloadSize,
                       sei_ctx_t& ctx);

// Payload writers: each returns the RBSP bits it wrote, its closing bits included.
uint64_t write_buffering_period(bs_s& bs, const buffering_period_t& bp);
uint64_t write_pic_timing(bs_s& bs, const buffering_period_t& bp_template, const pic_timing_t& pt);
uint64_t write_mastering_display(bs_s& bs, const kr_display_metadata_t& md);
uint64_t write_content_light_level(bs_s& bs, const kr_content_light_level_t& cll);
uint64_t write_user_data_registered(bs_s& bs, const t35_payload_t& t35);
uint64_t write_user_data_unregistered(bs_s& bs, const unregistered_payload_t& ud);
uint64_t content_light_level_size(const kr_content_light_level_t& cll);

}  // namespace __lib_enc_vvc_common__
