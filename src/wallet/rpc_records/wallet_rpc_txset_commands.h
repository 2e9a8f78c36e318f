// Wallet RPC records of offline transaction sets (sign, describe, submit) and
// of multisig wallets (state, key exchange, export and import of signing
// data, signing and submitting multisig sets). Sets and exports travel as
// hex of the engine's sealed blobs; key-exchange messages pass unchanged.
// A set holds its transactions' construction data, the inputs' masks with
// it, in the clear in the older plain forms: every set text is wiped with
// its record.
#pragma once

#include "wallet/rpc_records/wallet_rpc_record_base.h"

namespace tools
{
namespace wallet_rpc
{
  // The signed_txset this gives back is the text COMMAND_RPC_SUBMIT_TRANSFER takes as its
  // tx_data_hex, so a change to the form of one has to be made in the other.
  struct COMMAND_RPC_SIGN_TRANSFER
  {
    struct request_t
    {
      std::string unsigned_txset;
      bool export_raw;
      // Loads as false when the caller leaves it out, so the flag is on only for a client that
      // sends it by name.
      bool get_tx_keys;

      // Runs when the dispatcher's run() returns, after a refusal or a caught exception too, since
      // the record lives on its stack. Declaring a destructor also takes away the implicit move:
      // moving a request copies its text, and each copy then wipes its own.
      ~request_t() { wipe_secret_text(unsigned_txset); }

      // The map takes the JSON names from the member names, so renaming a member changes the
      // protocol for clients.
      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(unsigned_txset)
        KV_SERIALIZE_OPT(export_raw, false)
        KV_SERIALIZE_OPT(get_tx_keys, false)
      END_KV_SERIALIZE_MAP()
    };
    // The dispatcher declares its records without an initialiser. struct_init starts plain members
    // at false or 0, so a field that nobody fills does not hold garbage; declare this type, not
    // request_t.
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::string signed_txset;
      std::vector<std::string> tx_hash_list;
      std::vector<std::string> tx_raw_list;
      std::vector<std::string> tx_key_list;  // transaction secret keys

      // The answer body is written from this record before the record is destroyed, so the wipe
      // cannot damage it. A new member that holds secret text must be added here, as nothing else
      // wipes it.
      ~response_t()
      {
        wipe_secret_text(signed_txset);
        wipe_secret_text(tx_key_list);
      }

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(signed_txset)
        KV_SERIALIZE(tx_hash_list)
        KV_SERIALIZE(tx_raw_list)
        KV_SERIALIZE(tx_key_list)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_DESCRIBE_TRANSFER
  {
    struct recipient
    {
      std::string address;
      std::uint64_t amount;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(address)
        KV_SERIALIZE(amount)
      END_KV_SERIALIZE_MAP()
    };

    struct transfer_description
    {
      std::uint64_t amount_in;
      std::uint64_t amount_out;
      // Two inputs with rings of 16 and 11 give 11. The value without inputs is the largest a
      // uint32 can hold, so test for it before comparing against a minimum ring size.
      std::uint32_t ring_size;  // smallest over the inputs; 4294967295 without inputs
      std::uint64_t unlock_time;
      std::vector<recipient> recipients;
      std::string payment_id;
      std::uint64_t change_amount;
      std::string change_address;
      std::uint64_t fee;
      std::uint32_t dummy_outputs;
      std::string extra;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(amount_in)
        KV_SERIALIZE(amount_out)
        KV_SERIALIZE(ring_size)
        KV_SERIALIZE(unlock_time)
        KV_SERIALIZE(recipients)
        KV_SERIALIZE(payment_id)
        KV_SERIALIZE(change_amount)
        KV_SERIALIZE(change_address)
        KV_SERIALIZE(fee)
        KV_SERIALIZE(dummy_outputs)
        KV_SERIALIZE(extra)
      END_KV_SERIALIZE_MAP()
    };

    // Has no ring_size, unlock_time, payment_id, dummy_outputs or extra: a caller that must check
    // a lock time, for instance, has to go through the entries of desc.
    struct txset_summary
    {
      std::uint64_t amount_in;
      std::uint64_t amount_out;
      std::vector<recipient> recipients;
      std::uint64_t change_amount;
      std::string change_address;
      std::uint64_t fee;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(amount_in)
        KV_SERIALIZE(amount_out)
        KV_SERIALIZE(recipients)
        KV_SERIALIZE(change_amount)
        KV_SERIALIZE(change_address)
        KV_SERIALIZE(fee)
      END_KV_SERIALIZE_MAP()
    };

    struct request_t
    {
      std::string unsigned_txset;  // described when not empty
      // With both sets given, the unsigned one is the one described.
      std::string multisig_txset;

      // Both texts are wiped whichever was described, since a caller may fill in both.
      ~request_t()
      {
        wipe_secret_text(unsigned_txset);
        wipe_secret_text(multisig_txset);
      }

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(unsigned_txset)
        KV_SERIALIZE(multisig_txset)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    // Needs no wiping destructor: it holds amounts, addresses and other details read from a set,
    // but no set text.
    struct response_t
    {
      std::vector<transfer_description> desc;
      txset_summary summary;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(summary)
        KV_SERIALIZE(desc)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_SUBMIT_TRANSFER
  {
    struct request_t
    {
      std::string tx_data_hex;  // a "signed_txset" of sign_transfer

      // Wiped even though the transactions are about to be published, because the set carries more
      // than they do. This covers the record's copy only; the dispatcher wipes the request
      // document and the HTTP body itself.
      ~request_t() { wipe_secret_text(tx_data_hex); }

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(tx_data_hex)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::vector<std::string> tx_hash_list;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(tx_hash_list)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // The only multisig method on the dispatcher's list of wallet readers, so it may run beside
  // other reads. The methods that are not on that list take the wallet one at a time.
  struct COMMAND_RPC_IS_MULTISIG
  {
    // Has no fields, yet params are still checked before it is loaded: a list with anything in it
    // is refused with -32602.
    struct request_t
    {
      BEGIN_KV_SERIALIZE_MAP()
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      // The handler fills the three fields below only when this is true. A 2-of-3 wallet reports
      // threshold 2 and total 3, an ordinary one false, 0 and 0, so clients should test this field
      // first.
      bool multisig;
      bool ready;
      std::uint32_t threshold;
      std::uint32_t total;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(multisig)
        KV_SERIALIZE(ready)
        KV_SERIALIZE(threshold)
        KV_SERIALIZE(total)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_PREPARE_MULTISIG
  {
    struct request_t
    {
      // Loads as false when left out, so a client has to opt in with an explicit true.
      bool enable_multisig_experimental;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_OPT(enable_multisig_experimental, false)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      // Starts the key exchange: participants pass this text to each other and feed it to the
      // multisig_info list of COMMAND_RPC_MAKE_MULTISIG, whose own answer feeds
      // COMMAND_RPC_EXCHANGE_MULTISIG_KEYS.
      std::string multisig_info;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(multisig_info)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_MAKE_MULTISIG
  {
    struct request_t
    {
      std::vector<std::string> multisig_info;
      std::uint32_t threshold;
      std::string password;

      // Clears the record's copy of the password; the copy in the parsed params goes with the
      // request document, which a worker drops before the answer leaves.
      ~request_t() { wipe_secret_text(password); }

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(multisig_info)
        KV_SERIALIZE(threshold)
        KV_SERIALIZE(password)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::string address;
      std::string multisig_info;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(address)
        KV_SERIALIZE(multisig_info)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // Method "export_multisig_info".
  struct COMMAND_RPC_EXPORT_MULTISIG
  {
    struct request_t
    {
      BEGIN_KV_SERIALIZE_MAP()
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      // One text per wallet here, but a list in COMMAND_RPC_IMPORT_MULTISIG: each participant's
      // export becomes one element there.
      std::string info;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(info)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // Method "import_multisig_info".
  struct COMMAND_RPC_IMPORT_MULTISIG
  {
    struct request_t
    {
      std::vector<std::string> info;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(info)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      // A failed import is answered with an error envelope, not with 0 here, so 0 is a real count.
      std::uint64_t n_outputs;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(n_outputs)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // Always answered with an error; the response is never written.
  struct COMMAND_RPC_FINALIZE_MULTISIG
  {
    struct request_t
    {
      BEGIN_KV_SERIALIZE_MAP()
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    // Must exist although it stays unsent: the dispatcher's run() is a template that declares both
    // records of a command and compiles the code that writes the response through its map.
    struct response_t
    {
      BEGIN_KV_SERIALIZE_MAP()
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // Repeated round by round, each call taking the messages the round before produced, until the
  // address is filled in. No closing call follows, as COMMAND_RPC_FINALIZE_MULTISIG only gives an
  // error.
  struct COMMAND_RPC_EXCHANGE_MULTISIG_KEYS
  {
    struct request_t
    {
      std::string password;
      std::vector<std::string> multisig_info;
      bool force_update_use_with_caution;

      ~request_t() { wipe_secret_text(password); }

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(password)
        KV_SERIALIZE(multisig_info)
        KV_SERIALIZE_OPT(force_update_use_with_caution, false)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::string address;        // once the exchange is complete
      std::string multisig_info;  // the next round's message, if any

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(address)
        KV_SERIALIZE(multisig_info)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // The set travels from signer to signer: tx_data_hex of one answer is tx_data_hex of the next
  // signer's request, and a completed set goes on to COMMAND_RPC_SUBMIT_MULTISIG.
  struct COMMAND_RPC_SIGN_MULTISIG
  {
    struct request_t
    {
      std::string tx_data_hex;

      ~request_t() { wipe_secret_text(tx_data_hex); }

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(tx_data_hex)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::string tx_data_hex;
      // Empty in a successful answer when this signature completed no transaction, so an empty
      // list is not a failure.
      std::vector<std::string> tx_hash_list;  // transactions this signature completed

      // The set after signing is a second text beside the request's, so the response needs a wipe
      // of its own.
      ~response_t() { wipe_secret_text(tx_data_hex); }

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(tx_data_hex)
        KV_SERIALIZE(tx_hash_list)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  // Shaped like COMMAND_RPC_SUBMIT_TRANSFER but not interchangeable with it: that one takes a
  // signed_txset, this one a multisig set.
  struct COMMAND_RPC_SUBMIT_MULTISIG
  {
    struct request_t
    {
      std::string tx_data_hex;

      ~request_t() { wipe_secret_text(tx_data_hex); }

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(tx_data_hex)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::vector<std::string> tx_hash_list;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(tx_hash_list)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };
}
}
