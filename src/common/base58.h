// Base58 text of byte strings, and the checksummed address form (a varint
// tag, the data and a 4-byte checksum).
//
// The encoding works on independent 8-byte blocks, each written as exactly
// 11 characters (a shorter last block into a fixed shorter width), so the
// text length depends only on the number of bytes and leading zero bytes
// need no special rule. It is not interchangeable with the big-number
// base58 of other systems.
#pragma once

#include <cstdint>
#include <string>

namespace tools
{
  namespace base58
  {
    std::string encode(const std::string& data);
    // False, with data unchanged, unless text is exactly the encoding of
    // some bytes.
    bool decode(const std::string& text, std::string& data);

    std::string encode_addr(std::uint64_t tag, const std::string& data);
    // False, with tag and data unchanged, on a bad text, a checksum mismatch
    // or a malformed tag.
    bool decode_addr(const std::string& text, std::uint64_t& tag, std::string& data);
  }
}
