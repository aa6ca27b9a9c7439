#include "search/intra/intra_mpm.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <stdexcept>

namespace lib_enc_vvc_common {

namespace {

inline int mod64(int m) { return ((m % 64) + 64) % 64; }

}  // namespace

void build_mpm_list(uint8_t dst[10], int a, int b) {
    uint8_t* l = dst + 5;
    const auto put = [&](int i, int m) { l[i] = uint8_t(m); };
    if (a <= 1 && b <= 1) {
        const uint8_t d[5] = {1, 50, 18, 46, 54};
        std::copy(d, d + 5, l);
    } else if (a == b || a <= 1 || b <= 1) {
        const int m = std::max(a, b);
        put(0, m), put(1, 2 + mod64(m + 61)), put(2, 2 + mod64(m - 1)), put(3, 2 + mod64(m + 60)), put(4, 2 + mod64(m));
    } else {
        const int mn = std::min(a, b), mx = std::max(a, b), diff = mx - mn;
        put(0, a), put(1, b);
        if (diff == 1)
            put(2, 2 + mod64(mn + 61)), put(3, 2 + mod64(mx - 1)), put(4, 2 + mod64(mn + 60));
        else if (diff >= 62)
            put(2, 2 + mod64(mn - 1)), put(3, 2 + mod64(mx + 61)), put(4, 2 + mod64(mn));
        else if (diff == 2)
            put(2, 2 + mod64(mn - 1)), put(3, 2 + mod64(mn + 61)), put(4, 2 + mod64(mx - 1));
        else
            put(2, 2 + mod64(mn + 61)), put(3, 2 + mod64(mn - 1)), put(4, 2 + mod64(mx + 61));
    }
    std::copy(l, l + 5, dst);
    std::sort(dst, dst + 5);
}

uint32_t intra_mode_index_bits(int mode, const uint8_t* list, const uint8_t* sorted, bool* is_mpm) {
    for (int i = 0; i < 5; ++i)
        if (list[i] == mode) {
            *is_mpm = true;
            return uint32_t(i < 4 ? i + 1 : 4);
        }
    *is_mpm = false;
    int r = mode;
    for (int i = 4; i >= 0; --i)
        if (r > sorted[i]) --r;
    if (r) --r;  // planar has its own flag
    return r < 3 ? 5 : 6;
}

void intra_luma_mode_bits(cabac_estimator_t& e, const cu_bits_params_t& p, int width, int height, int mode,
                          const uint8_t* list, const uint8_t* sorted, uint8_t bdpcm_bits) {
    const int max_ts = 1 << p.log2_max_ts_size;
    pricing_sink_t sink{e};
    code_intra_luma_mode(sink, p.bdpcm_enabled && width <= max_ts && height <= max_ts, bdpcm_bits, mode, list, sorted);
}

int intra_rough_candidates(const rmd_inputs_t& in, std::vector<uint8_t>& full_rd_list) {
    const coding_params_t& s = *in.params;
    if (s.fixed_intra_mode >= 0) return 0;
    const uint8_t* sorted = in.mpm;
    const uint8_t* list = in.mpm + 5;

    const int w = 1 << in.log2_w, h = 1 << in.log2_h;
    std::bitset<67> done;
    const auto mark = [&](int mode) {
        if (mode < 0 || mode > 66) throw std::out_of_range("invalid bitset position");
        done.set(size_t(mode));
    };
    const auto rough_cost = [&](int mode) {
        mark(mode);
        const intra_pred_request_t req{in.scratch, mode, 0, in.log2_w, in.log2_h, in.log2_w, in.log2_h, 0, 0};
        intra_predict_block(*in.kernels, *in.refs, in.pred_setup, req, in.stats);
        const uint64_t satd = satd_block(in.dist, in.src, in.scratch, uint32_t(w), uint32_t(h));
        const uint64_t sad = sad_by_width(in.dist, in.src, in.scratch, uint32_t(w), uint32_t(h));
        // Priced from the node's starting state: the ranking adapts nothing. No BDPCM here: it is tried apart.
        fixed_state_sink_t sink{*in.contexts};
        code_intra_luma_mode(sink, false, 0, mode, list, sorted);
        return (std::min(satd, 2 * sad) << 15) + ((in.lambda * sink.bits + 16384) >> 15);
    };

    intra_cand_t cand[9];
    for (intra_cand_t& c : cand) c = {255, ~uint64_t(0)};
    const auto compete = [&](int mode) {
        const uint64_t cost = rough_cost(mode);
        int worst = 0;
        for (int i = 1; i < 3; ++i)
            if (cand[i].cost > cand[worst].cost) worst = i;
        if (cost < cand[worst].cost) cand[worst] = {uint8_t(mode), cost};
    };

    bool refine_wide = false;
    if (in.inq_modes && in.inq_count > 0) {
        for (int i = 0; i < in.inq_count; ++i) {
            if (in.inq_modes[i] > 66) throw std::out_of_range("invalid bitset position");
            if (!done.test(in.inq_modes[i])) compete(in.inq_modes[i]);
        }
    } else if (s.fast_intra_search_2) {
        compete(0), compete(1);
        for (int m = 2; m <= 66; m += 4) compete(m);
        refine_wide = true;
    } else {
        compete(0), compete(1);
        for (int m = 2; m <= 66; m += 2) compete(m);
    }

    const auto refine = [&](int dist, int lowest) {
        int next = 3;
        for (int i = 0; i < 3; ++i) {
            if (cand[i].mode == 255) continue;
            for (int d : {-dist, dist}) {
                const int m = cand[i].mode + d;
                if (m < lowest || m > 66 || done.test(size_t(m))) continue;
                cand[next++] = {uint8_t(m), rough_cost(m)};
            }
        }
        std::stable_sort(cand, cand + 9, [](const intra_cand_t& x, const intra_cand_t& y) { return x.cost < y.cost; });
    };
    if (refine_wide) refine(2, 4);
    refine(1, 2);

    full_rd_list.clear();
    if (s.single_full_rd_intra_cand) {
        if (cand[0].mode != 255) full_rd_list.push_back(cand[0].mode);
        return int(done.count());
    }
    for (int i = 0; i < 3; ++i)
        if (cand[i].mode != 255) full_rd_list.push_back(cand[i].mode);
    if (std::find(full_rd_list.begin(), full_rd_list.end(), uint8_t(0)) == full_rd_list.end()) {
        if (s.fast_type_decision >= 3)
            full_rd_list.push_back(0);
        else
            full_rd_list.insert(full_rd_list.begin(), uint8_t(0));
    }
    const int extra = std::clamp(s.extra_full_rd_intra_cands, 0, 5);
    for (int i = 0; i < extra; ++i)
        if (std::find(full_rd_list.begin(), full_rd_list.end(), list[i]) == full_rd_list.end())
            full_rd_list.push_back(list[i]);
    return int(done.count());
}

namespace {

struct rough_size_t {
    int log2_w, log2_h;
};

}  // namespace

void intra_rough_candidates_remembered(const rmd_inputs_t& in, std::vector<uint8_t>& full_rd_list,
                                       block_memo_c& memo) {
    if (in.params->fixed_intra_mode >= 0 || in.inq_count < 0 || in.inq_count > 35) {
        intra_rough_candidates(in, full_rd_list);
        return;
    }
    const int w = 1 << in.log2_w, h = 1 << in.log2_h;
    uint8_t key[8 + 4 + 10 + 8 + 8 + 35 + 2 * 2 * (2 * 64 + 1)];
    uint32_t n = 0;
    const auto put = [&](const void* p, uint32_t bytes) {
        std::memcpy(key + n, p, bytes);
        n += bytes;
    };
    put(&in.src, sizeof(in.src));
    const uint8_t head[4] = {uint8_t(in.log2_w), uint8_t(in.log2_h), uint8_t(in.inq_count), 0};
    put(head, 4);
    put(in.mpm, 10);
    put(&(*in.contexts)[ctx_intra_luma_mpm_flag], sizeof(ctx_state_t));
    put(&(*in.contexts)[ctx_intra_luma_not_planar_flag + 1], sizeof(ctx_state_t));
    put(&in.lambda, sizeof(in.lambda));
    if (in.inq_count > 0) put(in.inq_modes, uint32_t(in.inq_count));
    // The block and its mode lists pick the chain; the entries of one block differ in their neighbours.
    const uint32_t hash = block_memo_c::hash_of(key, n);
    put(in.refs->above_corner(0), uint32_t(2 * w + 1) * sizeof(uint16_t));
    put(in.refs->left_corner(0), uint32_t(2 * h + 1) * sizeof(uint16_t));
    uint32_t bytes = 0;
    if (const uint8_t* v = static_cast<const uint8_t*>(memo.find(hash, key, n, &bytes))) {
        const int count = v[0] | (v[1] << 8);
        full_rd_list.assign(v + 2, v + bytes);
        if (in.stats)
            for (int i = 0; i < count; ++i) in.stats->count_intra_kind(rough_size_t{in.log2_w, in.log2_h}, 0);
        return;
    }
    const int count = intra_rough_candidates(in, full_rd_list);
    uint8_t value[2 + 16];
    if (full_rd_list.size() > 16) return;
    value[0] = uint8_t(count & 255);
    value[1] = uint8_t(count >> 8);
    std::copy(full_rd_list.begin(), full_rd_list.end(), value + 2);
    memo.insert(hash, key, n, value, uint32_t(2 + full_rd_list.size()));
}

}  // namespace lib_enc_vvc_common
