#include "syntax/sei_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace __lib_enc_vvc_common__ {

namespace {
uint64_t bit_pos(const bs_s& bs)
{
    return uint64_t(bs.cur - bs.start) * 8 + uint64_t(32 - bs.free_bits);
}

// Scratch writer without emulation prevention, so sizes come out in RBSP bytes.
struct scratch_writer {
    explicit scratch_writer(uint8_t* buf, size_t size)
    {
        bs = bs_s{};
        bs.raw = 1;
        bs_init(bs, buf, size);
    }
    bs_s bs;
};

void write_ff_coded(bs_s& bs, uint64_t v)
{
    for (uint64_t i = 0; i < v / 255; ++i) bs_write_bits(bs, 8, 0xFF);
    bs_write_bits(bs, 8, static_cast<uint32_t>(v % 255));
}

void check_entry(uint64_t index, uint64_t count, const char* what)
{
    if (index >= count) throw std::out_of_range(what);
}

// Bytes a user-data message can take in the writer: type and size bytes, the payload with room for an
// emulation-prevention byte after every two payload bytes, and the closing bits.
uint64_t user_data_worst_case(uint64_t payload_size)
{
    return 1 + payload_size / 255 + 1 + payload_size + payload_size / 2 + 2 + 1;
}

void drop_user_data(sei_ctx_t& ctx, const char* kind, uint64_t size)
{
    ++ctx.dropped_user_data;
    if (ctx.dropped) ctx.dropped(kind, size);
}
}  // namespace

uint64_t write_buffering_period(bs_s& bs, const buffering_period_t& bp)
{
    const uint64_t begin = bit_pos(bs);
    bs_write_flag(bs, bp.bp_nal_hrd_params_present_flag);
    bs_write_flag(bs, bp.bp_vcl_hrd_params_present_flag);
    bs_write_bits(bs, 5, bp.bp_cpb_initial_removal_delay_length_minus1);
    bs_write_bits(bs, 5, bp.bp_cpb_removal_delay_length_minus1);
    bs_write_bits(bs, 5, bp.bp_dpb_output_delay_length_minus1);
    bs_write_flag(bs, bp.bp_du_hrd_params_present_flag);
    if (bp.bp_du_hrd_params_present_flag) {
        bs_write_bits(bs, 5, bp.bp_du_cpb_removal_delay_increment_length_minus1);
        bs_write_bits(bs, 5, bp.bp_dpb_output_delay_du_length_minus1);
        bs_write_flag(bs, bp.bp_du_cpb_params_in_pic_timing_sei_flag);
        bs_write_flag(bs, bp.bp_du_dpb_params_in_pic_timing_sei_flag);
    }
    const int init_len = static_cast<int>(bp.bp_cpb_initial_removal_delay_length_minus1 & 31) + 1;
    const int removal_len = static_cast<int>(bp.bp_cpb_removal_delay_length_minus1 & 31) + 1;
    bs_write_flag(bs, bp.bp_concatenation_flag);
    bs_write_flag(bs, bp.bp_additional_concatenation_info_present_flag);
    if (bp.bp_additional_concatenation_info_present_flag)
        bs_write_bits(bs, init_len, bp.bp_max_initial_removal_delay_for_concatenation);
    bs_write_bits(bs, removal_len, bp.bp_cpb_removal_delay_delta_minus1);
    bs_write_bits(bs, 3, bp.bp_max_sublayers_minus1);
    const uint32_t max_sub = bp.bp_max_sublayers_minus1;
    if (max_sub > 0) bs_write_flag(bs, bp.bp_cpb_removal_delay_deltas_present_flag);
    if (bp.bp_cpb_removal_delay_deltas_present_flag) {
        check_entry(bp.bp_num_cpb_removal_delay_deltas_minus1, 16, "removal delay deltas beyond the record");
        bs_write_ue(bs, bp.bp_num_cpb_removal_delay_deltas_minus1);
        for (uint32_t i = 0; i <= bp.bp_num_cpb_removal_delay_deltas_minus1; ++i)
            bs_write_bits(bs, removal_len, bp.bp_cpb_removal_delay_delta_val[i]);
    }
    bs_write_ue(bs, bp.bp_cpb_cnt_minus1);
    if (max_sub > 0) bs_write_flag(bs, bp.bp_sublayer_initial_cpb_removal_delay_present_flag);
    const uint32_t first = bp.bp_sublayer_initial_cpb_removal_delay_present_flag ? 0 : max_sub;
    if (bp.bp_nal_hrd_params_present_flag || bp.bp_vcl_hrd_params_present_flag)
        check_entry(uint64_t{max_sub} + bp.bp_cpb_cnt_minus1, 4, "CPB entries beyond the record");
    // Per sublayer, all NAL CPBs come before all VCL CPBs.
    for (uint32_t i = first; i <= max_sub; ++i) {
        if (bp.bp_nal_hrd_params_present_flag)
            for (uint32_t j = 0; j <= bp.bp_cpb_cnt_minus1; ++j) {
                const uint32_t e = i + j;
                bs_write_bits(bs, init_len, bp.bp_nal_initial_cpb_removal_delay[e]);
                bs_write_bits(bs, init_len, bp.bp_nal_initial_cpb_removal_offset[e]);
                if (bp.bp_du_hrd_params_present_flag) {
                    bs_write_bits(bs, init_len, bp.bp_nal_initial_alt_cpb_removal_delay[e]);
                    bs_write_bits(bs, init_len, bp.bp_nal_initial_alt_cpb_removal_offset[e]);
                }
            }
        if (bp.bp_vcl_hrd_params_present_flag)
            for (uint32_t j = 0; j <= bp.bp_cpb_cnt_minus1; ++j) {
                const uint32_t e = i + j;
                bs_write_bits(bs, init_len, bp.bp_vcl_initial_cpb_removal_delay[e]);
                bs_write_bits(bs, init_len, bp.bp_vcl_initial_cpb_removal_offset[e]);
                if (bp.bp_du_hrd_params_present_flag) {
                    bs_write_bits(bs, init_len, bp.bp_vcl_initial_alt_cpb_removal_delay[e]);
                    bs_write_bits(bs, init_len, bp.bp_vcl_initial_alt_cpb_removal_offset[e]);
                }
            }
    }
    if (max_sub > 0) {
        bs_write_flag(bs, bp.bp_sublayer_dpb_output_offsets_present_flag);
        if (bp.bp_sublayer_dpb_output_offsets_present_flag) {
            check_entry(max_sub - 1, 4, "output offsets beyond the record");
            for (uint32_t i = 0; i < max_sub; ++i) bs_write_ue(bs, bp.bp_dpb_output_tid_offset[i]);
        }
    }
    bs_write_flag(bs, bp.bp_alt_cpb_params_present_flag);
    if (bp.bp_alt_cpb_params_present_flag) bs_write_flag(bs, bp.bp_use_alt_cpb_params_flag);
    bs_rbsp_trailing_bits(bs);
    return bit_pos(bs) - begin;
}

uint64_t write_pic_timing(bs_s& bs, const buffering_period_t& bp, const pic_timing_t& pt)
{
    const uint64_t begin = bit_pos(bs);
    const uint32_t max_sub = bp.bp_max_sublayers_minus1;
    check_entry(max_sub, 16, "sublayer beyond the record");
    bs_write_bits(bs, static_cast<int>(bp.bp_cpb_removal_delay_length_minus1 & 31) + 1,
                  pt.pt_cpb_removal_delay_minus1[max_sub]);
    const int removal_len = static_cast<int>(bp.bp_cpb_removal_delay_length_minus1 & 31) + 1;
    for (uint32_t i = pt.temporal_id; i < max_sub; ++i) {
        bs_write_flag(bs, pt.pt_sublayer_delays_present_flag[i]);
        if (!pt.pt_sublayer_delays_present_flag[i]) continue;
        if (bp.bp_cpb_removal_delay_deltas_present_flag) {
            // The delays are written as values, never as indices into the buffering period's deltas.
            bs_write_flag(bs, 0);
        }
        bs_write_bits(bs, removal_len, pt.pt_cpb_removal_delay_minus1[i]);
    }
    bs_write_bits(bs, static_cast<int>(bp.bp_dpb_output_delay_length_minus1 & 31) + 1, pt.pt_dpb_output_delay);
    if (bp.bp_alt_cpb_params_present_flag ||
        (bp.bp_du_hrd_params_present_flag &&
         (bp.bp_du_dpb_params_in_pic_timing_sei_flag || bp.bp_du_cpb_params_in_pic_timing_sei_flag)))
        throw std::runtime_error("TODO");
    if (bp.bp_additional_concatenation_info_present_flag)
        bs_write_flag(bs, pt.pt_delay_for_concatenation_ensured_flag);
    bs_write_bits(bs, 8, pt.pt_display_elemental_periods_minus1);
    bs_rbsp_trailing_bits(bs);
    return bit_pos(bs) - begin;
}

uint64_t write_mastering_display(bs_s& bs, const kr_display_metadata_t& md)
{
    const uint64_t begin = bit_pos(bs);
    for (int c = 0; c < 3; ++c) {
        bs_write_bits(bs, 16, static_cast<uint32_t>(md.display_primaries_x[c]));
        bs_write_bits(bs, 16, static_cast<uint32_t>(md.display_primaries_y[c]));
    }
    bs_write_bits(bs, 16, static_cast<uint32_t>(md.white_point_x));
    bs_write_bits(bs, 16, static_cast<uint32_t>(md.white_point_y));
    bs_write_bits(bs, 32, static_cast<uint32_t>(md.max_display_mastering_luminance));
    bs_write_bits(bs, 32, static_cast<uint32_t>(md.min_display_mastering_luminance));
    return bit_pos(bs) - begin;
}

uint64_t write_content_light_level(bs_s& bs, const kr_content_light_level_t& cll)
{
    const uint64_t begin = bit_pos(bs);
    bs_write_bits(bs, 16, static_cast<uint32_t>(cll.max_content_light_level));
    bs_write_bits(bs, 16, static_cast<uint32_t>(cll.max_pic_average_light_level));
    return bit_pos(bs) - begin;
}

uint64_t content_light_level_size(const kr_content_light_level_t& cll)
{
    uint8_t buf[8];
    scratch_writer s(buf, sizeof(buf));
    return write_content_light_level(s.bs, cll) / 8;
}

uint64_t write_user_data_registered(bs_s& bs, const t35_payload_t& t35)
{
    const uint64_t begin = bit_pos(bs);
    bs_write_bits(bs, 8, t35.itu_t_t35_country_code);
    uint64_t header = 1;
    if (t35.itu_t_t35_country_code == 0xFF) {
        bs_write_bits(bs, 8, t35.itu_t_t35_country_code_extension_byte);
        header = 2;
    }
    for (uint64_t i = 0; i + header < t35.size; ++i) bs_write_bits(bs, 8, t35.next[i]);
    return bit_pos(bs) - begin;
}

uint64_t write_user_data_unregistered(bs_s& bs, const unregistered_payload_t& ud)
{
    const uint64_t begin = bit_pos(bs);
    for (uint8_t b : ud.uuid_iso_iec_11578) bs_write_bits(bs, 8, b);
    for (uint64_t i = 16; i < ud.size; ++i) bs_write_bits(bs, 8, ud.next[i - 16]);
    return bit_pos(bs) - begin;
}

void write_sei_message(bs_s& bs, const sei_payload_union& payload, uint32_t payloadType, uint64_t payloadSize,
                       sei_ctx_t& ctx)
{
    write_ff_coded(bs, payloadType);
    write_ff_coded(bs, payloadSize);
    switch (payloadType) {
    case 0: write_buffering_period(bs, payload.bp); break;
    case 1: write_pic_timing(bs, *ctx.bp_template, payload.pt); break;
    case 4: write_user_data_registered(bs, payload.t35); break;
    case 5: write_user_data_unregistered(bs, payload.unregistered); break;
    case 137: write_mastering_display(bs, *ctx.display_metadata); break;
    case 144: write_content_light_level(bs, *ctx.content_light_level); break;
    default: break;
    }
    if (ctx.separate_nal_units) {
        bs_rbsp_trailing_bits(bs);
        ctx.emit(bs);
        bs_reset(bs);
    }
}

void write_sei_messages(bs_s& bs, sei_ctx_t& ctx, uint32_t mask)
{
    if (mask == 0) return;
    if ((mask & (SEI_MASK_BUFFERING_PERIOD | SEI_MASK_PIC_TIMING)) && !ctx.bp_template)
        throw std::logic_error("SEI timing without a buffering-period template");
    sei_payload_union payload;
    std::memset(&payload, 0, sizeof(payload));
    bs_reset(bs);
    int written = 0;
    uint8_t scratch_buf[1432];

    if (mask & SEI_MASK_BUFFERING_PERIOD) {
        payload.bp = *ctx.bp_template;
        payload.bp.bp_nal_initial_cpb_removal_delay[0] = ctx.bp_initial_cpb_removal_delay;
        payload.bp.bp_nal_initial_cpb_removal_offset[0] = ctx.bp_initial_cpb_removal_offset;
        scratch_writer s(scratch_buf, sizeof(scratch_buf));
        write_sei_message(bs, payload, 0, write_buffering_period(s.bs, payload.bp) / 8, ctx);
        ++written;
    }
    if (mask & SEI_MASK_PIC_TIMING) {
        const buffering_period_t& tpl = *ctx.bp_template;
        std::memset(&payload.pt, 0, sizeof(payload.pt));
        check_entry(tpl.bp_max_sublayers_minus1, 16, "sublayer beyond the record");
        // Every sub-layer keeps the removal times of the whole stream: each lower one repeats the delay.
        payload.pt.temporal_id = std::min(ctx.temporal_id, tpl.bp_max_sublayers_minus1);
        for (uint32_t i = payload.pt.temporal_id; i <= tpl.bp_max_sublayers_minus1; ++i) {
            payload.pt.pt_sublayer_delays_present_flag[i] = 1;
            payload.pt.pt_cpb_removal_delay_minus1[i] = ctx.pt_cpb_removal_delay ? ctx.pt_cpb_removal_delay - 1 : 0;
        }
        payload.pt.pt_dpb_output_delay = ctx.pt_dpb_output_delay;
        scratch_writer s(scratch_buf, sizeof(scratch_buf));
        write_sei_message(bs, payload, 1, write_pic_timing(s.bs, tpl, payload.pt) / 8, ctx);
        ++written;
    }
    if ((mask & SEI_MASK_USER_DATA_REGISTERED) && ctx.user_data) {
        for (const kr_user_data_t* ud : *ctx.user_data) {
            if (!ud || ud->type != 1) continue;
            // A record must hold its country code, and the extension byte when the code announces one.
            const bool extended = ud->size >= 1 && ud->data && ud->data[0] == 0xFF;
            if (!ud->data || ud->size < (extended ? 2u : 1u)) {
                drop_user_data(ctx, "registered ITU-T T.35 record without its country code", ud->size);
                continue;
            }
            if (user_data_worst_case(ud->size) > bs_room(bs)) {
                drop_user_data(ctx, "registered ITU-T T.35 record larger than the room left", ud->size);
                continue;
            }
            payload.t35.itu_t_t35_country_code = ud->data[0];
            payload.t35.itu_t_t35_country_code_extension_byte = extended ? ud->data[1] : 0;
            payload.t35.next = ud->data + (extended ? 2 : 1);
            payload.t35.size = ud->size;
            write_sei_message(bs, payload, 4, ud->size, ctx);
            ++written;
        }
    }
    if ((mask & SEI_MASK_USER_DATA_UNREGISTERED) && ctx.user_data) {
        for (const kr_user_data_t* ud : *ctx.user_data) {
            if (!ud || ud->type != 2) continue;
            if (!ud->data || ud->size < 16) {
                drop_user_data(ctx, "unregistered record without its 16-byte UUID", ud->size);
                continue;
            }
            if (user_data_worst_case(ud->size) > bs_room(bs)) {
                drop_user_data(ctx, "unregistered record larger than the room left", ud->size);
                continue;
            }
            std::memcpy(payload.unregistered.uuid_iso_iec_11578, ud->data, 16);
            payload.unregistered.next = ud->data + 16;
            payload.unregistered.size = ud->size;
            write_sei_message(bs, payload, 5, ud->size, ctx);
            ++written;
        }
    }
    if ((mask & SEI_MASK_MASTERING_DISPLAY) && ctx.display_metadata) {
        uint8_t buf[48];
        scratch_writer s(buf, sizeof(buf));
        write_sei_message(bs, payload, 137, write_mastering_display(s.bs, *ctx.display_metadata) / 8, ctx);
        ++written;
    }
    if ((mask & SEI_MASK_CONTENT_LIGHT_LEVEL) && ctx.content_light_level) {
        write_sei_message(bs, payload, 144, content_light_level_size(*ctx.content_light_level), ctx);
        ++written;
    }
    if (ctx.separate_nal_units) return;
    // An SEI NAL unit must carry at least one message.
    if (written == 0) return;
    bs_rbsp_trailing_bits(bs);
    ctx.emit(bs);
}

}  // namespace __lib_enc_vvc_common__
