// The keys file's JSON document read from any text, as the wallet reads a
// deciphered keys file, and its seal checked. A document the reader accepts
// must write back to a text that reads to the same settings and seals
// sound; a document of another network may only throw the wallet's own
// error.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/files/keys_document.h"

namespace
{
  using namespace tools::wallet2_records;
  using fuzz_support::check;

  bool same(const keys_settings& a, const keys_settings& b)
  {
    const bool keys = a.custom_background_key.has_value() == b.custom_background_key.has_value() &&
                      (!a.custom_background_key ||
                       std::memcmp(a.custom_background_key->data, b.custom_background_key->data, 32) == 0);
    const bool previous = a.previous_cache_key.has_value() == b.previous_cache_key.has_value() &&
                          (!a.previous_cache_key ||
                           std::memcmp(a.previous_cache_key->data, b.previous_cache_key->data, 32) == 0);
    return keys && previous && a.key_data == b.key_data && a.watch_only == b.watch_only && a.multisig == b.multisig &&
           a.multisig_threshold == b.multisig_threshold && a.multisig_signers == b.multisig_signers &&
           a.refresh_type == b.refresh_type && a.refresh_height == b.refresh_height &&
           a.default_decimal_point == b.default_decimal_point && a.device_name == b.device_name &&
           a.background_sync_type == b.background_sync_type &&
           a.encrypted_secret_keys == b.encrypted_secret_keys && a.original_address == b.original_address;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  static const crypto::chacha_key digest_key = [] {
    crypto::chacha_key key;
    std::memset(key.data, 0x5a, sizeof(key.data));
    return key;
  }();
  // A text the seal check finds sound is a document that parses.
  if (check_keys_document_seal(text, digest_key) == document_seal::sound)
    check(is_json_object(text));
  keys_settings first;
  try
  {
    if (!read_keys_document(text, quillstone::MAINNET, false, first))
      return 0;
  }
  catch (const tools::error::wallet_internal_error&)
  {
    return 0;
  }
  // The writer keeps 32 bits of the lookahead and the segregation height.
  first.subaddress_lookahead_major &= 0xffffffff;
  first.subaddress_lookahead_minor &= 0xffffffff;
  std::string json;
  check(write_keys_document(first, quillstone::MAINNET, json));
  check(is_json_object(json));
  keys_settings second;
  second.seed_language = first.seed_language;
  second.device_name = first.device_name;
  second.multisig_derivations = first.multisig_derivations;
  check(read_keys_document(json, quillstone::MAINNET, false, second));
  check(same(first, second));
  check(seal_keys_document(json, digest_key));
  check(check_keys_document_seal(json, digest_key) == document_seal::sound);
  return 0;
}
