// The working state of one call of wallet2::process_new_transaction, shared
// by the source files of its phases: testing the outputs under each
// transaction key, deciding what the found outputs do to the wallet's
// records, checking the totals, and then recording outputs, spends,
// outgoing records and payments.
//
// Internal to the engine's source files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "wallet/engine/wallet2.h"

namespace tools
{
  struct wallet2::new_tx_scan
  {
    new_tx_scan(const crypto::hash& txid, const quillstone::transaction& tx, const std::vector<std::uint64_t>& o_indices,
                std::uint64_t height, std::uint8_t block_version, std::uint64_t ts, bool miner_tx, bool pool,
                bool double_spend_seen, output_tracker_cache_t* output_tracker_cache, bool ignore_callbacks,
                std::vector<tx_scan_info_t>& tx_scan_info)
      : txid(txid), tx(tx), o_indices(o_indices), height(height), block_version(block_version), ts(ts),
        miner_tx(miner_tx), pool(pool), double_spend_seen(double_spend_seen),
        output_tracker_cache(output_tracker_cache), ignore_callbacks(ignore_callbacks), tx_scan_info(tx_scan_info)
    {
    }

    // The call's arguments.
    const crypto::hash& txid;
    const quillstone::transaction& tx;
    const std::vector<std::uint64_t>& o_indices;
    std::uint64_t height;
    std::uint8_t block_version;
    std::uint64_t ts;
    bool miner_tx;
    bool pool;
    bool double_spend_seen;
    output_tracker_cache_t* output_tracker_cache;
    bool ignore_callbacks;

    const std::vector<quillstone::tx_extra_field>* extra_fields = nullptr;
    // Per output (the first tx.vout.size() records; the wallet's reused ones).
    std::vector<tx_scan_info_t>& tx_scan_info;
    subaddress_amounts tx_money_got_in_outs;    // per receiving address
    subaddress_output_amounts tx_amounts_individual_outs;
    crypto::public_key tx_pub_key = crypto::null_pkey;  // the last key field processed
    std::uint64_t total_received = 0;  // what the transaction adds to the wallet's outputs
    std::uint64_t fee = 0;             // set by the amount check
    bool notify = false;
    bool received_in_block = false;  // a key found outputs of a mined transaction

    // The wallet's outputs the transaction spends: their sum, and the
    // account and minor indices they came from.
    std::uint64_t spent_in_ins = 0;
    std::optional<std::uint32_t> spend_account;
    std::set<std::uint32_t> spend_minor_indices;

    // What a found output does, decided under its key and recorded, in this
    // order, once the whole transaction has been checked.
    struct receipt
    {
      enum kind_t
      {
        add,      // a new owned output
        replace,  // a larger output with the key of an unspent owned one
      };
      kind_t kind = add;
      std::size_t output = 0;
      std::size_t pk_index = 0;  // 1-based number of the key field it was found under
      // replace: the transfer index, or (target_is_new) the receipt that adds it
      std::size_t target = 0;
      bool target_is_new = false;
      std::uint64_t replaced_amount = 0;
    };
    std::vector<receipt> receipts;

    // Output keys this transaction already gave a record (or will): a later
    // output with the same key is weighed against them, not against the
    // wallet's records alone.
    struct owned_key
    {
      bool is_new = false;  // `index` is a receipt, else a transfer index
      std::size_t index = 0;
      std::uint64_t amount = 0;
    };
    std::unordered_map<crypto::public_key, owned_key> owned_keys;
  };

  // What the wallet spent less the fee; 0 when the fee is larger (a wallet
  // that knows only some of its key images), never a wrapped difference.
  std::uint64_t spent_less_fee(std::uint64_t spent, std::uint64_t fee);

  // The amount under which the daemon numbers an owned output, and rings
  // (with the global index) name it: 0 for RingCT outputs, version-2
  // coinbase outputs included although their amount is written.
  inline std::uint64_t index_amount(const wallet2::transfer_details& td)
  {
    if (td.m_rct)
      return 0;
    // A record read from a damaged cache may name an output its prefix lacks.
    return td.m_internal_output_index < td.m_tx->vout.size() ? td.m_tx->vout[td.m_internal_output_index].amount
                                                             : td.m_amount;
  }
}
