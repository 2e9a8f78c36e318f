// Wallet RPC records that build, send, relay and size transactions and that
// freeze or thaw single outputs, with the transfer records they share: one
// payee, the amounts and spent key images of one transaction, and the answer
// of a single-transaction and of a split transfer.
#pragma once

#include "wallet/rpc_records/wallet_rpc_record_base.h"

namespace tools
{
namespace wallet_rpc
{
  // Held in the "destinations" lists without the struct_init wrapper, so "amount" has no set value
  // in a plain local; transfer_destination{} starts it at 0.
  struct transfer_destination
  {
    std::uint64_t amount;
    std::string address;  // standard, sub- or integrated address, or an alias name

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(amount)
      KV_SERIALIZE(address)
    END_KV_SERIALIZE_MAP()
  };

  // The amounts paid to each destination of one transaction, change excluded.
  struct amounts_list
  {
    std::vector<std::uint64_t> amounts;

    // Compares element by element, so order counts: {1, 2} and {2, 1} differ. Comparing two
    // std::vector<amounts_list> also relies on this operator.
    bool operator==(const amounts_list& other) const { return amounts == other.amounts; }

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(amounts)
    END_KV_SERIALIZE_MAP()
  };

  // The key images of one transaction's inputs, in input order, as hex.
  struct key_image_list
  {
    // Wrapping the list in a record gives the split answer an array of objects, each with its own
    // "key_images", rather than an array of arrays.
    std::vector<std::string> key_images;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(key_images)
    END_KV_SERIALIZE_MAP()
  };

  // "tx_key" holds transaction secret keys, and so does "tx_metadata" (the
  // built transaction with its keys and its inputs' masks, for relay_tx);
  // the sets hold the masks too, sealed.
  struct single_transfer_response
  {
    std::string tx_hash;
    std::string tx_key;
    std::uint64_t amount;
    amounts_list amounts_by_dest;
    std::uint64_t fee;
    std::uint64_t weight;
    std::string tx_blob;
    std::string tx_metadata;
    std::string multisig_txset;
    std::string unsigned_txset;
    key_image_list spent_key_images;

    // Runs for each copy of the answer, while the members still own their buffers. A field added
    // later that holds a key or a mask must be added here too.
    ~single_transfer_response()
    {
      wipe_secret_text(tx_key);
      wipe_secret_text(tx_metadata);
      wipe_secret_text(multisig_txset);
      wipe_secret_text(unsigned_txset);
    }

    // "amounts_by_dest" may be missing from an answer being read and is then an empty list. The
    // decltype keeps the default's type in step with the field.
    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(tx_hash)
      KV_SERIALIZE(tx_key)
      KV_SERIALIZE(amount)
      KV_SERIALIZE_OPT(amounts_by_dest, decltype(amounts_by_dest)())
      KV_SERIALIZE(fee)
      KV_SERIALIZE(weight)
      KV_SERIALIZE(tx_blob)
      KV_SERIALIZE(tx_metadata)
      KV_SERIALIZE(multisig_txset)
      KV_SERIALIZE(unsigned_txset)
      KV_SERIALIZE(spent_key_images)
    END_KV_SERIALIZE_MAP()
  };

  // One entry per built transaction in every list; "tx_key_list" and
  // "tx_metadata_list" hold transaction secret keys, as the single answer's
  // fields do, and the sets the inputs' masks.
  struct split_transfer_response
  {
    // Position ties the lists together: entry 1 of "tx_hash_list", "amount_list" and "fee_list"
    // describes the second transaction.
    std::vector<std::string> tx_hash_list;
    std::vector<std::string> tx_key_list;
    std::vector<std::uint64_t> amount_list;
    std::vector<amounts_list> amounts_by_dest_list;
    std::vector<std::uint64_t> fee_list;
    std::vector<std::uint64_t> weight_list;
    std::vector<std::string> tx_blob_list;
    std::vector<std::string> tx_metadata_list;
    // The two sets are single texts, not lists with an entry for each transaction.
    std::string multisig_txset;
    std::string unsigned_txset;
    std::vector<key_image_list> spent_key_images_list;

    // The vector overload wipes text by text and leaves the entries in place, now empty; the
    // vectors free them afterwards.
    ~split_transfer_response()
    {
      wipe_secret_text(tx_key_list);
      wipe_secret_text(tx_metadata_list);
      wipe_secret_text(multisig_txset);
      wipe_secret_text(unsigned_txset);
    }

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(tx_hash_list)
      KV_SERIALIZE(tx_key_list)
      KV_SERIALIZE(amount_list)
      KV_SERIALIZE_OPT(amounts_by_dest_list, decltype(amounts_by_dest_list)())
      KV_SERIALIZE(fee_list)
      KV_SERIALIZE(weight_list)
      KV_SERIALIZE(tx_blob_list)
      KV_SERIALIZE(tx_metadata_list)
      KV_SERIALIZE(multisig_txset)
      KV_SERIALIZE(unsigned_txset)
      KV_SERIALIZE(spent_key_images_list)
    END_KV_SERIALIZE_MAP()
  };

  struct COMMAND_RPC_TRANSFER
  {
    struct request_t
    {
      std::vector<transfer_destination> destinations;
      std::uint32_t account_index;
      std::set<std::uint32_t> subaddr_indices;
      std::set<std::uint32_t> subtract_fee_from_outputs;  // positions in "destinations"
      std::uint32_t priority;
      std::uint64_t ring_size;
      std::uint64_t unlock_time;
      std::string payment_id;
      bool get_tx_key;
      bool do_not_relay;
      bool get_tx_hex;
      bool get_tx_metadata;

      // The optional defaults here equal the zeroed start values, so a record built in code and
      // one read without those keys agree. The sets sort and drop duplicates: [2, 0, 2] in
      // "subtract_fee_from_outputs" becomes {0, 2}. Matching those positions against the length of
      // "destinations" is left to the code that uses them.
      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(destinations)
        KV_SERIALIZE(account_index)
        KV_SERIALIZE(subaddr_indices)
        KV_SERIALIZE_OPT(subtract_fee_from_outputs, decltype(subtract_fee_from_outputs)())
        KV_SERIALIZE(priority)
        KV_SERIALIZE_OPT(ring_size, (std::uint64_t)0)
        KV_SERIALIZE(unlock_time)
        KV_SERIALIZE(payment_id)
        KV_SERIALIZE(get_tx_key)
        KV_SERIALIZE_OPT(do_not_relay, false)
        KV_SERIALIZE_OPT(get_tx_hex, false)
        KV_SERIALIZE_OPT(get_tx_metadata, false)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;
    // The same type as the answer of COMMAND_RPC_SWEEP_SINGLE. wallet_rpc_transfer_commands.cpp
    // asserts this and instantiates the result envelope once for both; giving either command its
    // own record means changing the assertion and adding an instantiation there.
    typedef quex::misc_utils::struct_init<single_transfer_response> response;
  };

  struct COMMAND_RPC_TRANSFER_SPLIT
  {
    // Differs from COMMAND_RPC_TRANSFER in two keys: the flag is the plural "get_tx_keys", and
    // there is no "subtract_fee_from_outputs". A "get_tx_key" sent here matches no entry of the
    // map.
    struct request_t
    {
      std::vector<transfer_destination> destinations;
      std::uint32_t account_index;
      std::set<std::uint32_t> subaddr_indices;
      std::uint32_t priority;
      std::uint64_t ring_size;
      std::uint64_t unlock_time;
      std::string payment_id;
      bool get_tx_keys;
      bool do_not_relay;
      bool get_tx_hex;
      bool get_tx_metadata;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(destinations)
        KV_SERIALIZE(account_index)
        KV_SERIALIZE(subaddr_indices)
        KV_SERIALIZE(priority)
        KV_SERIALIZE_OPT(ring_size, (std::uint64_t)0)
        KV_SERIALIZE(unlock_time)
        KV_SERIALIZE(payment_id)
        KV_SERIALIZE(get_tx_keys)
        KV_SERIALIZE_OPT(do_not_relay, false)
        KV_SERIALIZE_OPT(get_tx_hex, false)
        KV_SERIALIZE_OPT(get_tx_metadata, false)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;
    // Shared with COMMAND_RPC_SWEEP_ALL and COMMAND_RPC_SWEEP_DUST, with the same kind of
    // assertions and one instantiation for the three.
    typedef quex::misc_utils::struct_init<split_transfer_response> response;
  };

  // Also answers to "sweep_unmixable".
  struct COMMAND_RPC_SWEEP_DUST
  {
    // No address, amount or account is asked for; the flags concern what comes back and whether
    // the result is relayed.
    struct request_t
    {
      bool get_tx_keys;
      bool do_not_relay;
      bool get_tx_hex;
      bool get_tx_metadata;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(get_tx_keys)
        KV_SERIALIZE_OPT(do_not_relay, false)
        KV_SERIALIZE_OPT(get_tx_hex, false)
        KV_SERIALIZE_OPT(get_tx_metadata, false)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;
    typedef quex::misc_utils::struct_init<split_transfer_response> response;
  };

  struct COMMAND_RPC_SWEEP_ALL
  {
    struct request_t
    {
      std::string address;
      std::uint32_t account_index;
      std::set<std::uint32_t> subaddr_indices;
      bool subaddr_indices_all;
      std::uint32_t priority;
      std::uint64_t ring_size;
      std::uint64_t outputs;  // up to max_sweep_outputs
      std::uint64_t unlock_time;
      std::string payment_id;
      bool get_tx_keys;
      std::uint64_t below_amount;
      bool do_not_relay;
      bool get_tx_hex;
      bool get_tx_metadata;

      // The map body serves reading and writing alike, with is_store telling which. The count
      // check must follow the "outputs" entry, as before it this_ref.outputs still holds its start
      // value. A missing key gives 1, 16 passes, and 17 throws and fails the read; 0 passes here.
      // Writing skips the check.
      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(address)
        KV_SERIALIZE(account_index)
        KV_SERIALIZE(subaddr_indices)
        KV_SERIALIZE_OPT(subaddr_indices_all, false)
        KV_SERIALIZE(priority)
        KV_SERIALIZE_OPT(ring_size, (std::uint64_t)0)
        KV_SERIALIZE_OPT(outputs, (std::uint64_t)1)
        if constexpr (!is_store)
          check_count("outputs", this_ref.outputs, max_sweep_outputs);
        // On a read, this point is reached just when the count has passed; after a throw the
        // fields from here on keep their start values.
        KV_SERIALIZE(unlock_time)
        KV_SERIALIZE(payment_id)
        KV_SERIALIZE(get_tx_keys)
        KV_SERIALIZE(below_amount)
        KV_SERIALIZE_OPT(do_not_relay, false)
        KV_SERIALIZE_OPT(get_tx_hex, false)
        KV_SERIALIZE_OPT(get_tx_metadata, false)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;
    typedef quex::misc_utils::struct_init<split_transfer_response> response;
  };

  // Names its one output by "key_image", so the account, subaddress and "below_amount" selectors
  // of COMMAND_RPC_SWEEP_ALL are absent.
  struct COMMAND_RPC_SWEEP_SINGLE
  {
    struct request_t
    {
      std::string address;
      std::uint32_t priority;
      std::uint64_t ring_size;
      std::uint64_t outputs;  // up to max_sweep_outputs
      std::uint64_t unlock_time;
      std::string payment_id;
      bool get_tx_key;
      std::string key_image;
      bool do_not_relay;
      bool get_tx_hex;
      bool get_tx_metadata;

      // "outputs" is read and checked as in COMMAND_RPC_SWEEP_ALL. The default of 1 comes in with
      // reading alone: a request built in code starts at 0 through the wrapper, so the caller has
      // to set it.
      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(address)
        KV_SERIALIZE(priority)
        KV_SERIALIZE_OPT(ring_size, (std::uint64_t)0)
        KV_SERIALIZE_OPT(outputs, (std::uint64_t)1)
        if constexpr (!is_store)
          check_count("outputs", this_ref.outputs, max_sweep_outputs);
        KV_SERIALIZE(unlock_time)
        KV_SERIALIZE(payment_id)
        KV_SERIALIZE(get_tx_key)
        KV_SERIALIZE(key_image)
        KV_SERIALIZE_OPT(do_not_relay, false)
        KV_SERIALIZE_OPT(get_tx_hex, false)
        KV_SERIALIZE_OPT(get_tx_metadata, false)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;
    typedef quex::misc_utils::struct_init<single_transfer_response> response;
  };

  // Second step of a two-step send: a transfer or sweep called with "do_not_relay" and
  // "get_tx_metadata" returns the metadata, and that text is handed in here later.
  struct COMMAND_RPC_RELAY_TX
  {
    struct request_t
    {
      std::string hex;  // a "tx_metadata" text of an earlier answer: secret keys

      // Mirrors the transfer answers: the metadata they wipe on the way out is wiped here on the
      // way in.
      ~request_t() { wipe_secret_text(hex); }

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(hex)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::string tx_hash;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(tx_hash)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_ESTIMATE_TX_SIZE_AND_WEIGHT
  {
    struct request_t
    {
      std::uint32_t n_inputs;
      std::uint32_t n_outputs;
      std::uint32_t ring_size;
      bool rct;

      // Only "rct" has a default of its own, true when absent; a missing input, output or ring
      // count stays 0. "ring_size" is 32 bits wide here but 64 bits in the transfer requests.
      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(n_inputs)
        KV_SERIALIZE(n_outputs)
        KV_SERIALIZE(ring_size)
        KV_SERIALIZE_OPT(rct, true)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::uint64_t size;
      std::uint64_t weight;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(size)
        KV_SERIALIZE(weight)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_GET_DEFAULT_FEE_PRIORITY
  {
    struct request_t
    {
      BEGIN_KV_SERIALIZE_MAP()
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::uint32_t priority;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(priority)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // Freeze, thaw and frozen take the same request, one key image per call. The first two answer
  // with an empty record, so COMMAND_RPC_FROZEN is the one that reports the state.
  struct COMMAND_RPC_FREEZE
  {
    struct request_t
    {
      std::string key_image;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(key_image)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      BEGIN_KV_SERIALIZE_MAP()
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_THAW
  {
    struct request_t
    {
      std::string key_image;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(key_image)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      BEGIN_KV_SERIALIZE_MAP()
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_FROZEN
  {
    struct request_t
    {
      std::string key_image;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(key_image)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    // A fresh answer says false, so one left unfilled cannot be told from a real "not frozen"; a
    // handler has to set the flag or report an error.
    struct response_t
    {
      bool frozen;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(frozen)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };
}
}
