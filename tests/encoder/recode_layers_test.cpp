// Two layers where the upper one takes its coding tree, modes and motion from the lower layer's stored decisions
// (of equal size, or twice as wide and high) and only the upper layer is output: its stream must decode to its
// reconstruction, picture for picture, in P and B pictures, by both independent decoders.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pipeline_fixture.h"
#include "support/independent_decoder.h"

using namespace pipe_test;

namespace {

// What leaves the encoder: the output layer's access units and the previews of one layer.
struct layer_sink final : quiet_callback {
    uint32_t keep_layer = 1;
    std::mutex m;
    std::vector<uint8_t> stream;
    std::vector<int32_t> written_layers;
    std::vector<std::vector<uint16_t>> recon;
    int32_t write_output(enc_output_t* o, stat_c*) override {
        std::lock_guard<std::mutex> g(m);
        written_layers.push_back(o->layer);
        for (uint32_t c = 0; c < o->chunk_count && c < 2; ++c)
            if (o->chunk_data[c]) stream.insert(stream.end(), o->chunk_data[c], o->chunk_data[c] + o->chunk_size[c]);
        return 0;
    }
    int32_t put_preview(preview_picture_t* pic) override {
        if (pic->index != keep_layer) return 0;
        std::vector<uint16_t> v;
        append_preview(*pic, v);
        std::lock_guard<std::mutex> g(m);
        recon.push_back(std::move(v));
        return 0;
    }
};

struct layers_case {
    const char* name;
    int ratio;        // upper size / lower size
    int b_pics;       // 0: P pictures only
    int frames;
};

// The lower layer's settings checked at its own size; the tools a re-coding layer cannot follow are off.
void lower_setup(kr_test::records& r, int w, int h, int log2_ctu, int log2_min_cu, int b_pics) {
    r.l().width = w;
    r.l().height = h;
    r.l().log2_ctu_size = log2_ctu;
    r.l().log2_max_cu_size = log2_ctu;
    r.l().log2_min_cu_size = log2_min_cu;
    r.l().mtt_depth = 0;
    r.l().dual_tree = 0;
    r.l().cclm = 0;
    r.l().dmvr = 0;
    r.l().bdpcm_intra = 0;
    r.l().deblocking_filter = 0;
    r.l().sao_filter_luma = r.l().sao_filter_chroma = 0;
    r.l().alf_filter = r.l().ccalf_filter = 0;
    r.s->bit_depth_luma = r.s->bit_depth_chroma = 8;
    r.s->num_parallel_pics = 2;
    r.s->max_num_b_pics = b_pics;
    r.s->aq_mode = 0;
}

void run(const layers_case& k) {
    constexpr int W = 64, H = 64;
    kr_test::records lower({0}, 2, 0);
    lower_setup(lower, W, H, 6, 2, k.b_pics);
    ASSERT_GE(lower.check(), 0) << lower.host.all_errors();
    kr_test::records upper({0}, 2, 0);
    const int shift = k.ratio == 2 ? 1 : 0;
    lower_setup(upper, W * k.ratio, H * k.ratio, 6 + shift, 2 + shift, k.b_pics);
    ASSERT_GE(upper.check(), 0) << upper.host.all_errors();

    // Both layers in one encoder: the lower one generated from the input and not output, the upper one coded on
    // top of it.
    lower.layers[1] = upper.layers[0];
    layer_settings_t& top = lower.layers[1];
    top.layer_index = 1;
    top.upper_layer = 1;
    top.ref_layer_index = 0;
    lower.layers[0].generated_layer = 1;
    lower.s->max_layers = 2;

    event_log log;
    layer_sink sink;
    auto enc = std::make_unique<encoder_c<uint8_t>>(lower.control);
    ASSERT_EQ(enc->init(&sink, {lower.layers.get(), lower.s.get()}), 0) << lower.host.all_errors();
    queue_wrapper_c<uint8_t>& lm = enc->layer_manager();
    for (int l = 0; l < 2; ++l) {
        auto* rc = new scripted_rc(&log);
        for (int n = 0; n < k.frames; ++n) rc->qp[n] = l ? 30 : 34;
        lm.rc_stream(l)->adopt(rc, &enc->params(l), lm.queue(l));
    }
    const int w = W * k.ratio, h = H * k.ratio;
    std::vector<std::vector<uint8_t>> pictures;
    for (int n = 0; n < k.frames; ++n) {
        std::vector<uint8_t> p(size_t(w) * h * 3 / 2);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                p[size_t(y) * w + x] = uint8_t(110 + 60 * std::sin((x + 3 * n) * 0.1) * std::cos(y * 0.07) +
                                               ((x + 2 * n) / 5 % 3) * 9 + (x * 7 + y * 13) % 5);
        for (size_t i = size_t(w) * h; i < p.size(); ++i) p[i] = uint8_t(128 + (i % 7));
        pictures.push_back(std::move(p));
        input_picture_t e = i420_picture(pictures.back(), w, h);
        ASSERT_EQ(enc->put_frames(&e, 1), 0) << "picture " << n;
    }
    ASSERT_EQ(enc->flush(), 0) << lower.host.all_errors();
    enc->close();

    ASSERT_EQ(int(sink.written_layers.size()), k.frames);
    for (int32_t l : sink.written_layers) EXPECT_EQ(l, 1) << "only the upper layer is output";
    ASSERT_EQ(int(sink.recon.size()), k.frames);
    const kr_test::decoded_t d = kr_test::decode_stream(sink.stream, k.name, 8);
    EXPECT_EQ(d.exit_code, 0) << d.log;
    std::vector<uint16_t> recon;
    for (const auto& pic : sink.recon) recon.insert(recon.end(), pic.begin(), pic.end());
    EXPECT_EQ(d.samples.size(), recon.size());
    EXPECT_TRUE(d.samples == recon);
    if (kr_test::reference_decoder()) {
        const kr_test::decoded_t v = kr_test::decode_stream_reference(sink.stream, k.name, 8);
        EXPECT_EQ(v.exit_code, 0) << v.log;
        EXPECT_TRUE(v.samples == recon) << "reference decoder";
    }
    std::printf("  %-20s %7zu bytes\n", k.name, sink.stream.size());
}

}  // namespace

TEST(RecodedLayers, UpperLayerDecodesToItsReconstruction) {
    if (!kr_test::independent_decoder()) GTEST_SKIP() << "no independent decoder (set FFMPEG)";
    const layers_case cases[] = {
        {"snr_p_only", 1, 0, 5},
        {"snr_b_pyramid", 1, 3, 6},
        {"spatial_2x_p_only", 2, 0, 5},
        {"spatial_2x_b_pyramid", 2, 3, 6},
    };
    for (const layers_case& k : cases) {
        SCOPED_TRACE(k.name);
        run(k);
    }
}
