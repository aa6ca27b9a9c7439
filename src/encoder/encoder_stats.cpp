// The encoder's debug logs, its per-picture accounting into them and the end-of-stream summary.
#include <algorithm>
#include <cstring>
#include <string>

#include "encoder/encoder.h"
#include "settings/settings_io.h"

namespace lib_enc_vvc_common {

namespace {

log_picture_t log_row(const lib_enc_vvc::coder_picture_t& p, const stat_c* layer_stat) {
    log_picture_t r;
    r.picture_id = p.info.picture_number;
    r.log_class = std::min(p.info.qp_layer, log_class_count - 1);
    r.type_level = p.info.b_level;
    r.qp = p.rc.qp;
    static_assert(sizeof r.complexity == sizeof p.info.stats_a[0]);
    std::memcpy(r.complexity, &p.info.stats_a[0], sizeof r.complexity);
    r.sample_counts[0] = p.intra_pixels.load();
    r.sample_counts[1] = p.inter_pixels.load();
    r.sample_counts[2] = p.skip_pixels.load();
    r.total_bytes = p.total_bytes();
    if (layer_stat) r.stream_bytes = int64_t(layer_stat->total_bits) >> 3;
    std::copy(std::begin(p.psnr), std::end(p.psnr), r.psnr);
    std::copy(std::begin(p.psnr_overall), std::end(p.psnr_overall), r.psnr_overall);
    r.scene_class = p.info.scene_class;
    r.fade_mode = p.info.fade_state;
    r.attempts = p.attempts;
    r.qp_mean = p.qp_mean;
    r.ctu = p.ctu_stat;
    return r;
}

}  // namespace

template <typename Sample>
int32_t encoder_c<Sample>::open_debug_logs() {
    std::string path;
    if (get_extra_option("dump_qp", path)) {
        // The QP log prints PSNR, so it is measured.
        settings_->quality_metric = 1;
        qp_log_ = create_qp_log(*this, path.c_str());
        if (!qp_log_) return ENC_OUT_OF_MEMORY;
    }
    if (get_extra_option("dump_stat", path)) {
        stat_log_ = create_stat_log(*this, path.c_str());
        if (!stat_log_) return ENC_OUT_OF_MEMORY;
        if (stat_log_->is_open()) {
            collect_ctu_stats_ = true;
            for (ctu_stat_data_c*& b : ctu_blocks_) {
                b = create_ctu_stat_data(*this);
                if (!b) return ENC_OUT_OF_MEMORY;
            }
        }
    }
    return 0;
}

template <typename Sample>
void encoder_c<Sample>::close_debug_logs() {
    destroy_debug_log(*this, qp_log_);
    destroy_debug_log(*this, stat_log_);
    qp_log_ = nullptr;
    stat_log_ = nullptr;
    for (ctu_stat_data_c*& b : ctu_blocks_) {
        destroy_ctu_stat_data(*this, b);
        b = nullptr;
    }
}

template <typename Sample>
void encoder_c<Sample>::picture_statistics(const lib_enc_vvc::coder_picture_t& p) {
    const bool stat_row = stat_log_ && p.ctu_stat && ctu_blocks_[log_class_count];
    const bool qp_row = qp_log_ && qp_log_->is_open();
    if (!stat_row && !qp_row) return;
    const log_picture_t row = log_row(p, p.stat);
    if (stat_row) {
        ctu_blocks_[log_class_count]->add(*p.ctu_stat);
        if (ctu_stat_data_c* b = ctu_blocks_[row.log_class]) b->add(*p.ctu_stat);
        stat_log_->write_row(row);
    }
    if (qp_row) qp_log_->write_row(row);
}

template <typename Sample>
void encoder_c<Sample>::print_summary() {
    const int32_t layers = std::clamp(settings_->max_layers, 1, max_layers_supported);
    int64_t coding_ms[max_layers_supported] = {};
    for (int32_t l = 0; l < layers; ++l)
        for (int32_t s = 0; s < slot_count_; ++s)
            if (coders_[s][l]) coding_ms[l] = std::max(coding_ms[l], coders_[s][l]->coding_time());
    for (int32_t l = 0; l < layers; ++l)
        if (layers_[l].generated_layer == 0 && coders_[0][l]) coders_[0][l]->print_statistics(uint64_t(coding_ms[l]));
    for (int32_t l = 0; l < layers; ++l)
        if (rc_stream_c* rc = wrapper_.rc_stream(l)) rc->finish();

    if (stat_log_ && stat_log_->is_open()) {
        std::ostream& os = stat_log_->stream();
        if (collect_ctu_stats_ && std::all_of(std::begin(ctu_blocks_), std::end(ctu_blocks_),
                                                        [](const ctu_stat_data_c* b) { return b != nullptr; })) {
            const ctu_stat_data_raw_c* blocks[log_class_count + 1];
            std::copy(std::begin(ctu_blocks_), std::end(ctu_blocks_), blocks);
            write_summary_tables(os, blocks);
        }
        for (int32_t l = 0; l < layers; ++l) {
            std::string general, layer;
            print_general_settings(general, *settings_);
            print_layer_settings(layer, layers_[l]);
            write_summary_settings(os, l, general, layer);
        }
    }

    wrapper_.reset_dec_frame_storages();
    cursor_ = output_index_ = 0;
}

template class encoder_c<uint8_t>;
template class encoder_c<uint16_t>;

}  // namespace lib_enc_vvc_common
