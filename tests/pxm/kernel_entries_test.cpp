// The converter table's entries, family by family: which pairs and stage banks each family fills, with which slots
// of which tiers, and which are float-only.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pxm/kernels/kernel_init.h"

namespace {

// Format index order of the table.
const char* const format_names =
    "VUYA AYUV Y410 Y416 UYVY YUY2 YVYU VYUY Y210 Y216 v210 Y41P CLJR Y211 YV24 W409 W410 W411 W412 W416 YV16 W209 "
    "W210 W211 W212 W216 P210 P216 YV12 NV12 NV21 NV24 W009 W010 W011 W012 W016 P010 P016 410P 411P 211P YVU9 BGRA "
    "ARGB R555 R565 RGB3 BGR3 BGR4 R24P R48P - Y32F B32F XYZ8 XYZ12 PLXYZ8 PLXYZ10 PLXYZ12 PLXYZ16 R27P R30P R33P "
    "R36P AR10 AB10 RGBA PLXYZ9 PLXYZ11 DPX10 b64a A64L R42P W414 PLXYZ14 W014 W214 v216 GRAY Y16 Y10 W413 W213 W013 "
    "PLXYZ13 R39P W415 W215 W015 PLXYZ15 R45P Y09 Y11 Y12 Y13 Y14 Y15 010P 210P PLRGBA8 PLRGBA10 PLRGBA16 PLYUVA8 "
    "PLYUVA10 PLYUVA16 Y212 410Y 412Y 410R 412R v212 - P010I P210I";

// A name's position among the space-separated words is its format index: VUYA gives 0, AYUV 1 and
// UYVY 4. The "-" words hold a place so that the names after them keep their numbers. The adjacent
// literals join into one string, so the space that ends each piece matters: without it two names
// would merge and every later index would drop by one.
uint32_t index_of(const std::string& name) {
    std::istringstream words(format_names);
    uint32_t i = 0;
    for (std::string w; words >> w; i++)
        if (w == name) return i;
    // ADD_FAILURE marks the test failed but does not stop it. The caller goes on with index 0,
    // which is also VUYA's, so one misspelt name can bring further failures about the wrong entry
    // after it.
    ADD_FAILURE() << "no format " << name;
    return 0;
}

// Slots in entry order.
enum : uint32_t {
    // Bits come in threes, one group per tier: C in bits 0 to 2, SSE4.1 in 3 to 5, AVX2 in 6 to 8,
    // each in the order fix, flt, rep. The bit number doubles as the position in the nine-element
    // slot arrays further down, so the order here and there has to change together.
    c_fix = 1 << 0, c_flt = 1 << 1, c_rep = 1 << 2, s_fix = 1 << 3, s_flt = 1 << 4, s_rep = 1 << 5,
    a_fix = 1 << 6, a_flt = 1 << 7, a_rep = 1 << 8,
};

// What an entry must look like: the exact set of its slots and its float_only flag. Patterns are
// told apart by address when they are counted, so two objects with equal contents would count as
// two patterns.
struct pattern_t {
    const char* name;
    uint32_t slots;
    // Compared with the entry's own flag and not derived from the slots; the flt patterns, which
    // hold no fix slot, are the ones that set it.
    bool float_only;
};
// The masks are exact, not minimums. rep2 is 4 + 32 = 36 and rep3 adds 256 for 292, while copy has
// C and AVX2 but no SSE4.1, so an SSE4.1 kernel turning up in a copy entry is a mismatch too.
const pattern_t rep2{"rep c+sse41", c_rep | s_rep, false}, rep1{"rep c", c_rep, false},
    rep3{"rep c+sse41+avx2", c_rep | s_rep | a_rep, false}, copy{"rep c+avx2", c_rep | a_rep, false},
    fix4{"fix/flt c+sse41", c_fix | c_flt | s_fix | s_flt, false},
    fix6{"fix/flt c+sse41+avx2", c_fix | c_flt | s_fix | s_flt | a_fix | a_flt, false},
    flt2{"flt c+sse41", c_flt | s_flt, true}, flt3{"flt c+sse41+avx2", c_flt | s_flt | a_flt, true};

// One source, its destinations, their pattern.
struct group_t {
    const char* src;
    // One or more names separated by spaces; each becomes an entry of its own with the group's
    // source and pattern.
    const char* dsts;
    const pattern_t* pattern;
};

// A named set of entries that are counted together. Either list may be empty: the scalers have
// only banks, the repacks only groups.
struct family_t {
    const char* name;
    std::vector<group_t> groups;
    // Pairs of a bank number, counted from PXM_STAGE_BANK_START, and its pattern. The default
    // initialiser lets a family without banks leave the list out.
    std::vector<std::pair<uint32_t, const pattern_t*>> banks{};
};

// Built on the first call and kept until the program ends. The expected entries hold pointers to
// these families, so the list must be handed out by reference and not changed after it is built.
const std::vector<family_t>& families() {
    static const std::vector<family_t> all = {
        {"8-bit Y'CbCr repacks",
         {{"VUYA", "AYUV", &rep3}, {"VUYA", "YV24 PLYUVA8", &rep2}, {"AYUV", "VUYA", &rep3},
          {"AYUV", "YV24 PLYUVA8", &rep2}, {"UYVY", "YUY2 YVYU VYUY", &rep3}, {"YUY2", "UYVY YVYU VYUY", &rep3},
          {"YVYU", "UYVY YUY2 VYUY", &rep3}, {"VYUY", "UYVY YUY2 YVYU", &rep3}, {"UYVY", "YV16", &rep2},
          {"YUY2", "YV16", &rep2}, {"YVYU", "YV16", &rep2}, {"VYUY", "YV16", &rep2}, {"Y41P", "CLJR 411P", &rep2},
          {"CLJR", "Y41P 411P", &rep2}, {"Y211", "211P", &rep2}, {"YV24", "VUYA AYUV NV24", &rep2},
          {"YV24", "GRAY", &rep1}, {"YV16", "UYVY YUY2 YVYU VYUY", &rep2}, {"YV12", "NV12 NV21", &rep2},
          {"NV12", "YV12", &rep2}, {"NV21", "YV12", &rep2}, {"NV24", "YV24", &rep2}, {"411P", "Y41P CLJR", &rep2},
          {"211P", "Y211", &rep2}, {"BGRA", "ARGB", &rep2}, {"ARGB", "BGRA", &rep2}, {"GRAY", "YV24", &rep1},
          {"PLYUVA8", "VUYA AYUV", &rep2}}},
        {"deep Y'CbCr repacks",
         {{"Y410", "W410 PLYUVA10", &rep2}, {"Y416", "W416 PLYUVA16", &rep2}, {"Y210", "W210", &rep2},
          {"Y216", "W216", &rep2}, {"v210", "W210", &rep3}, {"W410", "Y410 410Y", &rep2}, {"W412", "412Y", &rep2},
          {"W416", "Y416", &rep2}, {"W210", "Y210 v210 210P P210I", &rep2}, {"W212", "Y212", &rep2},
          {"W212", "v212", &rep3}, {"W216", "Y216 P216 v216", &rep2}, {"P210", "P210I", &rep2}, {"P216", "W216", &rep2},
          {"W010", "010P P010I", &rep2}, {"W016", "P016", &rep2}, {"P010", "P010I", &rep2}, {"P016", "W016", &rep2},
          {"v216", "W216", &rep2}, {"010P", "W010", &rep2}, {"210P", "W210", &rep2}, {"PLYUVA10", "Y410", &rep2},
          {"PLYUVA16", "Y416", &rep2}, {"Y212", "W212", &rep2}, {"410Y", "W410", &rep2}, {"412Y", "W412", &rep2},
          {"v212", "W212", &rep3}, {"P010I", "W010 P010", &rep2}, {"P210I", "W210 P210", &rep2},
          {"W409", "Y09", &rep1}, {"W410", "Y10", &rep1}, {"W411", "Y11", &rep1}, {"W412", "Y12", &rep1},
          {"W413", "Y13", &rep1}, {"W414", "Y14", &rep1}, {"W415", "Y15", &rep1}, {"W416", "Y16", &rep1},
          {"Y09", "W409", &rep1}, {"Y10", "W410", &rep1}, {"Y11", "W411", &rep1}, {"Y12", "W412", &rep1},
          {"Y13", "W413", &rep1}, {"Y14", "W414", &rep1}, {"Y15", "W415", &rep1}, {"Y16", "W416", &rep1}}},
        {"float repacks",
         {{"YV24", "Y32F", &rep2}, {"W409", "Y32F", &rep2}, {"W410", "Y32F", &rep2}, {"W411", "Y32F", &rep2},
          {"W412", "Y32F", &rep2}, {"W413", "Y32F", &rep2}, {"W414", "Y32F", &rep2}, {"W415", "Y32F", &rep2},
          {"W416", "Y32F", &rep2},
          {"Y32F", "YV24 W409 W410 W411 W412 W413 W414 W415 W416 PLYUVA8 PLYUVA10 PLYUVA16", &rep2},
          {"B32F", "R24P R27P R30P R33P R36P R39P R42P R45P R48P PLRGBA8 PLRGBA10 PLRGBA16", &rep2},
          {"R24P", "B32F", &rep2}, {"R27P", "B32F", &rep2}, {"R30P", "B32F", &rep2}, {"R33P", "B32F", &rep2},
          {"R36P", "B32F", &rep2}, {"R39P", "B32F", &rep2}, {"R42P", "B32F", &rep2}, {"R45P", "B32F", &rep2},
          {"R48P", "B32F", &rep2}, {"PLRGBA8", "B32F", &rep2}, {"PLRGBA10", "B32F", &rep1},
          {"PLRGBA16", "B32F", &rep2}, {"PLYUVA8", "Y32F", &rep2}, {"PLYUVA10", "Y32F", &rep2},
          {"PLYUVA16", "Y32F", &rep2}}},
        {"8-bit RGB repacks",
         {{"ARGB", "RGBA BGR4 BGR3 RGB3 R555 R565 R24P PLRGBA8", &rep2},
          {"BGRA", "RGBA BGR4 BGR3 RGB3 R555 R565 R24P PLRGBA8", &rep2},
          {"RGBA", "ARGB BGRA BGR4 R24P PLRGBA8", &rep2}, {"RGBA", "BGR3 RGB3 R555 R565", &rep1},
          {"BGR4", "ARGB BGRA RGBA BGR3 RGB3 R555 R565 R24P", &rep2},
          {"BGR3", "ARGB BGRA BGR4 RGB3 R555 R565 R24P", &rep2}, {"RGB3", "ARGB BGRA BGR4 BGR3 R555 R565 R24P", &rep2},
          {"R555", "ARGB BGRA BGR4 BGR3 RGB3 R565 R24P", &rep2}, {"R565", "ARGB BGRA BGR4 BGR3 RGB3 R555 R24P", &rep2},
          {"BGR3", "RGBA", &rep1}, {"RGB3", "RGBA", &rep1}, {"R555", "RGBA", &rep1}, {"R565", "RGBA", &rep1},
          {"R24P", "ARGB BGRA RGBA BGR4 BGR3 RGB3 R555 R565", &rep2}, {"PLRGBA8", "ARGB BGRA RGBA", &rep2}}},
        {"deep RGB and XYZ repacks",
         {{"b64a", "R48P PLRGBA16", &rep2}, {"A64L", "R48P PLRGBA16", &rep2}, {"R48P", "b64a A64L", &rep2},
          {"PLRGBA16", "b64a A64L", &rep2}, {"AR10", "R30P PLRGBA10", &rep2}, {"AB10", "R30P PLRGBA10", &rep2},
          {"R30P", "AR10 AB10 DPX10 410R", &rep2}, {"PLRGBA10", "AR10 AB10", &rep2}, {"DPX10", "R30P", &rep2},
          {"410R", "R30P", &rep2}, {"412R", "R36P", &rep2}, {"R36P", "412R", &rep2}, {"XYZ8", "PLXYZ8", &rep2},
          {"PLXYZ8", "XYZ8", &rep2}, {"XYZ12", "PLXYZ12", &rep2}, {"PLXYZ12", "XYZ12", &rep2}}},
        {"row copy, overlay and fill",
         {{"Y216", "Y210", &copy}, {"P216", "P210", &copy}},
         {{45, &copy}, {53, &rep1}, {54, &rep1}, {55, &rep1}, {56, &rep1}}},
        {"8-bit colour matrix",
         {{"VUYA", "BGRA ARGB", &fix4}, {"AYUV", "BGRA ARGB", &fix4}, {"YV24", "R555 R565 RGB3 BGR3", &fix4},
          {"YV24", "B32F", &flt2}, {"YV24", "BGRA ARGB BGR4 R24P RGBA", &fix6},
          {"BGRA", "VUYA AYUV YV24 PLYUVA8", &fix4}, {"ARGB", "VUYA AYUV YV24 PLYUVA8", &fix4},
          {"R555", "YV24", &fix4}, {"R565", "YV24", &fix4}, {"RGB3", "YV24", &fix4},
          {"BGR3", "YV24", &fix4}, {"BGR4", "YV24", &fix4}, {"R24P", "YV24", &fix4},
          {"RGBA", "YV24 PLYUVA8", &fix4}, {"B32F", "YV24 PLYUVA8", &flt2},
          {"PLRGBA8", "PLYUVA8", &fix4}, {"PLYUVA8", "B32F", &flt2},
          {"PLYUVA8", "BGRA ARGB RGBA PLRGBA8", &fix6}}},
        {"deep colour matrix",
         {{"W409", "R27P", &flt3}, {"W410", "R30P", &flt3}, {"W411", "R33P", &flt3},
          {"W412", "R36P", &flt3}, {"W413", "R39P", &flt3}, {"W414", "R42P", &flt3},
          {"W415", "R45P", &flt3}, {"W416", "R48P", &flt3}, {"W410", "DPX10", &flt2},
          {"R27P", "W409", &flt2}, {"R30P", "W410", &flt2}, {"R33P", "W411", &flt2},
          {"R36P", "W412", &flt2}, {"R39P", "W413", &flt2}, {"R42P", "W414", &flt2},
          {"R45P", "W415", &flt2}, {"R48P", "W416", &flt2}, {"DPX10", "W410", &fix4},
          {"PLRGBA10", "PLYUVA10", &flt2}, {"PLRGBA16", "PLYUVA16", &flt2},
          {"PLYUVA10", "PLRGBA10", &flt3}, {"PLYUVA16", "PLRGBA16", &flt3}}},
        {"XYZ to Y'CbCr",
         {{"XYZ8", "YV24", &fix4}, {"PLXYZ8", "VUYA AYUV YV24", &fix4}, {"PLXYZ8", "Y32F", &flt2},
          {"PLXYZ9", "W409", &flt2}, {"PLXYZ10", "W410", &flt2}, {"PLXYZ11", "W411", &flt2},
          {"PLXYZ12", "W412", &flt2}, {"PLXYZ13", "W413", &flt2}, {"PLXYZ14", "W414", &flt2},
          {"PLXYZ15", "W415", &flt2}, {"PLXYZ16", "W416", &flt2}}},
        {"Y'CbCr to XYZ",
         {{"VUYA", "PLXYZ8", &fix4}, {"AYUV", "PLXYZ8", &fix4}, {"YV24", "PLXYZ8", &fix4}, {"Y32F", "PLXYZ8", &fix4},
          {"W409", "PLXYZ9", &flt2}, {"W410", "PLXYZ10", &flt2}, {"W411", "PLXYZ11", &flt2},
          {"W412", "PLXYZ12", &flt2}, {"W413", "PLXYZ13", &flt2}, {"W414", "PLXYZ14", &flt2},
          {"W415", "PLXYZ15", &flt2}, {"W416", "PLXYZ16", &flt2}}},
        {"RGB to XYZ",
         {{"BGRA", "PLXYZ8", &fix4}, {"ARGB", "PLXYZ8", &fix4}, {"RGB3", "PLXYZ8", &fix4}, {"BGR3", "PLXYZ8", &fix4},
          {"BGR4", "PLXYZ8", &fix4}, {"R24P", "PLXYZ8", &fix4}, {"R27P", "PLXYZ9", &flt2}, {"R30P", "PLXYZ10", &flt2},
          {"R33P", "PLXYZ11", &flt2}, {"R36P", "PLXYZ12", &flt2}, {"R39P", "PLXYZ13", &flt2},
          {"R42P", "PLXYZ14", &flt2}, {"R45P", "PLXYZ15", &flt2}, {"R48P", "PLXYZ16", &flt2},
          {"B32F", "PLXYZ8", &flt2}}},
        {"XYZ to RGB",
         {{"XYZ8", "BGRA BGR3 BGR4 R24P", &flt2}, {"PLXYZ8", "BGRA ARGB R555 R565 BGR3 BGR4 R24P B32F", &flt2},
          {"PLXYZ10", "R30P DPX10", &flt2}, {"PLXYZ12", "R36P", &flt2}, {"PLXYZ16", "R48P", &flt2},
          {"PLXYZ9", "R27P", &flt2}, {"PLXYZ11", "R33P", &flt2}, {"PLXYZ13", "R39P", &flt2},
          {"PLXYZ14", "R42P", &flt2}, {"PLXYZ15", "R45P", &flt2}}},
        {"range and depth mapping", {}, {{0, &fix6}, {1, &fix6}, {2, &fix6}, {3, &fix6}}},
        {"chroma resampling", {},
         {{6, &rep3},  {7, &rep3},  {8, &rep3},  {9, &rep3},  {12, &rep3}, {13, &rep3}, {14, &rep3}, {15, &rep3},
          {16, &rep3}, {17, &rep3}, {22, &rep2}, {23, &rep2}, {24, &rep2}, {25, &rep2}, {30, &rep2}, {31, &rep3},
          {32, &rep2}, {33, &rep3}}},
        {"scalers", {},
         {{36, &rep3}, {37, &rep3}, {38, &rep3}, {39, &rep3}, {40, &rep3}, {41, &rep3}, {42, &rep3}, {43, &rep3},
          {44, &rep3}}},
        {"plane matrix", {}, {{46, &fix6}, {47, &fix6}}},
        {"HDR", {}, {{48, &rep3}}},
        {"brightness and sharpening", {}, {{49, &rep2}, {50, &rep2}, {51, &rep2}, {52, &rep2}}},
    };
    return all;
}

// One table entry as the lists describe it, whether it is a conversion or a stage bank; the index
// alone tells which, banks starting at PXM_STAGE_BANK_START.
struct expected_t {
    uint32_t index;
    const pattern_t* pattern;
    const family_t* family;
    // Used in failure messages only, as "VUYA->AYUV" or "bank 45".
    std::string name;
};

// Flattens the families into one list, in their order, without removing duplicates, so that a pair
// listed twice can still be noticed by the count test.
std::vector<expected_t> expected_entries() {
    std::vector<expected_t> out;
    for (const family_t& f : families()) {
        for (const group_t& g : f.groups) {
            std::istringstream dsts(g.dsts);
            // The table is laid out by source first: with N for PXM_TABLE_FORMATS, UYVY to YUY2 is
            // entry 4 * N + 5 and YUY2 to UYVY is 5 * N + 4. The two directions are separate
            // entries and each has to be listed.
            for (std::string d; dsts >> d;)
                out.push_back(
                    {index_of(g.src) * PXM_TABLE_FORMATS + index_of(d), g.pattern, &f, std::string(g.src) + "->" + d});
        }
        for (const auto& [b, p] : f.banks)
            out.push_back({PXM_STAGE_BANK_START + b, p, &f, "bank " + std::to_string(b)});
    }
    return out;
}

// Builds a mask in the bit order of the slot enum, so the result can be compared directly with a
// pattern's slots.
uint32_t filled_slots(const pxm_kernel_entry_t& e) {
    const pxm_kernel_slot_t* s[9] = {&e.c_fix,     &e.c_flt,    &e.c_rep,    &e.sse41_fix, &e.sse41_flt,
                                     &e.sse41_rep, &e.avx2_fix, &e.avx2_flt, &e.avx2_rep};
    uint32_t m = 0;
    // Any one of the three fields marks the slot as filled. A slot set up only in part therefore
    // shows in the mask instead of passing for empty.
    for (int i = 0; i < 9; i++)
        if (s[i]->kernel || s[i]->kernel_nt || s[i]->pixels_per_call) m |= 1u << i;
    return m;
}

// The lists themselves hold the table's counts: 377 conversions in eight slot patterns, 72 of them float-only,
// and 43 stage banks.
TEST(KernelEntries, ListsHoldTheTableCounts) {
    const std::vector<expected_t> all = expected_entries();
    std::set<uint32_t> seen;
    std::map<const pattern_t*, int> conversions;
    int banks = 0, float_only = 0;
    for (const expected_t& e : all) {
        // insert reports false in its second member when the index is already there. The set works
        // on indices, not names, so it also catches a pair repeated in another group or family.
        EXPECT_TRUE(seen.insert(e.index).second) << e.name << " listed twice";
        // Banks share patterns with conversions, as bank 45 does with copy, so they are left out
        // here to keep the pattern counts to conversions.
        if (e.index >= PXM_STAGE_BANK_START) {
            banks++;
            continue;
        }
        conversions[e.pattern]++;
        // The flag adds 0 or 1. The 72 expected below is the 62 of flt2 plus the 10 of flt3.
        float_only += e.pattern->float_only;
    }
    EXPECT_EQ(all.size() - size_t(banks), 377u);
    EXPECT_EQ(banks, 43);
    EXPECT_EQ(float_only, 72);
    // The eight numbers add up to the 377 conversions, so a conversion moved from one pattern to
    // another changes two of them while the total stays.
    const std::pair<const pattern_t*, int> counts[] = {{&rep2, 210}, {&rep1, 27}, {&rep3, 17}, {&copy, 2},
                                                       {&fix4, 40},  {&fix6, 9},  {&flt2, 62}, {&flt3, 10}};
    // Indexing the map creates a zero for a pattern nobody uses, which then fails as a wrong count
    // under the pattern's name.
    for (const auto& [p, n] : counts) EXPECT_EQ(conversions[p], n) << p->name;
    // Keyed by the family's text, so the strings below must match the lists letter for letter; a
    // renamed family reads as 0.
    std::map<std::string, int> per_family;
    for (const expected_t& e : all)
        if (e.index < PXM_STAGE_BANK_START) per_family[e.family->name]++;
    EXPECT_EQ(per_family["8-bit Y'CbCr repacks"], 48);
    EXPECT_EQ(per_family["deep Y'CbCr repacks"], 56);
    EXPECT_EQ(per_family["float repacks"], 48);
    EXPECT_EQ(per_family["8-bit RGB repacks"], 76);
    EXPECT_EQ(per_family["deep RGB and XYZ repacks"], 26);
    // Only the two format pairs count here; the five banks of this family were filtered out by the
    // loop above.
    EXPECT_EQ(per_family["row copy, overlay and fill"], 2);
    EXPECT_EQ(per_family["8-bit colour matrix"], 38);
    EXPECT_EQ(per_family["deep colour matrix"], 22);
    // The four XYZ families together make 61, which is 13 + 15 + 21 + 12. The single checks after
    // it show which family is off, and catch a pair that moved between them without changing the
    // sum.
    EXPECT_EQ(per_family["XYZ to Y'CbCr"] + per_family["RGB to XYZ"] + per_family["XYZ to RGB"] +
                  per_family["Y'CbCr to XYZ"],
              61);
    EXPECT_EQ(per_family["XYZ to Y'CbCr"], 13);
    EXPECT_EQ(per_family["RGB to XYZ"], 15);
    EXPECT_EQ(per_family["XYZ to RGB"], 21);
    EXPECT_EQ(per_family["Y'CbCr to XYZ"], 12);
}

// On a table of its own, filled as the first master fills the process's but at every level: other tests register
// stand-ins. Every listed entry holds exactly the slots of its pattern, every tier included, so a kernel that goes
// missing fails here.
TEST(KernelEntries, EveryEntryHoldsItsPatternsSlots) {
    // make_unique value-initialises the table, so the entries start out empty before the kernels
    // are registered. The table has nine slots for every format pair, which is why it lives on the
    // heap and not on the stack.
    const auto own = std::make_unique<pxm_kernel_table_t>();
    // All feature bits are set, so what gets registered does not depend on the machine running the
    // test. The kernels are only looked at, never called, so the processor need not support them.
    const cpu_features_t every{~0u, 1};
    pxm_kernels_init(own.get(), &every);
    // The return type is spelled out because a lambda would otherwise deduce a value and copy the
    // whole entry on each call.
    const auto table = [&](uint32_t i) -> const pxm_kernel_entry_t& { return pxm_table_entry(*own, i); };
    // Filled by the first loop and read by the second, which needs it complete to tell the
    // unlisted entries.
    std::set<uint32_t> listed;
    for (const expected_t& x : expected_entries()) {
        listed.insert(x.index);
        const pxm_kernel_entry_t& e = table(x.index);
        EXPECT_EQ(e.has_kernel, 1) << x.name;
        EXPECT_EQ(e.float_only, x.pattern->float_only ? 1 : 0) << x.name;
        // Equality catches both directions: a rep2 entry expects 36, so losing its SSE4.1 kernel
        // gives 4 and gaining an AVX2 one gives 292, and either fails.
        EXPECT_EQ(filled_slots(e), x.pattern->slots) << x.name << ": " << x.pattern->name;
        // Same order as in filled_slots, so slots[k] is the slot of bit k.
        const pxm_kernel_slot_t* slots[9] = {&e.c_fix,     &e.c_flt,    &e.c_rep,    &e.sse41_fix, &e.sse41_flt,
                                             &e.sse41_rep, &e.avx2_fix, &e.avx2_flt, &e.avx2_rep};
        for (int k = 0; k < 9; k++)
            if (x.pattern->slots & (1u << k)) {
                // The mask accepts a slot that has only kernel_nt or a pixel count, so the kernel
                // itself is asked for separately.
                EXPECT_NE(slots[k]->kernel, nullptr) << x.name << " slot " << k;
                // The mask only asks for a nonzero count; here it must also be positive.
                EXPECT_GT(slots[k]->pixels_per_call, 0) << x.name << " slot " << k;
            }
    }
    // Walks the whole table, banks included, so the gaps between listed banks, such as 4, 5 and
    // 10, are checked as well as the format pairs nobody lists.
    for (uint32_t i = 0; i < PXM_KERNEL_TABLE_SIZE; i++) {
        if (!listed.count(i)) {
            // The flag is joined to the mask so that an entry marked as having a kernel fails even
            // when all nine of its slots are empty.
            EXPECT_EQ(filled_slots(table(i)) | table(i).has_kernel, 0u) << "unlisted entry " << i;
        }
    }
}

}  // namespace
