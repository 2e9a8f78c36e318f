// Character-level scanners of JSON text: strings, numbers and words, and
// the escaping of strings for output.
//
// The scanners take a position (advanced in place) and the end of the input.
// On success the position is left on the last character of the token, never
// past it. Bad input is logged at Error in category "serialization" and
// thrown as std::runtime_error; the position is then not moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/utility/string_ref.hpp>

namespace quex
{
  namespace misc_utils
  {
    namespace parse
    {
      // Class bits of every byte value.
      enum : std::uint8_t
      {
        char_digit = 0x01,
        char_float_marker = 0x02,
        char_word_letter = 0x04,
        char_space = 0x08,
        char_number = 0x10,
        char_string_delimiter = 0x20,
      };
      extern const std::uint8_t char_class_table[256];
      // 0 to 15 for hex digits, 0xFF for every other byte.
      extern const std::uint8_t hex_value_table[256];

      // The text to place between double quotes in JSON output. Every byte
      // below 0x20 and 0x7F becomes an escape; bytes from 0x80 up pass as
      // they are.
      std::string transform_to_escape_sequence(const std::string& src);

      // The same escaping in pieces, for writers that place the text
      // themselves: the length of the run from `begin` that passes as it is,
      // and the escape of one byte that does not (written into `escape`,
      // its length returned).
      std::size_t json_plain_run(const char* begin, const char* end);
      std::size_t json_escape(char c, char (&escape)[6]);

      // Starts on the opening quote, ends on the closing one; `val` gets the
      // decoded content (\u escapes as UTF-8). An unknown escape is taken as
      // the character after the backslash, with a warning that names only
      // its offset: `base_offset` (the opening quote's offset in the whole
      // text) plus its place in the string. The string may be a secret.
      void match_string2(std::string::const_iterator& star_end_string, std::string::const_iterator buf_end,
                         std::string& val, std::size_t base_offset = 0);

      // Any run of number characters ('0'-'9', '+', '-', '.', 'e', 'E');
      // whether it converts is the reader's business.
      void match_number2(std::string::const_iterator& star_end_string, std::string::const_iterator buf_end,
                         boost::string_ref& val, bool& is_float_val, bool& is_signed_val);

      // A run of ASCII letters ("true", "false", "null").
      void match_word2(std::string::const_iterator& star_end_string, std::string::const_iterator buf_end,
                       boost::string_ref& val);
    }
  }
}
