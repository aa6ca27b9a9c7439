// Main 10 with several layers is a simulcast: each layer is a single-layer stream of its own, which the host takes
// apart by the layer index every picture's records carry. A layer whose size and tools allow it is coded on top of a
// lower layer, from that layer's decisions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "conformance/layered_encode.h"
#include "kr_enc_vvc.h"
#include "support/host_fixture.h"
#include "support/independent_decoder.h"
#include "support/scratch_dir.h"

namespace {

using namespace kr_test;

struct nal_t {
    int layer, type;
};

std::vector<nal_t> nal_units(const std::vector<uint8_t>& b) {
    std::vector<nal_t> n;
    for (size_t i = 0; i + 4 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            n.push_back({b[i + 3] & 0x3F, b[i + 4] >> 3});
            i += 4;
        }
    return n;
}

constexpr int vps_nut = 14;
bool is_vcl(int type) { return type < 12; }
bool is_irap(int type) { return type >= 7 && type <= 9; }

// The coding decisions a QP-log row shows: luma samples of intra CUs, and of inter CUs with or without residual.
struct picture_modes {
    long intra = 0, inter = 0;
};

// The log's rows come a picture at a time, one row for each output layer in layer order.
std::vector<std::vector<picture_modes>> qp_log_modes(const std::string& path, int layers) {
    std::vector<std::vector<picture_modes>> by_layer(static_cast<size_t>(layers));
    std::ifstream f(path);
    std::string line;
    int row = 0;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cols;
        std::stringstream ss(line);
        for (std::string c; std::getline(ss, c, ';');) cols.push_back(c);
        if (cols.size() < 8) continue;
        by_layer[size_t(row++ % layers)].push_back({std::atol(cols[5].c_str()), std::atol(cols[6].c_str()) +
                                                                                     std::atol(cols[7].c_str())});
    }
    return by_layer;
}

// Sets (or, with an empty value, empties) a key of the process-wide extra options, as a host does by name.
void extra_option(const char* key, const std::string& value) {
    test_host quiet(false, false);
    auto s = std::make_unique<kr_enc_vvc_settings_t>();
    std::memset(s.get(), 0, sizeof *s);
    (void)vvcOutVideoSetSettingByName(&quiet.cb, s.get(), key, value.c_str());
}

// A layer coded on top of a lower one, `ratio` times its width and height.
struct reuse_t {
    int layer, of, ratio;
};

struct simulcast_case {
    layered_case k;
    std::vector<reuse_t> reuse;
    int control_layer;  // a same-size layer whose own decisions must differ from layer 0's, -1 none
};

void PrintTo(const simulcast_case& c, std::ostream* os) { *os << c.k.name; }

// Tools a layer coded on top of another cannot follow, off in every layer.
const keys_t reusable = {{"l*.dual_tree", "0"}, {"l*.mtt_depth", "0"}, {"l*.bdpcm_intra", "0"}, {"l*.cclm", "0"},
                         {"l*.dmvr", "0"}, {"performance_level", "0"}};
const keys_t cqp = {{"l*.bit_rate_mode", "VVC_CQT"}, {"l0.qp_i", "34"}, {"l0.qp_p", "36"}, {"l0.qp_b", "38"},
                    {"l1.qp_i", "28"}, {"l1.qp_p", "30"}, {"l1.qp_b", "32"}};

keys_t sizes_of_ctus(const std::vector<int>& log2_ctu) {
    keys_t k;
    for (size_t l = 0; l < log2_ctu.size(); ++l) {
        const std::string p = "l" + std::to_string(l) + ".";
        k.push_back({p + "log2_ctu_size", std::to_string(log2_ctu[l])});
        k.push_back({p + "log2_max_cu_size", std::to_string(log2_ctu[l])});
        k.push_back({p + "log2_min_cu_size", std::to_string(log2_ctu[l] - 3)});
    }
    return k;
}

std::vector<simulcast_case> cases() {
    return {
        {{"snr_reusing", 2, 0, {{176, 144}, {176, 144}}, 8, 30, plus(reusable, cqp)}, {{1, 0, 1}}, -1},
        {{"snr_defaults_control", 2, 0, {{176, 144}, {176, 144}}, 10, 30, plus({{"performance_level", "0"}}, cqp)},
         {},
         1},
        {{"twice_ctu32_64", 2, 0, {{176, 144}, {352, 288}}, 8, 30, plus(plus(reusable, cqp), sizes_of_ctus({5, 6}))},
         {{1, 0, 2}},
         -1},
        {{"four_times_ctu32_128", 2, 0, {{96, 64}, {384, 256}}, 10, 30, plus(plus(reusable, cqp), sizes_of_ctus({5, 7}))},
         {{1, 0, 4}},
         -1},
        {{"three_layers_1_1_2", 3, 0, {{176, 144}, {176, 144}, {352, 288}}, 8, 30,
          plus(plus(reusable, cqp), sizes_of_ctus({5, 5, 6}))},
         {{1, 0, 1}, {2, 1, 2}},
         -1},
    };
}

class Simulcast : public ::testing::TestWithParam<simulcast_case> {};

}  // namespace

TEST_P(Simulcast, EveryLayerIsAStreamOfItsOwn) {
    KR_NEED_INDEPENDENT_DECODER();
    if (!reference_decoder() && std::getenv("KR_REQUIRE_DECODER"))
        FAIL() << "KR_REQUIRE_DECODER is set but the reference decoder was not found (set VTMDEC)";
    const simulcast_case& c = GetParam();
    const layered_case& k = c.k;
    const scratch_dir dir;
    const std::string log = dir.file("qp.txt");
    extra_option("dump_qp", log);
    const layered_result r = encode_layers(k);
    extra_option("dump_qp", "");
    ASSERT_EQ(r.check_status, 0u) << joined(r.errors);
    ASSERT_TRUE(r.created) << joined(r.errors);
    ASSERT_EQ(int(r.layer_streams.size()), k.layers);

    // One closing record a layer, after the last picture of every layer.
    int closings = 0, pictures = 0;
    for (const aux_event& e : r.events) pictures = std::max(pictures, e.pictures);
    EXPECT_EQ(pictures, k.layers * k.frames);
    for (const aux_event& e : r.events)
        if (e.id == KR_AUX_END_OF_LAYER) {
            ++closings;
            EXPECT_EQ(e.pictures, pictures) << "a layer closed before the last picture";
        }
    EXPECT_EQ(closings, k.layers);

    for (int l = 0; l < k.layers; ++l) {
        SCOPED_TRACE("layer " + std::to_string(l));
        const std::vector<uint8_t>& s = r.layer_streams.at(l);
        const std::vector<nal_t> units = nal_units(s);
        ASSERT_FALSE(units.empty());
        int first_vcl = -1;
        for (const nal_t& u : units) {
            EXPECT_EQ(u.layer, 0);
            EXPECT_NE(u.type, vps_nut);
            if (first_vcl < 0 && is_vcl(u.type)) first_vcl = u.type;
        }
        EXPECT_TRUE(is_irap(first_vcl)) << "first picture of type " << first_vcl;
        const std::vector<uint16_t> recon = concatenated(r.recon.at(l));
        ASSERT_EQ(int(r.recon.at(l).size()), k.frames);
        const decoded_t d = decode_stream(s, k.name + "_l" + std::to_string(l), k.bits);
        ASSERT_EQ(d.exit_code, 0) << d.log;
        EXPECT_TRUE(d.samples == recon) << "the first decoder's pictures differ";
        if (reference_decoder()) {
            const decoded_t v = decode_stream_reference(s, k.name + "_l" + std::to_string(l), k.bits);
            ASSERT_EQ(v.exit_code, 0) << v.log;
            EXPECT_TRUE(v.samples == recon) << "the reference decoder's pictures differ";
        }
    }

    const std::vector<std::vector<picture_modes>> modes = qp_log_modes(log, k.layers);
    for (int l = 0; l < k.layers; ++l) ASSERT_EQ(int(modes[size_t(l)].size()), k.frames) << "QP log of layer " << l;
    // A layer coded on top of another takes its tree and modes: the same share of intra and inter samples, scaled.
    for (const reuse_t& u : c.reuse) {
        SCOPED_TRACE("layer " + std::to_string(u.layer) + " on layer " + std::to_string(u.of));
        const long area = long(u.ratio) * u.ratio;
        for (int n = 0; n < k.frames; ++n) {
            const picture_modes& a = modes[size_t(u.layer)][size_t(n)];
            const picture_modes& b = modes[size_t(u.of)][size_t(n)];
            EXPECT_EQ(a.intra, area * b.intra) << "picture " << n << ": intra samples";
            EXPECT_EQ(a.inter, area * b.inter) << "picture " << n << ": inter samples";
        }
    }
    if (c.control_layer >= 0) {
        int differ = 0;
        for (int n = 0; n < k.frames; ++n) {
            const picture_modes& a = modes[size_t(c.control_layer)][size_t(n)];
            const picture_modes& b = modes[0][size_t(n)];
            differ += a.intra != b.intra || a.inter != b.inter;
        }
        EXPECT_GT(differ, 0) << "a layer of its own decisions chose the same modes in every picture";
    }
}

INSTANTIATE_TEST_SUITE_P(MultiLayer, Simulcast, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<simulcast_case>& i) { return i.param.k.name; });
