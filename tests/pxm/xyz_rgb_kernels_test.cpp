// The XYZ -> RGB and Y'CbCr -> XYZ kernels on small fixtures: the XYZ -> RGB encode index with an identity matrix,
// a decode table of chosen linear values and an encode table holding its own index (each stored code is the index
// the kernel took); no writes for widths below 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "matrix8_tiers.h"
#include "pxm/kernels/xyz/xyz_rgb_blocks.h"
#include "pxm/kernels/xyz/xyz_rgb_kernels.h"
#include "pxm/kernels/xyz/xyz_tables.h"
#include "runtime/cpu_features.h"

namespace {

TEST(LinearLightKernels, XyzToRgbEncodeIndexRoundsToEvenAndClamps) {
    // Ties go to the even index: 0.5 gives 0, 2.5 gives 2, 3.5 gives 4 and 65534.5 gives 65534,
    // where rounding half up would give 1, 3, 4 and 65535. Values below 0 or above 65535 must land
    // on the end entries instead of reading outside the table.
    const struct {
        float linear;
        uint16_t index;
    } cases[] = {{0.5f, 0}, {-7.0f, 0}, {2.5f, 2}, {3.5f, 4}, {65534.5f, 65534}, {65534.6f, 65535},
                 {70000.0f, 65535}, {1.49f, 1}};
    constexpr int32_t n = 8;
    std::vector<float> decode(kPxmXyzTableEntries, 0.0f), encode(kPxmXyzTableEntries, 0.0f);
    for (uint32_t i = 0; i < 65536; i++) encode[i] = float(i);
    std::vector<uint16_t> src(n);
    // Code 100 + i decodes to case i, so with the identity matrix the linear value reaches the
    // encode step unchanged. Code 102, for example, decodes to 2.5 and must come out as 2.
    for (int32_t i = 0; i < n; i++) decode[size_t(100 + i)] = cases[i].linear, src[size_t(i)] = uint16_t(100 + i);
    pxm_xyz_to_rgb_record_t rec{};
    rec.encode_lut = encode.data();
    rec.decode_lut = decode.data();
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(rec.m, identity, sizeof rec.m);
    rec.white = 65535.0f;
    pxm_xyz_to_rgb_params_t block;
    pxm_xyz_to_rgb_block_fill(&block, rec);
    // kernels and params run in parallel: the scalar kernel takes the record itself, the vector
    // one the block filled from it, so a new kernel needs an entry in both.
    std::vector<pxm_k_3_3_fn> kernels = {pxm_k_plxyz10_to_r30p_flt_c};
    std::vector<const void*> params = {&rec};
    cpu_features_t cpu{};
    cpu_features_init(&cpu);
    cpu_features_detect(&cpu, 0xffffffffu);
    // The SSE4.1 kernel would hit an illegal instruction on a CPU without it, so it joins the list
    // only when detected.
    if (cpu_features_has(&cpu, CPU_FLAG_SSE41)) {
        kernels.push_back(pxm_k_plxyz10_to_r30p_flt_sse41);
        params.push_back(&block);
    }
    for (size_t k = 0; k < kernels.size(); k++) {
        SCOPED_TRACE(k ? "sse4.1" : "scalar");
        std::vector<uint16_t> r(n), g(n), b(n);
        const auto* s = reinterpret_cast<const uint8_t*>(src.data());
        // One source plane serves as X, Y and Z, so all three outputs must take the same index for
        // a pixel.
        kernels[k](reinterpret_cast<uint8_t*>(r.data()), reinterpret_cast<uint8_t*>(g.data()),
                   reinterpret_cast<uint8_t*>(b.data()), s, s, s, n, params[k]);
        for (int32_t i = 0; i < n; i++) {
            EXPECT_EQ(r[size_t(i)], cases[i].index) << "linear " << cases[i].linear;
            EXPECT_EQ(g[size_t(i)], cases[i].index) << "linear " << cases[i].linear;
            EXPECT_EQ(b[size_t(i)], cases[i].index) << "linear " << cases[i].linear;
        }
    }
}

// A width of 0 or less touches no plane, in every form.
TEST(LinearLightKernels, WidthBelowOneWritesNothing) {
    struct kernel_t {
        std::string name, shape;
        pxm_kernel_ptr k;
    };
    std::vector<kernel_t> all;
// Three forms per entry. pxm_erase gives the differing signatures one pointer type, and the shape
// text tells the call helper which signature to use.
#define PXM_TEST_RGB(ROW, SHAPE, NAME, SRC, DST)                                          \
    all.push_back({#NAME, #SHAPE, pxm_erase(pxm_k_##NAME##_flt_c)});                      \
    all.push_back({#NAME " sse4.1", #SHAPE, pxm_erase(pxm_k_##NAME##_flt_sse41)});        \
    all.push_back({#NAME " twin", #SHAPE, pxm_erase(pxm_k_##NAME##_flt_sse41_nt)});
    PXM_XYZ_RGB_KERNELS(PXM_TEST_RGB)
#undef PXM_TEST_RGB
#define PXM_TEST_XYZ(ROW, SHAPE, NAME, SRC, DST, PPC)                                     \
    all.push_back({#NAME, #SHAPE, pxm_erase(pxm_k_##NAME##_c)});                          \
    all.push_back({#NAME " sse4.1", #SHAPE, pxm_erase(pxm_k_##NAME##_sse41)});            \
    all.push_back({#NAME " twin", #SHAPE, pxm_erase(pxm_k_##NAME##_sse41_nt)});
    PXM_YUV_XYZ_KERNELS(PXM_TEST_XYZ)
#undef PXM_TEST_XYZ
    alignas(32) uint8_t planes[8][64];
    const uint8_t params[832] = {};
    for (const kernel_t& k : all)
        for (int32_t w : {0, -4}) {
            // Filled again before each call, so a stray write is charged to the kernel and width
            // that made it. The source planes, 4 to 7, are checked as well.
            std::memset(planes, 0xcd, sizeof planes);
            uint8_t* d[4] = {planes[0], planes[1], planes[2], planes[3]};
            const uint8_t* s[4] = {planes[4], planes[5], planes[6], planes[7]};
            matrix8_tiers::call(k.shape, k.k, d, s, w, params);
            for (const auto& plane : planes)
                for (uint8_t b : plane) ASSERT_EQ(b, 0xcd) << k.name << " width " << w;
        }
}

}  // namespace
