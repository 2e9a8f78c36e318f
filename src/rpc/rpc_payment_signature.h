// The client signature carried in the "client" field of every request a
// paying daemon may charge for: 208 lower-case hexadecimal digits, the
// client's public key (64), a time stamp in microseconds since the epoch
// (16, zero-padded) and a signature of the Keccak hash of those 16 stamp
// characters (128, c then r). A verifier accepts a stamp within 60 seconds
// of its own clock either way, which bounds how long a captured text can be
// replayed; within that window the same text verifies any number of times.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/crypto.h"

namespace quillstone
{
  constexpr std::size_t rpc_payment_signature_size = 208;
  constexpr std::uint64_t rpc_payment_signature_window_us = 60000000;

  // A fresh signature stamped with the real-time clock, or with `now_us`.
  // Empty text, after an Error record, when the key is not a reduced scalar
  // (its public key would be undetermined) or the stamp cannot be formatted.
  std::string make_rpc_payment_signature(const crypto::secret_key& skey);
  std::string make_rpc_payment_signature(const crypto::secret_key& skey, std::uint64_t now_us);

  // Whether `message` is a valid signature whose stamp lies within the
  // window around the real-time clock, or around `now_us`. Each refusal logs
  // one Debug record; outputs decoded before a refusal stay written.
  bool verify_rpc_payment_signature(const std::string& message, crypto::public_key& client, std::uint64_t& ts);
  bool verify_rpc_payment_signature(const std::string& message, crypto::public_key& client, std::uint64_t& ts,
                                    std::uint64_t now_us);

  // Microseconds since the epoch from the real-time clock.
  std::uint64_t rpc_payment_clock_us();
}
