// Wallet RPC records that report received payments, owned outputs and the
// transfer history, with the three records they share: one incoming payment,
// one owned output and one transfer of any kind. The shared records are only
// ever written.
#pragma once

#include "wallet/rpc_records/wallet_rpc_record_base.h"
#include "wallet/rpc_records/wallet_rpc_transfer_commands.h"

namespace tools
{
namespace wallet_rpc
{
  // Each payment repeats its payment_id, which the bulk query relies on: its reply is one flat
  // list for several ids, and this field is what sorts the payments back to them.
  struct payment_details
  {
    std::string payment_id;
    std::string tx_hash;
    std::uint64_t amount;
    std::uint64_t block_height;
    // 499999999 is a block height and 500000000 is a time in seconds. The usual 0 is therefore a
    // height that has long passed, which means no extra lock.
    std::uint64_t unlock_time;  // a height below 500000000, a Unix time from there on
    // The wallet's own verdict, so that clients need not apply the height-or-time rule of
    // unlock_time themselves.
    bool locked;
    quillstone::subaddress_index subaddr_index;
    std::string address;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(payment_id)
      KV_SERIALIZE(tx_hash)
      KV_SERIALIZE(amount)
      KV_SERIALIZE(block_height)
      KV_SERIALIZE(unlock_time)
      KV_SERIALIZE(locked)
      KV_SERIALIZE(subaddr_index)
      KV_SERIALIZE(address)
    END_KV_SERIALIZE_MAP()
  };

  struct transfer_details
  {
    std::uint64_t amount;
    // Spending shows on the chain through the key image, so while key_image is empty a false here
    // does not prove that the output is still unspent.
    bool spent;
    std::uint64_t global_index;
    std::string tx_hash;
    quillstone::subaddress_index subaddr_index;
    std::string key_image;  // empty while the wallet does not know it
    std::string pubkey;
    std::uint64_t block_height;
    bool frozen;
    // Has the opposite sense to the locked field of the other two shared records; copying one to
    // the other needs a negation. It is also separate from frozen, so an output can be unlocked
    // and frozen at once.
    bool unlocked;

    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(amount)
      KV_SERIALIZE(spent)
      KV_SERIALIZE(global_index)
      KV_SERIALIZE(tx_hash)
      KV_SERIALIZE(subaddr_index)
      KV_SERIALIZE(key_image)
      KV_SERIALIZE(pubkey)
      KV_SERIALIZE(block_height)
      KV_SERIALIZE(frozen)
      KV_SERIALIZE(unlocked)
    END_KV_SERIALIZE_MAP()
  };

  // One shape serves every kind of transfer, so some fields mean little for some types. Read type
  // first to know which of them apply.
  struct transfer_entry
  {
    std::string txid;
    std::string payment_id;
    std::uint64_t height;
    std::uint64_t timestamp;
    std::uint64_t amount;
    std::vector<std::uint64_t> amounts;
    std::uint64_t fee;
    std::string note;
    std::vector<transfer_destination> destinations;
    // Six values against the five lists of the transfer query: "block" has no list of its own, so
    // a client that cares about mined rewards has to look at this field and not at the list's
    // name.
    std::string type;  // "in", "block", "out", "pending", "failed" or "pool"
    std::uint64_t unlock_time;
    bool locked;
    quillstone::subaddress_index subaddr_index;
    std::vector<quillstone::subaddress_index> subaddr_indices;
    std::string address;
    bool double_spend_seen;
    // Left out of the reply while 0, so a client must read a missing count as 0 and not as an
    // error. The same holds for the suggested threshold.
    std::uint64_t confirmations;
    std::uint64_t suggested_confirmations_threshold;

    // The two confirmation counts are the only scalars left out while 0.
    BEGIN_KV_SERIALIZE_MAP()
      KV_SERIALIZE(txid)
      KV_SERIALIZE(payment_id)
      KV_SERIALIZE(height)
      KV_SERIALIZE(timestamp)
      KV_SERIALIZE(amount)
      KV_SERIALIZE(amounts)
      KV_SERIALIZE(fee)
      KV_SERIALIZE(note)
      KV_SERIALIZE(destinations)
      KV_SERIALIZE(type)
      KV_SERIALIZE(unlock_time)
      KV_SERIALIZE(locked)
      KV_SERIALIZE(subaddr_index)
      KV_SERIALIZE(subaddr_indices)
      KV_SERIALIZE(address)
      KV_SERIALIZE(double_spend_seen)
      KV_SERIALIZE_OPT(confirmations, (std::uint64_t)0)
      KV_SERIALIZE_OPT(suggested_confirmations_threshold, (std::uint64_t)0)
    END_KV_SERIALIZE_MAP()
  };

  struct COMMAND_RPC_GET_PAYMENTS
  {
    struct request_t
    {
      // That is 8 or 32 bytes. The map accepts text of any length, so the two sizes are not
      // enforced by loading.
      std::string payment_id;  // 16 or 64 hex digits

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(payment_id)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::vector<payment_details> payments;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(payments)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // Differs from the single query in taking several ids and a lower height bound, while the reply
  // keeps the same form.
  struct COMMAND_RPC_GET_BULK_PAYMENTS
  {
    struct request_t
    {
      std::vector<std::string> payment_ids;
      std::uint64_t min_block_height;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(payment_ids)
        KV_SERIALIZE(min_block_height)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::vector<payment_details> payments;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(payments)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_INCOMING_TRANSFERS
  {
    struct request_t
    {
      std::string transfer_type;  // "all", "available" or "unavailable"
      std::uint32_t account_index;
      // A set, so order and repeats in the request are lost: 3, 1, 3 becomes 1, 3. The indices
      // count within account_index and do not name an account themselves.
      std::set<std::uint32_t> subaddr_indices;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(transfer_type)
        KV_SERIALIZE(account_index)
        KV_SERIALIZE(subaddr_indices)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::vector<transfer_details> transfers;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(transfers)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_GET_TRANSFERS
  {
    struct request_t
    {
      // The five flags from here to pool have the same names as the lists of the reply, one flag
      // to each list.
      bool in;
      bool out;
      bool pending;
      bool failed;
      bool pool;
      // A switch of its own, because min_height 0 and the default max_height are ordinary bounds
      // and cannot signal that no filter is wanted.
      bool filter_by_height;
      // With min 100 and max 200 the range is heights 101 to 200. A client that polls can pass the
      // last height it has handled as min_height and will not get that block's transfers again.
      std::uint64_t min_height;  // exclusive
      // An absent bound reads as 500000000, the number at which unlock_time stops being a height,
      // so it cuts off no real block. An explicit 0 is kept as 0 and leaves no height in range.
      std::uint64_t max_height;  // inclusive
      std::uint32_t account_index;
      std::set<std::uint32_t> subaddr_indices;
      // Needed because account 0 is a real account, so no value of account_index is free to mean
      // all of them. Absent reads as false, which keeps the query to one account.
      bool all_accounts;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(in)
        KV_SERIALIZE(out)
        KV_SERIALIZE(pending)
        KV_SERIALIZE(failed)
        KV_SERIALIZE(pool)
        KV_SERIALIZE(filter_by_height)
        KV_SERIALIZE(min_height)
        KV_SERIALIZE_OPT(max_height, (std::uint64_t)500000000)
        KV_SERIALIZE(account_index)
        KV_SERIALIZE(subaddr_indices)
        KV_SERIALIZE_OPT(all_accounts, false)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::vector<transfer_entry> in;
      std::vector<transfer_entry> out;
      std::vector<transfer_entry> pending;
      std::vector<transfer_entry> failed;
      std::vector<transfer_entry> pool;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(in)
        KV_SERIALIZE(out)
        KV_SERIALIZE(pending)
        KV_SERIALIZE(failed)
        KV_SERIALIZE(pool)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_GET_TRANSFER_BY_TXID
  {
    struct request_t
    {
      std::string txid;
      std::uint32_t account_index;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(txid)
        KV_SERIALIZE(account_index)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      // Repeats an element of the list for clients that expect a single transfer. One transaction
      // can produce several entries, so code that needs all of them has to read transfers.
      transfer_entry transfer;  // the first of "transfers"; always written
      std::vector<transfer_entry> transfers;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(transfer)
        KV_SERIALIZE(transfers)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };
}
}
