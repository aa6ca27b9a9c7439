// Settings reflection: constant row tables that name every setting, say where it lies in the public and in the
// internal record, and point at the object that reads it from text and prints it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace __lib_enc_vvc_common__ {

class field_io_i;

// Offsets below zero: the setting has no place in that record.
constexpr int64_t no_field = -1;
constexpr int64_t alias_field = -2;  // an alias row: never printed

struct field_row_t {
    const char* name;  // a trailing '.' names a nested record whose keys follow it
    int64_t public_offset;
    int64_t internal_offset;
    const field_io_i* io;
    uint32_t size;
    uint32_t min_count;  // arrays: fewest elements a text must give
};

enum class view_t : uint8_t { public_view, internal_view };

// Writes at most size - 1 characters and a terminating zero; returns the characters placed.
int32_t format_text(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// parse: characters of value consumed (> 0), 0 when the key is this row's but nothing usable was read, -1 when
// the key is not this row's.
class field_io_i {
public:
    virtual uint32_t size(const field_row_t& row) const = 0;
    virtual int32_t parse(const field_row_t& row, void* dst, const char* key, const char* value) const = 0;
    virtual int32_t print(const field_row_t& row, const void* src, char* buffer, size_t size,
                          const char* prefix) const = 0;
    virtual bool is_struct() const = 0;
    virtual void get_default(void* dst) const = 0;

protected:
    ~field_io_i() = default;
};

class struct_io_i : public field_io_i {
public:
    // -1 when key does not begin with prefix; throws std::runtime_error "unknown setting" when no row takes it.
    virtual int32_t set_by_name(void* base, const char* key, const char* value, const char* prefix) const = 0;
    virtual int32_t print_all(const void* base, char* buffer, size_t size, const char* prefix) const = 0;

protected:
    ~struct_io_i() = default;
};

struct enum_entry_t {
    const char* public_name;
    const char* internal_name;
    int32_t value;
    int32_t value_again;
};

// Shared implementations behind the typed classes.
enum class number_kind_t : uint8_t { i32, i64, u8, boolean, f32, f64 };

class number_io_base_c : public field_io_i {
public:
    constexpr number_io_base_c(number_kind_t kind, const char* print_format)
        : kind_(kind), print_format_(print_format) {}
    uint32_t size(const field_row_t& row) const override;
    int32_t parse(const field_row_t& row, void* dst, const char* key, const char* value) const override;
    int32_t print(const field_row_t& row, const void* src, char* buffer, size_t size,
                  const char* prefix) const override;
    bool is_struct() const override { return false; }
    void get_default(void* dst) const override;
    const char* print_format() const { return print_format_; }

protected:
    ~number_io_base_c() = default;

private:
    number_kind_t kind_;
    const char* print_format_;
};

template <typename T>
struct number_traits;
template <>
struct number_traits<int> {
    static constexpr number_kind_t kind = number_kind_t::i32;
    static constexpr const char* format = "%i";
};
template <>
struct number_traits<long long> {
    static constexpr number_kind_t kind = number_kind_t::i64;
    static constexpr const char* format = "%lli";
};
template <>
struct number_traits<unsigned char> {
    static constexpr number_kind_t kind = number_kind_t::u8;
    static constexpr const char* format = "%hhu";
};
template <>
struct number_traits<bool> {
    static constexpr number_kind_t kind = number_kind_t::boolean;
    static constexpr const char* format = "%i";
};
template <>
struct number_traits<float> {
    static constexpr number_kind_t kind = number_kind_t::f32;
    static constexpr const char* format = "%f";
};
template <>
struct number_traits<double> {
    static constexpr number_kind_t kind = number_kind_t::f64;
    static constexpr const char* format = "%lf";
};

template <typename T>
class number_io_c final : public number_io_base_c {
public:
    constexpr number_io_c() : number_io_base_c(number_traits<T>::kind, number_traits<T>::format) {}
};

// An int whose missing array elements read -1.
template <typename T>
class default_number_io_c;
template <>
class default_number_io_c<int> final : public number_io_base_c {
public:
    constexpr explicit default_number_io_c(int value) : number_io_base_c(number_kind_t::i32, "%i"), value_(value) {}
    void get_default(void* dst) const override;

private:
    int value_;
};

class enum_io_base_c : public field_io_i {
public:
    constexpr enum_io_base_c(const enum_entry_t* entries, uint32_t count, int32_t fallback, bool names_as_keys)
        : entries_(entries), count_(count), fallback_(fallback), names_as_keys_(names_as_keys) {}
    uint32_t size(const field_row_t&) const override { return 4; }
    int32_t parse(const field_row_t& row, void* dst, const char* key, const char* value) const override;
    int32_t print(const field_row_t& row, const void* src, char* buffer, size_t size,
                  const char* prefix) const override;
    bool is_struct() const override { return false; }
    void get_default(void* dst) const override;
    std::span<const enum_entry_t> entries() const { return {entries_, count_}; }
    int32_t fallback() const { return fallback_; }

protected:
    ~enum_io_base_c() = default;

private:
    const enum_entry_t* find_name(const char* text) const;
    const enum_entry_t* entries_;
    uint32_t count_;
    int32_t fallback_;
    bool names_as_keys_;
};

// P and I are the public and the internal enumeration the entries translate between.
template <typename P, typename I, size_t N>
class enum_io_c final : public enum_io_base_c {
    static_assert(sizeof(P) == 4 && sizeof(I) == 4, "enumerated settings are 32-bit words");

public:
    constexpr enum_io_c(const enum_entry_t (&entries)[N], int32_t fallback)
        : enum_io_base_c(entries, uint32_t(N), fallback, true) {}
};

class array_io_c final : public field_io_i {
public:
    constexpr explicit array_io_c(const field_io_i& element) : element_(element) {}
    uint32_t size(const field_row_t& row) const override { return row.size; }
    int32_t parse(const field_row_t& row, void* dst, const char* key, const char* value) const override;
    int32_t print(const field_row_t& row, const void* src, char* buffer, size_t size,
                  const char* prefix) const override;
    bool is_struct() const override { return false; }
    void get_default(void* dst) const override;

private:
    const field_io_i& element_;
};

class string_io_c final : public field_io_i {
public:
    constexpr string_io_c() = default;
    uint32_t size(const field_row_t& row) const override { return row.size; }
    int32_t parse(const field_row_t& row, void* dst, const char* key, const char* value) const override;
    int32_t print(const field_row_t& row, const void* src, char* buffer, size_t size,
                  const char* prefix) const override;
    bool is_struct() const override { return false; }
    void get_default(void* dst) const override;
};

class struct_io_base_c : public struct_io_i {
public:
    constexpr struct_io_base_c(const field_row_t* rows, uint32_t count, view_t view, uint32_t record_size)
        : rows_(rows), count_(count), view_(view), record_size_(record_size) {}
    uint32_t size(const field_row_t&) const override { return record_size_; }
    int32_t parse(const field_row_t& row, void* dst, const char* key, const char* value) const override;
    int32_t print(const field_row_t& row, const void* src, char* buffer, size_t size,
                  const char* prefix) const override;
    bool is_struct() const override { return true; }
    void get_default(void* dst) const override;
    int32_t set_by_name(void* base, const char* key, const char* value, const char* prefix) const override;
    int32_t print_all(const void* base, char* buffer, size_t size, const char* prefix) const override;

    std::span<const field_row_t> rows() const { return {rows_, count_}; }
    view_t view() const { return view_; }
    uint32_t record_size() const { return record_size_; }
    int64_t offset_of(const field_row_t& row) const {
        return view_ == view_t::public_view ? row.public_offset : row.internal_offset;
    }

protected:
    ~struct_io_base_c() = default;

private:
    const field_row_t* rows_;
    uint32_t count_;
    view_t view_;
    uint32_t record_size_;
};

template <typename T>
class struct_io_c final : public struct_io_base_c {
public:
    constexpr struct_io_c(const field_row_t* rows, uint32_t count, view_t view)
        : struct_io_base_c(rows, count, view, uint32_t(sizeof(T))) {}
};

// The tables and their readers (settings_rows.cpp).
std::span<const field_row_t> general_rows();
std::span<const field_row_t> layer_rows();
std::span<const field_row_t> colorimetry_rows();
std::span<const field_row_t> display_metadata_rows();
std::span<const field_row_t> content_light_level_rows();

const struct_io_base_c& general_public_io();    // kr_enc_vvc_settings_t
const struct_io_base_c& general_internal_io();  // settings_t
const struct_io_base_c& layer_public_io();      // kr_enc_vvc_layer_settings_t
const struct_io_base_c& layer_internal_io();    // layer_settings_t
const struct_io_base_c& colorimetry_io();
const struct_io_base_c& display_metadata_io();
const struct_io_base_c& content_light_level_io();

}  // namespace __lib_enc_vvc_common__
