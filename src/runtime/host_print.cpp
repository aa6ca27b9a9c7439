#include "runtime/host_print.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace korvane::text {

void vprint_to(kr_printf_fn fn, void* context, const char* format, va_list args) {
    if (!fn) return;
    char stack[1024];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(stack, sizeof stack, format, copy);
    va_end(copy);
    if (n < 0) return;
    if (size_t(n) < sizeof stack) {
        fn(context, "%s", stack);
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), format, args);
    fn(context, "%s", big.c_str());
}

void print_to(kr_printf_fn fn, void* context, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vprint_to(fn, context, format, args);
    va_end(args);
}

void vprint_cut(kr_printf_fn fn, void* context, size_t size, const char* format, va_list args) {
    if (!fn) return;
    char text[cut_limit];
    std::vsnprintf(text, std::min(size, cut_limit), format, args);
    fn(context, "%s", text);
}

void vprint_coded(kr_printf_fn fn, void* context, const char* coded, int32_t code, size_t size, const char* format,
                  va_list args) {
    if (!fn) return;
    char text[cut_limit];
    std::vsnprintf(text, std::min(size, cut_limit), format, args);
    fn(context, coded, code, text);
}

}  // namespace korvane::text
