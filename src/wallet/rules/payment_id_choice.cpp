/*
 * Classifies the payment id carried in a transaction's extra field, and works out a block version
 * for records that hold none. The result of block_version_floor can serve as the version
 * choose_payment_id takes, which decides whether a plain id still counts. Both only read their
 * arguments.
 */
#include "wallet/rules/payment_id_choice.h"

#include <algorithm>
#include <variant>

#include "quillstone_basic/hard_forks.h"
#include "quillstone_basic/tx_extra_utils.h"

namespace tools
{
namespace rules
{
  payment_id_choice choose_payment_id(const std::vector<quillstone::tx_extra_field>& fields,
                                      std::uint8_t block_version)
  {
    payment_id_choice choice;
    quillstone::tx_extra_nonce nonce;
    if (!quillstone::find_tx_extra_field_by_type(fields, nonce))
      return choice;
    if (quillstone::get_encrypted_payment_id_from_tx_extra_nonce(nonce.nonce, choice.short_id))
      choice.kind = payment_id_choice::encrypted;
    else if (quillstone::get_payment_id_from_tx_extra_nonce(nonce.nonce, choice.long_id))
    {
      if (block_version >= plain_payment_id_ignored_from_version)
      {
        choice.kind = payment_id_choice::plain_ignored;
        // The id is wiped, so a caller that skips the kind check finds only zeros.
        choice.long_id = crypto::hash{};
      }
      else
        choice.kind = payment_id_choice::plain;
    }
    return choice;
  }

  std::uint8_t block_version_floor(quillstone::network_type nettype, std::uint64_t height,
                                   const quillstone::transaction& tx)
  {
    // A network that is neither TESTNET nor STAGENET uses the mainnet schedule.
    const quillstone::hard_fork_table_entry* table = quillstone::mainnet_hard_forks;
    std::size_t n = quillstone::num_mainnet_hard_forks;
    if (nettype == quillstone::TESTNET)
    {
      table = quillstone::testnet_hard_forks;
      n = quillstone::num_testnet_hard_forks;
    }
    else if (nettype == quillstone::STAGENET)
    {
      table = quillstone::stagenet_hard_forks;
      n = quillstone::num_stagenet_hard_forks;
    }
    std::uint8_t version = 1;
    // Taking the maximum over the entries already reached makes the result independent of the
    // table's order.
    for (std::size_t i = 0; i < n; ++i)
      if (table[i].height <= height)
        version = std::max(version, table[i].version);

    constexpr std::uint8_t clsag_version = 13, bulletproof_plus_version = 15, view_tag_version = 15;
    if (tx.version >= 2 && !tx.vin.empty())
    {
      // The transaction's form can only raise the version: with CLSAG signatures, a scheduled 12
      // becomes 13 and a scheduled 14 stays 14.
      if (tx.rct_signatures.type == rct::rct_type_clsag)
        version = std::max(version, clsag_version);
      else if (tx.rct_signatures.type == rct::rct_type_bulletproof_plus)
        version = std::max(version, bulletproof_plus_version);
    }
    for (const quillstone::tx_out& o : tx.vout)
      if (std::holds_alternative<quillstone::txout_to_tagged_key>(o.target))
        version = std::max(version, view_tag_version);
    return version;
  }
}
}
