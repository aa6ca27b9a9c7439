// Handing pictures to a running encoder: FOURCC and attachment checks, then one entry per input layer.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <new>

#include "api/picture_input.h"

#include "api/errors.h"
#include "api/handle.h"
#include "encoder/external_unit.h"
#include "kr_enc_vvc.h"
#include "lib_inque/import_target.h"
#include "lib_inque/src_queue.h"
#include "pxm/pxm.h"
#include "runtime/clock.h"

using namespace lib_enc_vvc_common;

namespace lib_enc_vvc_common {

const char* find_pixel_format(uint32_t fourcc) { return pxm_format_name(fourcc); }

bool check_import_settings(const encoder_control_c& control, const settings_t& s) {
    // Pictures already in the coded layout need nothing but what the settings themselves ask for.
    const inque::core::import_target_t t = inque::core::import_target_of(s);
    pxm_route_gap_t gap;
    const int32_t r = inque::core::probe_import(control.callbacks(), t, inque::core::internal_fourcc(t.chroma_format,
                                                                                                      t.bit_depth_luma),
                                                &gap);
    if (r == 0) return true;
    char subject[128];
    std::snprintf(subject, sizeof subject, "Pictures with these input and output colour descriptions and 'deinterlace' %d",
                  int(s.deinterlace));
    control.errorf("H.266/VVC Error: %s", inque::core::import_refusal(subject, t, r, gap).c_str());
    return false;
}

void build_frame_metadata(const kr_ext_info_t* ext, input_picture_t& entry, frame_metadata_t& block) {
    if (!ext) return;
    block.flags = 0;
    std::memset(block.zero, 0, sizeof block.zero);
    for (const kr_ext_info_t* e = ext; e->id != 0; ++e) {
        if (!e->data) continue;
        switch (e->id) {
            case KR_EXT_PICTURE_UNIT:
                std::memcpy(&block.unit, e->data, sizeof block.unit);
                block.flags |= FRAME_META_UNIT;
                break;
            case KR_EXT_TIME:
                std::memcpy(&block.time, e->data, sizeof block.time);
                block.flags |= FRAME_META_TIME;
                break;
            case KR_EXT_SCALING_WINDOW:
                std::memcpy(&block.window, e->data, sizeof block.window);
                block.flags |= FRAME_META_WINDOW;
                break;
            default: continue;
        }
        entry.metadata = &block;
        entry.metadata_size = sizeof block;
    }
}

}  // namespace lib_enc_vvc_common

namespace {

// What put_frames answers for a picture-type record its queue refused.
constexpr int32_t ptd_refused = 7;

// The lists of one picture, released on every path unless the queue took the records.
struct user_lists {
    user_data_list_t irap;
    user_data_list_t pic;
    explicit user_lists(const CExtAllocator& a) : irap(a), pic(a) {}
};

// A FOURCC the converter knows may still lack a route into the coded layout: one small picture tells, once per
// FOURCC, and a refused FOURCC is tried again (and refused with its reason) on every push.
bool fourcc_ok(kr_enc_vvc_handle_t* h, const settings_t& s, uint32_t& last, uint32_t fourcc) {
    if (fourcc == last && last != 0) return true;
    if (!find_pixel_format(fourcc)) {
        h->control->errorf("H.266/VVC Error: %c%c%c%c color space isn't supported", char(fourcc & 0xFF),
                           char((fourcc >> 8) & 0xFF), char((fourcc >> 16) & 0xFF), char((fourcc >> 24) & 0xFF));
        return false;
    }
    const inque::core::import_target_t t = inque::core::import_target_of(s);
    pxm_route_gap_t gap;
    const int32_t r = inque::core::probe_import(h->control->callbacks(), t, fourcc, &gap);
    if (r != 0) {
        const std::string subject = "'" + inque::core::fourcc_text(fourcc) + "' pictures";
        h->control->errorf("H.266/VVC Error: %s", inque::core::import_refusal(subject, t, r, gap, fourcc).c_str());
        return false;
    }
    last = fourcc;
    return true;
}

// Keeps a record that passes the checks; a bad record is reported and left out, the picture goes on.
void take_user_data(const encoder_control_c& c, kr_user_data_t* u, user_data_list_t& list) {
    if (!u->data) {
        c.error("H.266/VVC Error: invalid user data, NULL data pointer");
        return;
    }
    if (u->size == 0) {
        c.error("H.266/VVC Error: invalid user data, zero size");
        return;
    }
    if (u->type == 2 && u->size < 16) {
        c.error("H.266/VVC Error: invalid user data, payload size less than 16 bytes for Unregistered user data");
        return;
    }
    if (u->type != 1 && u->type != 2 && int32_t(u->type) < 256) {
        c.errorf("H.266/VVC Error: invalid user data, incorrect type %d", int32_t(u->type));
        return;
    }
    list.records.push_back(u);
}

// What keeps a host's unit from being a byte stream of NAL units, or empty: it opens with a start code (after
// any leading zero bytes), and every NAL unit has a whole header with the values H.266 allows.
std::string unit_stream_problem(const uint8_t* d, uint64_t n) {
    uint64_t i = 0;
    while (i < n && d[i] == 0) ++i;
    if (i < 2 || i >= n || d[i] != 1) return "it does not start with a start code";
    uint64_t start = i + 1;
    for (uint32_t unit = 1;; ++unit) {
        uint64_t next = n;
        for (uint64_t j = start; j + 2 < n; ++j)
            if (d[j] == 0 && d[j + 1] == 0 && d[j + 2] == 1) {
                next = j;
                break;
            }
        uint64_t end = next;
        while (end > start && d[end - 1] == 0) --end;  // trailing zero bytes belong to no unit
        const std::string at = "NAL unit " + std::to_string(unit);
        if (end - start < 2) return at + " has no complete header";
        const uint8_t b0 = d[start], b1 = d[start + 1];
        if (b0 & 0x80) return at + ": forbidden_zero_bit is 1";
        if (b0 & 0x40) return at + ": nuh_reserved_zero_bit is 1";
        if ((b0 & 0x3F) > 55) return at + ": nuh_layer_id " + std::to_string(b0 & 0x3F) + " is above 55";
        if ((b1 & 7) == 0) return at + ": nuh_temporal_id_plus1 is 0";
        if (next == n) return {};
        start = next + 3;
    }
}

// A unit the host codes itself goes out behind parameter sets the encoder writes from the unit's own: one that is
// no NAL unit stream, or whose sets the writers cannot write again, is refused here with the reason, rather than
// going out as garbage or stopping the encoder later.
bool host_unit_ok(kr_enc_vvc_handle_t* h, const kr_ext_info_t* ext) {
    for (const kr_ext_info_t* x = ext; x && x->id != 0; ++x) {
        if (x->id != KR_EXT_PICTURE_UNIT || !x->data) continue;
        const auto* u = static_cast<const kr_ext_picture_unit_t*>(x->data);
        if (!u->data) continue;
        if (const std::string why = unit_stream_problem(u->data, u->size); !why.empty()) {
            h->control->errorf("H.266/VVC Error: invalid host picture unit (%u bytes): %s.", unsigned(u->size),
                               why.c_str());
            return false;
        }
        if (const char* why = lib_enc_vvc::external_unit_refusal(*h->control, u->data, u->size)) {
            h->control->errorf("H.266/VVC Error. Unsupported syntax in the host's picture unit: %s", why);
            return false;
        }
    }
    return true;
}

// With external picture types every picture brings its record; the queue would only refuse it later.
bool picture_type_ok(kr_enc_vvc_handle_t* h, const settings_t& s, const kr_ext_info_t* ext) {
    if (!s.external_ptd) return true;
    for (const kr_ext_info_t* x = ext; x && x->id != 0; ++x)
        if (x->id == KR_EXT_PICTURE_TYPE && x->data) return true;
    h->control->error(
        "H.266/VVC Error: 'external_ptd' is on, but the picture carries no picture-type record (KR_EXT_PICTURE_TYPE).");
    return false;
}

// Pictures go out through the stream that vvcOutVideoInit attaches; without one the first would stop the encoder.
bool output_attached(kr_enc_vvc_handle_t* h) {
    if (h->out) return true;
    h->control->error("H.266/VVC Error: no output stream is attached: call 'vvcOutVideoInit' before the first picture.");
    return false;
}

// The queue has printed why it refused a picture-type record; the host then reads what kind of failure it was.
void print_push_failure(const kr_callbacks_t* cb, int32_t r) {
    print_error_code(cb, r == ptd_refused ? ENC_INCONSISTENT_INPUT : r);
}

// Everything of one descriptor except its planes: attachments, picture type, user data, forced restart.
void fill_entry(kr_enc_vvc_handle_t* h, const kr_frame_desc_t& f, const kr_ext_info_t* ext, input_picture_t& e,
                frame_metadata_t& block, inque::pic_type_description_t& ptd, user_lists& lists) {
    std::memset(&e, 0, sizeof e);
    e.fourcc = f.fourcc;
    e.width = f.plane[0].width & ~1;
    e.height = f.plane[0].height & ~1;
    for (int p = 0; p < 4; ++p) {
        e.plane[p] = f.plane[p].data;
        e.stride[p] = f.plane[p].stride;
    }
    e.arrival_ms = uint32_t(ms_clock(1000));
    bool forced = false;
    for (const kr_ext_info_t* x = ext; x && x->id != 0; ++x) {
        switch (x->id) {
            case KR_EXT_PICTURE_TYPE:
                if (x->data) {
                    const auto* t = static_cast<const kr_ext_picture_type_t*>(x->data);
                    ptd = {};
                    ptd.nalu_type = t->nalu_type;
                    ptd.picture_type = t->picture_type - 1;
                    ptd.is_ref = t->is_ref != 0;
                    ptd.importance = t->importance;
                    ptd.poc = t->poc;
                    ptd.tid = t->tid;
                    e.ptd = &ptd;
                }
                break;
            case KR_EXT_USER_DATA_IRAP:
            case KR_EXT_USER_DATA:
                if (x->data)
                    take_user_data(*h->control, static_cast<kr_user_data_t*>(x->data),
                                   x->id == KR_EXT_USER_DATA_IRAP ? lists.irap : lists.pic);
                break;
            case KR_EXT_FORCE_RAP: forced = true; break;
            default: break;
        }
    }
    e.user_data_irap = &lists.irap;
    e.user_data = &lists.pic;
    if (forced) {
        e.forced_scene_class = 7;
        e.forced_scene_param = 0;
    }
    e.percent = 100;
    build_frame_metadata(ext, e, block);
}

}  // namespace

extern "C" {

KR_VVC_API uint32_t vvcOutVideoPutFrame(kr_enc_vvc_handle_t* handle, uint8_t* data, uint32_t stride, uint32_t width,
                                        uint32_t height, uint32_t fourcc, const kr_ext_info_t* ext) {
    if (!handle) return KR_VVC_NULL_ARGUMENT;
    kr_frame_desc_t frame;
    std::memset(&frame, 0, sizeof frame);
    frame.plane[0] = {data, int32_t(stride), int32_t(width), int32_t(height), 0};
    frame.fourcc = fourcc;
    return vvcOutVideoPutFrameV(handle, &frame, ext);
}

KR_VVC_API uint32_t vvcOutVideoPutFrameV(kr_enc_vvc_handle_t* handle, kr_frame_desc_t* frame,
                                         const kr_ext_info_t* ext) {
    if (!handle || !handle->encoder || !frame) return KR_VVC_NULL_ARGUMENT;
    const kr_callbacks_t* cb = &handle->control->callbacks();
    try {
        settings_t cur;
        handle->encoder->copy_settings(&cur, nullptr);
        if (cur.profile == profile_multilayer_main_10) {
            handle->control->error(
                "H.266/VVC Error: 'vvcOutVideoPutFrames' must be used with the 'Multilayer Main 10' profile.");
            return KR_VVC_FAILED;
        }
        if (!frame->plane[0].data) return KR_VVC_NULL_ARGUMENT;
        if (!output_attached(handle)) return KR_VVC_FAILED;
        if (!fourcc_ok(handle, cur, handle->last_fourcc[0], frame->fourcc)) return KR_VVC_UNSUPPORTED_FOURCC;
        if (!host_unit_ok(handle, ext) || !picture_type_ok(handle, cur, ext)) return KR_VVC_FAILED;
        user_lists lists(*handle->control);
        input_picture_t entry;
        frame_metadata_t block{};
        inque::pic_type_description_t ptd{};
        fill_entry(handle, *frame, ext, entry, block, ptd, lists);
        int32_t r;
        try {
            r = handle->encoder->put_frames(&entry, 1);
        } catch (...) {
            if (frame->release) frame->release(frame);
            throw;
        }
        if (frame->release) frame->release(frame);
        if (r != 0) {
            print_push_failure(cb, r);
            return KR_VVC_FAILED;
        }
        return KR_VVC_OK;
    } catch (...) {
        return exception_to_code(cb);
    }
}

KR_VVC_API uint32_t vvcOutVideoPutFrames(kr_enc_vvc_handle_t* handle, kr_frame_desc_t* frames, uint32_t count) {
    if (!handle || !handle->encoder || !frames) return KR_VVC_NULL_ARGUMENT;
    const kr_callbacks_t* cb = &handle->control->callbacks();
    try {
        settings_t cur;
        handle->encoder->copy_settings(&cur, nullptr);
        const int32_t expected = cur.profile == profile_multilayer_main_10 ? cur.num_src_layers : 1;
        if (int64_t(count) != expected || count > uint32_t(max_layers_supported)) {
            handle->control->errorf(
                "H.266/VVC Error: count of passed frames (%d) is not equal to max_layers setting (%d)", int(count),
                cur.max_layers);
            return KR_VVC_NULL_ARGUMENT;
        }
        for (uint32_t i = 0; i < count; ++i)
            if (!frames[i].plane[0].data) return KR_VVC_NULL_ARGUMENT;
        if (!output_attached(handle)) return KR_VVC_FAILED;
        for (uint32_t i = 0; i < count; ++i)
            if (!fourcc_ok(handle, cur, handle->last_fourcc[i], frames[i].fourcc))
                return KR_VVC_UNSUPPORTED_FOURCC;
        for (uint32_t i = 0; i < count; ++i)
            if (!host_unit_ok(handle, frames[i].ext) || !picture_type_ok(handle, cur, frames[i].ext))
                return KR_VVC_FAILED;
        std::unique_ptr<user_lists> lists[max_layers_supported];
        input_picture_t entries[max_layers_supported];
        frame_metadata_t blocks[max_layers_supported]{};
        inque::pic_type_description_t ptds[max_layers_supported]{};
        for (uint32_t i = 0; i < count; ++i) {
            lists[i] = std::make_unique<user_lists>(*handle->control);
            fill_entry(handle, frames[i], frames[i].ext, entries[i], blocks[i], ptds[i], *lists[i]);
        }
        const int32_t r = handle->encoder->put_frames(entries, int32_t(count));
        if (r != 0) {
            print_push_failure(cb, r);
            return KR_VVC_FAILED;
        }
        return KR_VVC_OK;
    } catch (...) {
        return exception_to_code(cb);
    }
}

}  // extern "C"
