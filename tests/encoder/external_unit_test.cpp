#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "encoder/external_unit.h"
#include "syntax/aps_writer.h"
#include "syntax/bitstream.h"
#include "syntax/param_fixtures.h"
#include "syntax/param_writers.h"

using namespace lib_enc_vvc;
namespace bsn = __lib_enc_vvc_common__;

namespace {

using syntax_test::nal;

// A host's picture unit built from named units; starts[i] is where unit i begins.
struct unit_builder {
    std::unique_ptr<syntax_test::layer_records> first = syntax_test::make_layer(416, 240);
    std::unique_ptr<syntax_test::layer_records> second = syntax_test::make_layer(832, 480);
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> starts;

    unit_builder() { second->pps.pps_init_qp_minus26 = 7; }

    unit_builder& add(const std::vector<uint8_t>& unit) {
        starts.push_back(bytes.size());
        bytes.insert(bytes.end(), unit.begin(), unit.end());
        return *this;
    }
    unit_builder& aud() { return add(nal(20, [](bsn::bs_s& w) { bsn::write_aud(w); })); }
    unit_builder& vps() { return add(nal(14, [&](bsn::bs_s& w) { bsn::write_vps(w, first->vps); })); }
    unit_builder& sps(bool repeat = false) {
        const auto& l = repeat ? second : first;
        return add(nal(15, [&](bsn::bs_s& w) { bsn::write_sps(w, l->sps, l->vui); }));
    }
    unit_builder& pps(bool repeat = false) {
        const auto& l = repeat ? second : first;
        return add(nal(16, [&](bsn::bs_s& w) { bsn::write_pps(w, l->pps); }));
    }
    unit_builder& sei() {
        return add(nal(23, [](bsn::bs_s& w) {
            bsn::bs_write_bits(w, 8, 5);
            bsn::bs_write_bits(w, 8, 1);
            bsn::bs_write_bits(w, 8, 0x80);
        }));
    }
    unit_builder& slice(size_t payload = 40) {
        return add(nal(0, [payload](bsn::bs_s& w) {
            for (size_t i = 0; i < payload; ++i) bsn::bs_write_bits(w, 8, 0x5A);
        }));
    }
    external_unit_t parse(uint64_t count) const { return parse_external_unit(CExtAllocator(), bytes.data(), count); }
    external_unit_t parse() const { return parse(bytes.size()); }
};

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

void* no_memory(void*, uint64_t, int32_t) { return nullptr; }
void no_free(void*, void*) {}

}  // namespace

// The data behind the host's parameter sets starts at the unit after the (last) SPS / PPS pair; the records are
// the pair kept.
TEST(ExternalUnit, DataStartsBehindTheParameterSets) {
    struct {
        const char* name;
        std::function<void(unit_builder&)> build;
        size_t data_unit;
        bool repeated;
    } cases[] = {
        {"AUD VPS SPS PPS slice", [](unit_builder& b) { b.aud().vps().sps().pps().slice(); }, 4, false},
        {"VPS SPS PPS slice", [](unit_builder& b) { b.vps().sps().pps().slice(); }, 3, false},
        {"SPS PPS SEI slice", [](unit_builder& b) { b.sps().pps().sei().slice(); }, 2, false},
        {"AUD SPS PPS slice slice", [](unit_builder& b) { b.aud().sps().pps().slice().slice(); }, 3, false},
        // The repeated pair goes too: the encoder's own sets carry its values, and the data is the slice.
        {"AUD VPS SPS PPS SPS PPS slice",
         [](unit_builder& b) { b.aud().vps().sps().pps().sps(true).pps(true).slice(); }, 6, true},
        {"SPS PPS SPS PPS SEI", [](unit_builder& b) { b.sps().pps().sps(true).pps(true).sei(); }, 4, true},
        // A slice running past the parsed bytes is still found where it starts.
        {"SPS PPS long slice", [](unit_builder& b) { b.sps().pps().slice(3000); }, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unit_builder b;
        c.build(b);
        const external_unit_t u = b.parse();
        ASSERT_TRUE(u.has_parameter_sets);
        EXPECT_EQ(u.data_offset, b.starts[c.data_unit]);
        const auto& want = c.repeated ? *b.second : *b.first;
        EXPECT_EQ(u.sps.sps_pic_width_max_in_luma_samples, want.sps.sps_pic_width_max_in_luma_samples);
        EXPECT_EQ(u.pps.pps_pic_width_in_luma_samples, want.pps.pps_pic_width_in_luma_samples);
        EXPECT_EQ(u.pps.pps_init_qp_minus26, want.pps.pps_init_qp_minus26);
        EXPECT_EQ(u.vui.vui_colour_primaries, want.vui.vui_colour_primaries);
        EXPECT_EQ(u.sps.parsed, 1u);
        EXPECT_EQ(u.pps.parsed, 1u);
    }
}

// Without both an SPS and a PPS that read to their ends the unit goes out whole (no error); units whose sets
// stand wrong are refused.
TEST(ExternalUnit, UnitsWithoutSetsPassWholeAndBadOnesAreRefused) {
    const char* const wrong = "Wrong PU sequence.";
    struct {
        const char* name;
        std::function<void(unit_builder&)> build;
        const char* error;
    } cases[] = {
        {"slice", [](unit_builder& b) { b.slice(); }, ""},
        {"AUD slice", [](unit_builder& b) { b.aud().slice(); }, ""},
        {"SPS slice", [](unit_builder& b) { b.sps().slice(); }, ""},
        {"PPS slice", [](unit_builder& b) { b.pps().slice(); }, ""},
        // Beyond the parsed bytes the sets are not seen.
        {"long slice SPS PPS slice", [](unit_builder& b) { b.slice(600).sps().pps().slice(); }, ""},
        {"no start code", [](unit_builder& b) { b.bytes.assign(300, 0x47); }, ""},
        {"empty", [](unit_builder&) {}, ""},
        {"SPS PPS", [](unit_builder& b) { b.sps().pps(); }, wrong},
        {"PPS SPS slice", [](unit_builder& b) { b.pps().sps().slice(); }, wrong},
        {"AUD SPS SEI PPS slice", [](unit_builder& b) { b.aud().sps().sei().pps().slice(); }, wrong},
        {"SEI SPS PPS slice", [](unit_builder& b) { b.sei().sps().pps().slice(); }, wrong},
        {"VPS AUD SPS PPS slice", [](unit_builder& b) { b.vps().aud().sps().pps().slice(); }, wrong},
        // A repeated pair with nothing behind it leaves no data to pass.
        {"AUD VPS SPS PPS SPS PPS", [](unit_builder& b) { b.aud().vps().sps().pps().sps(true).pps(true); }, wrong},
        // The repeated SPS stops at a value out of range: the first one's record would be half overwritten.
        {"SPS PPS bad SPS PPS slice",
         [](unit_builder& b) {
             b.second->sps.sps_seq_parameter_set_id = 5;
             b.second->sps.sps_log2_ctu_size_minus5 = 3;
             b.sps().pps().sps(true).pps(true).slice();
         },
         "PU cannot be parsed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unit_builder b;
        c.build(b);
        external_unit_t u;
        u.data_offset = 1;
        EXPECT_EQ(error_of([&] { u = b.parse(); }), c.error);
        if (*c.error) continue;
        EXPECT_FALSE(u.has_parameter_sets);
        EXPECT_EQ(u.data_offset, 0u);
    }
    EXPECT_FALSE(parse_external_unit(CExtAllocator(), nullptr, 100).has_parameter_sets);

    // A parser without memory cannot read the unit.
    unit_builder b;
    b.sps().pps().slice();
    const CExtAllocator starved(no_memory, no_free, -1, nullptr);
    EXPECT_EQ(error_of([&] { parse_external_unit(starved, b.bytes.data(), b.bytes.size()); }),
              "PU cannot be parsed.");
}

// Cut at every length, a good unit either passes whole, is refused, or points inside what it was given.
TEST(ExternalUnit, TruncatedAndRandomUnitsStayInBounds) {
    unit_builder good;
    good.aud().vps().sps().pps().sps(true).pps(true).slice(200);
    int found = 0;
    for (uint64_t n = 0; n <= good.bytes.size(); ++n) {
        std::vector<uint8_t> cut(good.bytes.begin(), good.bytes.begin() + std::ptrdiff_t(n));
        try {
            const external_unit_t u = parse_external_unit(CExtAllocator(), cut.data(), n);
            if (u.has_parameter_sets) {
                ++found;
                EXPECT_LT(u.data_offset, n);
                // Cut inside the repeated SPS there is no second pair: the first one is kept, whole.
                const bool second_pair = u.data_offset == good.starts[6];
                EXPECT_TRUE(second_pair || u.data_offset == good.starts[4]) << n;
                EXPECT_EQ(u.sps.sps_pic_width_max_in_luma_samples,
                          (second_pair ? good.second : good.first)->sps.sps_pic_width_max_in_luma_samples)
                    << n;
            }
        } catch (const std::runtime_error&) {
        }
    }
    EXPECT_GT(found, 0);

    std::mt19937 rng(12345);
    for (int iter = 0; iter < 2000; ++iter) {
        std::vector<uint8_t> data = good.bytes;
        const int mode = iter % 3;
        if (mode == 0) {
            for (int k = 0; k < 1 + int(rng() % 8); ++k) data[rng() % data.size()] ^= uint8_t(1u << (rng() % 8));
        } else if (mode == 1) {
            data.resize(rng() % 700);
            for (auto& v : data) v = uint8_t(rng() % 4 == 0 ? 0 : rng());
            // Start codes with set-like headers now and then.
            for (size_t at = 0; at + 5 < data.size(); at += 1 + rng() % 60) {
                data[at] = data[at + 1] = 0;
                data[at + 2] = 1;
                data[at + 3] = 0;
                data[at + 4] = uint8_t(((14 + rng() % 4) << 3) | 1);
            }
        } else {
            data.resize(rng() % (data.size() + 1));
            if (!data.empty()) data[rng() % data.size()] = uint8_t(rng());
        }
        try {
            const external_unit_t u = parse_external_unit(CExtAllocator(), data.data(), data.size());
            if (u.has_parameter_sets) {
                EXPECT_LT(u.data_offset, data.size());
                EXPECT_GT(u.data_offset, 0u);
            }
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_TRUE(what == "PU cannot be parsed." || what == "Wrong PU sequence.") << what;
        }
    }
}

TEST(ExternalUnit, FlagWithoutDataIsNoUnit) {
    lib_enc_vvc_common::frame_metadata_t m{};
    uint8_t byte = 0;
    EXPECT_FALSE(is_external_unit(nullptr));
    EXPECT_FALSE(is_external_unit(&m));
    m.unit.data = &byte;
    EXPECT_FALSE(is_external_unit(&m)) << "data without the flag";
    m.flags = lib_enc_vvc_common::FRAME_META_UNIT;
    EXPECT_TRUE(is_external_unit(&m));
    m.unit.data = nullptr;
    EXPECT_FALSE(is_external_unit(&m));
}

// What the writers cannot write again is named at the push, before coding starts: the parameter sets are cut
// where the writer stops, so the parser sees the element set and whatever follows it missing.
TEST(ExternalUnit, RefusalNamesWhatCannotBeWrittenAgain) {
    using records = syntax_test::layer_records;
    auto cut_sps = [](records& l) {
        return nal(15, [&](bsn::bs_s& w) {
            try {
                bsn::write_sps(w, l.sps, l.vui);
            } catch (const std::runtime_error&) {
                // Zeros push the bits written so far out of the writer's cache.
                for (int i = 0; i < 4; ++i) bsn::bs_write_bits(w, 32, 0);
            }
        });
    };
    auto cut_pps = [](records& l) {
        return nal(16, [&](bsn::bs_s& w) {
            try {
                bsn::write_pps(w, l.pps);
            } catch (const std::runtime_error&) {
                // Zeros push the bits written so far out of the writer's cache.
                for (int i = 0; i < 4; ++i) bsn::bs_write_bits(w, 32, 0);
            }
        });
    };
    const struct {
        const char* name;
        std::function<void(records&)> change;
        const char* refusal;  // null: taken
    } rows[] = {
        {"plain sets", [](records&) {}, nullptr},
        {"constraint info", [](records& l) { l.sps.ptl.gci_present_flag = 1; }, "gci_present_flag"},
        {"sps extension", [](records& l) { l.sps.sps_extension_flag = 1; }, "sps_extension_flag"},
        {"two slices", [](records& l) {
             l.pps.pps_no_pic_partition_flag = 0;
             l.pps.pps_num_exp_tile_columns_minus1 = 1;
             l.pps.pps_tile_column_width_minus1[0] = 0;
             l.pps.pps_tile_column_width_minus1[1] = 0;
             l.pps.pps_rect_slice_flag = 1;
             l.pps.pps_single_slice_per_subpic_flag = 0;
             l.pps.pps_num_slices_in_pic_minus1 = 1;
         },
         "pps_num_slices_in_pic_minus1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        unit_builder b;
        row.change(*b.first);
        b.add(cut_sps(*b.first)).add(cut_pps(*b.first)).slice();
        const char* why = external_unit_refusal(CExtAllocator(), b.bytes.data(), b.bytes.size());
        if (row.refusal) {
            ASSERT_NE(why, nullptr);
            EXPECT_STREQ(why, row.refusal);
        } else {
            EXPECT_EQ(why, nullptr) << why;
        }
    }
}
