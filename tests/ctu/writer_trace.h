// A CTU syntax writer over a test picture, and the estimator's bin trace replayed against what it wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bit_serial_cabac.h"
#include "ctu/entropy_writer.h"
#include "ctu_fixture.h"
#include "search/inter/cu_bits.h"

namespace ctu_test {

constexpr int EP = -1;  // bypass bin

struct bin_t {
    int ctx;
    int value;
};

struct writer_fixture {
    layer_params_t params = make_params({});
    std::unique_ptr<test_picture> tp;
    pps_t pps{};
    entropy_writers_t writers{StlAllocatorT<entropy_writer_c>(CExtAllocator())};
    std::vector<uint8_t> buf = std::vector<uint8_t>(1 << 16);
    cabac_ctx_set_t start;

    explicit writer_fixture(int slice_type = 0, int bit_depth = 8) {
        params.sps.sps_bitdepth_minus8 = uint32_t(bit_depth - 8);
        params.sps.sps_bdpcm_enabled_flag = 1;
        params.sps.sps_transform_skip_enabled_flag = 1;
        params.sps.sps_log2_transform_skip_max_size_minus2 = 3;
        params.sps.sps_amvr_enabled_flag = 1;
        tp = std::make_unique<test_picture>(params, slice_type);
        tp->pic.pps = &pps;
        writers.resize(1);
        entropy_writer_c& w = writers[0];
        std::memset(static_cast<void*>(&w), 0, sizeof(w));
        w.picture = &tp->pic;
        cabac_init_slice_contexts<uint8_t>(w.ctx_set, sh_slice_type_of(slice_type), 30, false);
        w.coder.out = buf.data();
        w.coder.capacity = buf.size();
        w.coder.reset();
        w.cur_ctu = &tp->pic.ctus[0];
        start = w.ctx_set;
    }
    entropy_writer_c& w() { return writers[0]; }

    // Finishes the substream and reads the expected bins back; the terminating bin must follow them.
    void expect_bins(const std::vector<bin_t>& bins) {
        w().coder.finish();
        std::vector<cabac_ref::context> ctx;
        for (int i = 0; i < cabac_num_ctx; ++i)
            ctx.push_back({start[i].state0, start[i].state1, start.shifts[i].rate0, start.shifts[i].rate1});
        cabac_ref::decoder dec(cabac_ref::unescape(buf.data(), size_t(w().coder.pos)));
        for (size_t i = 0; i < bins.size(); ++i) {
            const int v = bins[i].ctx == EP ? dec.bypass() : dec.decision(ctx[size_t(bins[i].ctx)]);
            ASSERT_EQ(v, bins[i].value) << "bin " << i << " ctx " << bins[i].ctx;
        }
        EXPECT_EQ(dec.terminate(), 1) << "more bins were written than expected";
    }
};

inline std::vector<bin_t> bypass_bits(uint32_t v, int n) {
    std::vector<bin_t> r;
    for (int i = n - 1; i >= 0; --i) r.push_back({EP, int((v >> i) & 1)});
    return r;
}

inline std::vector<bin_t> operator+(std::vector<bin_t> a, const std::vector<bin_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The estimator's bin trace, replayed as the expected bins of what the writer coded: every context bin must decode to
// the estimator's value under the writer's contexts, each bypass run must have the estimator's length, and the
// terminating bin must follow at once. Random blocks of every size, luma and chroma, sparse to dense, escapes.
struct estimator_trace {
    std::vector<std::pair<int, uint32_t>> bins;  // (context, bin), or (-1, bypass count)
    estimator_trace() {
        cu_bits_set_trace(
            [](void* u, int c, uint32_t b) { static_cast<estimator_trace*>(u)->bins.push_back({c, b}); }, this);
    }
    ~estimator_trace() { cu_bits_set_trace(nullptr, nullptr); }
};

inline void expect_trace_decodes(writer_fixture& f, const estimator_trace& tr, const char* what) {
    f.w().coder.finish();
    std::vector<cabac_ref::context> ctx;
    for (int i = 0; i < cabac_num_ctx; ++i)
        ctx.push_back({f.start[i].state0, f.start[i].state1, f.start.shifts[i].rate0, f.start.shifts[i].rate1});
    cabac_ref::decoder dec(cabac_ref::unescape(f.buf.data(), size_t(f.w().coder.pos)));
    for (size_t i = 0; i < tr.bins.size(); ++i) {
        const auto [c, v] = tr.bins[i];
        if (c < 0) {
            for (uint32_t k = 0; k < v; ++k) dec.bypass();
        } else {
            ASSERT_EQ(uint32_t(dec.decision(ctx[size_t(c)])), v) << what << ": bin " << i << " ctx " << c;
        }
    }
    EXPECT_EQ(dec.terminate(), 1) << what << ": the writer coded more bins than the estimator costed";
}

}  // namespace ctu_test
