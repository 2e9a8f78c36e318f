// Records of a light-wallet server's two account queries (plain JSON over
// POST): "/get_address_info" (totals, scan heights and the outputs the server
// believes spent) and "/get_address_txs" (the address's history).
//
// Both requests carry the wallet's secret view key: they are sent only over
// a connection the key may take (light_wallet_requests.h in the wallet).
// Every field of an answer is optional; an unsigned 64-bit field also takes
// decimal text, or a UTC time "YYYY-MM-DDTHH:MM:SSZ" as seconds since the
// epoch. Hashes, keys and payment ids stay text as received: the wallet
// engine checks them. A value of the wrong kind anywhere fails the whole
// answer's load (logged "Exception on unserializing: ", Error, "wallet.mms");
// fields read before it keep what they read.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "misc_language.h"
#include "serialization/keyvalue_serialization.h"

namespace tools
{
  namespace light_wallet_detail
  {
    // The address and the secret view key (64 lower-case hex digits); both
    // always written. The view key text is wiped, its whole buffer, when the
    // record dies.
    struct account_request
    {
      std::string address;
      std::string view_key;

      account_request() = default;
      account_request(const account_request&) = default;
      account_request& operator=(const account_request&) = default;
      ~account_request();

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(address)
        KV_SERIALIZE(view_key)
      END_KV_SERIALIZE_MAP()
    };

    struct spent_output
    {
      std::uint64_t amount;
      std::string key_image;
      std::string tx_pub_key;
      std::uint64_t out_index;
      std::uint32_t mixin;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(amount)
        KV_SERIALIZE(key_image)
        KV_SERIALIZE(tx_pub_key)
        KV_SERIALIZE(out_index)
        KV_SERIALIZE(mixin)
      END_KV_SERIALIZE_MAP()
    };

    // Runs a record's field map and turns a value that cannot be converted
    // into false.
    bool guarded_load(bool (*load)(void*, quex::serialization::portable_storage&, quex::serialization::hsection),
                      void* record, quex::serialization::portable_storage& stg,
                      quex::serialization::hsection hparent_section);

    template <class t_fields>
    struct guarded : t_fields
    {
      bool load(quex::serialization::portable_storage& stg, quex::serialization::hsection hparent_section = nullptr)
      {
        return guarded_load(
          [](void* r, quex::serialization::portable_storage& s, quex::serialization::hsection h) {
            return static_cast<t_fields*>(r)->load(s, h);
          },
          static_cast<t_fields*>(this), stg, hparent_section);
      }
    };
  }

  struct COMMAND_RPC_GET_ADDRESS_INFO
  {
    typedef light_wallet_detail::account_request request_t;
    typedef quex::misc_utils::struct_init<request_t> request;

    typedef light_wallet_detail::spent_output spent_output_entry;

    struct response_fields
    {
      std::uint64_t locked_funds;
      std::uint64_t total_received;
      std::uint64_t total_sent;
      std::uint64_t scanned_height;
      std::uint64_t scanned_block_height;
      std::uint64_t start_height;
      std::uint64_t transaction_height;
      std::uint64_t blockchain_height;
      std::list<spent_output_entry> spent_outputs;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(locked_funds)
        KV_SERIALIZE(total_received)
        KV_SERIALIZE(total_sent)
        KV_SERIALIZE(scanned_height)
        KV_SERIALIZE(scanned_block_height)
        KV_SERIALIZE(start_height)
        KV_SERIALIZE(transaction_height)
        KV_SERIALIZE(blockchain_height)
        KV_SERIALIZE(spent_outputs)
      END_KV_SERIALIZE_MAP()
    };
    typedef light_wallet_detail::guarded<response_fields> response_t;
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_GET_ADDRESS_TXS
  {
    typedef light_wallet_detail::account_request request_t;
    typedef quex::misc_utils::struct_init<request_t> request;

    typedef light_wallet_detail::spent_output spent_output_entry;

    struct transaction_entry
    {
      std::uint64_t id;
      std::string hash;
      std::uint64_t timestamp;
      std::uint64_t total_received;
      std::uint64_t total_sent;
      std::uint64_t unlock_time;
      std::uint64_t height;
      std::list<spent_output_entry> spent_outputs;
      std::string payment_id;
      bool coinbase;
      bool mempool;
      std::uint32_t mixin;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(id)
        KV_SERIALIZE(hash)
        KV_SERIALIZE(timestamp)
        KV_SERIALIZE(total_received)
        KV_SERIALIZE(total_sent)
        KV_SERIALIZE(unlock_time)
        KV_SERIALIZE(height)
        KV_SERIALIZE(spent_outputs)
        KV_SERIALIZE(payment_id)
        KV_SERIALIZE(coinbase)
        KV_SERIALIZE(mempool)
        KV_SERIALIZE(mixin)
      END_KV_SERIALIZE_MAP()
    };

    struct response_fields
    {
      std::uint64_t total_received;
      std::uint64_t total_received_unlocked;
      std::uint64_t scanned_height;
      std::vector<transaction_entry> transactions;
      std::uint64_t blockchain_height;
      std::uint64_t scanned_block_height;
      std::string status;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(total_received)
        KV_SERIALIZE(total_received_unlocked)
        KV_SERIALIZE(scanned_height)
        KV_SERIALIZE(transactions)
        KV_SERIALIZE(blockchain_height)
        KV_SERIALIZE(scanned_block_height)
        KV_SERIALIZE(status)
      END_KV_SERIALIZE_MAP()
    };
    typedef light_wallet_detail::guarded<response_fields> response_t;
    typedef quex::misc_utils::struct_init<response_t> response;
  };
}
