// The access unit of a coded picture: parameter sets, APS and SEI in chunk 0, the slice NAL unit with its
// substreams in chunk 1, filler data behind it, or the unit the host supplied in place of a coded picture.
#include <algorithm>

#include "common/bits.h"
#include "encoder/alf_aps.h"
#include "encoder/external_unit.h"
#include "encoder/picture_coder.h"
#include "syntax/aps_writer.h"
#include "syntax/param_writers.h"
#include "syntax/sei_writer.h"

namespace lib_enc_vvc {

namespace hl = __lib_enc_vvc_common__;

// The coded unit the host supplied for this picture, or null.
template <typename Sample>
const kr_ext_picture_unit_t* slice_c<Sample>::host_unit() const {
    const auto* m = static_cast<const lib_enc_vvc_common::frame_metadata_t*>(picture_->info.metadata);
    return is_external_unit(m) ? lib_enc_vvc_common::frame_metadata_unit(m) : nullptr;
}

template <typename Sample>
void slice_c<Sample>::emit_nal(bool to_chunk0, uint32_t type, uint32_t count, const uint8_t* const* chunks,
                               const uint64_t* sizes) {
    hl::nal_header_s h{};
    h.temporal_id_plus1 = picture_->dpb_picture->temporal_id + 1;
    h.nal_unit_type = type;
    h.nuh_layer_id = params_->nuh_layer_id;
    h.emit_start_code = 1;
    if (to_chunk0) {
        uint64_t need = 6 + hl::bs_byte_count(bs_);
        for (uint32_t i = 0; i < count; ++i) need += sizes[i];
        if (chunk0_size_ + need > chunk0_.size())
            chunk0_.resize(std::max<uint64_t>(chunk0_size_ + need, 2 * chunk0_.size()));
        chunk0_size_ += hl::write_nal_unit(chunk0_.data() + chunk0_size_, size_t(chunk0_.size() - chunk0_size_), bs_, h,
                                           count, chunks, sizes);
    } else {
        chunk1_size_ += hl::write_nal_unit(chunk1_ + chunk1_size_, size_t(buffer_size_ - chunk1_size_), bs_, h, count,
                                           chunks, sizes);
    }
    hl::bs_init(bs_, scratch_, buffer_size_);
}

template <typename Sample>
template <typename Write>
void slice_c<Sample>::put_unit(uint32_t type, Write&& write) {
    hl::bs_init(bs_, scratch_, buffer_size_);
    write(bs_);
    emit_nal(true, type, 0, nullptr, nullptr);
}

template <typename Sample>
void slice_c<Sample>::write_parameter_sets(const sps_t& sps, const vui_t& vui) {
    coder_picture_t& p = *picture_;
    if (!p.repeat_sps) return;
    if (p.repeat_vps) {
        if (params_->vps.vps_max_layers_minus1 != 0 && params_->nuh_layer_id == 0)
            put_unit(hl::AUD_NUT, [](hl::bs_s& bs) { hl::write_aud(bs); });
        put_unit(hl::VPS_NUT, [this](hl::bs_s& bs) { hl::write_vps(bs, params_->vps); });
    }
    put_unit(hl::SPS_NUT, [&](hl::bs_s& bs) { hl::write_sps(bs, sps, vui); });
}

template <typename Sample>
void slice_c<Sample>::write_pps(const pps_t& pps) {
    if (picture_->repeat_pps) put_unit(hl::PPS_NUT, [&](hl::bs_s& bs) { hl::write_pps(bs, pps); });
}

template <typename Sample>
void slice_c<Sample>::publish_chunks(uint8_t* data1, uint64_t size1) {
    picture_->chunk_data[0] = chunk0_.data();
    picture_->chunk_size[0] = chunk0_size_;
    picture_->chunk_data[1] = data1;
    picture_->chunk_size[1] = size1;
}

template <typename Sample>
void slice_c<Sample>::write_access_unit() {
    chunk0_size_ = 0;
    write_parameter_sets(params_->sps, params_->vui);
    write_pps(params_->pps);
    if (picture_->alf_aps_pending) {
        lib_enc_vvc_common::aps_header_t aps;
        lib_enc_vvc_common::alf_aps_t alf;
        map_alf_aps(params_->alf, params_->sps, aps, alf);
        put_unit(hl::PREFIX_APS_NUT, [&](hl::bs_s& bs) { hl::write_aps(bs, aps, alf); });
    }
    write_sei();
}

template <typename Sample>
void slice_c<Sample>::write_sei() {
    coder_picture_t& p = *picture_;
    uint32_t mask = 0;
    if (p.repeat_sps) {
        if (params_->mastering_display) mask |= hl::SEI_MASK_MASTERING_DISPLAY;
        if (params_->content_light_level) mask |= hl::SEI_MASK_CONTENT_LIGHT_LEVEL;
    }
    if (params_->rc.hrd_conformance != __lib_rc__::HRD_OFF) {
        if (p.repeat_sps) mask |= hl::SEI_MASK_BUFFERING_PERIOD;
        mask |= hl::SEI_MASK_PIC_TIMING;
    }
    // The host's user data of this picture, registered and unregistered records only.
    hl::sei_user_data_list user;
    for (void* l : p.info.user_data)
        if (const auto* list = static_cast<const lib_enc_vvc_common::user_data_list_t*>(l))
            for (const kr_user_data_t* u : list->records)
                if (u && (u->type == 1 || u->type == 2)) user.push_back(u);
    if (!user.empty()) mask |= hl::SEI_MASK_USER_DATA_REGISTERED | hl::SEI_MASK_USER_DATA_UNREGISTERED;
    if (!mask) return;
    hl::sei_ctx_t ctx{};
    ctx.user_data = user.empty() ? nullptr : &user;
    ctx.sps = &params_->sps;
    ctx.bp_initial_cpb_removal_delay = p.rc.bp_values[0];
    ctx.bp_initial_cpb_removal_offset = p.rc.bp_values[1];
    ctx.pt_cpb_removal_delay = p.pt_values[0];
    ctx.pt_dpb_output_delay = p.pt_values[1];
    ctx.temporal_id = p.dpb_picture->temporal_id;
    ctx.bp_template = &params_->vui.hrd;
    ctx.display_metadata = params_->mastering_display;
    ctx.content_light_level = params_->content_light_level;
    ctx.emit = [this](hl::bs_s&) { emit_nal(true, hl::PREFIX_SEI_NUT, 0, nullptr, nullptr); };
    // The host handed these records in and expects them in the stream: each one left out is named.
    if (messages_ && report_drops_)
        ctx.dropped = [&](const char* kind, uint64_t size) {
            messages_->errorf("H.266/VVC Error: user data of picture %lld left out of the stream: %s (%llu bytes)",
                              static_cast<long long>(p.info.picture_number), kind,
                              static_cast<unsigned long long>(size));
        };
    hl::bs_init(bs_, scratch_, buffer_size_);
    hl::write_sei_messages(bs_, ctx, mask);
    hl::bs_init(bs_, scratch_, buffer_size_);
}

template <typename Sample>
void slice_c<Sample>::emit_external_unit() {
    const kr_ext_picture_unit_t* unit = host_unit();
    const external_unit_t parsed = parse_external_unit(*this, unit->data, unit->size);
    chunk0_size_ = 0;
    uint8_t* data = unit->data;
    uint64_t size = unit->size;
    if (parsed.has_parameter_sets) {
        if (!external_sps_) {
            external_sps_.reset(*this, 1);
            external_pps_.reset(*this, 1);
            external_vui_.reset(*this, 1);
        }
        *external_sps_ = parsed.sps;
        *external_pps_ = parsed.pps;
        *external_vui_ = parsed.vui;
        // The host's SPS names this encoder's VPS when one is written; naming one that is absent breaks the stream.
        external_sps_->sps_video_parameter_set_id = params_->write_vps ? params_->vps.vps_video_parameter_set_id : 0;
        external_sps_->general_hrd = params_->sps.general_hrd;
        external_sps_->ols_hrd = params_->sps.ols_hrd;
        external_sps_->sps_timing_hrd_params_present_flag = params_->sps.sps_timing_hrd_params_present_flag;
        write_parameter_sets(*external_sps_, *external_vui_);
        write_pps(*external_pps_);
        data += parsed.data_offset;
        size -= parsed.data_offset;
    }
    publish_chunks(data, size);
}

template <typename Sample>
void slice_c<Sample>::write_slices() {
    coder_picture_t& p = *picture_;
    hl::slice_header_t& h = *p.header;
    const uint64_t n = substreams_;
    const uint8_t* chunks[hl::max_entry_points + 1];
    uint64_t sizes[hl::max_entry_points + 1];
    uint64_t largest = 0;
    const bool entry_points = params_->sps.sps_entry_point_offsets_present_flag != 0;
    for (uint64_t i = 0; i < n; ++i) {
        chunks[i] = writers_[i].coder.out;
        sizes[i] = writers_[i].coder.pos;
        if (entry_points && i + 1 < n) {
            h.sh_entry_point_offset_minus1[i] = uint32_t(sizes[i] - 1);
            largest = std::max<uint64_t>(largest, sizes[i] - 1);
        }
    }
    h.sh_entry_offset_len_minus1 = largest ? uint32_t(lib_enc_vvc_common::floor_log2(largest)) : 0;
    hl::nal_header_s nal{};
    nal.temporal_id_plus1 = p.dpb_picture->temporal_id + 1;
    nal.nal_unit_type = slice_nal_type(p.info.nal_kind);
    nal.nuh_layer_id = params_->nuh_layer_id;
    hl::bs_init(bs_, scratch_, buffer_size_);
    hl::write_slice_header(bs_, h, nal);
    chunk1_size_ = 0;
    emit_nal(false, nal.nal_unit_type, uint32_t(n), chunks, sizes);
}

template <typename Sample>
void slice_c<Sample>::emit_picture_unit() {
    if (host_unit()) {
        emit_external_unit();
        return;
    }
    // The access unit as it goes out: what it leaves out is reported now, once, not at every attempt.
    report_drops_ = true;
    write_access_unit();
    report_drops_ = false;
    publish_chunks(chunk1_, chunk1_size_);
}

template <typename Sample>
void slice_c<Sample>::write_filler(int64_t bytes) {
    // A host-supplied unit goes out as the host made it.
    if (host_unit()) return;
    if (bytes >= 6 && uint64_t(bytes) <= buffer_size_ - chunk1_size_) {
        hl::bs_init(bs_, scratch_, buffer_size_);
        if (hl::write_filler_data(bs_, bytes, true) > 0) emit_nal(false, hl::FD_NUT, 0, nullptr, nullptr);
        hl::bs_init(bs_, scratch_, buffer_size_);
    }
    publish_chunks(chunk1_, chunk1_size_);
}

template class slice_c<uint8_t>;
template class slice_c<uint16_t>;

}  // namespace lib_enc_vvc
