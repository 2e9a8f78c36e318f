// What every wallet RPC command record is built from: the field-map
// mechanism, the value-initialising wrapper the records are used through,
// the {"major", "minor"} form of a subaddress index, the wiping of texts
// that carry a password, a seed or a secret key, and the bounds of the
// counts a client sends.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "memwipe.h"
#include "misc_language.h"
#include "serialization/keyvalue_serialization.h"
#include "wallet/rpc_records/wallet_rpc_subaddress_index.h"

namespace tools
{
namespace wallet_rpc
{
  // Zeroes the whole buffer of a text, the bytes past its length included
  // (they may hold a longer value assigned before), when a record holding a
  // password, seed or secret key dies.
  inline void wipe_secret_text(std::string& text)
  {
    text.resize(text.capacity());
    if (!text.empty())
      memwipe(&text[0], text.size());
    text.clear();
  }

  inline void wipe_secret_text(std::vector<std::string>& texts)
  {
    for (std::string& text : texts)
      wipe_secret_text(text);
  }

  // Counts that later size an allocation or a loop of the server are bounded
  // while the record is read: a count past its bound fails the read like a
  // value of the wrong kind, so the call is answered "Invalid params" before
  // any work starts. Zero always passes; refusing it is the handler's.
  //
  // A sweep pays its address in this many equal outputs per transaction;
  // no transaction carries more outputs than one range proof covers.
  constexpr std::uint64_t max_sweep_outputs = 16;
  // A subaddress lookahead precomputes one key per (account, address) pair
  // of its window, accounts times addresses of them, each time the window
  // grows and whenever the wallet is loaded: about 100 MB of table and tens
  // of seconds of key derivation at this bound, a hundred times the usual
  // window of 50 accounts of 200 addresses.
  constexpr std::uint64_t max_subaddress_lookahead_keys = std::uint64_t(1) << 20;

  // Throws std::out_of_range naming the key when `count` exceeds `limit`.
  void check_count(const char* key, std::uint64_t count, std::uint64_t limit);
  // Throws std::out_of_range when major times minor exceeds the bound above.
  void check_subaddress_lookahead(std::uint32_t major, std::uint32_t minor);
}
}
