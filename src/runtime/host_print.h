// Messages to the host's printf-style functions. Those may not take a va_list, so a message is formatted here and
// handed over whole; a missing function silences its channel.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "kr_enc_vvc.h"

namespace korvane::text {

// Whole, however long: fn(context, "%s", text).
void vprint_to(kr_printf_fn fn, void* context, const char* format, va_list args);
void print_to(kr_printf_fn fn, void* context, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Cut to fit `size` bytes (at most cut_limit): fn(context, "%s", text), or with a message code
// fn(context, coded, code, text) for a `coded` such as "Error Q%04d: %s".
constexpr size_t cut_limit = 4096;
void vprint_cut(kr_printf_fn fn, void* context, size_t size, const char* format, va_list args);
void vprint_coded(kr_printf_fn fn, void* context, const char* coded, int32_t code, size_t size, const char* format,
                  va_list args);

}  // namespace korvane::text
