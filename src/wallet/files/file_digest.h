// The keyed digest a wallet file carries of itself, so that a reader tells
// a damaged file from a sound one: keyed BLAKE2b with a 32-byte output
// (libsodium's generic hash) under the 32-byte digest key, over the file's
// text in which the digest's own 64 hexadecimal digits read as "0" digits.
// The key is derived from the key that enciphers the file, so only a holder
// of that key can make a digest the reader accepts. The digest is written
// as 64 lower-case hex digits.
#pragma once

#include <cstddef>
#include <string>

#include "crypto/chacha.h"
#include "span.h"

namespace tools
{
  namespace wallet2_records
  {
    constexpr std::size_t file_digest_digits = 64;

    // The digest of `text` whose digits stand at `digits_at`, as 64 hex
    // digits. `digits_at` + 64 must lie within the text.
    std::string file_digest(const crypto::chacha_key& digest_key, quex::span<const std::uint8_t> text,
                            std::size_t digits_at);

    // Whether the 64 digits at `digits_at` are the text's digest, compared
    // in constant time.
    bool file_digest_holds(const crypto::chacha_key& digest_key, quex::span<const std::uint8_t> text,
                           std::size_t digits_at);
  }
}
