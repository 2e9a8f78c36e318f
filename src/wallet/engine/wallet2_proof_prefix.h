// The hash a transaction's proofs sign over (spend proofs, transaction and
// reserve-style proofs): the transaction id followed directly by the
// message, with no length and no separator.
//
// Internal to the engine's source files.
#pragma once

#include <string>

#include "crypto/hash.h"

namespace tools
{
  inline crypto::hash proof_prefix_hash(const crypto::hash& txid, const std::string& message)
  {
    std::string data(reinterpret_cast<const char*>(txid.data), sizeof(txid.data));
    data += message;
    return crypto::qs_fast_hash(data.data(), data.size());
  }
}
