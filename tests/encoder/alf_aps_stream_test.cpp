// A layer whose ALF parameter set carries APS luma filters with clipping, chroma alternatives with clipping and
// CC-ALF filters for Cb and Cr, coded by the whole pipeline (APS emission, slice flags, CTB decisions, filtering)
// at 8 and 10 bits, with tiles and with wavefront rows: both independent decoders must reproduce every picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "filters/alf_tables.h"
#include "pipeline_fixture.h"
#include "support/independent_decoder.h"

using namespace pipe_test;

namespace {

struct stream_sink final : quiet_callback {
    std::mutex m;
    std::vector<uint8_t> stream;
    std::vector<uint16_t> recon;  // Y, Cb, Cr of every picture in output order
    int32_t pictures = 0;
    std::function<void(const enc_output_t&)> on_write;  // runs while the picture's records are still in place
    int32_t write_output(enc_output_t* o, stat_c*) override {
        std::lock_guard<std::mutex> g(m);
        for (uint32_t c = 0; c < o->chunk_count && c < 2; ++c)
            if (o->chunk_data[c]) stream.insert(stream.end(), o->chunk_data[c], o->chunk_data[c] + o->chunk_size[c]);
        if (on_write) on_write(*o);
        return 0;
    }
    int32_t put_preview(preview_picture_t* pic) override {
        std::lock_guard<std::mutex> g(m);
        append_preview(*pic, recon);
        ++pictures;
        return 0;
    }
};

// Every part of the APS in use: luma filters shared by the classes with clipping, three chroma alternatives with
// clipping, three Cb and two Cr CC-ALF filters.
alf_params_t full_alf_params() {
    alf_params_t a{};
    a.luma_enable = 1;
    // Thirteen luma filters, a pair of classes to each: the mean of the fixed filters of the pair's first class,
    // which some CTBs prefer to every fixed set.
    a.luma_filter_count = 13;
    a.luma_clip_flag = 1;
    for (int k = 0; k < 25; ++k) a.luma_filter_idx[k] = k / 2;
    for (int f = 0; f < 13; ++f)
        for (int j = 0; j < 12; ++j) {
            int sum = 0;
            for (int s = 0; s < alf_fixed_sets; ++s) sum += alf_fixed_filter_coeffs[alf_fixed_set_map[s][2 * f]][j];
            a.luma_coeffs[f][j] = (sum + 8 * (sum >= 0 ? 1 : -1)) / 16;
            a.luma_clip_idx[f][j] = (j + f) % 5 == 4 ? 1 + f % 3 : 0;
        }
    a.chroma_enable = 1;
    a.chroma_alt_count = 3;
    a.cb_enable = a.cr_enable = 1;
    a.chroma_clip_flag = 1;
    const int16_t chroma[3][6] = {{4, 10, 24, 10, 6, 20}, {-3, 8, 30, 8, -2, 12}, {2, 6, 12, 6, 4, 40}};
    for (int f = 0; f < 3; ++f)
        for (int j = 0; j < 6; ++j) {
            a.chroma_coeffs[f][j] = chroma[f][j];
            a.chroma_clip_idx[f][j] = (j + f) % 3;
        }
    a.ccalf_cb_enable = 1;
    a.ccalf_cb_count = 3;
    a.ccalf_cr_enable = 1;
    a.ccalf_cr_count = 2;
    const int16_t cc[4][7] = {{8, -4, -4, 2, -8, 2, 4}, {-16, 8, 8, 0, 16, 0, -16}, {4, 4, -2, -2, -8, 1, 2},
                              {32, -16, -16, 0, 0, 0, 0}};
    std::memcpy(a.ccalf_cb_coeffs, cc, sizeof cc);
    for (int f = 0; f < 4; ++f)
        for (int j = 0; j < 7; ++j) a.ccalf_cr_coeffs[f][j] = int16_t(-cc[3 - f][j]);
    return a;
}

struct alf_case {
    const char* name;
    int bit_depth;
    int tile_cols, tile_rows;
    int wavefront;
};

// What the CTBs chose over the stream: each part of the parameter set must have been used.
struct usage_t {
    int luma_aps = 0, cb = 0, cr = 0, cc_cb = 0, cc_cr = 0;
};

template <typename Sample>
void run(const alf_case& k, usage_t& used) {
    constexpr int W = 128, H = 80, frames = 6;
    kr_test::records r({0}, 2, 0);
    r.l().width = W;
    r.l().height = H;
    r.l().log2_ctu_size = 5;
    r.l().log2_max_cu_size = 5;
    r.l().alf_filter = 1;
    r.l().num_tile_cols = k.tile_cols;
    r.l().num_tile_rows = k.tile_rows;
    r.l().wavefront_processing = k.wavefront;
    r.s->bit_depth_luma = r.s->bit_depth_chroma = k.bit_depth;
    r.s->num_parallel_pics = 2;
    ASSERT_GE(r.check(), 0) << r.host.all_errors();
    // The hand-made APS luma filters win only a CTB or two of these pictures, and which ones follows every mode
    // decision before the filter: the rough intra shortcuts of the level stay off so that the CTBs keep choosing
    // them.
    r.l().fast_intra_search_1 = r.l().fast_intra_pdpc = 0;

    event_log log;
    stream_sink sink;
    auto enc = std::make_unique<encoder_c<Sample>>(r.control);
    ASSERT_EQ(enc->init(&sink, {r.layers.get(), r.s.get()}), 0) << r.host.all_errors();
    // No setting leads to these parameters yet: every coder of the layer takes them, and its SPS allows CC-ALF.
    const alf_params_t alf = full_alf_params();
    for (int32_t slot = 0; slot < max_picture_slots; ++slot)
        if (auto* coder = enc->coder(slot, 0)) {
            coder->params()->alf = alf;
            coder->params()->sps.sps_ccalf_enabled_flag = 1;
        }
    // The written picture's coder is the one that began it; the others may be coding meanwhile, so only the
    // numbers the encode thread set at the start are compared, and its records are read once its coding-done
    // event says the coder has let go of them.
    sink.on_write = [&](const enc_output_t& o) {
        for (int32_t slot = 0; slot < max_picture_slots; ++slot) {
            auto* coder = enc->coder(slot, 0);
            if (!coder || o.chunk_count < 2 || coder->picture()->info.picture_number != int64_t(o.picture_id))
                continue;
            const auto& p = *coder->picture();
            if (!p.lists.picture) continue;
            korvane::thread::event_wait(p.lists.picture->coding_done, korvane::thread::INFINITE_WAIT);
            if (p.chunk_data[1] != o.chunk_data[1]) continue;
            if (!p.alf || !p.sh_alf_enabled_flag) return;
            for (uint32_t a = 0; a < p.width_ctus * p.height_ctus; ++a) {
                const uint32_t* w = p.alf[a].w;
                used.luma_aps += w[0] && w[5] == 16;
                used.cb += w[1] != 0;
                used.cr += w[2] != 0;
                used.cc_cb += w[11] != 0;
                used.cc_cr += w[12] != 0;
            }
            return;
        }
    };
    auto* rc = new scripted_rc(&log);
    for (int n = 0; n < frames; ++n) rc->qp[n] = 34;
    enc->layer_manager().rc_stream(0)->adopt(rc, &enc->params(0), enc->layer_manager().queue(0));

    std::vector<std::vector<uint8_t>> pictures;
    for (int n = 0; n < frames; ++n) {
        std::vector<uint8_t> p(size_t(W) * H * 3 / 2);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                p[size_t(y) * W + x] = uint8_t(110 + 50 * std::sin((x + 2 * n) * 0.19) * std::cos(y * 0.11) +
                                               ((x * 7 + y * 13 + n) % 11) * 3);
        for (int c = 0; c < 2; ++c)
            for (int y = 0; y < H / 2; ++y)
                for (int x = 0; x < W / 2; ++x)
                    p[size_t(W) * H + size_t(c) * (W / 2) * (H / 2) + size_t(y) * (W / 2) + x] =
                        uint8_t(128 + (c ? -1 : 1) * 30 * std::sin((x + n) * 0.23 + c) + ((x * 5 + y * 3) % 7) * 2);
        pictures.push_back(std::move(p));
        input_picture_t e = i420_picture(pictures.back(), W, H);
        ASSERT_EQ(enc->put_frames(&e, 1), 0) << "picture " << n;
    }
    ASSERT_EQ(enc->flush(), 0) << r.host.all_errors();
    enc->close();

    ASSERT_EQ(sink.pictures, frames);
    const std::vector<int> types = nal_types(sink.stream);
    EXPECT_NE(std::find(types.begin(), types.end(), 17), types.end()) << "no APS in the stream";
    const kr_test::decoded_t d = kr_test::decode_stream(sink.stream, k.name, k.bit_depth);
    ASSERT_EQ(d.exit_code, 0) << d.log;
    EXPECT_TRUE(d.samples == sink.recon) << k.name << ": " << d.samples.size() << " decoded samples, "
                                         << sink.recon.size() << " reconstructed";
    if (!kr_test::reference_decoder()) {
        // Both decoders must judge it where the suite demands its decoders.
        if (std::getenv("KR_REQUIRE_DECODER")) ADD_FAILURE() << "KR_REQUIRE_DECODER is set but no reference decoder was found";
    } else {
        const kr_test::decoded_t v = kr_test::decode_stream_reference(sink.stream, k.name, k.bit_depth);
        ASSERT_EQ(v.exit_code, 0) << v.log;
        EXPECT_TRUE(v.samples == sink.recon) << k.name << " (reference decoder): " << v.samples.size()
                                             << " decoded samples, " << sink.recon.size() << " reconstructed";
    }
}

}  // namespace

TEST(AlfApsStream, EveryPartOfTheParameterSetDecodesExactly) {
    KR_NEED_INDEPENDENT_DECODER();
    const alf_case cases[] = {
        {"alf_aps_8bit_tiles", 8, 2, 2, 0},
        {"alf_aps_8bit_wavefront", 8, 1, 1, 1},
        {"alf_aps_10bit_tiles", 10, 2, 1, 0},
        {"alf_aps_10bit_wavefront", 10, 1, 1, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        usage_t used;
        if (k.bit_depth == 8) run<uint8_t>(k, used);
        else run<uint16_t>(k, used);
        EXPECT_GT(used.luma_aps, 0) << "no CTB took the APS luma filters";
        EXPECT_GT(used.cb * used.cr * used.cc_cb * used.cc_cr, 0)
            << used.cb << " Cb, " << used.cr << " Cr, " << used.cc_cb << " CC Cb, " << used.cc_cr << " CC Cr CTBs";
    }
}
