// The host's QP-offset map: an 8x8-block grid of the full-size picture, rescaled by the converter to each coded
// row's QP-map grid and applied around the base QP.
#include <algorithm>
#include <cstring>
#include <new>

#include "lib_inque/aq_source.h"
#include "lib_inque/queue_core.h"
#include "pxm/pxm.h"

namespace inque::core {

namespace {

// Single-plane 8-bit grey with an unspecified colour description, so that only the size changes.
void grey_frame(pxm_frame_t& f, uint32_t w, uint32_t h, uint8_t* plane) {
    fourcc_frame_t d{w, h, pxm_fourcc("GRAY"), {plane, nullptr, nullptr, nullptr}, {int32_t(w), 0, 0, 0}};
    pxm_frame_from_fourcc(&f, &d);
    std::memset(&f.colour, 0, sizeof(f.colour));
    f.colour.color_primaries = 2;
    f.colour.transfer_characteristics = 2;
    f.colour.matrix_coefficients = 2;
}

}  // namespace

template <typename T>
int32_t external_qp_map_c<T>::init(const inque_settings_t* s, const kr_callbacks_t* logger) {
    this->settings_ = s;
    if (!s || s->row_count < 1) return 3;
    const inque_layer_row_t& full = s->rows[std::min(s->row_count, max_rows) - 1];
    map_w = (uint32_t(std::max(full.luma.width, 0)) + 7) / 8;
    map_h = (uint32_t(std::max(full.luma.height, 0)) + 7) / 8;
    source_map = static_cast<uint8_t*>(this->aligned_alloc(std::max<uint64_t>(uint64_t(map_w) * map_h, 1), 64));
    for (int32_t r = std::max(s->first_coded_row, 0); r < std::min(s->row_count, max_rows); ++r) {
        converters[r] = pxm_create(logger);
        if (!converters[r]) return 3;
    }
    config = pxm_config_s{};
    grey_frame(source, map_w, map_h, source_map);
    grey_frame(destination, 1, 1, nullptr);
    return 0;
}

template <typename T>
void external_qp_map_c<T>::close() {
    for (pxm_master_t*& c : converters) {
        if (c) pxm_destroy(c);
        c = nullptr;
    }
    this->aligned_free(source_map);
    source_map = nullptr;
}

template <typename T>
void external_qp_map_c<T>::create_pic_data(src_picture_c<T>* p) {
    p->aq_data = kr_new<aq_pic_data_c>(this->allocator(), this->allocator(), this->settings_->rows[p->row]);
    if (!p->aq_data) throw std::bad_alloc();
}

template <typename T>
int32_t external_qp_map_c<T>::calc_delta_qp_map(src_frame_c<T>* f) {
    const auto* host = static_cast<const uint8_t*>(f->ext_qp_map);
    const uint64_t bytes = uint64_t(map_w) * map_h;
    // A map shorter than the picture's grid is refused rather than read past its end.
    const bool usable = host && f->ext_qp_map_bytes >= bytes;
    if (usable)
        for (uint64_t i = 0; i < bytes; ++i) source_map[i] = uint8_t(host[i] + 128);
    for (uint32_t r = f->first_coded_row; r < f->row_count; ++r) {
        src_picture_c<T>* p = f->pictures[r];
        aq_pic_data_c* d = p ? p->aq_data : nullptr;
        if (!d) continue;
        d->map_valid = usable ? 1 : 0;
        if (!usable) continue;
        grey_frame(destination, d->map_blocks_w, d->map_blocks_h, d->map_data);
        grey_frame(source, map_w, map_h, source_map);
        if (!converters[r] || pxm_convert(converters[r], &destination, &source, &config) != 0) {
            d->map_valid = 0;
            return -1;
        }
    }
    return host && !usable ? -1 : 0;
}

template <typename T>
bool external_qp_map_c<T>::fill_qp_map(src_picture_c<T>* p, int32_t base, uint64_t range, int32_t min_qp,
                                        int32_t max_qp, uint8_t* out) {
    const aq_pic_data_c& d = *p->aq_data;
    if (!d.map_valid) {
        std::memset(out, uint8_t(base), d.map_block_count);
        return false;
    }
    const int32_t r = int32_t(std::min<uint64_t>(range, 255));
    for (uint32_t i = 0; i < d.map_block_count; ++i) {
        const int32_t delta = std::clamp(int32_t(d.map_data[i]) - 128, -r, r);
        out[i] = uint8_t(std::clamp(base + delta, min_qp, max_qp));
    }
    return true;
}

template class external_qp_map_c<uint8_t>;
template class external_qp_map_c<uint16_t>;

}  // namespace inque::core
