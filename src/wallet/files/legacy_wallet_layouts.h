// Load routines of older Boost-archive wallet files for the wallet's own
// records (transfers, payments, transfer history, address book, block-id
// chain, multisig data, background-sync state), the wallet object that held
// them, and the transaction sets, exports and reserve proofs that carry
// them. Each record's class version gates its later members; members a
// version lacks get the defaults the newer code expects, or keep the
// receiving record's value where no default is given. A newer version reads
// like the newest one known here. Loading only.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/serialization/deque.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/set.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>

#include "log.h"
#include "quillstone_basic/tx_hashing.h"
#include "wallet/files/hashchain.h"
#include "wallet/files/legacy_tx_layouts.h"
#include "wallet/files/legacy_tx_record_layouts.h"
#include "wallet/files/tx_set_format.h"
#include "wallet/files/wallet_cache_format.h"
#include "wallet/files/wallet_cache_records.h"

namespace tools
{
  namespace wallet2_records
  {
    namespace legacy
    {
      // Hasher for the reverse subaddress map that the wallet routine below reads and drops. Hash
      // values are not stored in the file, so this function need not match the one the writer
      // used.
      struct subaddress_index_hash
      {
        std::size_t operator()(const quillstone::subaddress_index& i) const noexcept
        {
          // Major goes to bit 32 and up, minor to the low bits: {1, 2} gives 0x100000002 and {2,
          // 1} gives 0x200000001.
          return (static_cast<std::size_t>(i.major) << 32) ^ i.minor;
        }
      };

      // The amount of the output a transfer record names; older records
      // took it from there. A valid file never names a missing output.
      inline std::uint64_t output_amount(const transfer_details& td)
      {
        // Needs m_tx and the index to be read already. An index equal to the size is refused too:
        // with two outputs, 0 and 1 pass and 2 throws.
        if (td.m_internal_output_index >= td.m_tx->vout.size())
          boost::serialization::throw_exception(boost::archive::archive_exception(
            boost::archive::archive_exception::other_exception, "transfer names an output its transaction lacks"));
        // The cast cannot cut the index short, since the check above proved it smaller than a
        // container size.
        return td.m_tx->vout[static_cast<std::size_t>(td.m_internal_output_index)].amount;
      }

      // What the record versions before `version` did not carry.
      inline void transfer_defaults(transfer_details& td, unsigned int version)
      {
        // The tests stack, and each matches the version at which the load routine starts to read
        // that member, so nothing read from the file is overwritten. A version 7 record fails the
        // tests up to 7 and gets subaddress {0, 0}, empty multisig data, no key image request and
        // not frozen.
        if (version < 1)
        {
          td.m_mask = identity_key();
          td.m_amount = output_amount(td);
        }
        if (version < 2)
          td.m_spent_height = 0;
        // RingCT hides the amount and the output states 0, so 0 gives true and 5000 gives false.
        // This is why records up to version 3 still need an output that exists.
        if (version < 4)
          td.m_rct = output_amount(td) == 0;
        // Version 5 does not come through here; the load routine sets the flag itself and returns.
        if (version < 6)
          td.m_key_image_known = true;
        if (version < 7)
          td.m_tx_pub_key_index = 0;
        if (version < 8)
          td.m_subaddr_index = {0, 0};
        // Cleared, not just left alone, because the receiving record may hold multisig data from
        // an earlier use.
        if (version < 9)
        {
          td.m_key_image_partial = false;
          td.m_multisig_k.clear();
          td.m_multisig_info.clear();
        }
        if (version < 10)
          td.m_key_image_request = false;
        if (version < 12)
          td.m_frozen = false;
      }

      // The fewest bytes of each record whatever its class version (see
      // legacy_containers.h).
      template <>
      struct least_size<multisig_info::LR> : std::integral_constant<std::size_t, 2>
      {
      };
      // One byte for the signer's count and two for each of the two collections, 5 in all. An
      // estimate above the true minimum would make the count check refuse good files.
      template <>
      struct least_size<multisig_info> : std::integral_constant<std::size_t, 1 + 2 + 2>
      {
      };
      // Three indices, a prefix (older records: a whole transaction), the
      // spent flag and the key image.
      template <>
      struct least_size<transfer_details>
        : std::integral_constant<std::size_t, 3 + least_size<quillstone::transaction_prefix>::value + 2>
      {
      };
      // The four members version 0 had. Later members must stay out of the sum, or a file of old
      // records would be refused.
      template <>
      struct least_size<payment_details> : std::integral_constant<std::size_t, 4>
      {
      };
      // A payment at its least, plus the double-spend flag.
      template <>
      struct least_size<pool_payment_details> : std::integral_constant<std::size_t, 4 + 1>
      {
      };
      // Change, sent time and a prefix: 2 + 8 = 10 bytes. Records before version 5 hold a whole
      // transaction, at least 9 bytes instead of 8, so the prefix gives the lower bound for both.
      template <>
      struct least_size<unconfirmed_transfer_details>
        : std::integral_constant<std::size_t, 2 + least_size<quillstone::transaction_prefix>::value>
      {
      };
      // The three amounts and the block height, which all versions carry.
      template <>
      struct least_size<confirmed_transfer_details> : std::integral_constant<std::size_t, 4>
      {
      };
      // The address, then a payment id and a description (older rows) or a
      // description and two flags.
      template <>
      struct least_size<address_book_row> : std::integral_constant<std::size_t, 2 + 2>
      {
      };
      // The index, a whole transaction of at least 9 bytes, the output indices as a collection,
      // then height, timestamp and flag: 1 + 9 + 2 + 3 = 15.
      template <>
      struct least_size<background_synced_tx_t>
        : std::integral_constant<std::size_t, 1 + least_size<quillstone::transaction>::value + 2 + 3>
      {
      };
      // Six members, each an integer or a byte array that takes at least one byte.
      template <>
      struct least_size<reserve_proof_entry> : std::integral_constant<std::size_t, 6>
      {
      };

      // Takes a map or a multimap of plain payments, since older wallets used both. Those files
      // had no double-spend mark, so each payment starts with false.
      template <class Multimap>
      void payments_to_pool_payments(const Multimap& payments,
                                     std::unordered_multimap<crypto::hash, pool_payment_details>& pool)
      {
        // The file's payments replace what the target held and are not added to it.
        pool.clear();
        for (const auto& entry : payments)
          pool.emplace(entry.first, pool_payment_details{entry.second, false});
      }
    }
  }
}

namespace boost
{
namespace serialization
{
  // The order of the reads here and in the routines below is the file format itself: no member
  // names are stored, so swapping two lines would misread what follows.
  template <class Archive>
  void serialize(Archive& a, tools::hashchain& x, const unsigned int)
  {
    a& x.m_offset;
    a& x.m_genesis;
    a& x.m_hashes;
  }

  template <class Archive>
  void serialize(Archive& a, tools::wallet2_records::multisig_info::LR& x, const unsigned int)
  {
    a& x.m_L;
    a& x.m_R;
  }

  // The class version is not looked at, so a record stored as version 0 reads like one stored as
  // 1.
  template <class Archive>
  void serialize(Archive& a, tools::wallet2_records::multisig_info& x, const unsigned int)
  {
    a& x.m_signer;
    a& x.m_LR;
    a& x.m_partial_key_images;
  }

  // Reads members in the order the versions added them and returns at the first one the file's
  // version lacks, handing that version to transfer_defaults for the rest. A new member therefore
  // needs its read at the end, a gate before it and, if it needs a default, a test there.
  template <class Archive>
  void serialize(Archive& a, tools::wallet2_records::transfer_details& x, const unsigned int version)
  {
    using tools::wallet2_records::legacy::transfer_defaults;
    a& x.m_block_height;
    a& x.m_global_output_index;
    a& x.m_internal_output_index;
    if (version < 3)
    {
      // Versions 0 to 2 stored the whole transaction. It must be read whole to reach the next
      // member, though only its prefix is kept.
      quillstone::transaction tx;
      a& tx;
      x.m_tx = static_cast<const quillstone::transaction_prefix&>(tx);
      // These versions stored no transaction id. It is computed here, while the whole transaction
      // is at hand, because the prefix alone lacks the signature data that goes into the id.
      x.m_txid = quillstone::get_transaction_hash(tx);
    }
    else
    {
      // Read into a local first, so m_tx changes only once the whole prefix has arrived.
      quillstone::transaction_prefix prefix;
      a& prefix;
      x.m_tx = std::move(prefix);
    }
    a& x.m_spent;
    a& x.m_key_image;
    // From here transfer_defaults may run: it looks up the output's amount, so the transaction and
    // the output index had to be read before this point.
    if (version < 1)
      return transfer_defaults(x, version);
    a& x.m_mask;
    a& x.m_amount;
    if (version < 2)
      return transfer_defaults(x, version);
    a& x.m_spent_height;
    if (version < 3)
      return transfer_defaults(x, version);
    a& x.m_txid;
    if (version < 4)
      return transfer_defaults(x, version);
    a& x.m_rct;
    if (version < 5)
      return transfer_defaults(x, version);
    if (version < 6)
    {
      // A byte with no use; the key image was then always known. The
      // fields after this point keep the receiving record's values.
      std::uint8_t unused;
      a& unused;
      x.m_key_image_known = true;
      return;
    }
    a& x.m_key_image_known;
    if (version < 7)
      return transfer_defaults(x, version);
    a& x.m_tx_pub_key_index;
    if (version < 8)
      return transfer_defaults(x, version);
    a& x.m_subaddr_index;
    if (version < 9)
      return transfer_defaults(x, version);
    a& x.m_multisig_info;
    a& x.m_multisig_k;
    a& x.m_key_image_partial;
    if (version < 10)
      return transfer_defaults(x, version);
    a& x.m_key_image_request;
    // A version 10 record gets only m_frozen from the defaults; m_uses keeps the receiving
    // record's value.
    if (version < 11)
      return transfer_defaults(x, version);
    a& x.m_uses;
    if (version < 12)
      return transfer_defaults(x, version);
    a& x.m_frozen;
  }

  // m_coinbase comes only with version 4, so the returns for versions 1 to 3 each set it to false.
  // A version 4 record leaves m_amounts as it was.
  template <class Archive>
  void serialize(Archive& a, tools::wallet2_records::payment_details& x, const unsigned int version)
  {
    a& x.m_tx_hash;
    a& x.m_amount;
    a& x.m_block_height;
    a& x.m_unlock_time;
    if (version < 1)
      return;
    a& x.m_timestamp;
    if (version < 2)
    {
      x.m_coinbase = false;
      x.m_subaddr_index = {0, 0};
      return;
    }
    a& x.m_subaddr_index;
    if (version < 3)
    {
      x.m_coinbase = false;
      x.m_fee = 0;
      return;
    }
    a& x.m_fee;
    if (version < 4)
    {
      x.m_coinbase = false;
      return;
    }
    a& x.m_coinbase;
    if (version < 5)
      return;
    a& x.m_amounts;
  }

  // The inner payment is a class of its own with its own stored version, so the gates of
  // payment_details apply to it here as well.
  template <class Archive>
  void serialize(Archive& a, tools::wallet2_records::pool_payment_details& x, const unsigned int)
  {
    a& x.m_pd;
    a& x.m_double_spend_seen;
  }

  template <class Archive>
  void serialize(Archive& a, tools::wallet2_records::unconfirmed_transfer_details& x, const unsigned int version)
  {
    a& x.m_change;
    a& x.m_sent_time;
    if (version < 5)
    {
      // Stored whole before version 5. Unlike a transfer record, this one takes no id from it, and
      // the signatures are dropped.
      quillstone::transaction tx;
      a& tx;
      x.m_tx = static_cast<const quillstone::transaction_prefix&>(tx);
    }
    else
      a& x.m_tx;
    if (version < 1)
      return;
    a& x.m_dests;
    a& x.m_payment_id;
    if (version < 2)
      return;
    // The state is stored as a 32-bit integer, so it is read at that width and then cast to the
    // enum.
    std::uint32_t state;
    a& state;
    x.m_state = static_cast<tools::wallet2_records::unconfirmed_transfer_details::state_t>(state);
    if (version < 3)
      return;
    a& x.m_timestamp;
    if (version < 4)
      return;
    // Versions 4 and 5 get the correction below: with 100 in, 60 out and 30 change, the outgoing
    // amount becomes 90, which leaves a fee of 10. A change of the largest 64-bit value is not
    // added, since the sum would wrap: 60 would turn into 59.
    a& x.m_amount_in;
    a& x.m_amount_out;
    // Older records kept the change out of the outgoing amount.
    if (version < 6 && x.m_change != std::numeric_limits<std::uint64_t>::max())
      x.m_amount_out += x.m_change;
    if (version < 7)
    {
      x.m_subaddr_account = 0;
      return;
    }
    a& x.m_subaddr_account;
    a& x.m_subaddr_indices;
    if (version < 8)
      return;
    a& x.m_rings;
  }

  template <class Archive>
  void serialize(Archive& a, tools::wallet2_records::confirmed_transfer_details& x, const unsigned int version)
  {
    a& x.m_amount_in;
    a& x.m_amount_out;
    a& x.m_change;
    a& x.m_block_height;
    if (version < 1)
      return;
    a& x.m_dests;
    a& x.m_payment_id;
    if (version < 2)
      return;
    // Only version 2 reaches the correction below with its condition open. With 100 in, 60 out and
    // 30 change, 100 > 90 shows the change is missing and out becomes 90. With 90 out already, 100
    // > 120 fails and the amount stays.
    a& x.m_timestamp;
    // Version 2 records sometimes left the change out of the outgoing
    // amount; the inputs tell.
    if (version < 3 && x.m_change != std::numeric_limits<std::uint64_t>::max() &&
        x.m_amount_in > x.m_amount_out + x.m_change)
      x.m_amount_out += x.m_change;
    // Versions 2 and 3 end here: the unlock time becomes 0, while the account, its indices and the
    // rings keep the receiving record's values.
    if (version < 4)
    {
      x.m_unlock_time = 0;
      return;
    }
    a& x.m_unlock_time;
    if (version < 5)
    {
      x.m_subaddr_account = 0;
      return;
    }
    a& x.m_subaddr_account;
    a& x.m_subaddr_indices;
    if (version < 6)
      return;
    a& x.m_rings;
  }

  template <class Archive>
  void serialize(Archive& a, tools::wallet2_records::address_book_row& x, const unsigned int version)
  {
    a& x.m_address;
    if (version < 18)
    {
      // Then a 32-byte payment id: all zero for none, a short id in its
      // first 8 bytes, or a long id, which address books no longer keep.
      crypto::hash payment_id;
      a& payment_id;
      // Serves both comparisons: all 32 bytes, then the 24 after a short id. The full test must
      // come first, because an all-zero id would pass the second one too and count as a short id.
      static const char zeros[sizeof(payment_id.data)] = {};
      if (std::memcmp(payment_id.data, zeros, sizeof(payment_id.data)) == 0)
        x.m_has_payment_id = false;
      else if (std::memcmp(payment_id.data + sizeof(crypto::hash8), zeros,
                           sizeof(payment_id.data) - sizeof(crypto::hash8)) == 0)
      {
        std::memcpy(x.m_payment_id.data, payment_id.data, sizeof(crypto::hash8));
        x.m_has_payment_id = true;
      }
      else
      {
        // The row is kept without its payment id, so one long id does not stop the wallet from
        // loading.
        MCWARNING("wallet.wallet2", "Long payment ID ignored on address book load");
        x.m_payment_id = crypto::hash8{};
        x.m_has_payment_id = false;
      }
    }
    a& x.m_description;
    if (version < 17)
    {
      x.m_is_subaddress = false;
      return;
    }
    a& x.m_is_subaddress;
    // Version 17 ends here, its payment id already taken from the 32-byte form above. From version
    // 18 a flag comes first and the 8-byte id follows only when it is set; otherwise m_payment_id
    // keeps its value.
    if (version < 18)
      return;
    a& x.m_has_payment_id;
    if (x.m_has_payment_id)
      a& x.m_payment_id;
  }

  template <class Archive>
  void serialize(Archive& a, tools::wallet2_records::background_synced_tx_t& x, const unsigned int)
  {
    a& x.index_in_background_sync_data;
    a& x.tx;
    a& x.output_indices;
    a& x.height;
    a& x.block_timestamp;
    a& x.double_spend_seen;
  }

  // Part of the wallet object from version 31 on. It has no gates of its own, so a new member here
  // would need one.
  template <class Archive>
  void serialize(Archive& a, tools::wallet2_records::background_sync_data_t& x, const unsigned int)
  {
    a& x.first_refresh_done;
    a& x.start_height;
    a& x.txs;
    a& x.wallet_refresh_from_block_height;
    a& x.subaddress_lookahead_major;
    a& x.subaddress_lookahead_minor;
    a& x.wallet_refresh_type;
  }

  // The wallet object as older releases stored it whole.
  template <class Archive>
  void serialize(Archive& a, tools::wallet2_records::wallet_cache_state& x, const unsigned int version)
  {
    using namespace tools::wallet2_records;
    // Below version 5 nothing is read and the state stays as passed in. Each later gate likewise
    // ends the load at the last member that version stored, and the members after it keep the
    // caller's values unless a branch resets them.
    if (version < 5)
      return;
    if (version < 19)
    {
      // Block ids as a plain list, appended so that the first becomes the
      // genesis id.
      std::vector<crypto::hash> ids;
      a& ids;
      // The ids are appended, so without this they would follow a chain already in the state.
      x.m_blockchain.clear();
      for (const crypto::hash& id : ids)
        x.m_blockchain.push_back(id);
    }
    else
      a& x.m_blockchain;
    // Read before the output-key index, which version 14 rebuilds from these records.
    a& x.m_transfers;
    a& x.m_account_public_address;
    a& x.m_key_images;
    if (version < 6)
      return;
    a& x.m_unconfirmed_txs;
    if (version < 7)
      return;
    a& x.m_payments;
    if (version < 8)
      return;
    a& x.m_tx_keys;
    if (version < 9)
      return;
    a& x.m_confirmed_txs;
    if (version < 11)
      return;
    // A value with no use now, stored from version 11. It still has to be read, or the notes would
    // start at the wrong byte.
    std::uint64_t unused;
    a& unused;
    if (version < 12)
      return;
    a& x.m_tx_notes;
    if (version < 13)
      return;
    // m_unconfirmed_payments has had three forms: a map of plain payments in versions 13 to 16, a
    // multimap of them in 17 to 21, and pool records from 22. Each form sits at its own place in
    // the file, and the ranges do not overlap, so a file fills the member once at most.
    if (version < 17)
    {
      std::unordered_map<crypto::hash, payment_details> unconfirmed_payments;
      a& unconfirmed_payments;
      legacy::payments_to_pool_payments(unconfirmed_payments, x.m_unconfirmed_payments);
    }
    if (version < 14)
      return;
    if (version == 14)
    {
      // The output-key index was not stored yet: rebuilt, the first
      // transfer of a key keeping it.
      x.m_pub_keys.clear();
      // The stored value is the position in m_transfers. emplace leaves an existing key alone: if
      // transfers 0 and 3 share a key, it maps to 0.
      for (std::size_t i = 0; i < x.m_transfers.size(); ++i)
        x.m_pub_keys.emplace(x.m_transfers[i].get_public_key(), i);
      return;
    }
    a& x.m_pub_keys;
    if (version < 16)
      return;
    a& x.m_address_book;
    if (version < 17)
      return;
    if (version < 22)
    {
      // A multimap, so several payments under one hash all survive the conversion, where the
      // earlier map held one for each hash.
      std::unordered_multimap<crypto::hash, payment_details> unconfirmed_payments;
      a& unconfirmed_payments;
      legacy::payments_to_pool_payments(unconfirmed_payments, x.m_unconfirmed_payments);
    }
    if (version < 18)
      return;
    // Stored as two separate sets. Reading the array in one go would expect an element count in
    // front of them.
    a& x.m_scanned_pool_txs[0];
    a& x.m_scanned_pool_txs[1];
    if (version < 20)
      return;
    a& x.m_subaddresses;
    {
      // The reverse index, rebuilt from m_subaddresses nowadays.
      std::unordered_map<quillstone::subaddress_index, crypto::public_key, legacy::subaddress_index_hash> reverse;
      // Read only to move the archive on to the labels: the entries have no stored byte length to
      // skip by, so they must be parsed with their real types.
      a& reverse;
    }
    a& x.m_subaddress_labels;
    a& x.m_additional_tx_keys;
    if (version < 21)
      return;
    a& x.m_attributes;
    if (version < 22)
      return;
    a& x.m_unconfirmed_payments;
    if (version < 23)
      return;
    a& x.m_account_tags;
    if (version < 24)
      return;
    a& x.m_ring_history_saved;
    if (version < 25)
      return;
    a& x.m_last_block_reward;
    if (version < 26)
      return;
    a& x.m_tx_device;
    if (version < 27)
      return;
    a& x.m_device_last_key_image_sync;
    if (version < 28)
      return;
    a& x.m_cold_key_images;
    if (version < 29)
      return;
    a& x.m_rpc_client_secret_key;
    // Only version 29 reaches this reset. Older files have returned by now and keep the caller's
    // flag, one reason to start from a cleared state.
    if (version < 30)
    {
      x.m_has_ever_refreshed_from_node = false;
      return;
    }
    a& x.m_has_ever_refreshed_from_node;
    // Likewise reached by version 30 alone, which stored no background-sync state.
    if (version < 31)
    {
      x.m_background_sync_data = background_sync_data_t{};
      return;
    }
    a& x.m_background_sync_data;
  }

  // ---------------------------------------------------------------- sets, exports, proofs

  template <class Archive>
  void serialize(Archive& a, tools::wallet2_records::unsigned_tx_set& x, const unsigned int version)
  {
    a& x.txes;
    // The version can be tested only here, as txes comes first in the file; after the throw the
    // set holds the new txes beside its old transfers.
    if (version >= 1)
      throw std::runtime_error("Boost serialization not supported for newest unsigned_tx_set");
    // An offset and the records. Declared before the guard below, so the guard is destroyed first
    // and still finds the vector alive.
    std::pair<std::uint64_t, std::vector<tools::wallet2_records::transfer_details>> transfers;
    // Full records, masks and nonces with them, also when the read fails.
    const tools::wallet2_records::wiped_on_exit<std::vector<tools::wallet2_records::transfer_details>> wipe_read(
      transfers.second);
    a& transfers;
    // Taken before the vector is moved from, when its size can still be relied on.
    const std::uint64_t count = transfers.second.size();
    // The set's former records are cleared through the wiping helper before the assignment
    // replaces them.
    tools::wallet2_records::clear_wiped(std::get<2>(x.transfers));
    // This version stored no total, so it is the offset plus the records read: offset 10 with 3
    // records becomes (10, 13, records).
    x.transfers = std::make_tuple(transfers.first, transfers.first + count, std::move(transfers.second));
  }

  template <class Archive>
  void serialize(Archive& a, tools::wallet2_records::signed_tx_set& x, const unsigned int version)
  {
    a& x.ptx;
    a& x.key_images;
    if (version < 1)
      return;
    a& x.tx_key_images;
  }

  // The class version is ignored here; each pending transaction inside applies its own.
  template <class Archive>
  void serialize(Archive& a, tools::wallet2_records::multisig_tx_set& x, const unsigned int)
  {
    a& x.m_ptx;
    a& x.m_signers;
  }

  template <class Archive>
  void serialize(Archive& a, tools::wallet2_records::reserve_proof_entry& x, const unsigned int)
  {
    a& x.txid;
    a& x.index_in_tx;
    a& x.shared_secret;
    a& x.key_image;
    a& x.shared_secret_sig;
    a& x.key_image_sig;
  }

  // The older output export: offset, total, full transfer records.
  template <class Archive>
  void serialize(Archive& a, tools::wallet2_records::legacy_exported_outputs& x, const unsigned int)
  {
    // Here the total is stored and taken as it stands, not worked out from the number of records
    // as for the unsigned set.
    a& std::get<0>(x);
    a& std::get<1>(x);
    a& std::get<2>(x);
  }
}
}

// While loading, Boost passes each routine the version stored in the file, not the number set
// here, so raising one of these opens no gate above. The macro specializes a template inside
// boost::serialization, which is why the lines stand outside every namespace.
BOOST_CLASS_VERSION(tools::hashchain, 0)
BOOST_CLASS_VERSION(tools::wallet2_records::transfer_details, 12)
BOOST_CLASS_VERSION(tools::wallet2_records::multisig_info, 1)
BOOST_CLASS_VERSION(tools::wallet2_records::multisig_info::LR, 0)
BOOST_CLASS_VERSION(tools::wallet2_records::payment_details, 5)
BOOST_CLASS_VERSION(tools::wallet2_records::pool_payment_details, 1)
BOOST_CLASS_VERSION(tools::wallet2_records::unconfirmed_transfer_details, 8)
BOOST_CLASS_VERSION(tools::wallet2_records::confirmed_transfer_details, 6)
BOOST_CLASS_VERSION(tools::wallet2_records::address_book_row, 18)
BOOST_CLASS_VERSION(tools::wallet2_records::wallet_cache_state, 31)
BOOST_CLASS_VERSION(tools::wallet2_records::unsigned_tx_set, 1)
BOOST_CLASS_VERSION(tools::wallet2_records::signed_tx_set, 1)
BOOST_CLASS_VERSION(tools::wallet2_records::multisig_tx_set, 1)
