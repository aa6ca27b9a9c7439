// Pictures of every format of the converter's table through the exported functions, into an 8-bit and a 10-bit
// 4:2:0 encoder: what the import takes in the coded layout's own sampling arrives sample for sample, what it
// resamples is taken, and the stream decodes to the reconstruction; what it cannot take yet is refused at the first
// push with 7 and words naming the FOURCC, the coded layout and the missing step. Settings the import cannot honour
// are refused when checked and at creation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kr_enc_vvc.h"
#include "pxm/converter.h"
#include "pxm/double_model.h"
#include "pxm/pixel_formats.h"
#include "support/host_fixture.h"
#include "support/independent_decoder.h"
#include "support/stream_sinks.h"

namespace {

// What the import does with each family of the table, for 4:2:0 encodes at both depths. Converter work that
// opens a family moves its FOURCCs into an encoding row; every FOURCC of the table is in exactly one row.
struct family_row {
    const char* family;
    const char* names;  // the table's format names, space-separated
    const char* lacks;  // null: the pictures encode; else words the refusal must hold
    bool resampled = false;  // the import changes their chroma sampling, so their samples are not the pattern's
};
const family_row families[] = {
    {"8-bit planar 4:2:0", "YV12 IYUV I420 IMC1 IMC2 IMC3 IMC4", nullptr},
    {"8-bit semi-planar 4:2:0", "NV12 NV21", nullptr},
    {"deep planar 4:2:0", "W009 W010 W011 W012 W013 W014 W015 W016 X009 X010 X011 X012 X013 X014 X015 X016", nullptr},
    {"deep semi-planar 4:2:0", "P010 P016 010P", nullptr},
    {"4:2:2", "YUY2 YUYV UYVY YVYU VYUY YV16 I422 P210 P216 210P W209 W210 W211 W212 W213 W214 W215 W216 X209 X210 "
              "X211 X212 X213 X214 X215 X216",
     nullptr, true},
    // Repacked to their planar layouts, then resampled.
    {"deep packed 4:2:2", "v210 v212 v216 Y210 Y212 Y216", nullptr, true},
    {"4:4:4", "AYUV VUYA YV24 I444 NV24 W409 W410 W411 W412 W413 W414 W415 W416 X409 X410 X411 X412 X413 X414 X415 "
              "X416 PLYUVA8 PLYUVA10 PLYUVA16 PLAYUV16",
     nullptr, true},
    {"deep packed 4:4:4", "Y410 Y416 410Y 412Y", nullptr, true},
    {"float 4:4:4", "VUYA32F", nullptr, true},
    {"4:1:1, 4:1:0 and 2:1:1", "Y41P Y411 Y211 CLJR YVU9 YUV9 410P 411P 211P", nullptr, true},
    {"grey", "GRAY Y09 Y10 Y11 Y12 Y13 Y14 Y15 Y16", nullptr, true},
    // Through the colour matrix into 4:4:4, then resampled.
    {"8-bit RGB", "ARGB BGRA RGBA BGR4 BGR3 R565 R555 RGB3 R24P PLRGBA8", nullptr, true},
    {"deep RGB", "410R 412R b64a A64L R27P R30P R33P R36P R39P R42P R45P R48P AR10 AB10 DPX10 PLRGBA10 PLRGBA16 "
                 "BGRA32F",
     nullptr, true},
    // Through the linear-light stage into 4:4:4, then resampled.
    {"XYZ", "XYZ8 XYZ12 PLXYZ8 PLXYZ9 PLXYZ10 PLXYZ11 PLXYZ12 PLXYZ13 PLXYZ14 PLXYZ15 PLXYZ16", nullptr, true},
};

const family_row* family_of(const char* name) {
    for (const family_row& f : families) {
        std::istringstream words(f.names);
        for (std::string w; words >> w;)
            if (w == name) return &f;
    }
    return nullptr;
}

std::string printable(uint32_t fourcc) {
    std::string s;
    for (int i = 0; i < 4; i++) {
        const uint8_t c = uint8_t(fourcc >> (8 * i));
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        s += c >= 0x20 && c < 0x7f ? std::string(1, char(c)) : std::string(hex);
    }
    return s;
}

// The host's error channel, taken line by line.
std::string take_errors(kr_test::test_host& host) {
    std::lock_guard<std::mutex> g(host.m);
    std::string all;
    for (const std::string& e : host.errors) all += e + "\n";
    host.errors.clear();
    return all;
}

constexpr int W = 96, H = 64;

// Picture k in 8-bit short-range terms: Y, then U, then V at half resolution.
std::vector<uint16_t> pattern(int k) {
    std::vector<uint16_t> p;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) p.push_back(uint16_t(16 + (x * 3 + y * 5 + 7 * k) % 220));
    for (int y = 0; y < H / 2; y++)
        for (int x = 0; x < W / 2; x++) p.push_back(uint16_t(16 + (x * 5 + y * 2 + 11 * k) % 225));
    for (int y = 0; y < H / 2; y++)
        for (int x = 0; x < W / 2; x++) p.push_back(uint16_t(240 - (x * 2 + y * 3 + 13 * k) % 225));
    return p;
}

// A host picture of a 4:2:0 format from a pattern, each plane its own buffer: the depth of the name's digits
// (8 without), samples in the low bits but for P010's and P016's high ones, chroma planes U before V for the
// I and X names and IMC3/IMC4, pairs U first but for NV21.
struct host_picture {
    std::vector<std::vector<uint8_t>> planes;
    kr_frame_desc_t desc{};
    host_picture(const pixel_format_desc_t& f, const std::vector<uint16_t>& v8) {
        const std::string n = f.name;
        const int depth = int(f.bit_depth), bytes = depth > 8 ? 2 : 1;
        const int up = (n == "P010" ? 6 : 0) + depth - 8;
        const auto put = [&](std::vector<uint8_t>& plane, size_t at, uint32_t v) {
            v <<= up;
            plane[at * size_t(bytes)] = uint8_t(v);
            if (bytes == 2) plane[at * 2 + 1] = uint8_t(v >> 8);
        };
        const uint16_t* y = v8.data();
        const uint16_t* u = y + W * H;
        const uint16_t* vv = u + W * H / 4;
        desc.fourcc = f.fourcc;
        planes.emplace_back(size_t(W) * H * bytes);
        for (int i = 0; i < W * H; i++) put(planes[0], size_t(i), y[i]);
        desc.plane[0] = {nullptr, W * bytes, W, H, 0};
        if (n == "NV12" || n == "NV21" || n[0] == 'P' || n == "010P") {
            planes.emplace_back(size_t(W) * H / 2 * bytes);
            const bool v_first = n == "NV21";
            for (int i = 0; i < W * H / 4; i++) {
                put(planes[1], size_t(2 * i), v_first ? vv[i] : u[i]);
                put(planes[1], size_t(2 * i + 1), v_first ? u[i] : vv[i]);
            }
            desc.plane[1] = {nullptr, W * bytes, W / 2, H / 2, 0};
        } else {
            const bool u_first = n == "I420" || n == "IYUV" || n[0] == 'X' || n == "IMC3" || n == "IMC4";
            // The IMC layouts keep the luma pitch in their chroma planes.
            const int pitch = n.rfind("IMC", 0) == 0 ? W : W / 2;
            for (int c = 0; c < 2; c++) {
                planes.emplace_back(size_t(pitch) * H / 2 * bytes);
                const uint16_t* src = (c == 0) == u_first ? u : vv;
                for (int r = 0; r < H / 2; r++)
                    for (int x = 0; x < W / 2; x++) put(planes.back(), size_t(r) * pitch + x, src[r * W / 2 + x]);
                desc.plane[c + 1] = {nullptr, pitch * bytes, W / 2, H / 2, 0};
            }
        }
        for (size_t p = 0; p < planes.size(); p++) desc.plane[p].data = planes[p].data();
    }
};

using keys_t = std::vector<std::pair<std::string, std::string>>;

std::unique_ptr<kr_enc_vvc_settings_t> settings_for(kr_test::test_host& host, int bits, const keys_t& keys) {
    auto s = std::make_unique<kr_enc_vvc_settings_t>();
    std::memset(s.get(), 0, sizeof *s);
    EXPECT_NE(vvcOutVideoDefaults(&host.cb, s.get(), VVC_MAIN_10), nullptr);
    s->layers[0].width = W;
    s->layers[0].height = H;
    s->bit_depth_luma = s->bit_depth_chroma = bits;
    for (const auto& [k, v] : keys) {
        const bool layer = k.rfind("l0.", 0) == 0;
        const uint32_t r = layer ? vvcOutVideoSetLayerSettingByName(&host.cb, &s->layers[0], k.c_str() + 3, v.c_str())
                                 : vvcOutVideoSetSettingByName(&host.cb, s.get(), k.c_str(), v.c_str());
        EXPECT_EQ(r, 0u) << k << " = " << v;
    }
    return s;
}

// No prefilter: the input preview then shows the picture as imported.
const keys_t fast = {{"performance_level", "0"}, {"input_filtering", "0"}, {"l0.deblocking_filter", "0"}, {"l0.sao_filter_luma", "0"},
                     {"l0.sao_filter_chroma", "0"}, {"l0.alf_filter", "0"}, {"l0.bit_rate_mode", "VVC_CQT"},
                     {"l0.qp_i", "30"}, {"l0.qp_p", "32"}, {"l0.qp_b", "34"}};


// Where the middle of a square block of b samples (block numbers row by row) sits in an input preview of 4:2:0:
// luma b/2 samples in, chroma b/4, in both directions, away from the edges where resampling mixes neighbours.
std::array<size_t, 3> block_middle(int block, int b) {
    const int bx = block % (W / b), by = block / (W / b);
    return {size_t((by * b + b / 2) * W + bx * b + b / 2),
            size_t(W * H + (by * b / 2 + b / 4) * (W / 2) + bx * b / 2 + b / 4),
            size_t(W * H + W * H / 4 + (by * b / 2 + b / 4) * (W / 2) + bx * b / 2 + b / 4)};
}

// An encoder of the given settings whose input preview and reconstruction are kept, picture by picture.
struct previewed_encoder {
    kr_test::test_host host;
    kr_enc_vvc_handle_t* h = nullptr;
    kr_test::stream_sink sink;
    kr_test::picture_sink input, recon;
    previewed_encoder(int bits, const keys_t& keys) {
        auto s = settings_for(host, bits, keys);
        h = vvcOutVideoNew(&host.cb, s.get(), nullptr, nullptr, nullptr, 0);
        EXPECT_NE(h, nullptr) << take_errors(host);
        input.bits = recon.bits = bits;
        const kr_init_option_t options[] = {{KR_INIT_OPTION_PREVIEW_INPUT, 0, uint64_t(uintptr_t(&input.sink))},
                                            {KR_INIT_OPTION_PREVIEW_RECON, 0, uint64_t(uintptr_t(&recon.sink))},
                                            {0, 0, 0}};
        if (h && vvcOutVideoInit(h, &sink.s, options) != 0u) {
            ADD_FAILURE() << "init: " << take_errors(host);
            vvcOutVideoFree(h);
            h = nullptr;
        }
    }
    previewed_encoder(const previewed_encoder&) = delete;
    ~previewed_encoder() {
        if (h) vvcOutVideoFree(h);
    }
    // Ends the stream, which then holds every picture, and expects no error on the way.
    void finish() {
        EXPECT_EQ(vvcOutVideoDone(h), 0u);
        vvcOutVideoFree(h);
        h = nullptr;
        EXPECT_EQ(take_errors(host), "");
    }
};

// A picture of any format of the table in one buffer, by the converter's own layout, its bytes a smooth pattern.
struct laid_out_picture {
    std::vector<uint8_t> bytes;
    kr_frame_desc_t desc{};
    explicit laid_out_picture(uint32_t fourcc, int k) {
        pxm_frame_layout_t l{};
        EXPECT_EQ(pxm_frame_layout(&l, W, H, fourcc, nullptr), 0);
        bytes.resize(l.total_size);
        for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(64 + (i / 3 + 5 * k) % 96);
        desc.fourcc = fourcc;
        for (uint32_t p = 0; p < l.plane_count; p++)
            desc.plane[p] = {bytes.data() + l.offset[p], l.stride[p], int32_t(l.plane_width[p]),
                             int32_t(l.plane_height[p]), 0};
    }
};

// A 4:2:2 10-bit picture of a pattern, its chroma rows repeated: W210 planes (Y, V, U) or one v210 plane, whose
// 16-byte blocks hold six pixels by the word table (Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5).
struct picture_422 {
    std::vector<std::vector<uint8_t>> planes;
    kr_frame_desc_t desc{};
    picture_422(bool packed, const std::vector<uint16_t>& v8) {
        const auto at = [&](int plane, int x, int y) -> uint32_t {
            const uint16_t* p = v8.data() + (plane == 0 ? 0 : plane == 1 ? W * H : W * H + W * H / 4);
            return uint32_t(plane == 0 ? p[y * W + x] : p[(y / 2) * (W / 2) + x]) << 2;
        };
        if (packed) {
            const int stride = (W + 47) / 48 * 128;
            planes.emplace_back(size_t(stride) * H, 0);
            const char order[12] = {'u', 'y', 'v', 'y', 'u', 'y', 'v', 'y', 'u', 'y', 'v', 'y'};
            for (int y = 0; y < H; y++)
                for (int b = 0; b < W / 6; b++) {
                    int luma = 6 * b, chroma = 3 * b;
                    for (int w = 0; w < 4; w++) {
                        uint32_t word = 0;
                        for (int f = 0; f < 3; f++) {
                            const char c = order[3 * w + f];
                            const uint32_t v = c == 'y' ? at(0, luma++, y) : at(c == 'u' ? 1 : 2, chroma, y);
                            if (c == 'v') chroma++;
                            word |= v << (10 * f);
                        }
                        std::memcpy(planes[0].data() + size_t(y) * stride + 16 * b + 4 * w, &word, 4);
                    }
                }
            desc.fourcc = pxm_fourcc("v210");
            desc.plane[0] = {planes[0].data(), stride, W, H, 0};
            return;
        }
        for (int plane : {0, 2, 1}) {  // Y, then V, then U
            const int w = plane ? W / 2 : W;
            planes.emplace_back(size_t(w) * H * 2);
            for (int y = 0; y < H; y++)
                for (int x = 0; x < w; x++) {
                    const uint32_t v = at(plane, x, y);
                    planes.back()[2 * (size_t(y) * w + x)] = uint8_t(v);
                    planes.back()[2 * (size_t(y) * w + x) + 1] = uint8_t(v >> 8);
                }
        }
        desc.fourcc = pxm_fourcc("W210");
        for (int p = 0; p < 3; p++) desc.plane[p] = {planes[p].data(), (p ? W / 2 : W) * 2, p ? W / 2 : W, H, 0};
    }
};

struct encoded_t {
    std::vector<uint8_t> stream;
    std::vector<uint32_t> status;  // of each push
    std::string errors;
};

// Three pictures of one format through one encoder.
encoded_t encode_pictures(int bits, const std::function<kr_frame_desc_t(int)>& picture) {
    encoded_t out;
    kr_test::test_host host;
    auto s = settings_for(host, bits, fast);
    kr_enc_vvc_handle_t* h = vvcOutVideoNew(&host.cb, s.get(), nullptr, nullptr, nullptr, 0);
    EXPECT_NE(h, nullptr) << take_errors(host);
    if (!h) return out;
    kr_test::stream_sink sink;
    EXPECT_EQ(vvcOutVideoInit(h, &sink.s, nullptr), 0u);
    for (int k = 0; k < 3; k++) {
        kr_frame_desc_t d = picture(k);
        out.status.push_back(vvcOutVideoPutFrameV(h, &d, nullptr));
    }
    EXPECT_EQ(vvcOutVideoDone(h), 0u);
    vvcOutVideoFree(h);
    out.stream = sink.stream;
    out.errors = take_errors(host);
    return out;
}

// The stream decodes cleanly to the encoder's reconstruction, every picture bit for bit.
void expect_decodes_to_recon(const std::vector<uint8_t>& stream, const char* name, int bits,
                             const kr_test::picture_sink& recon) {
    const kr_test::decoded_t d = kr_test::decode_stream(stream, name, bits);
    EXPECT_EQ(d.exit_code, 0) << d.log;
    EXPECT_TRUE(d.log.empty()) << d.log;
    std::vector<uint16_t> all;
    for (const auto& p : recon.pictures) all.insert(all.end(), p.begin(), p.end());
    ASSERT_EQ(d.samples.size(), all.size());
    EXPECT_TRUE(d.samples == all) << "the decoded stream differs from the reconstruction";
}

}  // namespace

// Every FOURCC of the table into one stream per depth, in table order: the host may change formats from picture
// to picture, and a refused picture leaves the stream going.
TEST(ImportFormats, EveryFormatEncodesOrIsRefusedByName) {
    if (!kr_test::independent_decoder() && std::getenv("KR_REQUIRE_DECODER"))
        FAIL() << "KR_REQUIRE_DECODER is set but no independent decoder was found (set FFMPEG)";
    for (const pixel_format_desc_t& f : pixel_format_table)
        EXPECT_NE(family_of(f.name), nullptr) << f.name << " belongs to no family of the expectations";
    for (int bits : {8, 10}) {
        SCOPED_TRACE(std::to_string(bits) + "-bit encoder");
        previewed_encoder enc(bits, fast);
        ASSERT_NE(enc.h, nullptr);
        kr_enc_vvc_handle_t* h = enc.h;
        kr_test::test_host& host = enc.host;
        const std::string layout = bits == 8 ? "YV12 layout (4:2:0, 8-bit)" : "W010 layout (4:2:0, 10-bit)";
        std::vector<std::vector<uint16_t>> expected;
        size_t resampled = 0;
        std::vector<uint8_t> zeros(size_t(W) * H * 16);
        for (const pixel_format_desc_t& f : pixel_format_table) {
            const family_row* fam = family_of(f.name);
            if (!fam) continue;
            if (fam->lacks) {
                kr_frame_desc_t d{};
                d.plane[0] = {zeros.data(), 0, W, H, 0};
                d.fourcc = f.fourcc;
                // Refused at every push, each time with its reason.
                for (int attempt = 0; attempt < 2; attempt++) {
                    EXPECT_EQ(vvcOutVideoPutFrameV(h, &d, nullptr), 7u) << f.name;
                    const std::string errors = take_errors(host);
                    const std::string head = "H.266/VVC Error: '" + printable(f.fourcc) +
                                             "' pictures cannot be imported into the encoder's " + layout +
                                             ": the converter has ";
                    EXPECT_NE(errors.find(head), std::string::npos) << f.name << ": " << errors;
                    EXPECT_NE(errors.find(fam->lacks), std::string::npos) << f.name << ": " << errors;
                }
                continue;
            }
            if (fam->resampled) {
                laid_out_picture pic(f.fourcc, int(resampled));
                ASSERT_EQ(vvcOutVideoPutFrameV(h, &pic.desc, nullptr), 0u) << f.name << ": " << take_errors(host);
                resampled++;
                continue;
            }
            std::vector<uint16_t> v8 = pattern(int(expected.size()));
            host_picture pic(f, v8);
            ASSERT_EQ(vvcOutVideoPutFrameV(h, &pic.desc, nullptr), 0u) << f.name << ": " << take_errors(host);
            // Short-range levels of every depth scale by powers of two: the import is exact.
            for (uint16_t& v : v8) v = uint16_t(v << (bits - 8));
            expected.push_back(std::move(v8));
        }
        enc.finish();
        const kr_test::picture_sink &input = enc.input, &recon = enc.recon;

        // Every push has its picture, and each pattern pushed in the coded sampling is one of them exactly.
        ASSERT_EQ(input.pictures.size(), expected.size() + resampled);
        std::multiset<std::vector<uint16_t>> got(input.pictures.begin(), input.pictures.end());
        for (size_t i = 0; i < expected.size(); i++) {
            auto it = got.find(expected[i]);
            ASSERT_NE(it, got.end()) << "pattern " << i << " is none of the imported pictures";
            got.erase(it);
        }
        if (!kr_test::independent_decoder()) continue;
        ASSERT_EQ(recon.pictures.size(), expected.size() + resampled);
        ASSERT_NO_FATAL_FAILURE(expect_decodes_to_recon(enc.sink.stream, "import_formats", bits, recon));
    }
}

// RGB pictures arrive in the coded layout as the colour matrix says: blocks of one colour each, compared away from
// the block edges (where chroma resampling mixes neighbours) with a double-precision model of the default BT.709
// short-range coding, after a change of primaries where the pictures have others; the stream then decodes to the
// reconstruction. Deep and float RGB take the float matrix; Y32F pictures, read in full range, arrive as their own
// Y'CbCr.
TEST(ImportFormats, RgbPicturesArriveAsTheirColours) {
    if (!kr_test::independent_decoder() && std::getenv("KR_REQUIRE_DECODER"))
        FAIL() << "KR_REQUIRE_DECODER is set but no independent decoder was found (set FFMPEG)";
    constexpr int B = 16;  // block size: 6 x 4 blocks
    const auto colour = [](int k, int block, int c) { return uint8_t((block * 97 + c * 61 + k * 37 + c * block * 13) % 256); };
    struct case_t {
        const char* fourcc;
        int bits;
        bool bt601_primaries = false;  // pictures of BT.601 625-line primaries into a BT.709 stream
    };
    const case_t cases[] = {{"BGRA", 8},        {"R24P", 10},      {"BGRA", 10},       {"R24P", 8},
                            {"B32F", 10},       {"R30P", 10},      {"DPX\x0A", 10},   {"Y32F", 10},
                            {"B32F", 8},        {"R30P", 8},       {"BGRA", 8, true},  {"R24P", 10, true}, {"DPX\x0A", 8}};
    for (const case_t& t : cases) {
        const std::string name = t.fourcc;
        SCOPED_TRACE(name + " into " + std::to_string(t.bits) + " bits" +
                     (t.bt601_primaries ? ", BT.601 primaries" : ""));
        std::vector<std::unique_ptr<laid_out_picture>> keep;
        const uint32_t fcc = pxm_fourcc(t.fourcc[0], t.fourcc[1], t.fourcc[2], uint8_t(t.fourcc[3]));
        const bool ycbcr = name == "Y32F";
        // A component's normalised value: deep codes widen the 8-bit one by bit replication.
        const bool deep = name == "R30P" || name[0] == 'D';
        const auto unit = [deep](uint8_t c) { return deep ? double(uint32_t(c) << 2 | c >> 6) / 1023.0 : c / 255.0; };
        keys_t keys = fast;
        if (t.bt601_primaries)
            keys.insert(keys.end(), {{"input_colorimetry.color_primaries", "5"},
                                     {"input_colorimetry.matrix_coefficients", "1"},
                                     {"input_colorimetry.transfer_characteristics", "1"},
                                     {"output_colorimetry.color_primaries", "1"},
                                     {"output_colorimetry.matrix_coefficients", "1"},
                                     {"output_colorimetry.transfer_characteristics", "1"}});
        previewed_encoder enc(t.bits, keys);
        ASSERT_NE(enc.h, nullptr);
        for (int k = 0; k < 3; k++) {
            keep.push_back(std::make_unique<laid_out_picture>(fcc, k));
            laid_out_picture& pic = *keep.back();
            const auto row = [&pic](int plane, int y) {
                return static_cast<uint8_t*>(pic.desc.plane[plane].data) + y * pic.desc.plane[plane].stride;
            };
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    const int block = (y / B) * (W / B) + x / B;
                    const uint8_t c8[3] = {colour(k, block, 0), colour(k, block, 1), colour(k, block, 2)};
                    const uint32_t c10[3] = {uint32_t(c8[0]) << 2 | c8[0] >> 6, uint32_t(c8[1]) << 2 | c8[1] >> 6,
                                             uint32_t(c8[2]) << 2 | c8[2] >> 6};
                    if (name == "R24P") {
                        for (int c = 0; c < 3; c++) row(c, y)[x] = c8[c];
                    } else if (name == "BGRA") {
                        uint8_t* p = row(0, y) + 4 * x;
                        p[0] = c8[2], p[1] = c8[1], p[2] = c8[0], p[3] = 255;
                    } else if (name == "R30P") {
                        for (int c = 0; c < 3; c++) std::memcpy(row(c, y) + 2 * x, &c10[c], 2);
                    } else if (deep) {  // DPX10: big-endian, B in bits 22-31, G 12-21, R 2-11
                        const uint32_t w = c10[2] << 22 | c10[1] << 12 | c10[0] << 2;
                        uint8_t* p = row(0, y) + 4 * x;
                        p[0] = uint8_t(w >> 24), p[1] = uint8_t(w >> 16), p[2] = uint8_t(w >> 8), p[3] = uint8_t(w);
                    } else {
                        // B32F holds B, G, R, A; Y32F Cr, Cb, Y, A with chroma centred on 0.
                        const float f[4] = {ycbcr ? float(c8[2] / 255.0 - 0.5) : float(c8[2] / 255.0),
                                            ycbcr ? float(c8[1] / 255.0 - 0.5) : float(c8[1] / 255.0),
                                            float(c8[0] / 255.0), 1.0f};
                        std::memcpy(row(0, y) + 16 * x, f, 16);
                    }
                }
            ASSERT_EQ(vvcOutVideoPutFrameV(enc.h, &pic.desc, nullptr), 0u) << take_errors(enc.host);
        }
        enc.finish();
        ASSERT_EQ(enc.input.pictures.size(), 3u);

        const double kr = 0.2126, kb = 0.0722, scale = double(1 << (t.bits - 8));
        // An 8-bit matrix, then the level map; a change of primaries first rounds once more.
        const double tolerance = (t.bt601_primaries ? 2.5 : 1.5) * scale;
        // The change of primaries on R'G'B', rows scaled to keep white: BT.601 625-line into BT.709.
        const float bt601[8] = {0.64f, 0.33f, 0.29f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f};
        const float bt709[8] = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f, 0.3127f, 0.3290f};
        pxm_test::dmat gamut = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        if (t.bt601_primaries) {
            gamut = pxm_test::mul(pxm_test::inverse(pxm_test::npm(bt709)), pxm_test::npm(bt601));
            for (int row = 0; row < 3; row++) {
                const double sum = gamut[size_t(3 * row)] + gamut[size_t(3 * row + 1)] + gamut[size_t(3 * row + 2)];
                for (int c = 0; c < 3; c++) gamut[size_t(3 * row + c)] /= sum;
            }
        }
        double worst = 0;
        for (int k = 0; k < 3; k++) {
            const std::vector<uint16_t>& got = enc.input.pictures[size_t(k)];
            for (int block = 0; block < (W / B) * (H / B); block++) {
                double in[3], moved[3];
                for (int c = 0; c < 3; c++) in[c] = unit(colour(k, block, c));
                for (int c = 0; c < 3; c++)
                    moved[c] = std::clamp(gamut[size_t(3 * c)] * in[0] + gamut[size_t(3 * c + 1)] * in[1] +
                                              gamut[size_t(3 * c + 2)] * in[2],
                                          0.0, 1.0);
                const double r = moved[0], g = moved[1], b = moved[2];
                const double y = ycbcr ? r : kr * r + (1 - kr - kb) * g + kb * b;
                const double cb = ycbcr ? g - 0.5 : (b - y) / (2 * (1 - kb)), cr = ycbcr ? b - 0.5 : (r - y) / (2 * (1 - kr));
                const double want[3] = {(16 + 219 * y) * scale, (128 + 224 * cb) * scale, (128 + 224 * cr) * scale};
                const std::array<size_t, 3> at = block_middle(block, B);
                for (int c = 0; c < 3; c++) {
                    const double e = std::fabs(got[at[size_t(c)]] - want[c]);
                    worst = std::max(worst, e);
                    EXPECT_LE(e, tolerance) << "picture " << k << " block " << block << " component " << c;
                }
            }
        }
        RecordProperty(name.substr(0, 3) + std::to_string(t.bits) + (t.bt601_primaries ? "_601" : ""),
                       std::to_string(worst));
        if (!kr_test::independent_decoder()) continue;
        ASSERT_NO_FATAL_FAILURE(expect_decodes_to_recon(enc.sink.stream, "import_rgb", t.bits, enc.recon));
    }
}

// XYZ pictures arrive in the coded layout through the linear-light stage: blocks of one X'Y'Z' code each,
// compared away from the block edges with a double-precision model (the 2.6 power relative to 48 cd/m2, the
// fixed D65 matrix into linear BT.709 RGB, clamped, the sRGB curve, BT.709 short-range coding); the stream then
// decodes to the reconstruction. 8-bit codes take the fixed-point matrix, 12-bit ones the float stage into W412
// and a range map.
TEST(ImportFormats, XyzPicturesArriveAsTheirColours) {
    if (!kr_test::independent_decoder() && std::getenv("KR_REQUIRE_DECODER"))
        FAIL() << "KR_REQUIRE_DECODER is set but no independent decoder was found (set FFMPEG)";
    constexpr int B = 16;  // block size: 6 x 4 blocks
    // Codes spread over the range, saturated and out-of-gamut colours among them, and the darkest and brightest.
    const auto code = [](int k, int block, int c, bool deep) -> uint32_t {
        if (block == 0) return 0;
        if (block == 1) return deep ? 4095 : 255;
        const uint32_t c8 = uint32_t(60 + (block * 97 + c * 61 + k * 37 + c * block * 13) % 196);
        return deep ? c8 << 4 | uint32_t(block * 7 + c * 3 + k) % 16 : c8;
    };
    const struct {
        const char* fourcc;
        int bits;
        double tolerance;  // in codes of the encode: 8-bit pictures convert at 8 bits, then map to 10
    } cases[] = {{"XYZ8", 8, 2.0}, {"XYZ12", 10, 1.5}, {"XYZ12", 8, 1.0}, {"XYZ8", 10, 6.0}};
    for (const auto& t : cases) {
        const std::string name = t.fourcc;
        const bool deep = name == "XYZ12";
        SCOPED_TRACE(name + " into " + std::to_string(t.bits) + " bits");
        const uint32_t fcc = pxm_fourcc('X', 'Y', 'Z', uint8_t(deep ? 12 : 8));
        previewed_encoder enc(t.bits, fast);
        ASSERT_NE(enc.h, nullptr);
        std::vector<std::unique_ptr<laid_out_picture>> keep;
        for (int k = 0; k < 3; k++) {
            keep.push_back(std::make_unique<laid_out_picture>(fcc, k));
            laid_out_picture& pic = *keep.back();
            for (int y = 0; y < H; y++) {
                uint8_t* row = static_cast<uint8_t*>(pic.desc.plane[0].data) + y * pic.desc.plane[0].stride;
                for (int x = 0; x < W; x++) {
                    const int block = (y / B) * (W / B) + x / B;
                    for (int c = 0; c < 3; c++) {
                        const uint32_t v = code(k, block, c, deep);
                        if (deep)
                            row[6 * x + 2 * c] = uint8_t(v), row[6 * x + 2 * c + 1] = uint8_t(v >> 8);
                        else
                            row[3 * x + c] = uint8_t(v);
                    }
                }
            }
            ASSERT_EQ(vvcOutVideoPutFrameV(enc.h, &pic.desc, nullptr), 0u) << take_errors(enc.host);
        }
        enc.finish();
        ASSERT_EQ(enc.input.pictures.size(), 3u);

        const double m[9] = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                             0.0415560, 0.0556434,  -0.2040259, 1.0572252};
        const double kr = 0.2126, kb = 0.0722, scale = double(1 << (t.bits - 8)), top = deep ? 4095.0 : 255.0;
        double worst = 0;
        for (int k = 0; k < 3; k++) {
            const std::vector<uint16_t>& got = enc.input.pictures[size_t(k)];
            for (int block = 0; block < (W / B) * (H / B); block++) {
                double lin[3], rgb[3];
                for (int c = 0; c < 3; c++) lin[c] = std::pow(code(k, block, c, deep) / top, 2.6) * 52.37 / 48.0;
                for (int c = 0; c < 3; c++) {
                    const double v =
                        std::clamp(m[3 * c] * lin[0] + m[3 * c + 1] * lin[1] + m[3 * c + 2] * lin[2], 0.0, 1.0);
                    rgb[c] = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
                }
                const double y = kr * rgb[0] + (1 - kr - kb) * rgb[1] + kb * rgb[2];
                const double cb = (rgb[2] - y) / (2 * (1 - kb)), cr = (rgb[0] - y) / (2 * (1 - kr));
                const double want[3] = {(16 + 219 * y) * scale, (128 + 224 * cb) * scale, (128 + 224 * cr) * scale};
                const std::array<size_t, 3> at = block_middle(block, B);
                for (int c = 0; c < 3; c++) {
                    const double e = std::fabs(got[at[size_t(c)]] - want[c]);
                    worst = std::max(worst, e);
                    EXPECT_LE(e, t.tolerance) << "picture " << k << " block " << block << " component " << c;
                }
            }
        }
        RecordProperty(name + "_" + std::to_string(t.bits), std::to_string(worst));
        if (!kr_test::independent_decoder()) continue;
        ASSERT_NO_FATAL_FAILURE(expect_decodes_to_recon(enc.sink.stream, "import_xyz", t.bits, enc.recon));
    }
}

// Pictures described as BT.601 (primaries and matrix) into a BT.709 stream go through the plane matrix: blocks of
// one colour each arrive, away from the block edges, as a double-precision model of the change says, and the
// stream decodes to the reconstruction.
TEST(ImportFormats, PicturesOfAnotherDescriptionArriveConverted) {
    if (!kr_test::independent_decoder() && std::getenv("KR_REQUIRE_DECODER"))
        FAIL() << "KR_REQUIRE_DECODER is set but no independent decoder was found (set FFMPEG)";
    constexpr int B = 16;
    const keys_t keys = {{"input_colorimetry.color_primaries", "5"}, {"input_colorimetry.matrix_coefficients", "5"},
                         {"input_colorimetry.transfer_characteristics", "1"},
                         {"output_colorimetry.color_primaries", "1"}, {"output_colorimetry.matrix_coefficients", "1"},
                         {"output_colorimetry.transfer_characteristics", "1"}};
    keys_t all = fast;
    all.insert(all.end(), keys.begin(), keys.end());
    kr_test::test_host host;
    auto s = settings_for(host, 8, all);
    kr_enc_vvc_handle_t* h = vvcOutVideoNew(&host.cb, s.get(), nullptr, nullptr, nullptr, 0);
    ASSERT_NE(h, nullptr) << take_errors(host);
    kr_test::stream_sink sink;
    kr_test::picture_sink input, recon;
    const kr_init_option_t options[] = {{KR_INIT_OPTION_PREVIEW_INPUT, 0, uint64_t(uintptr_t(&input.sink))},
                                        {KR_INIT_OPTION_PREVIEW_RECON, 0, uint64_t(uintptr_t(&recon.sink))},
                                        {0, 0, 0}};
    ASSERT_EQ(vvcOutVideoInit(h, &sink.s, options), 0u);
    const pixel_format_desc_t* i420 = nullptr;
    for (const pixel_format_desc_t& f : pixel_format_table)
        if (std::string(f.name) == "I420") i420 = &f;
    ASSERT_NE(i420, nullptr);
    // Limited-range Y'CbCr of each block: luma 30..220, chroma 40..216.
    const auto value = [](int k, int block, int c) {
        return uint16_t(c == 0 ? 30 + (block * 53 + k * 17) % 191 : 40 + (block * (c == 1 ? 71 : 29) + k * 23) % 177);
    };
    std::vector<std::vector<uint16_t>> sent;
    for (int k = 0; k < 3; k++) {
        std::vector<uint16_t> v8;
        for (int c = 0; c < 3; c++) {
            const int w = c ? W / 2 : W, hh = c ? H / 2 : H, b = c ? B / 2 : B;
            for (int y = 0; y < hh; y++)
                for (int x = 0; x < w; x++) v8.push_back(value(k, (y / b) * (W / B) + x / b, c));
        }
        host_picture pic(*i420, v8);
        ASSERT_EQ(vvcOutVideoPutFrameV(h, &pic.desc, nullptr), 0u) << take_errors(host);
    }
    EXPECT_EQ(vvcOutVideoDone(h), 0u);
    vvcOutVideoFree(h);
    EXPECT_EQ(take_errors(host), "");
    ASSERT_EQ(input.pictures.size(), 3u);

    // The model: normalised Y'CbCr of BT.601 to R'G'B', the primaries change on those values, then BT.709 Y'CbCr.
    const auto npm = [](const double xy[8]) {
        const double p[9] = {xy[0], xy[2], xy[4], xy[1], xy[3], xy[5], 1 - xy[0] - xy[1], 1 - xy[2] - xy[3],
                             1 - xy[4] - xy[5]};
        const double w[3] = {xy[6] / xy[7], 1.0, (1 - xy[6] - xy[7]) / xy[7]};
        const double det = p[0] * (p[4] * p[8] - p[5] * p[7]) - p[1] * (p[3] * p[8] - p[5] * p[6]) +
                           p[2] * (p[3] * p[7] - p[4] * p[6]);
        std::array<double, 9> inv{}, out{};
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) {
                const int a0 = (c + 1) % 3, a1 = (c + 2) % 3, b0 = (r + 1) % 3, b1 = (r + 2) % 3;
                inv[size_t(3 * r + c)] = (p[3 * a0 + b0] * p[3 * a1 + b1] - p[3 * a0 + b1] * p[3 * a1 + b0]) / det;
            }
        for (int c = 0; c < 3; c++) {
            const double sc = inv[size_t(3 * c)] * w[0] + inv[size_t(3 * c + 1)] * w[1] + inv[size_t(3 * c + 2)] * w[2];
            for (int r = 0; r < 3; r++) out[size_t(3 * r + c)] = p[3 * r + c] * sc;
        }
        return out;
    };
    const double bt601[8] = {0.64, 0.33, 0.29, 0.60, 0.15, 0.06, 0.3127, 0.3290};
    const double bt709[8] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};
    const std::array<double, 9> from = npm(bt601), to = npm(bt709);
    double worst = 0;
    for (int k = 0; k < 3; k++)
        for (int block = 0; block < (W / B) * (H / B); block++) {
            const double y = (value(k, block, 0) - 16) / 219.0, cb = (value(k, block, 1) - 128) / 224.0,
                         cr = (value(k, block, 2) - 128) / 224.0;
            const double r = y + 2 * (1 - 0.299) * cr, b = y + 2 * (1 - 0.114) * cb, g = (y - 0.299 * r - 0.114 * b) / 0.587;
            // XYZ of the BT.601 values, back through the BT.709 primaries (solved by Cramer's rule).
            double xyz[3];
            for (int i = 0; i < 3; i++) xyz[i] = from[size_t(3 * i)] * r + from[size_t(3 * i + 1)] * g + from[size_t(3 * i + 2)] * b;
            const auto det3 = [](const std::array<double, 9>& m) {
                return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
            };
            double rgb[3];
            for (int c = 0; c < 3; c++) {
                std::array<double, 9> m = to;
                for (int i = 0; i < 3; i++) m[size_t(3 * i + c)] = xyz[i];
                rgb[c] = det3(m) / det3(to);
            }
            const double y2 = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
            const double want[3] = {16 + 219 * y2, 128 + 224 * (rgb[2] - y2) / (2 * (1 - 0.0722)),
                                    128 + 224 * (rgb[0] - y2) / (2 * (1 - 0.2126))};
            const std::array<size_t, 3> at = block_middle(block, B);
            for (int c = 0; c < 3; c++) {
                const double e = std::fabs(input.pictures[size_t(k)][at[size_t(c)]] - std::clamp(want[c], 16.0, c ? 240.0 : 235.0));
                worst = std::max(worst, e);
                EXPECT_LE(e, 2.0) << "picture " << k << " block " << block << " component " << c;
            }
        }
    RecordProperty("worst", std::to_string(worst));
    if (!kr_test::independent_decoder()) return;
    ASSERT_NO_FATAL_FAILURE(expect_decodes_to_recon(sink.stream, "import_601", 8, recon));
}

// A deep layout that holds the coded layout's samples exactly encodes to the coded layout's own stream: P010 with
// its low six bits zero against W010, v210 against W210, into either depth. Where the coded layout cannot take the
// planar twin yet, the deep layout is refused for the same missing step and not for its repacking.
TEST(ImportFormats, DeepLayoutsEncodeLikeTheirPlanarTwins) {
    const pixel_format_desc_t* w010 = nullptr;
    const pixel_format_desc_t* p010 = nullptr;
    for (const pixel_format_desc_t& f : pixel_format_table) {
        if (std::string(f.name) == "W010") w010 = &f;
        if (std::string(f.name) == "P010") p010 = &f;
    }
    ASSERT_TRUE(w010 && p010);
    for (int bits : {8, 10}) {
        SCOPED_TRACE(std::to_string(bits) + "-bit encoder");
        std::vector<std::unique_ptr<host_picture>> keep;
        const auto semi = [&](const pixel_format_desc_t* f) {
            return [&keep, f](int k) {
                keep.push_back(std::make_unique<host_picture>(*f, pattern(k)));
                return keep.back()->desc;
            };
        };
        const encoded_t planar = encode_pictures(bits, semi(w010)), deep = encode_pictures(bits, semi(p010));
        EXPECT_EQ(planar.status, std::vector<uint32_t>(3, 0u)) << planar.errors;
        EXPECT_EQ(deep.status, std::vector<uint32_t>(3, 0u)) << deep.errors;
        ASSERT_FALSE(planar.stream.empty());
        EXPECT_TRUE(deep.stream == planar.stream) << "P010 and W010 pictures of the same samples coded apart";
        if (kr_test::independent_decoder()) {
            const kr_test::decoded_t d = kr_test::decode_stream(deep.stream, "import_p010", bits);
            EXPECT_EQ(d.exit_code, 0) << d.log;
        }

        std::vector<std::unique_ptr<picture_422>> keep422;
        const auto four22 = [&](bool packed) {
            return [&keep422, packed](int k) {
                keep422.push_back(std::make_unique<picture_422>(packed, pattern(k)));
                return keep422.back()->desc;
            };
        };
        const encoded_t w210 = encode_pictures(bits, four22(false)), v210 = encode_pictures(bits, four22(true));
        EXPECT_EQ(v210.status, w210.status) << v210.errors;
        if (w210.status == std::vector<uint32_t>(3, 0u)) {
            ASSERT_FALSE(w210.stream.empty());
            EXPECT_TRUE(v210.stream == w210.stream) << "v210 and W210 pictures of the same samples coded apart";
            if (kr_test::independent_decoder()) {
                const kr_test::decoded_t d = kr_test::decode_stream(v210.stream, "import_v210", bits);
                EXPECT_EQ(d.exit_code, 0) << d.log;
                EXPECT_TRUE(d.log.empty()) << d.log;
            }
            continue;
        }
        // Refused alike: the words differ only in the FOURCC they name. The converter already turns the v210
        // pictures into the W210 ones.
        for (int k = 0; k < 3; k++) {
            picture_422 packed(true, pattern(k)), planar(false, pattern(k)), out(false, pattern(k + 1));
            const auto frame_of = [](picture_422& p) {
                fourcc_frame_t f{uint32_t(W), uint32_t(H), p.desc.fourcc, {}, {}};
                for (int i = 0; i < 3; i++) {
                    f.plane[i] = static_cast<uint8_t*>(p.desc.plane[i].data);
                    f.stride[i] = p.desc.plane[i].stride;
                }
                pxm_frame_t frame{};
                EXPECT_EQ(pxm_frame_from_fourcc(&frame, &f), 0);
                return frame;
            };
            pxm_frame_t src = frame_of(packed), dst = frame_of(out);
            pxm_master_t* m = pxm_create(nullptr);
            pxm_config_s cfg{};
            EXPECT_EQ(pxm_convert(m, &dst, &src, &cfg), PXM_OK);
            pxm_destroy(m);
            EXPECT_TRUE(out.planes == planar.planes) << "picture " << k;
        }
        std::string as_w210 = v210.errors;
        for (size_t at; (at = as_w210.find("'v210'")) != std::string::npos;) as_w210.replace(at, 6, "'W210'");
        EXPECT_EQ(as_w210, w210.errors);
        EXPECT_EQ(v210.errors.find("repacking"), std::string::npos) << v210.errors;
    }
}

// Colour descriptions and deinterlacing the import cannot honour are refused when the settings are checked and
// when an encoder is made of them, with the missing step named; what it can honour passes both.
TEST(ImportFormats, SettingsTheImportCannotHonourAreRefused) {
    const struct {
        const char* name;
        keys_t keys;
        const char* lacks;  // null: accepted
    } cases[] = {
        {"defaults", {}, nullptr},
        {"full-range output", {{"output_colorimetry.signal_range", "1"}}, nullptr},
        {"deinterlace 1 marks pictures progressive", {{"deinterlace", "1"}}, nullptr},
        {"deinterlace 2", {{"deinterlace", "2"}}, nullptr},
        {"deinterlace 4", {{"deinterlace", "4"}}, nullptr},
        {"BT.601 pictures into a BT.709 stream",
         {{"input_colorimetry.color_primaries", "5"}, {"input_colorimetry.matrix_coefficients", "5"},
          {"input_colorimetry.transfer_characteristics", "1"}, {"output_colorimetry.color_primaries", "1"},
          {"output_colorimetry.matrix_coefficients", "1"}, {"output_colorimetry.transfer_characteristics", "1"}},
         nullptr},
        // Codes that only 10-bit streams may signal.
        {"described output following the input",
         {{"bit_depth_luma", "10"}, {"bit_depth_chroma", "10"}, {"input_colorimetry.color_primaries", "9"},
          {"input_colorimetry.matrix_coefficients", "9"}, {"input_colorimetry.transfer_characteristics", "14"}},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kr_test::test_host host;
        auto s = settings_for(host, 8, c.keys);
        take_errors(host);
        const uint32_t checked = vvcOutVideoChkSettings(&host.cb, s.get(), 0);
        const std::string check_errors = take_errors(host);
        kr_enc_vvc_handle_t* h = vvcOutVideoNew(&host.cb, s.get(), nullptr, nullptr, nullptr, 0);
        const std::string create_errors = take_errors(host);
        if (h) vvcOutVideoFree(h);
        if (!c.lacks) {
            EXPECT_EQ(checked, 0u) << check_errors;
            EXPECT_NE(h, nullptr) << create_errors;
            continue;
        }
        EXPECT_EQ(checked, 1u);
        EXPECT_EQ(h, nullptr);
        for (const std::string& e : {check_errors, create_errors}) {
            EXPECT_NE(e.find("H.266/VVC Error: Pictures with these input and output colour descriptions and "
                             "'deinterlace'"),
                      std::string::npos)
                << e;
            EXPECT_NE(e.find("cannot be imported into the encoder's YV12 layout (4:2:0, 8-bit): the converter has"),
                      std::string::npos)
                << e;
            EXPECT_NE(e.find(c.lacks), std::string::npos) << e;
        }
    }
}

// Transfer mappings the settings accept for 10-bit streams, by the depth of the pushed pictures: the mapping out
// of PQ takes only pictures of at least 10 bits (8-bit ones are refused at the push with 7 and the reason), SDR
// pictures go into PQ from 8 bits too.
TEST(ImportFormats, TransferMappingsByPictureDepth) {
    const struct {
        const char* name;
        const char* in_transfer;
        const char* out_transfer;
        const char* fourcc;
        bool taken;
    } cases[] = {
        {"8-bit PQ into HLG", "16", "18", "I420", false}, {"8-bit PQ into SDR", "16", "1", "I420", false},
        {"10-bit PQ into HLG", "16", "18", "X010", true}, {"8-bit SDR into PQ", "1", "16", "I420", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kr_test::test_host host;
        keys_t keys = fast;
        for (const char* side : {"input_colorimetry.", "output_colorimetry."}) {
            keys.push_back({std::string(side) + "color_primaries", "9"});
            keys.push_back({std::string(side) + "matrix_coefficients", "9"});
        }
        keys.push_back({"input_colorimetry.transfer_characteristics", c.in_transfer});
        keys.push_back({"output_colorimetry.transfer_characteristics", c.out_transfer});
        auto s = settings_for(host, 10, keys);
        ASSERT_EQ(vvcOutVideoChkSettings(&host.cb, s.get(), 0), 0u) << take_errors(host);
        kr_enc_vvc_handle_t* h = vvcOutVideoNew(&host.cb, s.get(), nullptr, nullptr, nullptr, 0);
        ASSERT_NE(h, nullptr) << take_errors(host);
        kr_test::stream_sink sink;
        ASSERT_EQ(vvcOutVideoInit(h, &sink.s, nullptr), 0u);
        const uint32_t code = uint32_t(uint8_t(c.fourcc[0])) | uint32_t(uint8_t(c.fourcc[1])) << 8 |
                              uint32_t(uint8_t(c.fourcc[2])) << 16 | uint32_t(uint8_t(c.fourcc[3])) << 24;
        const pixel_format_desc_t* f = pxm_find_format(code);
        ASSERT_NE(f, nullptr);
        host_picture pic(*f, pattern(0));
        const uint32_t pushed = vvcOutVideoPutFrameV(h, &pic.desc, nullptr);
        const std::string errors = take_errors(host);
        if (c.taken) {
            EXPECT_EQ(pushed, 0u) << errors;
        } else {
            EXPECT_EQ(pushed, 7u);
            const std::string why = std::string("'") + c.fourcc +
                                    "' pictures cannot be imported into the encoder's W010 layout (4:2:0, 10-bit): "
                                    "the converter maps transfer " +
                                    c.in_transfer + " to " + c.out_transfer +
                                    " only from pictures of at least 10 bits per sample";
            EXPECT_NE(errors.find(why), std::string::npos) << errors;
        }
        EXPECT_EQ(vvcOutVideoDone(h), 0u);
        vvcOutVideoFree(h);
    }
}
