/*
 * Translates a FOURCC into a format description, an internal index, a frame with its planes put in
 * order, and a memory layout. A single macro list is expanded into two constant tables, and the
 * lookups scan them from the top, so row order matters where several FOURCCs share one index.
 * Building a frame goes from FOURCC to index to plane order, because the index alone does not say
 * which chroma plane comes first. The layout path first validates the dimensions, then takes
 * subsampling and row size per plane from the format node. The tables are constant and the
 * functions here keep no state between calls.
 */
#include "pxm/pixel_formats.h"

#include <cstring>

#include "pxm/format_nodes.h"

namespace {

// The array reference accepts a literal of exactly four characters plus the terminator, so a code
// of the wrong length fails to compile. That is why short names carry a leading space, as in "
// Y10". Being constexpr, the result can also serve as a case label in order_of.
constexpr uint32_t fc(const char (&s)[5]) { return pxm_fourcc(s); }
// Builds codes whose last part is a number instead of a character, so the 8, 10 and 16 bit
// variants of one three-letter prefix get distinct FOURCCs.
constexpr uint32_t fd(char a, char b, char c, uint32_t depth) { return pxm_fourcc(a, b, c, depth); }

// One list feeds both the catalogue and the FOURCC-to-index pairs, so the two cannot drift apart.
// Columns: FOURCC, model, depth, chroma code, alpha, bits per pixel, granule, name, alias, internal index.
#define PXM_FORMAT_ROWS(X)                                                          \
    X(fc("AYUV"), 1, 8, 3, 1, 32, 1, "AYUV", "", 1)                                  \
    X(fc("VUYA"), 1, 8, 3, 1, 32, 1, "VUYA", "", 0)                                  \
    X(fc("YUY2"), 1, 8, 2, 0, 16, 2, "YUY2", "", 5)                                  \
    X(fc("YUYV"), 1, 8, 2, 0, 16, 2, "YUYV", "", 5)                                  \
    X(fc("UYVY"), 1, 8, 2, 0, 16, 2, "UYVY", "", 4)                                  \
    X(fc("YVYU"), 1, 8, 2, 0, 16, 2, "YVYU", "", 6)                                  \
    X(fc("VYUY"), 1, 8, 2, 0, 16, 2, "VYUY", "", 7)                                  \
    X(fc("Y41P"), 1, 8, 6, 0, 12, 8, "Y41P", "", 11)                                 \
    X(fc("Y411"), 1, 8, 6, 0, 12, 8, "Y411", "", 11)                                 \
    X(fc("Y211"), 1, 8, 4, 0, 8, 4, "Y211", "", 13)                                  \
    X(fc("CLJR"), 1, 6, 6, 0, 8, 4, "CLJR", "", 12)                                  \
    X(fc("YVU9"), 1, 8, 7, 0, 9, 4, "YVU9", "", 42)                                  \
    X(fc("YUV9"), 1, 8, 7, 0, 9, 4, "YUV9", "", 42)                                  \
    X(fc("YV12"), 1, 8, 1, 0, 12, 2, "YV12", "", 28)                                 \
    X(fc("IYUV"), 1, 8, 1, 0, 12, 2, "IYUV", "", 28)                                 \
    X(fc("I420"), 1, 8, 1, 0, 12, 2, "I420", "", 28)                                 \
    X(fc("YV16"), 1, 8, 2, 0, 16, 2, "YV16", "", 20)                                 \
    X(fc("I422"), 1, 8, 2, 0, 16, 2, "I422", "", 20)                                 \
    X(fc("YV24"), 1, 8, 3, 0, 24, 1, "YV24", "", 14)                                 \
    X(fc("NV24"), 1, 8, 3, 0, 24, 1, "NV24", "", 31)                                 \
    X(fc("I444"), 1, 8, 3, 0, 24, 1, "I444", "", 14)                                 \
    X(fc("B32F"), 2, 32, 3, 1, 128, 1, "BGRA32F", "BGRAFP", 54)                      \
    X(fc("Y32F"), 1, 32, 3, 1, 128, 1, "VUYA32F", "VUYAFP", 53)                      \
    X(fc("NV12"), 1, 8, 1, 0, 12, 2, "NV12", "", 29)                                 \
    X(fc("NV21"), 1, 8, 1, 0, 12, 2, "NV21", "", 30)                                 \
    X(fc("IMC1"), 1, 8, 1, 0, 12, 2, "IMC1", "", 28)                                 \
    X(fc("IMC2"), 1, 8, 1, 0, 12, 2, "IMC2", "", 28)                                 \
    X(fc("IMC3"), 1, 8, 1, 0, 12, 2, "IMC3", "", 28)                                 \
    X(fc("IMC4"), 1, 8, 1, 0, 12, 2, "IMC4", "", 28)                                 \
    X(fc("v210"), 1, 10, 2, 0, 20, 6, "v210", "V210", 10)                            \
    X(fc("v212"), 1, 12, 2, 0, 24, 2, "v212", "V212", 111)                           \
    X(fc("v216"), 1, 16, 2, 0, 32, 2, "v216", "V216", 78)                            \
    X(fc("Y210"), 1, 10, 2, 0, 32, 2, "Y210", "", 8)                                 \
    X(fc("Y212"), 1, 12, 2, 0, 32, 2, "Y212", "", 106)                               \
    X(fc("Y216"), 1, 16, 2, 0, 32, 2, "Y216", "", 9)                                 \
    X(fc("Y410"), 1, 10, 3, 1, 32, 1, "Y410", "", 2)                                 \
    X(fc("Y416"), 1, 16, 3, 1, 64, 1, "Y416", "", 3)                                 \
    X(fc("410Y"), 1, 10, 3, 0, 48, 1, "410Y", "", 107)                               \
    X(fc("412Y"), 1, 12, 3, 0, 48, 1, "412Y", "", 108)                               \
    X(fc("010P"), 1, 10, 1, 0, 24, 2, "010P", "", 98)                                \
    X(fc("P010"), 1, 10, 1, 0, 24, 2, "P010", "", 37)                                \
    X(fc("P016"), 1, 16, 1, 0, 24, 2, "P016", "", 38)                                \
    X(fc("210P"), 1, 10, 2, 0, 32, 2, "210P", "", 99)                                \
    X(fc("P210"), 1, 10, 2, 0, 32, 2, "P210", "", 26)                                \
    X(fc("P216"), 1, 16, 2, 0, 32, 2, "P216", "", 27)                                \
    PXM_PLANAR_FAMILY(X, "W")                                                        \
    PXM_PLANAR_FAMILY(X, "X")                                                        \
    X(fc("GRAY"), 1, 8, 0, 0, 8, 1, "GRAY", "", 79)                                  \
    X(fc(" Y09"), 1, 9, 0, 0, 16, 1, "Y09", "", 92)                                  \
    X(fc(" Y10"), 1, 10, 0, 0, 16, 1, "Y10", "", 81)                                 \
    X(fc(" Y11"), 1, 11, 0, 0, 16, 1, "Y11", "", 93)                                 \
    X(fc(" Y12"), 1, 12, 0, 0, 16, 1, "Y12", "", 94)                                 \
    X(fc(" Y13"), 1, 13, 0, 0, 16, 1, "Y13", "", 95)                                 \
    X(fc(" Y14"), 1, 14, 0, 0, 16, 1, "Y14", "", 96)                                 \
    X(fc(" Y15"), 1, 15, 0, 0, 16, 1, "Y15", "", 97)                                 \
    X(fc(" Y16"), 1, 16, 0, 0, 16, 1, "Y16", "", 80)                                 \
    X(fc("410P"), 1, 8, 5, 0, 10, 4, "410P", "yvu410", 39)                           \
    X(fc("411P"), 1, 8, 6, 0, 12, 4, "411P", "yvu411", 40)                           \
    X(fc("211P"), 1, 8, 4, 0, 8, 4, "211P", "yvu211", 41)                            \
    X(fd('P', 'Y', 'A', 8), 1, 8, 3, 1, 32, 1, "PLYUVA8", "PL_YUVA8", 103)           \
    X(fd('P', 'Y', 'A', 10), 1, 10, 3, 1, 64, 1, "PLYUVA10", "PL_YUVA10", 104)       \
    X(fd('P', 'Y', 'A', 16), 1, 16, 3, 1, 64, 1, "PLYUVA16", "PL_YUVA16", 105)       \
    X(fd('P', 'A', 'Y', 16), 1, 16, 3, 1, 64, 1, "PLAYUV16", "PL_AYUV16", 105)       \
    X(fc("ARGB"), 2, 8, 3, 1, 32, 1, "ARGB", "", 44)                                 \
    X(fc("BGRA"), 2, 8, 3, 1, 32, 1, "BGRA", "ARGB32", 43)                           \
    X(fc("RGBA"), 2, 8, 3, 1, 32, 1, "RGBA", "", 67)                                 \
    X(fc("BGR4"), 2, 8, 3, 0, 32, 1, "BGR4", "RGB32", 49)                            \
    X(fc("BGR3"), 2, 8, 3, 0, 24, 1, "BGR3", "RGB24", 48)                            \
    X(fc("R565"), 2, 6, 3, 0, 16, 1, "R565", "RGB565", 46)                           \
    X(fc("R555"), 2, 5, 3, 0, 16, 1, "R555", "RGB555", 45)                           \
    X(fc("RGB3"), 2, 8, 3, 0, 24, 1, "RGB3", "", 47)                                 \
    X(fc("410R"), 2, 10, 3, 0, 48, 1, "410R", "", 109)                               \
    X(fc("412R"), 2, 12, 3, 0, 48, 1, "412R", "", 110)                               \
    X(fc("b64a"), 2, 16, 3, 1, 64, 1, "b64a", "", 71)                                \
    X(fc("A64L"), 2, 16, 3, 1, 64, 1, "A64L", "", 72)                                \
    X(fc("R24P"), 2, 8, 3, 0, 24, 1, "R24P", "rgb444", 50)                           \
    X(fc("R27P"), 2, 9, 3, 0, 48, 1, "R27P", "", 61)                                 \
    X(fc("R30P"), 2, 10, 3, 0, 48, 1, "R30P", "", 62)                                \
    X(fc("R33P"), 2, 11, 3, 0, 48, 1, "R33P", "", 63)                                \
    X(fc("R36P"), 2, 12, 3, 0, 48, 1, "R36P", "", 64)                                \
    X(fc("R39P"), 2, 13, 3, 0, 48, 1, "R39P", "", 86)                                \
    X(fc("R42P"), 2, 14, 3, 0, 48, 1, "R42P", "", 73)                                \
    X(fc("R45P"), 2, 15, 3, 0, 48, 1, "R45P", "", 91)                                \
    X(fc("R48P"), 2, 16, 3, 0, 48, 1, "R48P", "R16G16B16P", 51)                      \
    X(fc("AR10"), 2, 10, 3, 1, 32, 1, "AR10", "A2R10G10B10", 65)                     \
    X(fc("AB10"), 2, 10, 3, 1, 32, 1, "AB10", "A2B10G10R10", 66)                     \
    X(fd('D', 'P', 'X', 10), 2, 10, 3, 0, 32, 1, "DPX10", "DPXA", 70)                \
    X(fd('P', 'R', 'A', 8), 2, 8, 3, 1, 32, 1, "PLRGBA8", "PL_RGBA8", 100)           \
    X(fd('P', 'R', 'A', 10), 2, 10, 3, 1, 64, 1, "PLRGBA10", "PL_RGBA10", 101)       \
    X(fd('P', 'R', 'A', 16), 2, 16, 3, 1, 64, 1, "PLRGBA16", "PL_RGBA16", 102)       \
    X(fd('X', 'Y', 'Z', 8), 3, 8, 3, 0, 24, 1, "XYZ8", "", 55)                       \
    X(fd('X', 'Y', 'Z', 12), 3, 12, 3, 0, 48, 1, "XYZ12", "XYZC", 56)                \
    X(fd('P', 'X', 'Y', 8), 3, 8, 3, 0, 24, 1, "PLXYZ8", "PL_XYZ8", 57)              \
    X(fd('P', 'X', 'Y', 9), 3, 9, 3, 0, 48, 1, "PLXYZ9", "PL_XYZ9", 68)              \
    X(fd('P', 'X', 'Y', 10), 3, 10, 3, 0, 48, 1, "PLXYZ10", "PL_XYZ10", 58)          \
    X(fd('P', 'X', 'Y', 11), 3, 11, 3, 0, 48, 1, "PLXYZ11", "PL_XYZ11", 69)          \
    X(fd('P', 'X', 'Y', 12), 3, 12, 3, 0, 48, 1, "PLXYZ12", "PL_XYZ12", 59)          \
    X(fd('P', 'X', 'Y', 13), 3, 13, 3, 0, 48, 1, "PLXYZ13", "PL_XYZ13", 85)          \
    X(fd('P', 'X', 'Y', 14), 3, 14, 3, 0, 48, 1, "PLXYZ14", "PL_XYZ14", 75)          \
    X(fd('P', 'X', 'Y', 15), 3, 15, 3, 0, 48, 1, "PLXYZ15", "PL_XYZ15", 90)          \
    X(fd('P', 'X', 'Y', 16), 3, 16, 3, 0, 48, 1, "PLXYZ16", "PL_XYZ16", 60)

// The deep planar Y'CbCr families: 4:2:0, 4:2:2 and 4:4:4 at 9 to 16 bits; X swaps the chroma planes of W.
#define PXM_PLANAR_FAMILY(X, L)                                                                                    \
    X(fc(L "009"), 1, 9, 1, 0, 24, 2, L "009", "", 32) X(fc(L "010"), 1, 10, 1, 0, 24, 2, L "010", "", 33)           \
    X(fc(L "011"), 1, 11, 1, 0, 24, 2, L "011", "", 34) X(fc(L "012"), 1, 12, 1, 0, 24, 2, L "012", "", 35)          \
    X(fc(L "013"), 1, 13, 1, 0, 24, 2, L "013", "", 84) X(fc(L "014"), 1, 14, 1, 0, 24, 2, L "014", "", 76)          \
    X(fc(L "015"), 1, 15, 1, 0, 24, 2, L "015", "", 89) X(fc(L "016"), 1, 16, 1, 0, 24, 2, L "016", "", 36)          \
    X(fc(L "209"), 1, 9, 2, 0, 32, 2, L "209", "", 21) X(fc(L "210"), 1, 10, 2, 0, 32, 2, L "210", "", 22)           \
    X(fc(L "211"), 1, 11, 2, 0, 32, 2, L "211", "", 23) X(fc(L "212"), 1, 12, 2, 0, 32, 2, L "212", "", 24)          \
    X(fc(L "213"), 1, 13, 2, 0, 32, 2, L "213", "", 83) X(fc(L "214"), 1, 14, 2, 0, 32, 2, L "214", "", 77)          \
    X(fc(L "215"), 1, 15, 2, 0, 32, 2, L "215", "", 88) X(fc(L "216"), 1, 16, 2, 0, 32, 2, L "216", "", 25)          \
    X(fc(L "409"), 1, 9, 3, 0, 48, 1, L "409", "", 15) X(fc(L "410"), 1, 10, 3, 0, 48, 1, L "410", "", 16)           \
    X(fc(L "411"), 1, 11, 3, 0, 48, 1, L "411", "", 17) X(fc(L "412"), 1, 12, 3, 0, 48, 1, L "412", "", 18)          \
    X(fc(L "413"), 1, 13, 3, 0, 48, 1, L "413", "", 82) X(fc(L "414"), 1, 14, 3, 0, 48, 1, L "414", "", 74)          \
    X(fc(L "415"), 1, 15, 3, 0, 48, 1, L "415", "", 87) X(fc(L "416"), 1, 16, 3, 0, 48, 1, L "416", "", 19)

}  // namespace

// Keeps the first nine columns and drops the internal index, which is reachable through the pair
// table alone. The order of the values must follow the field order of pixel_format_desc_t, since
// the initialiser is positional.
#define PXM_DESC_ROW(f, m, d, c, a, b, g, n, al, i) {f, m, d, c, a, b, g, n, al},
#define PXM_PAIR_ROW(f, m, d, c, a, b, g, n, al, i) {f, i},

// PXM_PIXEL_FORMAT_ROWS has to equal the number of rows in the list. A surplus row does not
// compile, while a missing one leaves a zero-filled entry at the end, so change the constant
// together with the list.
const pixel_format_desc_t pixel_format_table[PXM_PIXEL_FORMAT_ROWS] = {PXM_FORMAT_ROWS(PXM_DESC_ROW)};
// Where rows share an index, the earliest one is what a reverse lookup returns. YV12 stands before
// IYUV, I420 and the IMC codes, so index 28 maps back to YV12. The W family likewise precedes X,
// and order_of depends on that, so add new synonyms below the existing row.
const pxm_fourcc_index_t pxm_fourcc_index_list[PXM_PIXEL_FORMAT_ROWS] = {PXM_FORMAT_ROWS(PXM_PAIR_ROW)};

// Compares the exact FOURCC; names and aliases play no part. The result points into the static
// table, so the caller must not free it, and it is null for an unknown code.
const pixel_format_desc_t* pxm_find_format(uint32_t fourcc) {
    for (const auto& row : pixel_format_table)
        if (row.fourcc == fourcc) return &row;
    return nullptr;
}

// Several FOURCCs may give the same index, so this step loses information: I420 and YV12 both
// become 28. Code that still needs the plane order must keep the FOURCC as well.
uint32_t pxm_index_from_fourcc(uint32_t fourcc) {
    for (const auto& pair : pxm_fourcc_index_list)
        if (pair.fourcc == fourcc) return pair.index;
    return PXM_FORMAT_NONE;
}

// Not a true inverse of pxm_index_from_fourcc. It returns the first FOURCC listed for the index,
// so I420 goes to 28 and comes back as YV12. Zero means that the index has no FOURCC.
uint32_t pxm_fourcc_from_index(uint32_t index) {
    if (index == PXM_FORMAT_NONE_52 || index >= PXM_FORMAT_NONE) return 0;
    for (const auto& pair : pxm_fourcc_index_list)
        if (pair.index == index) return pair.fourcc;
    return 0;
}

namespace {

// Says how the caller's picture planes map to frame planes. The swapped variants exchange planes 1
// and 2, and alpha_first is for pictures whose plane 0 holds alpha.
enum class plane_order { single, two, three, three_swapped, four, four_swapped, alpha_first };

// Picks the plane order in three stages: FOURCCs with a special order, then the X family, then the
// plane count of the format node. The FOURCC has to be tested first because formats with different
// chroma order share an index, and the node is looked up by index.
plane_order order_of(uint32_t fourcc, uint32_t index) {
    switch (fourcc) {
    case fc("I420"): case fc("IYUV"): case fc("I422"): case fc("I444"): case fc("IMC3"): case fc("IMC4"):
    case fc("YUV9"):
        return plane_order::three_swapped;
    case fd('P', 'Y', 'A', 8): case fd('P', 'Y', 'A', 10): case fd('P', 'Y', 'A', 16):
        return plane_order::four_swapped;
    case fd('P', 'A', 'Y', 16):
        return plane_order::alpha_first;
    case fd('P', 'R', 'A', 8): case fd('P', 'R', 'A', 10): case fd('P', 'R', 'A', 16):
        return plane_order::four;
    default:
        break;
    }
    // Relies on the first character sitting in the low byte of the FOURCC. X010 has index 33,
    // which maps back to W010, so its chroma planes are swapped. XYZ8 also begins with X, but its
    // index 55 maps back to XYZ8 itself, so it falls through to the plane count.
    if ((fourcc & 0xff) == 'X' && (pxm_fourcc_from_index(index) & 0xff) == 'W') return plane_order::three_swapped;
    pxm_format_node_t node;
    // An index the node cannot be set up for is treated as one plane, so the frame then receives
    // picture plane 0 and nothing else.
    if (pxm_format_node_init(&node, int32_t(index), PXM_RANGE_FULL) != 0) return plane_order::single;
    if (node.plane_count == 2) return plane_order::two;
    if (node.plane_count >= 3) return plane_order::three;
    return plane_order::single;
}

}  // namespace

// Fills a frame from a picture, including the plane order that the index implies. Null arguments
// return an error before anything is written. An unknown FOURCC also returns an error, but by then
// the frame holds the dimensions, the defaults and PXM_FORMAT_NONE, with its planes left zeroed.
int32_t pxm_frame_from_fourcc(pxm_frame_t* frame, const fourcc_frame_t* picture) {
    if (!frame || !picture) return PXM_ERR_INVALID;
    // Clears whatever the caller had stored, so settings of its own must be made after this call.
    // The zeroes also serve as the value of planes that the mapping below leaves empty.
    std::memset(frame, 0, sizeof(*frame));
    frame->width = picture->width;
    frame->height = picture->height;
    // These colour defaults do not depend on the format; RGB and XYZ pictures receive them too. A
    // caller that knows the real colour description has to overwrite them afterwards.
    frame->colour.color_primaries = 1;
    frame->colour.transfer_characteristics = 1;
    frame->colour.matrix_coefficients = 1;
    frame->colour.signal_range = PXM_RANGE_FULL;
    for (int i = 0; i < 4; i++) frame->luma_phase[i] = frame->chroma_phase[i] = 0.5f;
    frame->progressive = 1;

    const uint32_t index = pxm_index_from_fourcc(picture->fourcc);
    frame->format = index;
    if (index == PXM_FORMAT_NONE) return PXM_ERR_INVALID;

    // Frame plane p comes from picture plane from[p]; -1 leaves it empty.
    int from[4] = {0, -1, -1, -1};
    // Brings pictures that share an index into one common order. YV12 keeps planes 0, 1, 2, while
    // I420 is read as 0, 2, 1, and both leave with index 28. PLYUVA16 and PLAYUV16 share index 105
    // in the same way: the first is read as 0, 2, 1, 3 and the second as 1, 3, 2, 0, which puts
    // alpha last in both.
    switch (order_of(picture->fourcc, index)) {
    case plane_order::single: break;
    case plane_order::two: from[1] = 1; break;
    case plane_order::three: from[1] = 1; from[2] = 2; break;
    case plane_order::three_swapped: from[1] = 2; from[2] = 1; break;
    case plane_order::four: from[1] = 1; from[2] = 2; from[3] = 3; break;
    case plane_order::four_swapped: from[1] = 2; from[2] = 1; from[3] = 3; break;
    case plane_order::alpha_first: from[0] = 1; from[1] = 3; from[2] = 2; from[3] = 0; break;
    }
    // Plane and stride are taken through the same entry of from, so a swapped plane keeps its own
    // stride.
    for (int p = 0; p < 4; p++) {
        if (from[p] < 0) continue;
        frame->plane[p] = picture->plane[from[p]];
        frame->stride[p] = picture->stride[from[p]];
    }
    return PXM_OK;
}

const char* pxm_format_name(uint32_t fourcc) {
    const pixel_format_desc_t* row = pxm_find_format(fourcc);
    return row ? row->name : nullptr;
}

// Gives the horizontal step in pixels, or 0 for an unknown FOURCC, so test the result before
// dividing by it. For v210 it reports 6, although pxm_check_dimensions accepts any even width
// there.
uint32_t pxm_format_granule(uint32_t fourcc) {
    const pixel_format_desc_t* row = pxm_find_format(fourcc);
    return row ? row->granule : 0;
}

// Returns 0 when the dimensions fit the format and 1 when they do not, so the result must not be
// read as a yes. An unknown FOURCC counts as a misfit.
int32_t pxm_check_dimensions(uint32_t width, uint32_t height, uint32_t fourcc) {
    const pixel_format_desc_t* row = pxm_find_format(fourcc);
    if (width == 0 || height == 0 || !row || row->granule == 0) return 1;
    // Chroma rows that cover two luma rows need an even height; the next test asks for a multiple
    // of four where they cover four. A height of 1082 passes the first kind and fails the second,
    // since 1082 & 3 is 2.
    if ((row->chroma == PXM_CHROMA_420 || row->chroma == PXM_CHROMA_QUARTER_HALF) && (height & 1)) return 1;
    if (row->chroma == PXM_CHROMA_QUARTER_QUARTER && (height & 3)) return 1;
    // Must come before the general width test, which would demand a multiple of 6. A width of 1280
    // leaves a remainder of 2 there, yet it is accepted here because it is even.
    if (fourcc == fc("v210")) return (width & 1) ? 1 : 0;
    return (width % row->granule) ? 1 : 0;
}

// Computes stride, offset and size for planes stored one after another, returning 0 on success and
// 1 on failure. A failed check leaves out untouched, but an overflow in the loop leaves it partly
// filled, so use it only after a 0. If strides is given, it needs an entry for each plane of the
// format; if null, rows are packed to their aligned size.
int32_t pxm_frame_layout(pxm_frame_layout_t* out, uint32_t width, uint32_t height, uint32_t fourcc,
                         const int32_t* strides) {
    if (!out || pxm_check_dimensions(width, height, fourcc)) return 1;
    pxm_format_node_t node;
    if (pxm_format_node_init(&node, int32_t(pxm_index_from_fourcc(fourcc)), PXM_RANGE_FULL) != 0) return 1;
    std::memset(out, 0, sizeof(*out));
    out->width = width;
    out->height = height;
    out->fourcc = fourcc;
    out->plane_count = node.plane_count;
    uint64_t offset = 0;
    for (uint32_t p = 0; p < node.plane_count; p++) {
        const uint32_t samples = width / node.hfactor[p];
        // Rounds up, so a partly covered last chroma row still gets storage.
        const uint32_t rows = (height + node.vfactor[p] - 1) / node.vfactor[p];
        const uint32_t mask = node.row_align[p];
        // row_align is used as a bit mask, so it must be a power of two minus one, or 0 for no
        // rounding. With a mask of 15, 1288 bytes become 1303 and then 1296. Multiplying before
        // dividing, in 64 bits, keeps fractional bytes per sample from being lost early.
        const uint64_t row_bytes = (uint64_t(node.bytes_num[p]) * samples / node.bytes_den[p] + mask) & ~uint64_t(mask);
        const int32_t stride = strides ? strides[p] : int32_t(row_bytes);
        out->stride[p] = stride;
        out->offset[p] = uint32_t(offset);
        out->plane_width[p] = samples;
        out->plane_height[p] = rows;
        // A negative stride takes up as much room as a positive one, so its magnitude is counted
        // while out keeps the sign. Widening to 64 bits first makes the negation valid even for
        // the smallest int32_t. Strides of 1920 with 1080 and then 540 rows put the second plane
        // at 2073600 and the total at 3110400.
        offset += uint64_t(stride < 0 ? -int64_t(stride) : stride) * rows;
        // Tested after each plane, so the narrowing casts of the next offset and of the total
        // cannot cut off bits.
        if (offset > UINT32_MAX) return 1;
    }
    out->total_size = uint32_t(offset);
    return 0;
}

// Takes the internal index, not a FOURCC, and returns how many luma rows share a chroma row. Going
// through the first matching FOURCC is enough because rows with the same index have the same
// chroma code in the list; keep that true when adding rows. An index without a FOURCC ends up as
// 1, the same answer as for no vertical subsampling.
int32_t pxm_vertical_class(uint32_t format) {
    const pixel_format_desc_t* d = pxm_find_format(pxm_fourcc_from_index(format));
    if (!d) return 1;
    if (d->chroma == PXM_CHROMA_420 || d->chroma == PXM_CHROMA_QUARTER_HALF) return 2;
    if (d->chroma == PXM_CHROMA_QUARTER_QUARTER) return 4;
    return 1;
}
