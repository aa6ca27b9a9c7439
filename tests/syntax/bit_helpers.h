// Test-side view of written payloads: bit strings, emulation-prevention removal, a plain MSB-first reader, and the
// check of a writer that is not there yet.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "syntax/bitstream.h"

namespace syntax_test {

using namespace __lib_enc_vvc_common__;

// A bit writer over its own buffer.
struct writer {
    explicit writer(size_t capacity = 4096, bool raw = true) : buf(capacity)
    {
        bs = bs_s{};
        bs.raw = raw;
        bs_init(bs, buf.data(), buf.size());
    }
    std::vector<uint8_t> bytes() const { return {bs.start, bs.cur}; }
    // Stored bytes then pending cache bits, as '0'/'1'.
    std::string bits() const
    {
        std::string s;
        for (const uint8_t* p = bs.start; p < bs.cur; ++p)
            for (int i = 7; i >= 0; --i) s += char('0' + ((*p >> i) & 1));
        for (int i = 31 - bs.free_bits; i >= 0; --i) s += char('0' + ((bs.cache >> i) & 1));
        return s;
    }
    std::vector<uint8_t> buf;
    bs_s bs;
};

// The n-bit string of v, most significant bit first.
inline std::string u(int n, uint32_t v)
{
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += char('0' + ((v >> i) & 1));
    return s;
}

inline std::string bits_of(const std::vector<uint8_t>& v)
{
    std::string s;
    for (uint8_t b : v)
        for (int i = 7; i >= 0; --i) s += char('0' + ((b >> i) & 1));
    return s;
}

inline std::vector<uint8_t> unescape(const std::vector<uint8_t>& in)
{
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t b : in) {
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

struct reader {
    explicit reader(std::vector<uint8_t> d) : data(std::move(d)) {}
    uint32_t u(int n)
    {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            const size_t byte = pos >> 3;
            const uint32_t bit = byte < data.size() ? (data[byte] >> (7 - (pos & 7))) & 1 : 0;
            v = (v << 1) | bit;
            ++pos;
        }
        return static_cast<uint32_t>(v);
    }
    uint64_t ue()
    {
        int lz = 0;
        while (u(1) == 0 && lz < 64) ++lz;
        uint64_t v = 1;
        for (int i = 0; i < lz; ++i) v = (v << 1) | u(1);
        return v - 1;
    }
    int64_t se()
    {
        const uint64_t k = ue();
        return (k & 1) ? int64_t((k + 1) / 2) : -int64_t(k / 2);
    }
    void align() { pos = (pos + 7) & ~size_t{7}; }
    size_t left() const { return data.size() * 8 - pos; }
    std::vector<uint8_t> data;
    size_t pos = 0;
};

// A writer not built yet refuses with "TODO".
template <class F>
void expect_todo(F&& f)
{
    try {
        f();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "TODO");
    }
}

}  // namespace syntax_test
