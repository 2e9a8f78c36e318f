// The byte forms of the ring database's records, apart from LMDB: the
// encryption of a record's key and value under a wallet's ring key, the
// encoding of a ring, and the orders of the two tables' keys and values.
//
// A rings-table record, with K the 32 bytes of a key image:
//   key    IV(K, field 0) || ChaCha20(K)                      40 bytes
//   value  IV(K, field 1) || ChaCha20(varint(RING_FORMAT_TAG) || varints)
// where the varints are the ring's relative offsets (the first absolute, each
// other the difference to its predecessor) and
//   IV(K, F) = first 8 bytes of Keccak-256(K || ring key || RINGDB_IV_SALT
//                                          [|| F when F is not 0])
// so a key image always gives the same record key under one ring key (that
// is how a record is found) and another one under any other ring key (that is
// how wallets sharing a store keep apart). Older values have no tag and use
// field 0 for their IV; they are read, never written.
//
// Varints: 7 bits a byte, least significant group first, 0x80 on every byte
// but the last. The reader of stored rings is lenient where stores written
// before were: a varint cut short by the end of the value yields the bits read
// so far. It refuses a zero byte after a varint's first byte and values past
// 64 bits.
//
// Failures throw tools::error::wallet_internal_error after an Error record in
// "wallet.ringdb".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/chacha.h"
#include "crypto/crypto.h"

namespace tools
{
namespace ring_record
{
  // Marks the current value form; its varint is d2 e6 fc b0 e3 bf b5 01.
  constexpr std::uint64_t RING_FORMAT_TAG = 0x2d5fe361f3352;  // 798237759845202

  // Part of every IV: "kavring" and a zero byte. Every reader and writer of a
  // ring database uses this value; another one would find none of the records
  // written with it.
  constexpr char RINGDB_IV_SALT[8] = {'k', 'a', 'v', 'r', 'i', 'n', 'g', '\0'};

  // IV field bytes: record keys and older values, current values.
  constexpr std::uint8_t key_field = 0;
  constexpr std::uint8_t legacy_value_field = 0;
  constexpr std::uint8_t value_field = 1;

  constexpr std::size_t record_key_size = CHACHA_IV_SIZE + sizeof(crypto::key_image);

  crypto::chacha_iv derive_iv(const crypto::key_image& key_image, const crypto::chacha_key& ring_key,
                              std::uint8_t field);

  // The IV followed by the enciphered bytes: 8 bytes longer than the input.
  std::string encrypt(const std::string& plaintext, const crypto::key_image& key_image,
                      const crypto::chacha_key& ring_key, std::uint8_t field);
  // Deciphers all but the first 8 bytes under the derived IV; the stored IV is
  // not compared. Throws "Bad ciphertext text" for fewer than 8 bytes.
  std::string decrypt(const std::string& ciphertext, const crypto::key_image& key_image,
                      const crypto::chacha_key& ring_key, std::uint8_t field);

  // The record key of a key image (encrypt of its bytes with key_field).
  std::string record_key(const crypto::key_image& key_image, const crypto::chacha_key& ring_key);

  // varint(RING_FORMAT_TAG) followed by the varint of each offset.
  std::string compress_ring(const std::vector<std::uint64_t>& relative_ring);
  // The offsets of an encoded ring. With a tag (not 0) the first varint must
  // be it, else the answer is an empty ring. Throws "Internal error
  // decompressing ring" for a malformed varint.
  std::vector<std::uint64_t> decompress_ring(const std::string& encoded, std::uint64_t tag);

  // The relative ring of a stored value: the current form, and when that
  // fails to decode or comes out empty, the older form (whose failure
  // propagates).
  std::vector<std::uint64_t> decode_ring_value(const std::string& value, const crypto::key_image& key_image,
                                               const crypto::chacha_key& ring_key);

  // Order of the rings table: the first 32 bytes as eight little-endian
  // 32-bit words, compared from the last word to the first; bytes past 32 take
  // no part. Keys shorter than 32 bytes, which this code never writes, come
  // first in byte order, so the order stays total without reading past a key.
  int compare_ring_keys(const void* a, std::size_t a_size, const void* b, std::size_t b_size);
  // Order of the blackball values under one amount: unsigned 64-bit.
  int compare_output_indices(std::uint64_t a, std::uint64_t b);
}
}
