// Wallet RPC records that hand out or check a transaction's secret key, make
// or check payment, spend and reserve proofs, and sign or verify messages.
// Proof and signature texts pass through unchanged.
#pragma once

#include "wallet/rpc_records/wallet_rpc_record_base.h"

namespace tools
{
namespace wallet_rpc
{
  struct COMMAND_RPC_GET_TX_KEY
  {
    struct request_t
    {
      std::string txid;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(txid)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::string tx_key;  // the transaction secret key, then each additional one

      // Several keys may sit in this one text, one after the other; wiping the whole buffer clears
      // them together. The request holds just a transaction id and needs no destructor.
      ~response_t() { wipe_secret_text(tx_key); }

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(tx_key)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_CHECK_TX_KEY
  {
    struct request_t
    {
      std::string txid;
      std::string tx_key;
      std::string address;

      // Here the key comes in from the client, so the wiping sits on the request, the reverse of
      // COMMAND_RPC_GET_TX_KEY.
      ~request_t() { wipe_secret_text(tx_key); }

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(txid)
        KV_SERIALIZE(tx_key)
        KV_SERIALIZE(address)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    // The numbers and the flag have no initialisers of their own; the wrapper zeroes them. Code
    // that fills an answer should therefore start from the response typedef, not from a bare
    // response_t.
    struct response_t
    {
      std::uint64_t received;
      bool in_pool;
      std::uint64_t confirmations;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(received)
        KV_SERIALIZE(in_pool)
        KV_SERIALIZE(confirmations)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // The signature returned here goes back in through COMMAND_RPC_CHECK_TX_PROOF together with the
  // txid, address and message, so whoever is to check the proof needs all four texts.
  struct COMMAND_RPC_GET_TX_PROOF
  {
    struct request_t
    {
      std::string txid;
      std::string address;
      std::string message;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(txid)
        KV_SERIALIZE(address)
        KV_SERIALIZE(message)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::string signature;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(signature)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_CHECK_TX_PROOF
  {
    struct request_t
    {
      std::string txid;
      std::string address;
      std::string message;
      std::string signature;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(txid)
        KV_SERIALIZE(address)
        KV_SERIALIZE(message)
        KV_SERIALIZE(signature)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    // A fresh answer has "good" false and the other fields zero, so one that is not filled reads
    // as a failed check. A zero in "received" says little by itself; look at "good" first.
    struct response_t
    {
      bool good;
      std::uint64_t received;
      bool in_pool;
      std::uint64_t confirmations;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(good)
        KV_SERIALIZE(received)
        KV_SERIALIZE(in_pool)
        KV_SERIALIZE(confirmations)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // Unlike COMMAND_RPC_GET_TX_PROOF it takes no address: the request names the transaction and the
  // message alone.
  struct COMMAND_RPC_GET_SPEND_PROOF
  {
    struct request_t
    {
      std::string txid;
      std::string message;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(txid)
        KV_SERIALIZE(message)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::string signature;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(signature)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // Takes the two fields of COMMAND_RPC_GET_SPEND_PROOF plus the signature it returned, and
  // answers with a bare verdict.
  struct COMMAND_RPC_CHECK_SPEND_PROOF
  {
    struct request_t
    {
      std::string txid;
      std::string message;
      std::string signature;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(txid)
        KV_SERIALIZE(message)
        KV_SERIALIZE(signature)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      bool good;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(good)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_GET_RESERVE_PROOF
  {
    struct request_t
    {
      bool all;  // "account_index" and "amount" are then not used
      std::uint32_t account_index;
      std::uint64_t amount;
      std::string message;

      // These are plain entries without a default, so a key left out keeps its zeroed start value:
      // without "all" the flag is false, and "account_index" and "amount" count.
      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(all)
        KV_SERIALIZE(account_index)
        KV_SERIALIZE(amount)
        KV_SERIALIZE(message)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::string signature;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(signature)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // The account index and amount used to make the proof are not asked for again; the checker gives
  // the address, the message and the signature.
  struct COMMAND_RPC_CHECK_RESERVE_PROOF
  {
    struct request_t
    {
      std::string address;
      std::string message;
      std::string signature;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(address)
        KV_SERIALIZE(message)
        KV_SERIALIZE(signature)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    // "total" and "spent" are sent as two separate sums and the record does not subtract one from
    // the other; like "good", they start zeroed.
    struct response_t
    {
      bool good;
      std::uint64_t total;
      std::uint64_t spent;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(good)
        KV_SERIALIZE(total)
        KV_SERIALIZE(spent)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_SIGN
  {
    struct request_t
    {
      std::string data;
      std::uint32_t account_index;
      std::uint32_t address_index;
      std::string signature_type;  // "spend" or "view"; empty signs with the spend key

      // The two indices default to 0, so a request with "data" alone signs for account 0, address
      // 0. The 0U literals match the fields' unsigned 32-bit type. "signature_type" has no default
      // here: left out it stays empty, which is the spend key case.
      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(data)
        KV_SERIALIZE_OPT(account_index, 0U)
        KV_SERIALIZE_OPT(address_index, 0U)
        KV_SERIALIZE(signature_type)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::string signature;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(signature)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // The request names no key kind; the answer reports it in "signature_type" instead, next to the
  // verdict and the version.
  struct COMMAND_RPC_VERIFY
  {
    struct request_t
    {
      std::string data;
      std::string address;
      std::string signature;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(data)
        KV_SERIALIZE(address)
        KV_SERIALIZE(signature)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      bool good;
      std::uint32_t version;
      bool old;
      std::string signature_type;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(good)
        KV_SERIALIZE(version)
        KV_SERIALIZE(old)
        KV_SERIALIZE(signature_type)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };
}
}
