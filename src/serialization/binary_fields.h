// The reusable field functions of the binary archive: fixed-width integers,
// byte strings, byte vectors and vectors of keys, hashes and varints. Each
// comes as a writer/reader pair and as an overload of `field`, so that one
// record description can run in both directions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "serialization/binary_archive.h"

namespace serialization
{
  bool write_uint64(binary_archive<true>& ar, std::uint64_t v);

  // Varint length, then the bytes. The reader refuses a length beyond the
  // bytes left before it allocates.
  bool write_string(binary_archive<true>& ar, const std::string& s);
  bool read_string(binary_archive<false>& ar, std::string& s);

  bool write_byte_vector(binary_archive<true>& ar, const std::vector<std::uint8_t>& v);
  bool read_byte_vector(binary_archive<false>& ar, std::vector<std::uint8_t>& v);

  bool write_public_key_vector(binary_archive<true>& ar, const std::vector<crypto::public_key>& v);
  bool read_public_key_vector(binary_archive<false>& ar, std::vector<crypto::public_key>& v);

  bool write_hash_vector(binary_archive<true>& ar, const std::vector<crypto::hash>& v);
  bool read_hash_vector(binary_archive<false>& ar, std::vector<crypto::hash>& v);

  bool write_varint_vector(binary_archive<true>& ar, const std::vector<std::uint64_t>& v);
  bool read_varint_vector(binary_archive<false>& ar, std::vector<std::uint64_t>& v);

  inline bool field(binary_archive<true>& ar, const std::string& v) { return write_string(ar, v); }
  inline bool field(binary_archive<false>& ar, std::string& v) { return read_string(ar, v); }
  inline bool field(binary_archive<true>& ar, const std::vector<std::uint8_t>& v) { return write_byte_vector(ar, v); }
  inline bool field(binary_archive<false>& ar, std::vector<std::uint8_t>& v) { return read_byte_vector(ar, v); }
  inline bool field(binary_archive<true>& ar, const std::vector<crypto::public_key>& v)
  {
    return write_public_key_vector(ar, v);
  }
  inline bool field(binary_archive<false>& ar, std::vector<crypto::public_key>& v)
  {
    return read_public_key_vector(ar, v);
  }
  inline bool field(binary_archive<true>& ar, const std::vector<crypto::hash>& v) { return write_hash_vector(ar, v); }
  inline bool field(binary_archive<false>& ar, std::vector<crypto::hash>& v) { return read_hash_vector(ar, v); }
  inline bool field(binary_archive<true>& ar, const std::vector<std::uint64_t>& v) { return write_varint_vector(ar, v); }
  inline bool field(binary_archive<false>& ar, std::vector<std::uint64_t>& v) { return read_varint_vector(ar, v); }
}
