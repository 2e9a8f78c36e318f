// Request and response records of a light-wallet server's calls (plain JSON
// over POST): logging in, asking for an import, the wallet's unspent
// outputs, decoys for new rings, and handing over a transaction for relay.
//
// Amounts travel as decimal text in the requests; the answers may give
// amounts and other counters as JSON numbers or as decimal text (an unsigned
// 64-bit field also takes a UTC time "YYYY-MM-DDTHH:MM:SSZ" as seconds since
// the epoch). Keys, hashes and commitments stay hexadecimal text here: the
// wallet engine checks and decodes them. Statuses and error texts are only
// carried.
//
// Four requests carry the wallet's secret view key ("view_key"): the text is
// wiped, its whole buffer, when the request dies. They are sent only to a
// server the view key may reach (light_wallet_requests.h in the wallet).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "memwipe.h"
#include "misc_language.h"
#include "serialization/keyvalue_serialization.h"

namespace tools
{
  namespace light_wallet_detail
  {
    // Zeroes the whole buffer of a view key text, the bytes past its length
    // included (a longer value may have stood there), and empties it.
    inline void wipe_view_key(std::string& view_key) noexcept
    {
      view_key.resize(view_key.capacity());
      if (!view_key.empty())
        memwipe(&view_key[0], view_key.size());
      view_key.clear();
    }
  }

  struct COMMAND_RPC_LOGIN
  {
    struct request_t
    {
      std::string address;
      std::string view_key;  // the secret view key, hex
      bool create_account;

      request_t() = default;
      request_t(const request_t&) = default;
      request_t& operator=(const request_t&) = default;
      ~request_t() { light_wallet_detail::wipe_view_key(view_key); }

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(address)
        KV_SERIALIZE(view_key)
        KV_SERIALIZE(create_account)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::string status;
      std::string reason;
      bool new_address;  // the server made a new account for the address

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(status)
        KV_SERIALIZE(reason)
        KV_SERIALIZE(new_address)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_IMPORT_WALLET_REQUEST
  {
    struct request_t
    {
      std::string address;
      std::string view_key;

      request_t() = default;
      request_t(const request_t&) = default;
      request_t& operator=(const request_t&) = default;
      ~request_t() { light_wallet_detail::wipe_view_key(view_key); }

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(address)
        KV_SERIALIZE(view_key)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::string payment_id;
      std::uint64_t import_fee;
      bool new_request;
      bool request_fulfilled;
      std::string payment_address;
      std::string status;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(payment_id)
        KV_SERIALIZE(import_fee)
        KV_SERIALIZE(new_request)
        KV_SERIALIZE(request_fulfilled)
        KV_SERIALIZE(payment_address)
        KV_SERIALIZE(status)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_GET_UNSPENT_OUTS
  {
    struct request_t
    {
      std::string amount;  // decimal
      std::string address;
      std::string view_key;
      std::uint64_t mixin;
      bool use_dust;
      std::string dust_threshold;  // decimal

      request_t() = default;
      request_t(const request_t&) = default;
      request_t& operator=(const request_t&) = default;
      ~request_t() { light_wallet_detail::wipe_view_key(view_key); }

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(amount)
        KV_SERIALIZE(address)
        KV_SERIALIZE(view_key)
        KV_SERIALIZE(mixin)
        KV_SERIALIZE(use_dust)
        KV_SERIALIZE(dust_threshold)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct unspent_output
    {
      std::uint64_t amount;
      std::string public_key;
      std::uint64_t index;  // in its transaction
      std::uint64_t global_index;
      std::string rct;
      std::string tx_hash;
      std::string tx_pub_key;
      std::string tx_prefix_hash;
      std::vector<std::string> spend_key_images;
      std::uint64_t timestamp;
      std::uint64_t height;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(amount)
        KV_SERIALIZE(public_key)
        KV_SERIALIZE(index)
        KV_SERIALIZE(global_index)
        KV_SERIALIZE(rct)
        KV_SERIALIZE(tx_hash)
        KV_SERIALIZE(tx_pub_key)
        KV_SERIALIZE(tx_prefix_hash)
        KV_SERIALIZE(spend_key_images)
        KV_SERIALIZE(timestamp)
        KV_SERIALIZE(height)
      END_KV_SERIALIZE_MAP()
    };

    struct response_t
    {
      std::uint64_t amount;
      std::vector<unspent_output> outputs;
      std::uint64_t per_kb_fee;
      std::string status;
      std::string reason;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(amount)
        KV_SERIALIZE(outputs)
        KV_SERIALIZE(per_kb_fee)
        KV_SERIALIZE(status)
        KV_SERIALIZE(reason)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_GET_RANDOM_OUTS
  {
    struct request_t
    {
      std::vector<std::string> amounts;  // decimal
      std::uint32_t count;               // decoys per amount

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(amounts)
        KV_SERIALIZE(count)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct random_output
    {
      std::string public_key;
      std::uint64_t global_index;
      std::string rct;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(public_key)
        KV_SERIALIZE(global_index)
        KV_SERIALIZE(rct)
      END_KV_SERIALIZE_MAP()
    };

    struct amount_outs_entry
    {
      std::uint64_t amount;
      std::vector<random_output> outputs;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(amount)
        KV_SERIALIZE(outputs)
      END_KV_SERIALIZE_MAP()
    };

    struct response_t
    {
      std::vector<amount_outs_entry> amount_outs;
      std::string Error;  // capitalised on the wire

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(amount_outs)
        KV_SERIALIZE(Error)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };
}

namespace quillstone
{
  struct COMMAND_RPC_SUBMIT_RAW_TX
  {
    struct request_t
    {
      std::string address;
      std::string view_key;
      std::string tx;  // the transaction's binary form, hex

      request_t() = default;
      request_t(const request_t&) = default;
      request_t& operator=(const request_t&) = default;
      ~request_t() { tools::light_wallet_detail::wipe_view_key(view_key); }

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(address)
        KV_SERIALIZE(view_key)
        KV_SERIALIZE(tx)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::string status;
      std::string error;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(status)
        KV_SERIALIZE(error)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };
}
