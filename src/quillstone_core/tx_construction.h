// Assembling a signed transaction from the outputs it spends (sources, each
// with its ring of decoys) and the payments it makes (destinations): inputs
// with key images and ring offsets in a canonical order, one one-time output
// key per destination, the extra field (transaction public key, additional
// public keys, encrypted or dummy payment id), the money balance, and the
// signatures: one ring signature per input for version 1, the RingCT
// signature for version 2.
//
// Every key operation involving a secret goes through the sender's key
// device, and its answers are checked. Before a transaction is handed back
// it is written and read back and, unless the account is view-only or the
// device only sizes transactions, its signatures verify. Whether its rings
// are plausible depends on the size of the chain, which only the wallet
// knows: the wallet applies those rules to the rings it picks. The
// functions log (category "serialization") and answer false on bad input
// or a failed check; on false the transaction is unfinished (emptied when a
// check failed) and must not be used. Exceptions of the device and the
// RingCT builder pass through.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "crypto/crypto.h"
#include "quillstone_account/account.h"
#include "quillstone_basic/account_public_address.h"
#include "quillstone_account/output_ownership.h"
#include "quillstone_basic/quillstone_basic.h"
#include "quillstone_basic/tx_destination_entry.h"
#include "quillstone_basic/tx_source_entry.h"
#include "ringct/rct_types.h"

namespace hw
{
  class device;
}

namespace quillstone
{
  // The most bytes a transaction's extra field may take.
  constexpr std::size_t max_tx_extra_size = 1060;

  // The entry of a wallet: the device opens a transaction and picks the
  // transaction secret key; additional secret keys (one per destination,
  // change included) are made when the destinations need them, otherwise
  // additional_tx_keys is left as it was. sources come back sorted by key
  // image, destinations shuffled. The device transaction is closed on every
  // exit, also when an exception passes through; on every exit but success
  // tx_key and the additional keys made here are wiped, and a list the
  // caller handed in comes back as it was.
  bool construct_tx_and_get_tx_key(const account_keys& sender_account_keys, const subaddress_map& subaddresses,
                                   std::vector<tx_source_entry>& sources,
                                   std::vector<tx_destination_entry>& destinations,
                                   const std::optional<account_public_address>& change_addr,
                                   const std::vector<std::uint8_t>& extra, transaction& tx, crypto::secret_key& tx_key,
                                   std::vector<crypto::secret_key>& additional_tx_keys, bool rct,
                                   const rct::RCTConfig& rct_config, bool use_view_tags);

  // The builder, with the transaction keys given. Every transaction built
  // here has unlock time 0.
  bool construct_tx_with_tx_key(const account_keys& sender_account_keys, const subaddress_map& subaddresses,
                                std::vector<tx_source_entry>& sources, std::vector<tx_destination_entry>& destinations,
                                const std::optional<account_public_address>& change_addr,
                                const std::vector<std::uint8_t>& extra, transaction& tx,
                                const crypto::secret_key& tx_key,
                                const std::vector<crypto::secret_key>& additional_tx_keys, bool rct,
                                const rct::RCTConfig& rct_config, bool shuffle_outs, bool use_view_tags);

  // The payment-id step of a build, on the extra bytes requested for it. An
  // 8-byte id is encrypted for the one paying address, a 32-byte id is
  // kept; otherwise one or two destinations get a dummy encrypted id, so
  // that such transactions look alike. At most one payment id, and only in
  // the first nonce: an id in a later one would go on the chain as it
  // stands. Extra bytes that do not parse are left to the caller (with a
  // warning). Logs in log_category; false when the id cannot be placed.
  bool encrypt_payment_id_in_tx_extra(std::vector<std::uint8_t>& extra,
                                      const std::vector<tx_destination_entry>& destinations,
                                      const std::optional<account_public_address>& change_addr,
                                      const crypto::secret_key& tx_key, hw::device& hwdev, const char* log_category);

  // A version-1 transaction from the primary address; the transaction key
  // is discarded.
  bool construct_tx(const account_keys& sender_account_keys, std::vector<tx_source_entry>& sources,
                    const std::vector<tx_destination_entry>& destinations,
                    const std::optional<account_public_address>& change_addr, const std::vector<std::uint8_t>& extra,
                    transaction& tx);
}
