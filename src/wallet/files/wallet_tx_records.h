// The wallet's records of a transaction between building and relaying, and
// their binary form: what an offline or multisig signer needs to build it
// (tx_construction_data), the built transaction with its keys and metadata
// (pending_tx), and one signer's partial multisig signature (multisig_sig).
// Unsigned transaction sets carry construction data, signed and multisig
// sets pending transactions, and the RPC server hands pending transactions
// to its clients as "tx_metadata".
//
// The wallet engine names them tools::wallet2::pending_tx and so on.
//
// multisig_sig: varint version (1; 0 is refused), sigs in the RingCT record
// form, the key sets ignore, used_L and signing_keys, msout, total_alpha_G
// and total_alpha_H (keyM), c_0 and s (keyV).
//
// tx_construction_data (no version): sources, change_dts, splitted_dsts,
// selected_transfers (varints), extra (bytes), unlock_time (8 bytes LE), one
// flags byte (bit 0 use_rct, bit 1 use_view_tags), rct_config, dests,
// subaddr_account (4 bytes LE), subaddr_indices (index set).
//
// pending_tx: varint version (1), tx as in a blob, dust and fee (8 bytes LE
// each), dust_added_to_fee (one byte), change_dts, selected_transfers,
// key_images (text), tx_key (32), additional_tx_keys, dests,
// construction_data, multisig_sigs, then multisig_tx_key_entropy (32) unless
// the version is 0.
//
// The secret keys (tx_key, additional_tx_keys, multisig_tx_key_entropy, the
// nonces of the sources) are written in the clear: the carrier of the bytes
// encrypts them. In memory they stay in locked pages and are wiped when the
// records die.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "crypto/crypto.h"
#include "quillstone_basic/quillstone_basic.h"
#include "quillstone_basic/rct_record_serialization.h"
#include "quillstone_basic/tx_destination_entry.h"
#include "quillstone_basic/tx_entry_serialization.h"
#include "quillstone_basic/tx_source_entry.h"
#include "ringct/rct_types.h"
#include "serialization/binary_archive.h"

namespace tools
{
  namespace wallet2_records
  {
    // Keys are uniformly distributed: their first bytes make a good hash.
    struct rct_key_hash
    {
      std::size_t operator()(const rct::key& k) const noexcept
      {
        std::size_t v;
        std::memcpy(&v, k.bytes, sizeof(v));
        return v;
      }
    };

    struct multisig_sig
    {
      rct::rctSig sigs;
      std::unordered_set<crypto::public_key> ignore;       // signers this attempt leaves out
      std::unordered_set<rct::key, rct_key_hash> used_L;   // nonce commitments already used
      std::unordered_set<crypto::public_key> signing_keys;  // signers that have signed
      rct::multisig_out msout;
      rct::keyM total_alpha_G;
      rct::keyM total_alpha_H;
      rct::keyV c_0;
      rct::keyV s;
    };

    struct tx_construction_data
    {
      std::vector<quillstone::tx_source_entry> sources;
      quillstone::tx_destination_entry change_dts;
      std::vector<quillstone::tx_destination_entry> splitted_dsts;  // after splitting
      std::vector<std::uint64_t> selected_transfers;
      std::vector<std::uint8_t> extra;
      std::uint64_t unlock_time = 0;
      bool use_rct = false;
      bool use_view_tags = false;
      // The flags byte as last read, unknown bits included; the writer
      // derives the byte it writes from the two booleans.
      std::uint8_t construction_flags = 0;
      rct::RCTConfig rct_config{};
      std::vector<quillstone::tx_destination_entry> dests;  // as the user gave them
      std::uint32_t subaddr_account = 0;
      std::set<std::uint32_t> subaddr_indices;
    };

    struct pending_tx
    {
      quillstone::transaction tx;
      std::uint64_t dust = 0;
      std::uint64_t fee = 0;
      bool dust_added_to_fee = false;
      quillstone::tx_destination_entry change_dts;
      std::vector<std::uint64_t> selected_transfers;
      std::string key_images;
      crypto::secret_key tx_key;
      std::vector<crypto::secret_key> additional_tx_keys;
      std::vector<quillstone::tx_destination_entry> dests;
      tx_construction_data construction_data;
      std::vector<multisig_sig> multisig_sigs;
      crypto::secret_key multisig_tx_key_entropy;
    };
  }
}

namespace serialization
{
  bool write_multisig_sig(binary_archive<true>& ar, const tools::wallet2_records::multisig_sig& sig);
  bool read_multisig_sig(binary_archive<false>& ar, tools::wallet2_records::multisig_sig& sig);
  bool write_multisig_sig(binary_archive<true>& ar, const std::vector<tools::wallet2_records::multisig_sig>& v);
  bool read_multisig_sig(binary_archive<false>& ar, std::vector<tools::wallet2_records::multisig_sig>& v);

  bool write_tx_construction_data(binary_archive<true>& ar, const tools::wallet2_records::tx_construction_data& d);
  bool read_tx_construction_data(binary_archive<false>& ar, tools::wallet2_records::tx_construction_data& d);

  bool write_pending_tx(binary_archive<true>& ar, const tools::wallet2_records::pending_tx& ptx);
  bool read_pending_tx(binary_archive<false>& ar, tools::wallet2_records::pending_tx& ptx);

  // Fewest bytes each record can take on the wire, for bounding the element
  // counts of the sets that carry them: every container empty, a version-1
  // transaction without inputs, and for pending_tx version 0 (no entropy).
  constexpr std::uint64_t multisig_sig_min_size = 1 + rctSig_record_min_size + 3 + 2 + 2 + 2;
  constexpr std::uint64_t tx_construction_data_min_size =
    1 + tx_destination_entry_min_size + 1 + 1 + 1 + 8 + 1 + 3 + 1 + 4 + 1;
  constexpr std::uint64_t pending_tx_min_size =
    1 + 5 + 8 + 8 + 1 + tx_destination_entry_min_size + 1 + 1 + 32 + 1 + 1 + tx_construction_data_min_size + 1;
}
