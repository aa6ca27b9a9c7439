// Records the converter shares with its callers: frame descriptors, the per-call configuration and the handle
// settings. Layouts are fixed because the input queue fills some of them field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kr_enc_vvc.h"

namespace korvane {
class IThreadPool;
}
using korvane::IThreadPool;

// Result codes of every converter entry point and check.
enum pxm_result_e : int32_t {
    PXM_OK = 0,
    PXM_ERR_ALLOC = 1,
    PXM_ERR_INVALID = 2,
    PXM_ERR_UNSUPPORTED = 3,
    PXM_ADJUSTED = 4,
    PXM_CANCELLED = 5,
};

// Internal format indices with no FOURCC behind them.
constexpr uint32_t PXM_FORMAT_NONE_52 = 52;
constexpr uint32_t PXM_FORMAT_NONE = 112;
constexpr uint32_t PXM_FORMAT_P010I = 113;
constexpr uint32_t PXM_FORMAT_P210I = 114;
constexpr uint32_t PXM_FORMAT_COUNT = 115;

enum pxm_signal_range_e : int32_t {
    PXM_RANGE_AUTO = 0,
    PXM_RANGE_FULL = 1,
    PXM_RANGE_SHORT = 2,
    PXM_RANGE_SHORT_NON_CLIPPED = 3,
};

// The colour block of a frame is the public colour description: its 4-byte alignment lets the frame record stay
// packed to 4 and its colour fields still be referenced safely.
using pxm_display_metadata_t = kr_display_metadata_t;
using pxm_colour_t = kr_colorimetry_t;
static_assert(alignof(pxm_colour_t) == 4, "colour block alignment");

inline void pxm_colour_from(pxm_colour_t* out, const kr_colorimetry_t* in) { *out = *in; }
inline void pxm_colour_to(kr_colorimetry_t* out, const pxm_colour_t* in) { *out = *in; }

#pragma pack(push, 4)
struct pxm_frame_t {
    uint32_t format;
    uint32_t width;
    uint32_t height;
    int32_t stride[4];
    uint8_t* plane[4];
    pxm_colour_t colour;
    float luma_phase[4];
    float chroma_phase[4];
    uint8_t progressive;
    uint8_t reserved[267];
};
#pragma pack(pop)
static_assert(sizeof(pxm_frame_t) == 512, "pxm_frame_t size");
static_assert(offsetof(pxm_frame_t, stride) == 12, "pxm_frame_t stride");
static_assert(offsetof(pxm_frame_t, plane) == 28, "pxm_frame_t plane");
static_assert(offsetof(pxm_frame_t, colour) == 60, "pxm_frame_t colour");
static_assert(offsetof(pxm_frame_t, luma_phase) == 212, "pxm_frame_t luma_phase");
static_assert(offsetof(pxm_frame_t, chroma_phase) == 228, "pxm_frame_t chroma_phase");
static_assert(offsetof(pxm_frame_t, progressive) == 244, "pxm_frame_t progressive");

struct fourcc_frame_t {
    uint32_t width;
    uint32_t height;
    uint32_t fourcc;
    uint8_t* plane[4];
    int32_t stride[4];
};

struct pxm_frame_layout_t {
    uint32_t width;
    uint32_t height;
    uint32_t fourcc;
    uint32_t plane_count;
    int32_t stride[4];
    uint32_t offset[4];
    uint32_t total_size;
    uint32_t plane_height[4];
    uint32_t plane_width[4];
};

// Option bits of pxm_config_s::flags.
constexpr uint32_t PXM_FLAG_FLOAT = 0x1;
constexpr uint32_t PXM_FLAG_REORDER = 0x2;
constexpr uint32_t PXM_FLAG_NO_SSE4 = 0x8;
constexpr uint32_t PXM_FLAG_NO_THREADS = 0x10;
constexpr uint32_t PXM_FLAG_USER_PHASES = 0x40;
constexpr uint32_t PXM_FLAG_NO_NEON = 0x80;
constexpr uint32_t PXM_FLAG_NO_AVX2 = 0x100;

enum pxm_overlay_type_e : uint32_t { OVERLAY_LOGO = 0, OVERLAY_OSD = 1 };

#pragma pack(push, 4)
struct pxm_overlay_config_s {
    pxm_overlay_config_s* next;
    uint32_t type;
    uint8_t* luma;
    uint32_t x;
    uint32_t y;
    uint32_t width;
    uint32_t height;
};

struct pxm_config_s {
    uint32_t flags;
    uint32_t resampling_filter;
    uint32_t deinterlacing_method;
    int32_t brightness;
    uint32_t flip;
    uint32_t threads;
    int32_t sharpness;
    uint32_t srgb_companding;
    uint32_t white_luminance_index;
    float custom_white_luminance;
    uint32_t black_stripe_left;
    uint32_t black_stripe_top;
    uint32_t black_stripe_right;
    uint32_t black_stripe_bottom;
    uint32_t scaling_speed;
    IThreadPool* thread_pool;
    pxm_overlay_config_s* overlays;
    uint8_t reserved[52];
};
#pragma pack(pop)
static_assert(sizeof(pxm_overlay_config_s) == 36, "pxm_overlay_config_s size");
static_assert(offsetof(pxm_overlay_config_s, luma) == 12, "overlay luma");
static_assert(sizeof(pxm_config_s) == 128, "pxm_config_s size");
static_assert(offsetof(pxm_config_s, scaling_speed) == 56, "pxm_config_s scaling_speed");
static_assert(offsetof(pxm_config_s, thread_pool) == 60, "pxm_config_s thread_pool");
static_assert(offsetof(pxm_config_s, overlays) == 68, "pxm_config_s overlays");

struct pxm_master_settings_t {
    uint16_t instance_count;
    uint16_t task_count;
    uint8_t async;
    uint8_t unordered;
    uint8_t reserved[58];
};
static_assert(sizeof(pxm_master_settings_t) == 64, "pxm_master_settings_t size");

using pxm_completion_fn = void (*)(void* context, pxm_frame_t* destination, pxm_frame_t* source, uint64_t user_value,
                                   int32_t result);

struct pxm_completion_t {
    pxm_completion_fn fn;
    uint8_t reserved[56];
};
static_assert(sizeof(pxm_completion_t) == 64, "pxm_completion_t size");
