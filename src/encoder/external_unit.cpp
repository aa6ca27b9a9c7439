#include "encoder/external_unit.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "syntax/bitstream.h"
#include "syntax/parset_parser.h"

namespace lib_enc_vvc {

namespace {

constexpr uint64_t parsed_prefix = 512;

using unit_list = std::vector<parset_parser::nalu_t, StlAllocatorT<parset_parser::nalu_t>>;

[[noreturn]] void cannot_parse() { throw std::runtime_error("PU cannot be parsed."); }
[[noreturn]] void wrong_sequence() { throw std::runtime_error("Wrong PU sequence."); }

// Reads one complete unit of the list alone, so the records hold exactly that set.
void parse_alone(const CExtAllocator& a, const uint8_t* data, uint64_t limit, const parset_parser::nalu_t& u,
                 lib_enc_vvc_common::sps_t* sps, lib_enc_vvc_common::vui_t* vui, lib_enc_vvc_common::pps_t* pps) {
    if (uint64_t(u.offset) + u.size > limit) cannot_parse();
    parset_parser::parser_c one(a, sps, vui, pps);
    if (!one.parse(data + u.offset, u.size)) cannot_parse();
}

}  // namespace

external_unit_t parse_external_unit(const CExtAllocator& a, const uint8_t* data, uint64_t count) {
    namespace nut = __lib_enc_vvc_common__;
    external_unit_t out;
    if (!data) count = 0;
    const uint64_t prefix = std::min(count, parsed_prefix);
    unit_list units{StlAllocatorT<parset_parser::nalu_t>(a)};
    {
        parset_parser::parser_c parser(a, &out.sps, &out.vui, &out.pps);
        if (!parser.parse(data, prefix)) cannot_parse();
        if (out.sps.parsed != 1 || out.pps.parsed != 1) return external_unit_t{};
        units.assign(parser.units().begin(), parser.units().end());
    }
    size_t i = 0;
    const size_t n = units.size();
    if (i < n && units[i].nal_unit_type == nut::AUD_NUT) ++i;
    if (i < n && units[i].nal_unit_type == nut::VPS_NUT) ++i;
    auto is_pair_at = [&](size_t k) {
        return k + 1 < n && units[k].nal_unit_type == nut::SPS_NUT && units[k + 1].nal_unit_type == nut::PPS_NUT;
    };
    if (n - i < 3 || !is_pair_at(i)) wrong_sequence();
    // A repeated pair replaces the first; the data starts behind it, so at least one unit must follow it too.
    if (is_pair_at(i + 2)) {
        i += 2;
        if (n - i < 3) wrong_sequence();
    }
    // The single pass above leaves in the records whatever set came last, also one that ended early: read the
    // kept pair again on its own so the records are that pair and nothing else.
    out.sps = {};
    out.vui = {};
    out.pps = {};
    parse_alone(a, data, prefix, units[i], &out.sps, &out.vui, nullptr);
    parse_alone(a, data, prefix, units[i + 1], nullptr, nullptr, &out.pps);
    if (out.sps.parsed != 1 || out.pps.parsed != 1) cannot_parse();
    out.data_offset = units[i + 2].offset;
    if (out.data_offset >= count) wrong_sequence();
    out.has_parameter_sets = true;
    return out;
}

const char* external_unit_refusal(const CExtAllocator& a, const uint8_t* data, uint64_t count) {
    const uint64_t prefix = std::min(data ? count : 0, parsed_prefix);
    lib_enc_vvc_common::sps_t sps{};
    lib_enc_vvc_common::vui_t vui{};
    lib_enc_vvc_common::pps_t pps{};
    {
        parset_parser::parser_c parser(a, &sps, &vui, &pps);
        if (!parser.parse(data, prefix)) return "the unit could not be read";
    }
    // Elements the writers stop at: a set carrying one cannot go out again as the encoder's own.
    if (sps.ptl.gci_present_flag) return "gci_present_flag";
    if (sps.sps_subpic_info_present_flag) return "sps_subpic_info_present_flag";
    if (sps.general_hrd.general_du_hrd_params_present_flag) return "general_du_hrd_params_present_flag";
    if (sps.sps_extension_flag) return "sps_extension_flag";
    if (pps.pps_num_slices_in_pic_minus1 != 0) return "pps_num_slices_in_pic_minus1";
    if (pps.pps_extension_flag) return "pps_extension_flag";
    try {
        (void)parse_external_unit(a, data, count);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        return std::strcmp(e.what(), "Wrong PU sequence.") == 0 ? "the order of its NAL units"
                                                                 : "its parameter sets could not be read";
    }
    return nullptr;
}

}  // namespace lib_enc_vvc
