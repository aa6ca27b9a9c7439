// The XYZ -> RGB kernels' encode index on a small fixture: an identity matrix and a decode table holding chosen
// linear values, an encode table holding its own index, so that each stored code is the index the kernel took.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "pxm/kernels/xyz/xyz_rgb_blocks.h"
#include "pxm/kernels/xyz/xyz_rgb_kernels.h"
#include "pxm/kernels/xyz/xyz_tables.h"
#include "runtime/cpu_features.h"

namespace {

TEST(XyzToRgbKernels, EncodeIndexRoundsToEvenAndClampsToTheTable) {
    const struct {
        float linear;
        uint16_t index;
    } cases[] = {{0.5f, 0}, {-7.0f, 0}, {2.5f, 2}, {3.5f, 4}, {65534.5f, 65534}, {65534.6f, 65535},
                 {70000.0f, 65535}, {1.49f, 1}};
    constexpr int32_t n = 8;
    std::vector<float> decode(kPxmXyzTableEntries, 0.0f), encode(kPxmXyzTableEntries, 0.0f);
    for (uint32_t i = 0; i < 65536; i++) encode[i] = float(i);
    std::vector<uint16_t> src(n);
    for (int32_t i = 0; i < n; i++) decode[size_t(100 + i)] = cases[i].linear, src[size_t(i)] = uint16_t(100 + i);
    pxm_xyz_to_rgb_record_t rec{};
    rec.encode_lut = encode.data();
    rec.decode_lut = decode.data();
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(rec.m, identity, sizeof rec.m);
    rec.white = 65535.0f;
    pxm_xyz_to_rgb_params_t block;
    pxm_xyz_to_rgb_block_fill(&block, rec);
    std::vector<pxm_k_3_3_fn> kernels = {pxm_k_plxyz10_to_r30p_flt_c};
    std::vector<const void*> params = {&rec};
    cpu_features_t cpu{};
    cpu_features_init(&cpu);
    cpu_features_detect(&cpu, 0xffffffffu);
    if (cpu_features_has(&cpu, CPU_FLAG_SSE41)) {
        kernels.push_back(pxm_k_plxyz10_to_r30p_flt_sse41);
        params.push_back(&block);
    }
    for (size_t k = 0; k < kernels.size(); k++) {
        SCOPED_TRACE(k ? "sse4.1" : "scalar");
        std::vector<uint16_t> r(n), g(n), b(n);
        const auto* s = reinterpret_cast<const uint8_t*>(src.data());
        kernels[k](reinterpret_cast<uint8_t*>(r.data()), reinterpret_cast<uint8_t*>(g.data()),
                   reinterpret_cast<uint8_t*>(b.data()), s, s, s, n, params[k]);
        for (int32_t i = 0; i < n; i++) {
            EXPECT_EQ(r[size_t(i)], cases[i].index) << "linear " << cases[i].linear;
            EXPECT_EQ(g[size_t(i)], cases[i].index) << "linear " << cases[i].linear;
            EXPECT_EQ(b[size_t(i)], cases[i].index) << "linear " << cases[i].linear;
        }
    }
}

}  // namespace
