// Adaptive-QP sources of an input queue: a small delta-QP map per analysed coded picture, turned into per-block
// QPs when the encoder asks a frame for its QP map. One template source serves both sample builds.
#pragma once

#include <cstdint>

#include "lib_inque/queue_forward.h"
#include "lib_inque/src_queue.h"
#include "pxm/pxm.h"
#include "runtime/allocator.h"

struct pxm_master_t;

namespace inque::core {

// Queue-level modes the encoder's own settings never name: a host QP-offset map, and tracing per QP level.
enum : int32_t { AQ_MODE_EXTERNAL_MAP = 1, AQ_MODE_REF_TRACE_LEVELS = 4 };

// The map of one analysed coded picture: one byte per QP-map block of the row, row-major.
class aq_pic_data_c : public CExtAllocator {
public:
    // Throws std::bad_alloc.
    aq_pic_data_c(const CExtAllocator& a, const inque_layer_row_t& row);
    ~aq_pic_data_c() override;
    aq_pic_data_c(const aq_pic_data_c&) = delete;
    aq_pic_data_c& operator=(const aq_pic_data_c&) = delete;

    uint8_t map_valid = 0;
    uint8_t* map_data = nullptr;
    uint32_t map_blocks_w = 0;
    uint32_t map_blocks_h = 0;
    uint32_t map_block_count = 0;
    uint32_t map_block_size = 0;
};

template <typename T>
class aq_source_c : public CExtAllocator {
public:
    explicit aq_source_c(const CExtAllocator& a) : CExtAllocator(a) {}
    ~aq_source_c() override = default;

    // 0, or the code queue init fails with (3: converter or lock not created).
    virtual int32_t init(const inque_settings_t* settings, const kr_callbacks_t* logger) = 0;
    virtual void close() = 0;
    // Attaches the picture's record; throws std::bad_alloc.
    virtual void create_pic_data(src_picture_c<T>* picture) = 0;
    virtual void add_frame(src_frame_c<T>* frame) = 0;
    virtual void analyse_frame(src_picture_c<T>* picture) = 0;
    virtual void frame_done(src_frame_c<T>* frame) = 0;
    // 0 on success; runs on the encoder's thread for the frame being handed out.
    virtual int32_t calc_delta_qp_map(src_frame_c<T>* frame) = 0;
    virtual void prepare_vectors() = 0;
    // Writes the picture's map_block_count QPs; false when the map is flat at base.
    virtual bool fill_qp_map(src_picture_c<T>* picture, int32_t base, uint64_t range, int32_t min_qp, int32_t max_qp,
                             uint8_t* out) = 0;

protected:
    const inque_settings_t* settings_ = nullptr;
};

// The source of a queue-settings mode, null for a mode without one; throws std::bad_alloc.
template <typename T>
aq_source_c<T>* aq_source_factory(src_queue_c<T>* queue, int32_t aq_mode);

// QP offsets that arrive with the picture: one signed byte per 8x8 block of the full-size coded picture.
template <typename T>
class external_qp_map_c final : public aq_source_c<T> {
public:
    explicit external_qp_map_c(const CExtAllocator& a) : aq_source_c<T>(a) {}
    ~external_qp_map_c() override { close(); }

    int32_t init(const inque_settings_t* settings, const kr_callbacks_t* logger) override;
    void close() override;
    void create_pic_data(src_picture_c<T>* picture) override;
    void add_frame(src_frame_c<T>*) override {}
    void analyse_frame(src_picture_c<T>*) override {}
    void frame_done(src_frame_c<T>*) override {}
    int32_t calc_delta_qp_map(src_frame_c<T>* frame) override;
    void prepare_vectors() override {}
    bool fill_qp_map(src_picture_c<T>* picture, int32_t base, uint64_t range, int32_t min_qp, int32_t max_qp,
                     uint8_t* out) override;

    uint8_t* source_map = nullptr;  // 64-byte aligned, map_w x map_h
    uint32_t map_w = 0;
    uint32_t map_h = 0;
    pxm_master_t* converters[max_rows] = {};
    pxm_config_s config{};
    pxm_frame_t destination{};
    pxm_frame_t source{};
};

}  // namespace inque::core
