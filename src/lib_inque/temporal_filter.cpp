// Motion-compensated temporal filtering of the full-size picture against up to eight neighbouring pictures, with
// its hierarchical block motion search and the scheduler that picks each picture's neighbours.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib_inque/queue_core.h"

namespace inque::core {

namespace {

// Interpolation taps, indexed by the low four bits of a vector component in sixteenths of a
// sample. Each row adds up to 64, so a flat area keeps its level; row 0 is the plain sample and
// row 8 the symmetric half-sample position.
constexpr int16_t tf_taps[16][4] = {
    {0, 64, 0, 0},    {-2, 64, 4, -2},  {-5, 62, 9, -2},  {-6, 60, 14, -4}, {-7, 57, 19, -5}, {-7, 53, 24, -6},
    {-8, 50, 29, -7}, {-8, 44, 35, -7}, {-6, 38, 38, -6}, {-7, 35, 44, -8}, {-7, 29, 50, -8}, {-6, 24, 53, -7},
    {-5, 19, 57, -7}, {-4, 14, 60, -6}, {-2, 9, 62, -5},  {-2, 4, 64, -2},
};

// The braces fill plane_desc_t by position, so the order here must follow that struct's field
// order.
plane_desc_t desc_of(const plane_geometry_t& g) {
    return {g.width, g.height, g.padded_width, g.padded_height, g.margin, g.stride, g.layer_value, g.plane_size};
}

}  // namespace

// ---- output planes ------------------------------------------------------------------------------------------------

template <typename T>
bool src_queue_c<T>::filter_planes_pooled() const {
    // The GPU paths page-lock the planes with the picture, so they keep them in the picture's own block.
    return settings.input_filtering == input_filter_temporal && settings.row_count > 0 && !settings.gpu_context_only &&
           !settings.gpu_analysis;
}

// Gives the picture one block holding its three output planes, from the free list if possible. A
// picture that already has a block keeps it. False means the allocation failed and the picture is
// left unbound. At least one row must be configured, since the last row sets the sizes.
template <typename T>
bool src_queue_c<T>::bind_filter_planes(src_picture_c<T>* p) {
    if (p->filter_block) return true;
    const inque_layer_row_t& r = settings.rows[settings.row_count - 1];
    // Sizes are rounded up to 64 bytes so that the chroma planes that follow also start on a
    // 64-byte boundary: 1000 becomes 1024.
    const uint64_t luma = (uint64_t(r.luma.plane_size) + 63) & ~uint64_t(63);
    const uint64_t chroma = r.chroma.plane_size > 0 ? (uint64_t(r.chroma.plane_size) + 63) & ~uint64_t(63) : 0;
    uint8_t* block = nullptr;
    {
        // The lock covers only the list, so an allocation below does not hold up other threads. A
        // listed block is taken without looking at its size, which relies on all of them being
        // made for the same plane sizes.
        std::lock_guard<std::mutex> g(filter_block_mutex);
        if (!filter_blocks.empty()) {
            block = filter_blocks.back();
            filter_blocks.pop_back();
        }
    }
    if (!block) {
        try {
            block = static_cast<uint8_t*>(aligned_alloc(luma + 2 * chroma, 64));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    p->filter_block = block;
    // Steps from the block's start to the first picture sample, margin rows down and margin
    // samples in. With a margin of 80 and a stride of 2080 that is 80 * 2081 = 166480 samples,
    // which is row 80, column 80.
    const auto at = [](uint8_t* b, const plane_geometry_t& g) {
        return reinterpret_cast<T*>(b) + ptrdiff_t(g.margin) * (g.stride + 1);
    };
    p->saved_planes[0] = at(block, r.luma);
    if (chroma) {
        p->saved_planes[1] = at(block + luma, r.chroma);
        p->saved_planes[2] = at(block + luma + chroma, r.chroma);
    }
    return true;
}

// Returns the block to the free list for another picture. The plane pointers are cleared first
// because the block may have a new owner as soon as the lock is released.
template <typename T>
void src_queue_c<T>::unbind_filter_planes(src_picture_c<T>* p) {
    if (!p->filter_block) return;
    for (T*& s : p->saved_planes) s = nullptr;
    std::lock_guard<std::mutex> g(filter_block_mutex);
    // The list has room for every block there can be (one a slot), so this never allocates.
    filter_blocks.push_back(p->filter_block);
    // Clearing this makes a second call do nothing and lets bind_filter_planes fetch a block
    // again.
    p->filter_block = nullptr;
}

// ---- scheduling ---------------------------------------------------------------------------------------------------

template <typename T>
void src_queue_c<T>::pass_filtered_frames() {
    // Analysis is entered in coding order whatever order the filter finished in.
    for (bool moved = true; moved;) {
        // Each hit restarts the scan, since the next number may sit earlier in the list. With 5
        // due and 7, 5, 6 waiting, the passes release 5, then 6, then 7, and a last pass finds
        // nothing and ends the loop. A coding number that never arrives holds back the later ones.
        moved = false;
        for (size_t i = 0; i < tf_waiting.size(); ++i) {
            src_frame_c<T>* f = tf_waiting[i];
            if (f->coding_number != tf_coding_next) continue;
            tf_waiting.erase(tf_waiting.begin() + ptrdiff_t(i));
            ++tf_coding_next;
            // pass_filtered calls this with tf_mutex held, so the step must not take that mutex on
            // the same thread.
            run_analysis_step(f);
            moved = true;
            break;
        }
    }
}

// Slides a window over the frames and posts a filter task for each one once its neighbours are
// there. tf_next is the index in tf_frames of the next frame to post; the frames before it stay
// only as references for later ones.
template <typename T>
void src_queue_c<T>::schedule_temporal_filter(bool flushing) {
    const int32_t range = std::max(settings.tf_range, 1);
    const int32_t ahead = (!settings.filter_low_delay_mode && !flushing) ? range : 0;
    // With a range of 2, frame 0 is posted when frame 2 arrives and uses 1 and 2; frame 1 is
    // posted with frame 3 and uses 0, 2 and 3. In low-delay mode or on a flush nothing is waited
    // for, and a frame makes do with the neighbours already listed.
    while (int32_t(tf_frames.size()) > tf_next + ahead) {
        src_frame_c<T>* f = tf_frames[size_t(tf_next)];
        std::fill(std::begin(f->tf_refs), std::end(f->tf_refs), nullptr);
        f->tf_ref_count = 0;
        for (src_frame_c<T>* r : tf_frames) {
            const int64_t d = std::llabs(r->picture_number - f->picture_number);
            // A distance of 0 is the frame itself. Past a range of 4 there can be more than eight
            // candidates, and the first eight in list order are taken.
            if (d < 1 || d > range || f->tf_ref_count >= 8) continue;
            // Keeps the reference alive after it leaves the window; pass_filtered drops this
            // count.
            r->add_ref();
            f->tf_refs[f->tf_ref_count++] = r;
        }
        // The task's own hold on the frame, also dropped in pass_filtered.
        f->add_ref();
        f->tf_task.body = [this, f] { filter_frame(f); };
        f->tf_task.rescue = [this, f] { filter_failed(f); };
        f->tf_task.post();
        ++tf_next;
        // Once more than range frames lie behind tf_next, the oldest is too far away to serve the
        // next frame. The index moves back by one because the erase shifts the list.
        if (tf_next > range) {
            tf_frames.front()->drop_ref();
            tf_frames.erase(tf_frames.begin());
            --tf_next;
        }
    }
    // All frames have been posted by now and the tasks hold their own counts, so the window can
    // let go and start empty for the next run.
    if (flushing) {
        for (src_frame_c<T>* f : tf_frames) f->drop_ref();
        tf_frames.clear();
        tf_next = 0;
    }
}

// ---- motion search --------------------------------------------------------------------------------------------------

template <typename T>
void src_queue_c<T>::tf_motion_search(src_frame_c<T>* f, int32_t r, int32_t slot, src_frame_c<T>* ref) {
    src_picture_c<T>* cur = f->pictures[r];
    src_picture_c<T>* rp = ref->pictures[r];
    // Without a field there is nothing to store, and tf_filter_band then takes zero vectors for
    // this reference.
    if (!cur || !rp || !cur->tf_fields[slot]) return;
    // The search starts at most three rows from the end. Rows must be searched in rising order for
    // a given slot, because each later one is seeded from the field of the row before.
    const bool lowest = r == std::max(settings.row_count - 3, 0);
    src_picture_c<T>* coarse = lowest ? nullptr : f->pictures[r - 1];
    const motion_vector_t* cfield = coarse ? coarse->tf_fields[slot] : nullptr;
    const plane_desc_t d = desc_of(cur->luma);
    block_search_t ctx;
    block_search_t::init(ctx, &patterns[r], &d, 16, settings.rows[r].search_range, settings.rows[r].kind == 2);
    const int32_t w = cur->tf_field_w, h = cur->tf_field_h;
    const int32_t wc = coarse ? coarse->tf_field_w : 1, hc = coarse ? coarse->tf_field_h : 1;
    motion_vector_t* field = cur->tf_fields[slot];

    auto run = [&](auto* cur_plane, auto* ref_plane, auto load, auto cost, int32_t bits) {
        using S = std::remove_cv_t<std::remove_pointer_t<decltype(cur_plane)>>;
        alignas(64) S block[256];
        for (int32_t y = 0, by = 0; y < cur->luma.padded_height; y += 16, ++by)
            for (int32_t x = 0, bx = 0; x < cur->luma.padded_width; x += 16, ++bx) {
                motion_vector_t pred{0, 0};
                if (cfield) {
                    block_search_t::set_block(ctx, x, y, 0);
                    // Finds the coarse block covering this one and scales its vector by the ratio
                    // of the grids. With 120 blocks across here and 60 in the coarse row, block 61
                    // reads coarse block 30, and an x of -7 becomes -14.
                    const motion_vector_t v = cfield[(by * hc / h) * wc + (bx * wc / w)];
                    pred = {int16_t(v.x * w / wc), int16_t(v.y * h / hc)};
                } else {
                    const bool border = x == 0 || y == 0 || x == cur->luma.width - 16 || y == cur->luma.height - 16;
                    block_search_t::set_block(ctx, x, y, border ? 1 : 0);
                }
                block_search_t::add_candidate(ctx, pred.x, pred.y);
                // The left and upper neighbours are already final because blocks are visited in
                // raster order, so the blocks of one field cannot be searched out of order.
                if (bx > 0) block_search_t::add_candidate(ctx, field[by * w + bx - 1].x, field[by * w + bx - 1].y);
                if (by > 0) block_search_t::add_candidate(ctx, field[(by - 1) * w + bx].x, field[(by - 1) * w + bx].y);
                load(block, cur_plane + ptrdiff_t(y) * cur->luma.stride + x, cur->luma.stride);
                motion_vector_t mv{0, 0};
                block_search_t::search<S>(ctx, block, ref_plane, bits, cost, &mv);
                field[by * w + bx] = mv;
            }
    };
    // Coded rows are matched on the input planes, not on the output planes, which another task may
    // be filling for the reference at this moment. Analysis rows use their 8-bit plane in both
    // builds.
    if (r >= settings.first_coded_row) {
        if constexpr (sizeof(T) == 1)
            run(cur->input_planes[0], static_cast<const T*>(rp->input_planes[0]), kernels.load16x16_u8,
                kernels.sse16x16_u8, 8);
        else
            run(cur->input_planes[0], static_cast<const T*>(rp->input_planes[0]), kernels.load16x16,
                kernels.sse16x16_u16, int32_t(cur->analysis_bits));
    } else {
        run(cur->analysis_plane, static_cast<const uint8_t*>(rp->analysis_plane), kernels.load16x16_u8,
            kernels.sse16x16_u8, 8);
    }
}

// ---- filtering --------------------------------------------------------------------------------------------------------

template <typename T>
void src_queue_c<T>::tf_filter_band(src_frame_c<T>* f, int32_t by, int32_t slot) {
    src_picture_c<T>* cur = f->pictures[settings.row_count - 1];
    const int32_t n = f->tf_ref_count;
    // The spare 32 bytes leave room for rounding each record up to 64 bytes. For 8-bit samples a
    // record is 288 bytes, so from an aligned base the blocks start at 0, 320 and 576, and 256
    // bytes never overlap.
    const size_t rec = 256 * sizeof(T) + 32;
    // Each band task works in its own slot of the scratch memory; two bands running at once must
    // not share one.
    const uintptr_t scratch = reinterpret_cast<uintptr_t>(cur->tf_scratch) + size_t(slot) * tf_scratch_bytes<T>();
    T* comp[8];
    for (int32_t i = 0; i < 8; ++i)
        comp[i] = reinterpret_cast<T*>((scratch + 63 + size_t(i) * rec) & ~uintptr_t(63));
    const int32_t bits = settings.bit_depth_luma;
    // Squared sample differences shrink 16 times for two bits less depth: 4356 at 10 bits becomes
    // 272 at 8 bits, and 900 becomes 56. The shift holds for depths up to 10.
    const int32_t sigma_scale[3] = {4356 >> (2 * (10 - bits)), 900 >> (2 * (10 - bits)), 900 >> (2 * (10 - bits))};
    const double strength[3] = {0.4, 0.55, 0.55};
    const int32_t bw = (cur->luma.padded_width + 15) / 16;
    const int32_t planes = settings.chroma_format ? 3 : 1;
    alignas(64) T block[256];
    for (int32_t bx = 0; bx < bw; ++bx) {
        // Sixteen words a block, two for each of up to eight references: the packed vector, then
        // its error. The luma pass writes them and the chroma passes read them, so luma has to
        // come first.
        uint32_t* match = cur->tf_matches + size_t(by * bw + bx) * 16;
        for (int32_t p = 0; p < planes; ++p) {
            const plane_geometry_t& g = p ? cur->chroma : cur->luma;
            const int32_t size = p ? 8 : 16;
            const int32_t x0 = bx * size, y0 = by * size;
            if (x0 >= g.padded_width || y0 >= g.padded_height) continue;
            const T* src = cur->input_planes[p] + ptrdiff_t(y0) * g.stride + x0;
            if (p)
                kernels.load8x8(block, src, g.stride);
            else
                kernels.load16x16(block, src, g.stride);
            uint32_t errors[8];
            for (int32_t i = 0; i < n; ++i) {
                src_frame_c<T>* ref = f->tf_refs[i];
                src_picture_c<T>* rp = ref->pictures[settings.row_count - 1];
                const T* rplane = rp->input_planes[p];
                int32_t mvx, mvy;
                if (p == 0) {
                    const motion_vector_t v = cur->tf_fields[i] ? cur->tf_fields[i][by * cur->tf_field_w + bx]
                                                                : motion_vector_t{0, 0};
                    int32_t ix = v.x, iy = v.y;
                    // Keeps the 16 samples and three more on either side inside the padded plane
                    // and its margin, which leaves room for the half-sample refinement and the
                    // four taps. With a padded width of 1920, a margin of 80 and x0 of 1904, ix
                    // ends at 77.
                    ix = std::min(ix, g.padded_width + g.margin - 19 - x0);
                    ix = std::max(ix, 3 - g.margin - x0);
                    iy = std::min(iy, g.padded_height + g.margin - 19 - y0);
                    iy = std::max(iy, 3 - g.margin - y0);
                    mvx = ix * 16;
                    mvy = iy * 16;
                    // Leaves the block of the last vector tried in comp[i], which need not be the
                    // best one; that is why the block is built again further down.
                    auto error_at = [&](int32_t vx, int32_t vy) {
                        const T* at = rplane + ptrdiff_t(y0 + (vy >> 4)) * g.stride + x0 + (vx >> 4);
                        if (!(vx & 15) && !(vy & 15))
                            kernels.load16x16(comp[i], at, g.stride);
                        else
                            kernels.tf_interp16xn(comp[i], at, g.stride, 16, tf_taps[vx & 15], tf_taps[vy & 15]);
                        return kernels.sse16x16(block, comp[i], 16);
                    };
                    const uint32_t var = kernels.var16xn(block, 16);
                    uint32_t sse = error_at(mvx, mvy);
                    // Tries the 24 positions around the whole-sample vector in quarter-sample
                    // steps, up to half a sample away. The offsets are taken from the unchanged
                    // start, so the best is kept apart until the loops end. An exact match needs
                    // no refinement, and a tie keeps the earlier position.
                    if (sse > 0 && settings.tf_subpel_refine) {
                        int32_t bx_ = mvx, by_ = mvy;
                        for (int32_t dy = -8; dy <= 8; dy += 4)
                            for (int32_t dx = -8; dx <= 8; dx += 4) {
                                if (!dx && !dy) continue;
                                const uint32_t e = error_at(mvx + dx, mvy + dy);
                                if (e < sse) {
                                    sse = e;
                                    bx_ = mvx + dx;
                                    by_ = mvy + dy;
                                }
                            }
                        mvx = bx_;
                        mvy = by_;
                    }
                    // The error is measured against the block's own variance, so a textured block
                    // tolerates more difference. With sse 1275 and var 635 it is 1280 / 640 * 20 +
                    // 0.1, cut to 40. The added 5 avoids a division by zero on flat blocks.
                    const double e = std::trunc((double(sse) + 5.0) / (double(var) + 5.0) * 20.0 + double(sse) / 12800.0);
                    match[2 * i] = uint32_t(uint16_t(int16_t(mvx))) | uint32_t(uint16_t(int16_t(mvy))) << 16;
                    match[2 * i + 1] = uint32_t(std::min(e, 32767.0));
                }
                const uint32_t word = match[2 * i];
                // The cast to 16 bits brings back the sign of each half.
                mvx = int16_t(word & 0xFFFF);
                mvy = int16_t(word >> 16);
                errors[i] = match[2 * i + 1];
                // Build the compensated block into the slot's record.
                int32_t ix, iy, fx, fy;
                if (p == 0) {
                    ix = mvx >> 4;
                    iy = mvy >> 4;
                    fx = mvx & 15;
                    fy = mvy & 15;
                } else {
                    // The vector counts sixteenths of a luma sample, and chroma has half the size,
                    // so one more bit goes to the fraction. An mvx of 84 is 5.25 luma samples or
                    // 2.625 chroma samples: 84 >> 5 is 2 and (84 >> 1) & 15 is 10 sixteenths.
                    ix = mvx >> 5;
                    iy = mvy >> 5;
                    fx = (mvx >> 1) & 15;
                    fy = (mvy >> 1) & 15;
                }
                const T* at = rplane + ptrdiff_t(y0 + iy) * g.stride + x0 + ix;
                if (!fx && !fy) {
                    if (p)
                        kernels.load8x8(comp[i], at, g.stride);
                    else
                        kernels.load16x16(comp[i], at, g.stride);
                } else if (p) {
                    kernels.tf_interp8xn(comp[i], at, g.stride, 8, tf_taps[fx], tf_taps[fy]);
                } else {
                    kernels.tf_interp16xn(comp[i], at, g.stride, 16, tf_taps[fx], tf_taps[fy]);
                }
            }
            // Weights of the references.
            uint32_t min_error = 0xFFFFFFFFu;
            // The smallest error sets the scale of the weights, so the best reference gets a ratio
            // of 1. The errors are those of luma for the chroma planes too.
            for (int32_t i = 0; i < n; ++i) min_error = std::min(min_error, errors[i]);
            int32_t weights[8], sigmas[8];
            const T* refs[8];
            for (int32_t i = 0; i < n; ++i) {
                const uint32_t e = errors[i];
                const int64_t dist = std::llabs(f->tf_refs[i]->picture_number - f->picture_number);
                const uint32_t noise = p ? kernels.tf_error8xn(block, comp[i], 8) : kernels.tf_error16xn(block, comp[i], 16);
                int32_t spread;
                double noise_factor;
                if (noise >= 25) {
                    spread = e < 50 ? 410 : 328;
                    noise_factor = 0.6;
                } else {
                    spread = e < 50 ? 512 : 410;
                    noise_factor = 1.0;
                }
                const double error_factor = e < 50 ? 1.2 : e <= 100 ? 1.0 : 0.6;
                // The floor of 1 keeps the value from reaching zero. At 8 bits a spread of 512
                // gives luma 512 * 272 >> 8 = 544.
                sigmas[i] = std::max((spread * sigma_scale[p]) >> 8, 1);
                // Weights are fractions of 16384. A luma reference with the smallest error, 20,
                // noise under 25 and distance 1 gets 1.2 * 0.4 * 0.85 * 16384 = 6684; one with
                // error 41 at distance 2 gets half the ratio and a factor of 0.7, so 2752. The
                // distance factor stays above zero up to a distance of 6.
                weights[i] = int32_t(std::trunc((double(min_error) + 1.0) / (double(e) + 1.0) *
                                                (error_factor * noise_factor) * strength[p] * (1.0 - 0.15 * double(dist)) *
                                                16384.0));
                refs[i] = comp[i];
            }
            // The result goes to the output planes only. The input planes stay as they were, since
            // other frames search and blend from them.
            T* dst = cur->planes[p] + ptrdiff_t(y0) * g.stride + x0;
            if (p)
                kernels.tf_blend8xn(dst, g.stride, block, 8, n, refs, weights, sigmas);
            else
                kernels.tf_blend16xn(dst, g.stride, block, 16, n, refs, weights, sigmas);
        }
    }
}

template <typename T>
void src_queue_c<T>::filter_frame(src_frame_c<T>* f) {
    const int32_t layers = std::max(settings.temporal_sub_layers, 1);
    uint32_t importance = 0;
    // Without external picture types, a frame counts as important when at least two temporal
    // layers lie above its own: with four layers, temporal ids 0 and 1 qualify.
    if (settings.external_ptd)
        importance = f->ptd.importance;
    else if (layers - 1 - int32_t(f->temporal_id) >= 2)
        importance = 2;
    const bool wanted = f->picture_type != 2 || (settings.tf_filter_b && importance == 2);
    const bool filter = f->tf_ref_count >= 2 && wanted && settings.row_count > 0;
    src_picture_c<T>* cur = settings.row_count > 0 ? f->pictures[settings.row_count - 1] : nullptr;
    // An unfiltered frame shows its input planes as output, with no copy made.
    if (!filter) {
        if (cur)
            for (int c = 0; c < 3; ++c) cur->planes[c] = cur->input_planes[c];
    } else {
        // Each reference's search down the rows on a task of its own, then the 16-row bands side by side: every
        // band writes its own rows of the filtered planes and reads only the input planes and the fields.
        auto& searches = cur->tf_me_tasks;
        for (int32_t i = 0; i < f->tf_ref_count; ++i) {
            auto search = [this, f, i] {
                for (int32_t r = std::max(settings.row_count - 3, 0); r < settings.row_count; ++r)
                    tf_motion_search(f, r, i, f->tf_refs[i]);
            };
            // References beyond the number of search tasks are searched right here, on the calling
            // thread.
            if (size_t(i) < searches.size()) {
                searches[size_t(i)]->body = search;
                searches[size_t(i)]->post();
            } else {
                search();
            }
        }
        // The bands read the finished fields, so all searches have to end first. Only the tasks
        // posted above are joined.
        for (int32_t i = 0; i < f->tf_ref_count && size_t(i) < searches.size(); ++i) searches[size_t(i)]->join();
        const int32_t rows = (cur->luma.padded_height + 15) / 16;
        auto& bands = cur->tf_slice_tasks;
        const int32_t tasks = std::min<int32_t>(int32_t(bands.size()), rows);
        if (tasks <= 1) {
            for (int32_t by = 0; by < rows; ++by) tf_filter_band(f, by, 0);
        } else {
            for (int32_t j = 0; j < tasks; ++j) {
                // Block rows are dealt out in turn: with 68 rows and 4 tasks, task 1 filters rows
                // 1, 5 and so on up to 65. The task number doubles as the scratch slot.
                bands[size_t(j)]->body = [this, f, j, tasks, rows] {
                    for (int32_t by = j; by < rows; by += tasks) tf_filter_band(f, by, j);
                };
                bands[size_t(j)]->post();
            }
            for (int32_t j = 0; j < tasks; ++j) bands[size_t(j)]->join();
        }
    }
    pass_filtered(f);
}

// The common end of filtered, unfiltered and failed frames. Each has to come through here, or
// tf_coding_next would stop at its number and hold up the frames after it.
template <typename T>
void src_queue_c<T>::pass_filtered(src_frame_c<T>* f) {
    for (int32_t i = 0; i < f->tf_ref_count; ++i) f->tf_refs[i]->drop_ref();
    f->tf_ref_count = 0;
    f->tf_filtered = 1;
    f->drop_ref();
    // Filter tasks finish on several threads; the lock keeps the waiting list and the order of
    // entry into analysis consistent.
    std::lock_guard<std::mutex> g(tf_mutex);
    tf_waiting.push_back(f);
    pass_filtered_frames();
}

// Ends a frame whose filtering broke off. Tasks already sent may still be reading the references
// and writing to this picture, so they are joined before pass_filtered drops those references.
template <typename T>
void src_queue_c<T>::filter_failed(src_frame_c<T>* f) {
    if (src_picture_c<T>* cur = settings.row_count > 0 ? f->pictures[settings.row_count - 1] : nullptr)
        for (auto* tasks : {&cur->tf_me_tasks, &cur->tf_slice_tasks})
            for (queue_task_c* t : *tasks)
                if (t->sent) t->join();
    pass_filtered(f);
}

// The member templates are defined in this source file, so they are instantiated explicitly for
// use elsewhere. A new member defined here that other sources call needs its line in this list.
#define INQ_TF(T)                                                                                   \
    template void src_queue_c<T>::pass_filtered_frames();                                          \
    template void src_queue_c<T>::schedule_temporal_filter(bool);                                  \
    template void src_queue_c<T>::tf_motion_search(src_frame_c<T>*, int32_t, int32_t, src_frame_c<T>*); \
    template void src_queue_c<T>::tf_filter_band(src_frame_c<T>*, int32_t, int32_t);              \
    template void src_queue_c<T>::filter_frame(src_frame_c<T>*);                                  \
    template void src_queue_c<T>::pass_filtered(src_frame_c<T>*);                                 \
    template void src_queue_c<T>::filter_failed(src_frame_c<T>*);                                 \
    template bool src_queue_c<T>::filter_planes_pooled() const;                                   \
    template bool src_queue_c<T>::bind_filter_planes(src_picture_c<T>*);                          \
    template void src_queue_c<T>::unbind_filter_planes(src_picture_c<T>*);

INQ_TF(uint8_t)
INQ_TF(uint16_t)

}  // namespace inque::core
