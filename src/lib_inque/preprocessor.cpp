#include "lib_inque/preprocessor.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "lib_inque/queue_core.h"

namespace inque::core {

namespace thr = korvane::thread;
using lib_enc_vvc_common::input_picture_t;

namespace {

constexpr uint32_t fourcc_of(const char* n) {
    return uint32_t(uint8_t(n[0])) | uint32_t(uint8_t(n[1])) << 8 | uint32_t(uint8_t(n[2])) << 16 |
           uint32_t(uint8_t(n[3])) << 24;
}

}  // namespace

int32_t fourcc_check_size(uint32_t width, uint32_t height, uint32_t fourcc) {
    return pxm_check_dimensions(width, height, fourcc) ? 1 : 0;
}

int32_t fourcc_layout(host_layout_t* out, uint32_t width, uint32_t height, uint32_t fourcc, const int32_t* pitches) {
    if (!out || fourcc_check_size(width, height, fourcc)) return 1;
    // The converter's packed layout gives each plane's row size and rows; the pitches follow the host's table.
    pxm_frame_layout_t packed;
    if (pxm_frame_layout(&packed, width, height, fourcc, nullptr) != 0 || packed.plane_count < 1 ||
        packed.plane_count > 4)
        return 1;
    *out = host_layout_t{};
    out->width = width;
    out->height = height;
    out->fourcc = fourcc;
    out->plane_count = packed.plane_count;
    const uint32_t n = packed.plane_count;
    const bool imc13 = fourcc == fourcc_of("IMC1") || fourcc == fourcc_of("IMC3");
    const bool imc24 = fourcc == fourcc_of("IMC2") || fourcc == fourcc_of("IMC4");
    for (uint32_t i = 0; i < n; ++i) {
        out->rows[i] = packed.plane_height[i];
        out->widths[i] = packed.plane_width[i];
        out->row_bytes[i] = uint32_t(packed.stride[i]);
    }
    const int64_t p0 = pitches && pitches[0] ? pitches[0] : packed.stride[0];
    for (uint32_t i = 0; i < n; ++i) {
        int64_t p;
        if (pitches && pitches[i])
            p = pitches[i];
        else if (i == 0)
            p = p0;
        else if (imc13 || imc24)
            p = p0;
        else  // p0 in the proportion of the rows: p0 / 2, p0 / 4, p0 or 2 p0
            p = p0 * packed.stride[i] / packed.stride[0];
        if (p < INT32_MIN || p > INT32_MAX) return 1;
        const int64_t need = imc24 && i > 0 ? 2 * int64_t(out->row_bytes[i]) : out->row_bytes[i];
        if ((p < 0 ? -p : p) < need) return 1;
        out->pitch[i] = int32_t(p);
    }
    auto mag = [](int64_t v) { return v < 0 ? -v : v; };
    const int64_t a16 = (int64_t(height) + 15) / 16 * 16;
    int64_t extent = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (i == 0)
            out->offset[i] = 0;
        else if (imc13)
            out->offset[i] = mag(p0) * a16 + (i == 2 ? mag(p0) * a16 / 2 : 0);
        else if (imc24)
            out->offset[i] = mag(p0) * height + (i == 2 ? mag(out->pitch[1]) / 2 : 0);
        else
            out->offset[i] = out->offset[i - 1] + mag(out->pitch[i - 1]) * out->rows[i - 1];
        if (!(imc24 && i == 2)) out->total += mag(out->pitch[i]) * out->rows[i];
        extent = std::max(extent, out->offset[i] + (int64_t(out->rows[i]) - 1) * mag(out->pitch[i]) + out->row_bytes[i]);
    }
    // The planes of "IMC1"/"IMC3" start at 16-row boundaries: the sum of plane sizes falls short of them.
    out->total = std::max(out->total, extent);
    return out->total > int64_t(UINT32_MAX) ? 1 : 0;
}

// ---- border extension and prefilters ----------------------------------------------------------------------------

template <typename S>
void pad_plane_rows(S* plane, void (*fill)(S*, int32_t, int32_t), const plane_geometry_t& g, int32_t y0, int32_t n,
                    const pad_flags_t& f, int32_t value) {
    if (!plane || n <= 0) return;
    const int32_t wt = f.extend ? g.padded_width : g.width;
    const int32_t ht = f.extend ? g.padded_height : g.height;
    const bool last_band = y0 + n >= g.height;
    if (f.extend && last_band) n += g.padded_height - g.height;
    // Never more border than the plane has.
    const int32_t m = f.sides ? std::min(f.one_sample ? 1 : g.margin, g.margin) : 0;
    const int32_t right = std::min(g.padded_width + m - wt, g.stride - g.margin - wt + std::min(m, g.margin));
    const ptrdiff_t s = g.stride;
    auto put = [&](S* d, int32_t v, int32_t c) {
        if (c <= 0) return;
        if (fill) fill(d, v, c);
        else std::fill(d, d + c, S(v));
    };
    for (int32_t y = y0; y < y0 + n; ++y) {
        S* row = plane + y * s;
        if (m > 0) put(row - m, row[0], m);
        put(row + wt, f.constant_right ? value : row[wt - 1], right);
    }
    const int32_t span = g.padded_width + 2 * m;
    if (y0 == 0 && m > 0) {
        for (int32_t k = 1; k <= m; ++k) std::memcpy(plane - k * s - m, plane - m, size_t(span) * sizeof(S));
    } else if (y0 > 0 && f.one_sample && g.margin > 0) {
        S* above = plane + (y0 - 1) * s;
        above[-1] = above[0];
        above[wt] = above[wt - 1];
    }
    if (last_band) {
        const int32_t b = std::min(g.padded_height + m - ht, g.padded_height + g.margin - ht);
        const S* src = plane + (ht - 1) * s - m;
        for (int32_t k = 1; k <= b; ++k) {
            S* d = plane + (ht - 1 + k) * s - m;
            if (f.constant_bottom)
                put(d, value, span);
            else
                std::memcpy(d, src, size_t(span) * sizeof(S));
        }
    } else if (f.one_sample && g.margin > 0) {
        S* below = plane + (y0 + n) * s;
        below[-1] = below[0];
        below[wt] = below[wt - 1];
    }
}

namespace {

template <typename S>
inline S med3(S a, S b, S c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

}  // namespace

template <typename S>
void median_filter_rows(S* dst, const S* src, int32_t stride, int32_t w, int32_t h, int32_t y0, int32_t n,
                        int32_t margin) {
    const bool clamp = margin < 1;
    auto at = [&](int32_t x, int32_t y) {
        if (clamp) {
            x = std::clamp(x, 0, w - 1);
            y = std::clamp(y, 0, h - 1);
        }
        return src[ptrdiff_t(y) * stride + x];
    };
    for (int32_t y = y0; y < y0 + n; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const S a = med3(at(x - 1, y - 1), at(x, y - 1), at(x + 1, y - 1));
            const S b = med3(at(x - 1, y), at(x, y), at(x + 1, y));
            const S c = med3(at(x - 1, y + 1), at(x, y + 1), at(x + 1, y + 1));
            dst[ptrdiff_t(y) * stride + x] = med3(a, b, c);
        }
}

template <typename S>
void mean_filter_rows(S* dst, const S* src, int32_t stride, int32_t w, int32_t h, int32_t y0, int32_t n,
                      int32_t margin, int32_t (*smooth)(S*, const S*, int32_t, int32_t)) {
    if (margin >= 1 && smooth) {
        for (int32_t y = y0; y < y0 + n;) {
            const int32_t done = smooth(dst + ptrdiff_t(y) * stride, src + ptrdiff_t(y) * stride, w, stride);
            y += std::max(done, 1);
        }
        return;
    }
    auto at = [&](int32_t x, int32_t y) {
        return int32_t(src[ptrdiff_t(std::clamp(y, 0, h - 1)) * stride + std::clamp(x, 0, w - 1)]);
    };
    for (int32_t y = y0; y < y0 + n; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t v = 4 * at(x, y) + 2 * (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)) +
                              at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1);
            dst[ptrdiff_t(y) * stride + x] = S(v >> 4);
        }
}

// ---- converters ---------------------------------------------------------------------------------------------------

template <typename T>
int32_t preprocessor_c<T>::init(src_queue_c<T>* q) {
    queue = q;
    const inque_settings_t& s = q->settings;
    set_count = std::clamp(s.num_parallel_pics, 1, 16);
    auto make = [&](converter_entry_t& e) -> bool {
        e.converter = pxm_create(&q->control.callbacks);
        if (!e.converter) return false;
        e.lock = kr_new<thr::CriticalSection>(allocator());
        return e.lock != nullptr;
    };
    if (s.row_count - s.first_coded_row >= 2)
        for (int32_t k = 0; k < set_count; ++k)
            for (int32_t r = s.first_coded_row; r < s.row_count; ++r)
                if (!make(entries[k][r])) return 3;
    main_converter = pxm_create(&q->control.callbacks);
    if (!main_converter) return 3;

    import_config = pxm_config_s{};
    import_config.threads = uint32_t(std::max(s.num_pxm_threads, 0));
    if (s.fast_pxm_scaling) import_config.scaling_speed = 10;
    resize_config = import_config;
    resize_config.deinterlacing_method = 0;
    // Unset, an import takes one slice for every band of the picture as large as two large pages of samples:
    // the picture's pages are fresh, and slices that share a page all wait on its first fault while the host's
    // thread, which a put holds anyway, would have converted it alone.
    if (import_config.threads == 0) {
        int64_t samples = 0;
        for (int32_t r = 0; r < std::clamp(s.row_count, 0, max_rows); ++r)
            samples = std::max(samples, int64_t(std::max(s.rows[r].luma.width, 0)) * std::max(s.rows[r].luma.height, 0));
        import_config.threads = uint32_t(std::clamp<int64_t>(samples >> 21, 1, 64));
    }
    // Fixed here once: resizes build destination descriptors in fibers while an import converts with this.
    import_config.deinterlacing_method = deinterlacing_method_of(s.deinterlace);
    return 0;
}

template <typename T>
void preprocessor_c<T>::close() {
    for (auto& set : entries)
        for (converter_entry_t& e : set) {
            if (e.converter) pxm_destroy(e.converter);
            kr_delete(allocator(), e.lock);
            e = converter_entry_t{};
        }
    if (main_converter) pxm_destroy(main_converter);
    main_converter = nullptr;
}

template <typename T>
int32_t preprocessor_c<T>::source_frame(pxm_frame_t& out, const input_picture_t& p) {
    const auto refuse = [&](const char* why) {
        queue_message(queue->control.callbacks, false, 2, "A %dx%d '%s' picture is refused: %s.", int(p.width),
                      int(p.height), fourcc_text(p.fourcc).c_str(), why);
        return -1;
    };
    if (!main_converter) return refuse("the import has no converter");
    if (p.width <= 0 || p.height <= 0 || !p.plane[0]) return refuse("it has no samples");
    host_layout_t layout;
    if (fourcc_layout(&layout, uint32_t(p.width), uint32_t(p.height), p.fourcc, p.stride) != 0)
        return refuse("its size or its pitches do not fit the format");
    fourcc_frame_t f{};
    f.width = layout.width;
    f.height = layout.height;
    f.fourcc = p.fourcc;
    const bool own_planes = p.plane[1] && layout.plane_count >= 2;
    for (uint32_t i = 0; i < layout.plane_count; ++i) {
        if (own_planes && i > 0) {
            if (!p.plane[i]) return refuse("plane 1 is given but a later plane is not");
            f.plane[i] = p.plane[i];
        } else {
            // Planes found from plane 0 lie after it: a bottom-up pitch would reach before the buffer.
            if (layout.plane_count > 1 && layout.pitch[i] < 0)
                return refuse("a bottom-up pitch needs every plane given by its own pointer");
            f.plane[i] = p.plane[0] + layout.offset[i];
        }
        f.stride[i] = layout.pitch[i];
    }
    std::memset(&out, 0, sizeof(out));
    if (pxm_frame_from_fourcc(&out, &f) != 0) return refuse("the converter cannot describe it");
    return 0;
}

template <typename T>
void preprocessor_c<T>::destination_frame(pxm_frame_t& d, src_picture_c<T>* pic, bool input_planes) {
    const inque_settings_t& s = queue->settings;
    fourcc_frame_t f{};
    f.width = uint32_t(pic->luma.width) & ~1u;
    f.height = uint32_t(pic->luma.height) & ~1u;
    f.fourcc = internal_fourcc(s.chroma_format, s.bit_depth_luma);
    T* const* planes = input_planes ? pic->input_planes : pic->planes;
    f.plane[0] = reinterpret_cast<uint8_t*>(planes[0]);
    f.plane[1] = reinterpret_cast<uint8_t*>(planes[2]);  // the internal layouts list V before U
    f.plane[2] = reinterpret_cast<uint8_t*>(planes[1]);
    f.stride[0] = pic->luma.stride * int32_t(sizeof(T));
    f.stride[1] = f.stride[2] = pic->chroma.stride * int32_t(sizeof(T));
    if (pxm_frame_from_fourcc(&d, &f) != 0) {
        d.format = 0;
        return;
    }
    pxm_colour_from(&d.colour, &s.output_colorimetry);
    if (s.deinterlace) d.progressive = 1;
}

template <typename T>
int32_t preprocessor_c<T>::describe_import(src_picture_c<T>* pic, const input_picture_t& entry, pxm_frame_t& src,
                                           pxm_frame_t& dst) {
    if (!pic || source_frame(src, entry) != 0) return -1;
    dst = src;
    destination_frame(dst, pic, queue->settings.input_filtering != 0);
    if (!dst.format || !dst.width || !dst.height) return -1;
    describe_import_colours(src, dst, entry.fourcc, import_target_of(queue->settings));
    return 0;
}

template <typename T>
int32_t preprocessor_c<T>::import(src_picture_c<T>* pic, const input_picture_t& entry) {
    pxm_frame_t src, dst;
    if (describe_import(pic, entry, src, dst) != 0) return -1;
    const int32_t r = pxm_convert(main_converter, &dst, &src, &import_config);
    if (r != 0) {
        pxm_route_gap_t gap;
        if (r != PXM_ERR_UNSUPPORTED || !pxm_last_route_gap(main_converter, &gap)) gap = pxm_route_gap_t{};
        queue_message(queue->control.callbacks, false, 2, "%s.",
                      import_refusal("'" + fourcc_text(entry.fourcc) + "' pictures", import_target_of(queue->settings),
                                     r, gap, entry.fourcc)
                          .c_str());
        return -1;
    }
    const bool input_planes = queue->settings.input_filtering != 0;
    // The stored descriptor names the planes this import wrote, Y, U, V (the resize reads them in that order).
    // With a prefilter those are the input planes: the working chroma planes are not written yet, and with the
    // temporal filter not before the resizes of the other rows have run.
    T* const* written = input_planes ? pic->input_planes : pic->planes;
    pic->stored = dst;
    for (int c = 0; c < 3; ++c) pic->stored.plane[c] = reinterpret_cast<uint8_t*>(written[c]);
    return 0;
}

template <typename T>
int32_t preprocessor_c<T>::import_rows(src_frame_c<T>* frame, const input_picture_t* list, uint32_t count) {
    for (int32_t i = int32_t(count) - 1; i >= 0; --i) {
        const int32_t r = int32_t(frame->first_coded_row) + i;
        if (r >= int32_t(frame->row_count)) return -1;
        if (int32_t rc = import(frame->pictures[r], list[i])) return rc;
    }
    return 0;
}

template <typename T>
int32_t preprocessor_c<T>::resize_row(src_frame_c<T>* frame, int32_t d, int32_t s) {
    src_picture_c<T>* dp = frame->pictures[d];
    src_picture_c<T>* sp = frame->pictures[s];
    if (!dp || !sp) return -1;
    pxm_frame_t dst = sp->stored;
    destination_frame(dst, dp, false);
    if (!dst.format) return -1;
    // Stored descriptors list Y, U, V (see import); the source row's is read in that order, so this one must match.
    // A row with input planes of its own (the full-size row under a prefilter) gets its picture there, where the
    // filter reads it; the other rows' input planes are their working planes.
    T* const* target = queue->settings.input_filtering ? dp->input_planes : dp->planes;
    for (int c = 0; c < 3; ++c) dst.plane[c] = reinterpret_cast<uint8_t*>(target[c]);
    dp->stored = dst;
    converter_entry_t& e = entries[uint64_t(frame->picture_number) % uint64_t(set_count)][d];
    if (!e.converter) return -1;
    std::lock_guard<thr::CriticalSection> g(*e.lock);
    return pxm_convert(e.converter, &dp->stored, &sp->stored, &resize_config) ? -1 : 0;
}

// ---- frame preparation -------------------------------------------------------------------------------------------

template <typename T>
void preprocessor_c<T>::run_filter(src_picture_c<T>* pic) {
    const inque_settings_t& s = queue->settings;
    const bool chroma = s.chroma_format != 0;
    const int32_t vshift = s.chroma_format < 2 ? 1 : 0;
    const int32_t bands = int32_t(pic->filter_tasks.size());
    auto& k = queue->kernels;
    // Each band's border samples are also read by the bands beside it: all are written before any band runs.
    for (int32_t b = 0; b < bands; ++b) {
        const int32_t rows = std::min(16, pic->luma.height - 16 * b);
        for (int c = 0; c < (chroma ? 3 : 1); ++c) {
            const plane_geometry_t& g = c ? pic->chroma : pic->luma;
            const int32_t sh = c ? vshift : 0;
            pad_flags_t f;
            f.sides = true;
            f.one_sample = true;
            pad_plane_rows<T>(pic->input_planes[c], k.fill, g, (16 * b) >> sh, rows >> sh, f, 0);
        }
    }
    for (int32_t b = 0; b < bands; ++b) {
        queue_task_c* t = pic->filter_tasks[size_t(b)];
        t->body = [this, pic, b, chroma, vshift, &k, &s] {
            const int32_t rows = std::min(16, pic->luma.height - 16 * b);
            for (int c = 0; c < (chroma ? 3 : 1); ++c) {
                const plane_geometry_t& g = c ? pic->chroma : pic->luma;
                const int32_t sh = c ? vshift : 0;
                const int32_t y0 = (16 * b) >> sh, n = rows >> sh;
                if (s.input_filtering == input_filter_median)
                    median_filter_rows<T>(pic->planes[c], pic->input_planes[c], g.stride, g.width, g.height, y0, n,
                                          g.margin);
                else
                    mean_filter_rows<T>(pic->planes[c], pic->input_planes[c], g.stride, g.width, g.height, y0, n,
                                        g.margin, k.smooth_rows);
            }
        };
        t->post();
    }
    for (queue_task_c* t : pic->filter_tasks) t->join();
}

template <typename T>
void preprocessor_c<T>::derive_analysis_rows(src_frame_c<T>* frame) {
    const inque_settings_t& s = queue->settings;
    auto& k = queue->kernels;
    const int32_t first = s.first_coded_row;
    if (first == 0) {
        src_picture_c<T>* p0 = frame->pictures[0];
        pad_flags_t f;
        f.sides = true;
        if constexpr (sizeof(T) == 1) {
            pad_plane_rows<uint8_t>(p0->analysis_plane, k.fill_u8, p0->luma, 0, p0->luma.height, f, 0);
        } else {
            pad_plane_rows<T>(p0->planes[0], k.fill, p0->luma, 0, p0->luma.height, f, 0);
        }
        return;
    }
    // Each slice takes one stripe through every level, so no level waits for another slice.
    auto& tasks = frame->pictures[0]->downscale_tasks;
    const int32_t slices = int32_t(tasks.size());
    if (slices == 0) {
        // A row 0 of one band has no slice of its own; its stripe is the whole picture.
        downscale_slice(frame, 0, 1);
        return;
    }
    for (int32_t k = 0; k < slices; ++k) {
        queue_task_c* task = tasks[size_t(k)];
        task->reset();
        task->body = [this, frame, k, slices] { downscale_slice(frame, k, slices); };
        task->post();
    }
    frame->pictures[0]->posted_mask |= 1;
    for (queue_task_c* task : tasks) task->join();
}

template <typename T>
void preprocessor_c<T>::downscale_slice(src_frame_c<T>* frame, int32_t k, int32_t slices) {
    const inque_settings_t& s = queue->settings;
    auto& kn = queue->kernels;
    const int32_t t = s.first_coded_row - 1;
    src_picture_c<T>* coded = frame->pictures[t + 1];
    const T* src16 = (s.input_filtering && coded->input_planes[0]) ? coded->input_planes[0] : coded->planes[0];
    const int32_t height_s = 64 << t;  // slice height on row t
    for (int32_t r = t; r >= 0; --r) {
        const int32_t j = t - r;
        src_picture_c<T>* p = frame->pictures[r];
        const plane_geometry_t& g = p->luma;
        const int32_t y0 = k * (height_s >> j);
        const int32_t n = k == slices - 1 ? g.height - y0 : std::min(height_s >> j, g.height - y0);
        if (n <= 0) continue;
        uint8_t* dst = p->analysis_plane + ptrdiff_t(y0) * g.stride;
        if (r == t) {
            kn.downscale2_to_u8(dst, g.width, n, g.stride, src16 + ptrdiff_t(2 * y0) * coded->luma.stride,
                                coded->luma.stride);
        } else {
            const src_picture_c<T>* up = frame->pictures[r + 1];
            kn.downscale2_u8(dst, g.width, n, g.stride, up->analysis_plane + ptrdiff_t(2 * y0) * up->luma.stride,
                             up->luma.stride);
        }
        if (r == 0 || s.input_filtering == input_filter_temporal) {
            pad_flags_t f;
            f.sides = true;
            pad_plane_rows<uint8_t>(p->analysis_plane, kn.fill_u8, g, y0, n, f, 0);
        }
    }
    if (s.input_filtering == input_filter_temporal)
        // Every slice marks the same rows: one word, stored atomically by each.
        for (int32_t r = 0; r <= t; ++r)
            std::atomic_ref<uint32_t>(frame->pictures[r]->padded).store(1, std::memory_order_relaxed);
}

template <typename T>
int32_t preprocessor_c<T>::prepare_frame(src_frame_c<T>* frame) {
    const inque_settings_t& s = queue->settings;
    const int32_t last = s.row_count - 1;
    if (last < 0) return 0;
    // The rows above the imported one first: when the import went into a smaller row, the full-size picture the
    // prefilter reads exists only after them.
    if (frame->import_row >= 0)
        for (int32_t r = frame->import_row + 1; r <= last; ++r)
            if (resize_row(frame, r, r - 1)) return -1;
    if (s.input_filtering == input_filter_median || s.input_filtering == input_filter_mean)
        run_filter(frame->pictures[last]);
    if (frame->import_row >= 0)
        for (int32_t r = frame->import_row - 1; r >= s.first_coded_row; --r)
            if (resize_row(frame, r, r + 1)) return -1;
    derive_analysis_rows(frame);
    if (s.input_filtering == input_filter_temporal) pad_row_planes(frame, last, true);
    return 0;
}

template <typename T>
void preprocessor_c<T>::pad_row_planes(src_frame_c<T>* frame, int32_t row, bool input_planes) {
    if (row <= 0 && queue->settings.row_count > 1) return;
    src_picture_c<T>* p = frame->pictures[row];
    if (!p) return;
    const inque_settings_t& s = queue->settings;
    const int32_t luma_fill = s.output_colorimetry.signal_range == 1 ? 0 : 16 << (s.bit_depth_luma - 8);
    const int32_t chroma_fill = 1 << (s.bit_depth_chroma - 1);
    for (int c = 0; c < (s.chroma_format ? 3 : 1); ++c) {
        const plane_geometry_t& g = c ? p->chroma : p->luma;
        pad_flags_t f;
        f.sides = frame->is_reference || input_planes;
        f.constant_right = black_border == 1 && g.padded_width != g.width;
        f.constant_bottom = black_border == 1 && g.padded_height != g.height;
        pad_plane_rows<T>(input_planes ? p->input_planes[c] : p->planes[c], queue->kernels.fill, g, 0, g.height, f,
                          c ? chroma_fill : luma_fill);
    }
}

template <typename T>
void preprocessor_c<T>::pad_analysis_plane(src_picture_c<T>* p, bool sides, bool extend) {
    pad_flags_t f;
    f.sides = sides;
    f.extend = extend;
    pad_plane_rows<uint8_t>(p->analysis_plane, queue->kernels.fill_u8, p->luma, 0, p->luma.height, f, 0);
}

// ---- text ---------------------------------------------------------------------------------------------------------

namespace {

const uint8_t glyphs[10][12] = {
    {0x00, 0x3C, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x3C, 0x00},
    {0x00, 0x0C, 0x3C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x00},
    {0x00, 0x3C, 0x66, 0x66, 0x06, 0x0C, 0x18, 0x30, 0x60, 0x60, 0x7E, 0x00},
    {0x00, 0x3C, 0x66, 0x06, 0x06, 0x1C, 0x06, 0x06, 0x06, 0x66, 0x3C, 0x00},
    {0x00, 0x06, 0x0E, 0x1E, 0x1E, 0x36, 0x36, 0x66, 0x7E, 0x06, 0x06, 0x00},
    {0x00, 0x7E, 0x60, 0x60, 0x60, 0x7C, 0x66, 0x06, 0x06, 0x66, 0x3C, 0x00},
    {0x00, 0x3C, 0x66, 0x60, 0x60, 0x7C, 0x66, 0x66, 0x66, 0x66, 0x3C, 0x00},
    {0x00, 0x7E, 0x06, 0x0C, 0x0C, 0x18, 0x18, 0x18, 0x30, 0x30, 0x30, 0x00},
    {0x00, 0x3C, 0x66, 0x66, 0x66, 0x3C, 0x66, 0x66, 0x66, 0x66, 0x3C, 0x00},
    {0x00, 0x3C, 0x66, 0x66, 0x66, 0x66, 0x3E, 0x06, 0x06, 0x66, 0x3C, 0x00},
};

}  // namespace

template <typename T>
int32_t preprocessor_c<T>::draw_text(src_picture_c<T>* pic, const char* text) {
    if (!pic || !text || !pic->planes[0]) return 6;
    const plane_geometry_t& g = pic->luma;
    const int32_t small = std::min(g.width, g.height);
    const int32_t scale = small < 2160 ? 1 : 4;
    const int32_t margin = small * 5 / 100;
    const int32_t shift = queue->settings.bit_depth_luma - 8;
    // Writes stay inside the plane and its margin.
    const int32_t x_lo = -g.margin, x_hi = g.stride - g.margin, y_lo = -g.margin, y_hi = g.padded_height + g.margin;
    for (const char* c = text; *c; ++c) {
        if (pic->text_x <= 0 || pic->text_y < 1) pic->text_x = pic->text_y = margin;
        if (*c == '\n') {
            pic->text_x = margin;
            pic->text_y += 12 * scale;
            continue;
        }
        if (*c >= '0' && *c <= '9') {
            const uint8_t* glyph = glyphs[*c - '0'];
            for (int32_t gy = 0; gy < 12; ++gy)
                for (int32_t rep = 0; rep < scale; ++rep) {
                    const int32_t y = pic->text_y + gy * scale + rep;
                    if (y < y_lo || y >= y_hi) continue;
                    T* row = pic->planes[0] + ptrdiff_t(y) * g.stride;
                    for (int32_t gx = 0; gx < 8; ++gx) {
                        const int32_t v = (glyph[gy] & (0x80 >> gx)) ? 255 : 0;
                        for (int32_t k = 0; k < scale; ++k) {
                            const int32_t x = pic->text_x + gx * scale + k;
                            if (x >= x_lo && x < x_hi) row[x] = T(sizeof(T) == 1 ? (v << shift) & 0xFF : v << shift);
                        }
                    }
                }
        }
        pic->text_x += 8 * scale;
    }
    return 0;
}

template class preprocessor_c<uint8_t>;
template class preprocessor_c<uint16_t>;
template void pad_plane_rows<uint8_t>(uint8_t*, void (*)(uint8_t*, int32_t, int32_t), const plane_geometry_t&,
                                      int32_t, int32_t, const pad_flags_t&, int32_t);
template void pad_plane_rows<uint16_t>(uint16_t*, void (*)(uint16_t*, int32_t, int32_t), const plane_geometry_t&,
                                       int32_t, int32_t, const pad_flags_t&, int32_t);
template void median_filter_rows<uint8_t>(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                          int32_t);
template void median_filter_rows<uint16_t>(uint16_t*, const uint16_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                           int32_t);
template void mean_filter_rows<uint8_t>(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                        int32_t (*)(uint8_t*, const uint8_t*, int32_t, int32_t));
template void mean_filter_rows<uint16_t>(uint16_t*, const uint16_t*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                         int32_t, int32_t (*)(uint16_t*, const uint16_t*, int32_t, int32_t));

}  // namespace inque::core
