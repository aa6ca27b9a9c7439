#include "support/hrd_replay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "support/independent_decoder.h"

namespace kr_test {

namespace {

class bit_reader {
public:
    explicit bit_reader(std::vector<uint8_t> b) : bytes_(std::move(b)) {}
    uint64_t u(int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (pos_ >= bytes_.size() * 8) {
                overrun_ = true;
                return v;
            }
            v = v << 1 | ((bytes_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
            ++pos_;
        }
        return v;
    }
    uint64_t ue() {
        int zeros = 0;
        while (!overrun_ && u(1) == 0) ++zeros;
        return zeros > 31 ? 0 : (uint64_t(1) << zeros) - 1 + u(zeros);
    }
    // What is left of an SEI payload: nothing, or a one bit and zero bits up to its end.
    bool payload_ends_here() {
        if (overrun_) return false;
        if (pos_ == bytes_.size() * 8) return true;
        if (u(1) != 1) return false;
        while (pos_ < bytes_.size() * 8)
            if (u(1) != 0) return false;
        return true;
    }

private:
    std::vector<uint8_t> bytes_;
    size_t pos_ = 0;
    bool overrun_ = false;
};

std::vector<uint8_t> unescape(const uint8_t* p, size_t n) {
    std::vector<uint8_t> out;
    int zeros = 0;
    for (size_t i = 0; i < n; ++i) {
        if (zeros >= 2 && p[i] == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(p[i]);
        zeros = p[i] == 0 ? zeros + 1 : 0;
    }
    return out;
}

struct bp_syntax_t {
    int removal_len = 0;
    bool seen = false;
};

// Buffering period and picture timing as the stream carries them; false with a reason on syntax the test cannot
// follow or that does not end where its payload ends.
bool read_sei(const std::vector<uint8_t>& rbsp, access_unit_t& au, bp_syntax_t& bp, std::string& why) {
    size_t k = 0;
    while (k < rbsp.size() && !(k + 1 == rbsp.size() && rbsp[k] == 0x80)) {
        uint32_t type = 0, size = 0;
        while (k < rbsp.size() && rbsp[k] == 0xff) type += 255, ++k;
        if (k < rbsp.size()) type += rbsp[k++];
        while (k < rbsp.size() && rbsp[k] == 0xff) size += 255, ++k;
        if (k < rbsp.size()) size += rbsp[k++];
        if (k + size > rbsp.size()) return why = "SEI payload beyond its NAL unit", false;
        bit_reader r(std::vector<uint8_t>(rbsp.begin() + long(k), rbsp.begin() + long(k + size)));
        k += size;
        if (type == 0) {
            const bool nal = r.u(1), vcl = r.u(1);
            const int init_len = int(r.u(5)) + 1;
            bp.removal_len = int(r.u(5)) + 1;
            r.u(5);  // output delay length
            if (r.u(1)) return why = "decoding-unit parameters", false;
            au.concatenation = r.u(1);
            if (r.u(1)) r.u(init_len);  // concatenation limit
            r.u(bp.removal_len);         // removal delay delta
            const uint64_t max_sub = r.u(3);
            if (max_sub) return why = "temporal sublayers", false;
            const uint64_t cpbs = r.ue() + 1;
            if (!nal) return why = "no NAL HRD values", false;
            for (uint64_t j = 0; j < cpbs * (vcl ? 2 : 1); ++j) {
                const uint32_t d = uint32_t(r.u(init_len)), o = uint32_t(r.u(init_len));
                if (j == 0) au.init_delay = d, au.init_offset = o;
            }
            if (r.u(1)) return why = "alternative CPB parameters", false;
            if (!r.payload_ends_here()) return why = "buffering period does not end with its payload", false;
            au.has_bp = bp.seen = true;
        } else if (type == 1) {
            if (!bp.seen) return why = "picture timing before any buffering period", false;
            au.removal_delay = int64_t(r.u(bp.removal_len)) + 1;
            r.u(bp.removal_len);  // output delay, the same length as written
            r.u(8);               // elemental periods
            if (!r.payload_ends_here()) return why = "picture timing does not end with its payload", false;
        }
    }
    return true;
}

// The value the header tracer printed for the first syntax element of that name: "<bit position> <name> <bits> = <value>".
int64_t traced(const std::string& trace, const std::string& name) {
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line.substr(std::min(line.find("] "), line.size())));
        std::string bracket, position, word, bits, equals;
        int64_t value = -1;
        if (words >> bracket >> position >> word >> bits >> equals >> value && word == name && equals == "=") return value;
    }
    return -1;
}

}  // namespace

// Access units of a byte stream with every byte they occupy, start codes included. A unit begins with the first
// parameter set, delimiter, picture header or prefix SEI after a slice; filler and suffix units stay with it.
std::vector<access_unit_t> split_access_units(const std::vector<uint8_t>& s, std::string& why) {
    std::vector<std::pair<size_t, size_t>> nals;  // first byte (zero_byte included), first header byte
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            nals.push_back({i > 0 && s[i - 1] == 0 ? i - 1 : i, i + 3});
            i += 2;
        }
    std::vector<access_unit_t> aus;
    std::vector<size_t> starts;
    bp_syntax_t bp;
    bool after_slice = true;
    for (size_t n = 0; n < nals.size(); ++n) {
        const size_t head = nals[n].second, end = n + 1 < nals.size() ? nals[n + 1].first : s.size();
        if (head + 2 > end) return why = "truncated NAL unit", aus;
        const uint32_t type = s[head + 1] >> 3;
        const bool vcl = type <= 11, opens = (type >= 12 && type <= 17) || type == 19 || type == 20 || type == 23;
        if (after_slice && (vcl || opens)) {
            aus.emplace_back();
            starts.push_back(nals[n].first);
            after_slice = false;
        }
        access_unit_t& au = aus.back();
        if (vcl) {
            au.irap = au.irap || (type >= 7 && type <= 9);
            after_slice = true;
        }
        if (type == 23 && !read_sei(unescape(&s[head + 2], end - head - 2), au, bp, why)) return aus;
        au.bytes = end - starts.back();
    }
    return aus;
}

// The SPS's HRD values as the independent decoder's header tracer reads them.
bool read_hrd_params(const std::string& stream_path, hrd_params_t& p, std::string& why) {
    const std::string out = stream_path + ".trace";
    const std::string cmd = std::string(kr_test::independent_decoder()) + " -hide_banner -i " + stream_path +
                            " -c copy -bsf:v trace_headers -f null - > " + out + " 2>&1";
    (void)std::system(cmd.c_str());
    std::ifstream f(out);
    const std::string t((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::remove(out.c_str());
    const int64_t units = traced(t, "num_units_in_tick"), scale = traced(t, "time_scale");
    const int64_t rate_scale = traced(t, "bit_rate_scale"), size_scale = traced(t, "cpb_size_scale");
    const int64_t rate = traced(t, "bit_rate_value_minus1[0][0]"), size = traced(t, "cpb_size_value_minus1[0][0]"),
                  cbr = traced(t, "cbr_flag[0][0]");
    if (units <= 0 || scale <= 0 || rate_scale < 0 || size_scale < 0 || rate < 0 || size < 0 || cbr < 0)
        return why = "the SPS carries no complete HRD parameters", false;
    p.tick = double(units) / double(scale);
    p.bit_rate = std::ldexp(double(rate + 1), int(6 + rate_scale));
    p.cpb_size = std::ldexp(double(size + 1), int(4 + size_scale));
    p.cbr = cbr == 1;
    return true;
}

// Arrival and removal of every unit as a hypothetical reference decoder schedules them.
bucket_report_t replay(const std::vector<access_unit_t>& aus, const hrd_params_t& p) {
    bucket_report_t r;
    auto fault = [&](size_t n, const std::string& what) {
        if (r.faults.size() < 8) r.faults.push_back("unit " + std::to_string(n) + ": " + what);
    };
    const size_t count = aus.size();
    std::vector<double> removal(count), first_arrival(count), last_arrival(count);
    size_t period_start = 0;
    const access_unit_t* period = nullptr;
    for (size_t n = 0; n < count; ++n) {
        const access_unit_t& au = aus[n];
        if (n == 0 && !au.has_bp) return fault(0, "the first unit starts no buffering period"), r;
        if (au.has_bp != au.irap) fault(n, au.irap ? "random-access unit without buffering period" : "buffering period off a random-access unit");
        if (au.removal_delay < 0) fault(n, "no picture timing");
        if (au.has_bp) {
            if (au.concatenation) fault(n, "concatenation timing is not followed here");
            if (au.init_delay == 0 || double(au.init_delay) > 90000.0 * p.cpb_size / p.bit_rate)
                fault(n, "initial removal delay " + std::to_string(au.init_delay) + " outside (0, buffer size / rate]");
            if (period && au.init_delay + au.init_offset != period->init_delay + period->init_offset)
                fault(n, "initial delay plus offset changed");
        }
        const double ticks = double(std::max<int64_t>(au.removal_delay, 0)) * p.tick;
        if (n == 0)
            removal[n] = au.init_delay / 90000.0;
        else
            removal[n] = removal[period_start] + ticks;  // a new period counts from the start of the one before
        if (au.has_bp) {
            period_start = n;
            period = &au;
        }
        if (n > 0 && removal[n] <= removal[n - 1]) fault(n, "removed no later than the unit before it");
        if (n == 0) {
            first_arrival[n] = 0;
        } else if (p.cbr) {
            first_arrival[n] = last_arrival[n - 1];
        } else {
            const double window = au.has_bp ? au.init_delay : double(period->init_delay) + period->init_offset;
            first_arrival[n] = std::max(last_arrival[n - 1], removal[n] - window / 90000.0);
        }
        last_arrival[n] = first_arrival[n] + double(au.bytes) * 8 / p.bit_rate;
        const double slack = (removal[n] - last_arrival[n]) * p.bit_rate;
        r.least_slack = std::min(r.least_slack, slack);
        if (slack < -1e-6) fault(n, "arrives " + std::to_string(-slack) + " bits late (underflow)");
    }
    // The buffer is fullest just before a removal: everything not yet removed that has arrived by then.
    for (size_t n = 0; n < count; ++n) {
        double held = 0;
        for (size_t k = n; k < count && first_arrival[k] < removal[n]; ++k)
            held += std::min(double(aus[k].bytes) * 8, (removal[n] - first_arrival[k]) * p.bit_rate);
        r.least_headroom = std::min(r.least_headroom, p.cpb_size - held);
        if (held > p.cpb_size + 1e-6) fault(n, "buffer holds " + std::to_string(held - p.cpb_size) + " bits too many (overflow)");
    }
    return r;
}

}  // namespace kr_test
