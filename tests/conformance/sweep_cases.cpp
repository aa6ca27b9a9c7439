/*
 * Turns a seed into a repeatable random encoder configuration, adds a short list of fixed ones,
 * and writes either kind out as one line of text. A single generator runs through draw_case from
 * top to bottom, and each draw moves its state on, so the order of the draws is part of what a
 * seed means. Inserting, removing or reordering a draw changes what follows it for existing seeds.
 * Settings are collected as key and value text in two lists, general and layer, and a setting that
 * is not drawn is left out rather than written as zero.
 */
#include "conformance/sweep_cases.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>

namespace kr_sweep {

namespace {

// A generator of our own, so a seed names the same case on every library and compiler.
struct draw {
    // All the arithmetic on it is unsigned 64-bit, where overflow wraps by definition. The
    // standard library's distributions may give different values on different implementations.
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Both ends are included: in(5, 7) takes next() % 3 and gives 5, 6 or 7. hi must not be below
    // lo; at lo - 1 the divisor would be zero.
    int in(int lo, int hi) { return lo + int(next() % uint64_t(hi - lo + 1)); }
    // Uses up one draw whether it succeeds or not. chance(20) holds for 0 to 19 out of 0 to 99.
    bool chance(int percent) { return in(0, 99) < percent; }
    template <class T>
    T pick(std::initializer_list<T> v) {
        // The list must not be empty. Repeating an entry makes it likelier.
        return v.begin()[in(0, int(v.size()) - 1)];
    }
};

std::string num(long long v) { return std::to_string(v); }

}  // namespace

sweep_case draw_case(uint64_t seed) {
    // Multiplying by an odd constant is one-to-one modulo 2^64, so different seeds start from
    // different states.
    draw d{seed * 0x2545F4914F6CDD1Dull + 1};
    sweep_case c;
    c.seed = seed;
    c.clip = d.pick({"carphone_144p.mp4", "bikes_272p.mp4", "bunny_720p.mp4"});
    // Sizes from the smallest the check takes; even (4:2:0), sometimes a multiple of 8 or of the largest CTU.
    c.width = 2 * d.in(16, 208);
    c.height = 2 * d.in(16, 150);
    // Rounds down, 350 to 344.
    if (d.chance(20)) c.width = std::max(32, c.width / 8 * 8);
    if (d.chance(20)) c.height = std::max(32, c.height / 8 * 8);
    // Widths under 128 would round down to 0, so they are raised to 128 instead; 300 becomes 256.
    if (d.chance(10)) c.width = std::max(128, c.width / 128 * 128);
    if (d.chance(10)) c.height = std::max(128, c.height / 128 * 128);
    c.source_bits = d.pick({8, 10});
    c.fourcc = c.source_bits == 8 ? d.pick({"I420", "IYUV", "YV12", "NV12", "NV21"}) : d.pick({"X010", "W010", "P010", "X009", "W012", "X016", "W016", "P016"});
    // Drawn apart from source_bits, so 8-bit input may be coded at 10 bits and the other way
    // round.
    const int coded_bits = d.pick({8, 10});
    // Enough pictures to reach a few kinds of the GOP, fewer for large pictures to keep a case short.
    const int budget = 9 * 176 * 144 * 2;
    // The budget is 456192 luma samples: 176x144 would allow 18 pictures, so the draw of at most
    // 10 decides, while 416x300 allows only 3.
    c.frames = std::clamp(std::min(d.in(1, 10), budget / (c.width * c.height)), 1, 10);
    c.performance_level = d.in(0, 31);

    // Layer keys are stored without the "l0." prefix, which describe adds for printing.
    auto gen = [&](const char* k, long long v) { c.general.push_back({k, num(v)}); };
    auto lay = [&](const char* k, const std::string& v) { c.layer.push_back({k, v}); };
    auto layn = [&](const char* k, long long v) { lay(k, num(v)); };

    gen("bit_depth_luma", coded_bits);
    gen("bit_depth_chroma", coded_bits);

    // GOP shape.
    if (d.chance(60)) gen("max_intra_period", d.pick({0, 1, 2, 3, 4, 5, 8, 9, 16, 17, 33, 200}));
    if (d.chance(20)) gen("min_intra_period", d.in(1, 8));
    if (d.chance(60)) gen("max_num_b_pics", d.in(0, 7));
    if (d.chance(30)) gen("pyramid_b_pics", d.in(0, 1));
    if (d.chance(30)) gen("adaptive_num_b_pics", d.in(0, 1));
    if (d.chance(20)) gen("fixed_intra_position", d.in(0, 1));
    if (d.chance(20)) gen("irap_period", d.in(0, 4));
    if (d.chance(20)) gen("irap_period_type", d.in(0, 1));
    if (d.chance(20)) gen("intra_period_type", d.in(0, 2));
    if (d.chance(20)) gen("vscd_mode", d.in(0, 1));
    if (d.chance(20)) gen("scene_change_type", d.in(0, 2));
    if (d.chance(30)) {
        // The B lists never ask for more references than P: with p = 3 each is drawn from 1 to 3.
        const int p = d.in(1, 4);
        gen("max_num_ref_pics_p", p);
        gen("max_num_ref_pics_b_l0", d.in(1, p));
        gen("max_num_ref_pics_b_l1", d.in(1, p));
    }
    if (d.chance(20)) gen("wide_ref_pics_b", d.in(0, 2));
    if (d.chance(25)) gen("temporal_sub_layers", d.in(1, 4));
    if (d.chance(20)) gen("log2_max_poc_lsb", d.in(4, 16));

    // Pipeline and analysis.
    if (d.chance(40)) gen("num_threads", d.pick({0, 1, 2, 3, 8}));
    if (d.chance(40)) gen("num_parallel_pics", d.pick({0, 1, 2, 4}));
    if (d.chance(30)) gen("cpu_opt", d.pick({0, 1, 3, 4}));
    if (d.chance(30)) gen("aq_mode", d.pick({0, 2}));
    if (d.chance(30)) gen("input_filtering", d.in(0, 3));
    if (d.chance(20)) gen("filter_accuracy", d.in(0, 4));
    if (d.chance(20)) gen("filter_low_delay_mode", d.in(0, 1));
    if (d.chance(20)) gen("weighted_refs", d.in(0, 1));
    if (d.chance(20)) gen("min_src_pic_buffering", d.pick({0, 1, 2, 8, 30}));

    // Partitioning.
    const int ctu = d.chance(60) ? d.in(5, 7) : -1;
    if (ctu > 0) layn("log2_ctu_size", ctu);
    // Keeps the smallest CU no larger than a drawn CTU: ctu 5 allows 2 to 5. With no CTU drawn
    // (-1) the range is 2 to 6.
    if (d.chance(50)) layn("log2_min_cu_size", d.in(2, std::min(ctu > 0 ? ctu : 7, 6)));
    if (d.chance(50)) layn("mtt_depth", d.in(0, 4));
    if (d.chance(40)) layn("dual_tree", d.in(0, 1));
    if (d.chance(40)) layn("num_tile_cols", d.in(1, 4));
    if (d.chance(40)) layn("num_tile_rows", d.in(1, 4));
    if (d.chance(40)) layn("wavefront_processing", d.in(0, 1));

    // Coding tools.
    if (d.chance(40)) layn("sign_data_hiding", d.in(0, 1));
    if (d.chance(40)) layn("rdo_quantization", d.in(0, 1));
    if (d.chance(30)) layn("dependent_quantization", d.in(0, 1));
    if (d.chance(40)) layn("bdpcm_intra", d.in(0, 1));
    if (d.chance(30)) layn("cclm", d.in(0, 1));
    if (d.chance(30)) layn("chroma_intra_mode_search", d.in(0, 1));
    if (d.chance(30)) layn("max_num_merge_cand", d.in(0, 6));
    if (d.chance(30)) layn("motion_search_precision", d.in(0, 6));
    if (d.chance(30)) layn("motion_search_pattern", d.in(0, 3));
    if (d.chance(20)) layn("out_of_pic_mvs", d.in(0, 1));
    if (d.chance(30)) layn("amvr_search", d.in(0, 1));
    if (d.chance(30)) layn("temporal_mv_prediction", d.in(0, 1));
    if (d.chance(30)) layn("dmvr", d.in(0, 1));

    // Loop filters and their offsets (the check has its word on the offsets).
    if (d.chance(50)) layn("deblocking_filter", d.in(0, 1));
    if (d.chance(15)) {
        // Each offset is drawn on its own, so a case may set some of the six and leave the others
        // out.
        for (const char* k : {"luma_beta_offset", "luma_tc_offset", "cb_beta_offset", "cb_tc_offset", "cr_beta_offset",
                              "cr_tc_offset"})
            if (d.chance(50)) layn(k, d.in(-12, 12));
    }
    if (d.chance(15)) layn("adaptive_deblocking", d.in(0, 1));
    if (d.chance(50)) layn("sao_filter_luma", d.in(0, 1));
    if (d.chance(50)) layn("sao_filter_chroma", d.in(0, 1));
    if (d.chance(30)) layn("sao_on_ref_b_pics", d.in(0, 1));
    if (d.chance(50)) layn("alf_filter", d.in(0, 1));
    if (d.chance(10)) layn("ccalf_filter", d.in(0, 1));

    // Rate control.
    const char* mode = d.pick({"VVC_CBR", "VVC_CQT", "VVC_VBR", "VVC_CRF", "VVC_CQT", "VVC_AQP"});
    lay("bit_rate_mode", mode);
    // Held as a string so that the comparisons below look at the text and not at pointers.
    const std::string m = mode;
    if (m == "VVC_CQT" || m == "VVC_AQP") {
        const int qp = d.in(0, 51);
        layn("qp_i", qp);
        layn("qp_p", std::min(51, qp + d.in(0, 4)));
        layn("qp_b", std::min(51, qp + d.in(0, 6)));
    } else if (m == "VVC_CRF") {
        lay("rate_factor", num(d.in(10, 45)));
    } else {
        // Reached only for VVC_CBR and VVC_VBR, the modes here that are given a bit rate.
        layn("bit_rate", d.pick({20000, 100000, 300000, 1000000, 3000000}));
        if (d.chance(40)) layn("hrd_conformance", d.in(0, 2));
        if (d.chance(20)) layn("cpb_size", d.pick({100000, 500000, 2000000}));
    }
    if (d.chance(20)) {
        const int lo = d.in(0, 40);
        layn("min_qp", lo);
        // Drawn from lo upwards so the range is never inverted; lo = 40 leaves 40 to 51. The range
        // ignores the QPs drawn above, which may fall outside it.
        layn("max_qp", d.in(lo, 51));
    }
    if (d.chance(20)) layn("qp_step", d.in(0, 7));
    if (d.chance(20)) layn("qp_scheme", d.in(0, 2));
    if (d.chance(20)) layn("delta_qp_range", d.in(0, 7));
    return c;
}

const std::vector<sweep_case>& pinned_cases() {
    // Built once, on the first call, so the returned reference stays valid for later callers.
    static const std::vector<sweep_case> cases = [] {
        struct row {
            int level;
            keys_t general;
        };
        // The most references a list takes: the DPB they ask for is above what any level allows.
        const row rows[] = {
            {0, {{"max_num_ref_pics_p", "16"}}},
            {12, {{"max_num_ref_pics_p", "16"}, {"pyramid_b_pics", "1"}, {"max_num_ref_pics_b_l0", "16"}}},
            {25, {{"max_num_ref_pics_p", "16"}, {"max_num_b_pics", "3"}, {"pyramid_b_pics", "1"},
                  {"max_num_ref_pics_b_l0", "16"}, {"max_num_ref_pics_b_l1", "16"}}},
        };
        std::vector<sweep_case> out;
        for (const row& r : rows) {
            sweep_case c;
            // Only a label, 900000 to 900002 in row order: the configuration comes from the row,
            // and draw_case given the same number would produce an unrelated case.
            c.seed = 900000 + out.size();
            c.clip = "carphone_144p.mp4";
            c.width = 176;
            c.height = 144;
            c.frames = 20;
            c.performance_level = r.level;
            c.general = r.general;
            c.must_code = true;
            out.push_back(c);
        }
        return out;
    }();
    return cases;
}

std::string describe(const sweep_case& c) {
    char head[200];
    // snprintf cuts the text at the buffer's size instead of writing past it; the settings, whose
    // number varies, are appended to the string afterwards.
    std::snprintf(head, sizeof head, "seed %llu: %s %dx%d %s (%d-bit samples), %d pictures, performance_level %d",
                  (unsigned long long)c.seed, c.clip, c.width, c.height, c.fourcc, c.source_bits, c.frames,
                  c.performance_level);
    std::string s = head;
    for (const auto& [k, v] : c.general) s += " " + k + "=" + v;
    for (const auto& [k, v] : c.layer) s += " l0." + k + "=" + v;
    return s;
}

}  // namespace kr_sweep
