// Small text routines: IPv4 text, hex checks, numbers, comparison without
// case, file-name components and the program's own name and directory. None of
// them depends on the process locale.
#pragma once

#include <cstdint>
#include <string>

namespace quex
{
  namespace string_tools
  {
    // inet_addr of the text, stored in every case (network byte order);
    // false for a bad text and for 255.255.255.255 alike.
    bool get_ip_int32_from_string(std::uint32_t& ip, const std::string& ip_str);
    // "address" or "address:port"; the port is 0 when there is no ':'.
    bool parse_ip_and_port(std::uint32_t& ip, std::uint16_t& port, const std::string& addres);
    // A non-empty run of decimal digits up to 65535; no sign, no spaces.
    // The output is left unchanged on failure.
    bool string_to_uint16(std::uint16_t& out, const std::string& text) noexcept;
    // The whole text as a decimal number with an optional leading '+' or '-'
    // ('-' negates modulo 2^64, as callers of the wide form expect). The
    // output is left unchanged on failure.
    bool string_to_uint64(const std::string& text, std::uint64_t& out) noexcept;

    bool validate_hex(std::uint64_t length, const std::string& str);
    std::string int64_to_string(std::int64_t val);
    // Lower-case hex without prefix or leading zeros.
    std::string to_string_hex(std::uint32_t val);
    // 0 when equal after upper-casing ASCII letters, 1 otherwise.
    int compare_no_case(const std::string& str1, const std::string& str2);
    std::string pad_to_width(std::string s, std::size_t width, char fill, bool front);

    // Both work on the last "/" component only.
    std::string get_extension(const std::string& str);
    std::string cut_off_extension(const std::string& str);

    const std::string& get_current_module_name();
    const std::string& get_current_module_folder();
    // Called once at start-up with the program path, before other threads
    // exist.
    void set_module_name_and_folder(const std::string& path);
  }
}
