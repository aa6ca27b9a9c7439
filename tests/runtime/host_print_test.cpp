#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/host_print.h"

namespace {

// A host function that keeps what it was given: the format as passed and the text it makes.
struct heard {
    std::vector<std::string> formats, lines;
};

void hear(void* ctx, const char* format, ...) {
    auto* h = static_cast<heard*>(ctx);
    char line[16384];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    h->formats.push_back(format);
    h->lines.push_back(line);
}

void cut(heard* h, kr_printf_fn fn, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    korvane::text::vprint_cut(fn, h, size, format, args);
    va_end(args);
}

void coded(heard* h, int32_t code, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    korvane::text::vprint_coded(hear, h, "Error Q%04d: %s", code, size, format, args);
    va_end(args);
}

}  // namespace

// The host always gets the finished text through a format of its own; only the cut forms shorten it.
TEST(HostPrint, TextsAndTheirLimits) {
    const std::string long_text(5000, 'x');
    heard h;
    korvane::text::print_to(hear, &h, "%s|%d", long_text.c_str(), 7);
    cut(&h, hear, 4096, "%s", long_text.c_str());
    cut(&h, hear, 100000, "%s", long_text.c_str());  // never beyond the limit
    cut(&h, hear, 16, "%d-%s", 42, "short");
    coded(&h, 12, 1024, "%s", long_text.c_str());
    ASSERT_EQ(h.lines.size(), 5u);
    EXPECT_EQ(h.lines[0], long_text + "|7");
    EXPECT_EQ(h.lines[1], long_text.substr(0, 4095));
    EXPECT_EQ(h.lines[2], long_text.substr(0, korvane::text::cut_limit - 1));
    EXPECT_EQ(h.lines[3], "42-short");
    EXPECT_EQ(h.lines[4], "Error Q0012: " + long_text.substr(0, 1023));
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(h.formats[i], "%s") << i;
    EXPECT_EQ(h.formats[4], "Error Q%04d: %s");
}

TEST(HostPrint, NoFunctionNoMessage) {
    heard h;
    korvane::text::print_to(nullptr, &h, "%s", "lost");
    cut(&h, nullptr, 64, "%s", "lost");
    EXPECT_TRUE(h.lines.empty());
}
