// Percent-coding of URI query values (the wallet's payment URIs).
#pragma once

#include <string>

namespace quex
{
  namespace net_utils
  {
    // "0123456789ABCDEF": escapes use upper-case digits.
    const char* get_hex_vals();

    // Controls, space, bytes from 0x7B up and the reserved and delimiter
    // characters are unsafe; letters, digits and ' ( ) * - . / = ? _ are not.
    bool is_unsafe_url_char(unsigned char c);

    // The byte in `radix` with upper-case digits, at least two of them.
    std::string byte_to_hex_digits(unsigned char c, unsigned radix = 16);
    // "%" and the two digits.
    std::string percent_escape_char(unsigned char c);
    // Position among the 16 upper-case digits, or -1.
    int hex_digit_index(char c);
    // The byte a '%' pair stands for, or the escape as it was when the pair
    // is not two hex digits.
    std::string decode_percent_pair(char first, char second);

    std::string convert_to_url_format(const std::string& text);
    std::string percent_encode_all(const std::string& text);
    // Never fails: invalid escapes are copied unchanged; '+' stays '+'.
    std::string convert_from_url_format(const std::string& text);
  }
}
