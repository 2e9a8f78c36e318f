// A wallet description read from a generate-from-JSON file: one JSON object
// naming the wallet's file, its password and where it starts scanning, and
// its keys as a seed, a spend key, both secret keys, or a view key with the
// address it belongs to:
//   {"version": 1, "filename": "w", "scan_from_height": 1000,
//    "password": "...", "seed": "25 words", "seed_passphrase": "...",
//    "viewkey": "64 hex", "spendkey": "64 hex", "address": "...",
//    "create_address_file": 1}
// "version" (unsigned, at most 1) and "filename" are required; a member of
// the wrong JSON type, or a top level that is no object, refuses the
// description; every other fault (bad JSON, a key that is no scalar, keys
// that disagree with the address, a deprecated seed, no keys at all)
// throws error::wallet_internal_error. Everything is checked here, before
// a wallet object or a file is made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "crypto/crypto.h"
#include "quillstone_basic/network_type.h"
#include "wipeable_string.h"

namespace tools
{
  struct json_wallet_description
  {
    std::string filename;
    std::uint64_t scan_from_height = 0;
    bool scan_from_height_given = false;
    quex::wipeable_string password;
    bool has_viewkey = false;
    bool has_spendkey = false;
    bool has_seed = false;
    bool has_address = false;
    crypto::secret_key viewkey{};
    crypto::secret_key spendkey{};
    crypto::secret_key recovery_key{};  // from the seed, the passphrase taken off
    std::string seed_language;
    std::string address;
    bool create_address_file = false;
  };

  // Reads the description of `text` for addresses of `nettype`; nothing,
  // after an Error record, when it is refused. The text and every buffer of
  // its parsed form are wiped on the way out, whatever the outcome.
  std::optional<json_wallet_description> read_json_wallet_description(std::string& text,
                                                                      quillstone::network_type nettype);
}
