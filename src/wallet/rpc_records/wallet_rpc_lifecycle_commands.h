// Wallet RPC records that create, open, restore, store, close and stop
// wallets, change a wallet's password, list the seed languages and hand out
// the seed or a secret key. Passwords, seeds and keys are wiped with their
// record.
#pragma once

#include "wallet/rpc_records/wallet_rpc_record_base.h"

namespace tools
{
namespace wallet_rpc
{
  // The inner request_t and response_t hold the fields and the maps that name them; the typedefs
  // wrap them so that a fresh record starts with zeroed values. The commands below follow the same
  // pattern, except COMMAND_RPC_GENERATE_FROM_KEYS.
  struct COMMAND_RPC_CREATE_WALLET
  {
    struct request_t
    {
      std::string filename;  // inside the wallet directory; empty: a wallet without files
      std::string password;
      std::string language;

      // The body runs before the members are destroyed, so the password's buffer is still there to
      // be overwritten. Declaring a destructor also removes the implicit move operations: moving a
      // request_t copies it, and each copy wipes its own password when it dies.
      ~request_t() { wipe_secret_text(password); }

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(filename)
        KV_SERIALIZE(password)
        KV_SERIALIZE(language)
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

  struct COMMAND_RPC_OPEN_WALLET
  {
    struct request_t
    {
      std::string filename;
      std::string password;
      bool autosave_current;

      ~request_t() { wipe_secret_text(password); }

      // An absent "autosave_current" reads as true, so a client has to send false to turn it off.
      // A record built in code and not read from a request starts with false instead, because the
      // wrapper zeroes it.
      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(filename)
        KV_SERIALIZE(password)
        KV_SERIALIZE_OPT(autosave_current, true)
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

  struct COMMAND_RPC_CLOSE_WALLET
  {
    struct request_t
    {
      bool autosave_current;

      // Same default as in COMMAND_RPC_OPEN_WALLET: leaving the key out means true.
      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_OPT(autosave_current, true)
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

  struct COMMAND_RPC_CHANGE_WALLET_PASSWORD
  {
    struct request_t
    {
      std::string old_password;
      std::string new_password;

      // The old password is wiped like the new one, as nothing in the record tells whether the
      // change went through and which of the two now opens the wallet.
      ~request_t()
      {
        wipe_secret_text(old_password);
        wipe_secret_text(new_password);
      }

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(old_password)
        KV_SERIALIZE(new_password)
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

  // Plain records rather than wrapped ones; their initialisers give them the
  // same starting values as every wrapped record.
  struct COMMAND_RPC_GENERATE_FROM_KEYS
  {
    // Without the struct_init wrapper a number or flag has no set value until something assigns
    // it, so the initialisers on "restore_height" and "autosave_current" are needed, and a new
    // scalar field needs one too. The texts start empty by themselves.
    struct request
    {
      std::uint64_t restore_height = 0;
      std::string filename;
      std::string address;
      std::string spendkey;  // empty: a view-only wallet
      std::string viewkey;
      std::string password;
      bool autosave_current = false;
      std::string language;

      ~request()
      {
        wipe_secret_text(spendkey);
        wipe_secret_text(viewkey);
        wipe_secret_text(password);
      }

      // For "autosave_current" the map's default wins once a request is read: a missing key turns
      // the initial false into true. "restore_height" is 0 either way.
      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_OPT(restore_height, (std::uint64_t)0)
        KV_SERIALIZE(filename)
        KV_SERIALIZE(address)
        KV_SERIALIZE(spendkey)
        KV_SERIALIZE(viewkey)
        KV_SERIALIZE(password)
        KV_SERIALIZE_OPT(autosave_current, true)
        KV_SERIALIZE(language)
      END_KV_SERIALIZE_MAP()
    };

    struct response
    {
      std::string address;
      std::string info;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(address)
        KV_SERIALIZE(info)
      END_KV_SERIALIZE_MAP()
    };
  };

  struct COMMAND_RPC_RESTORE_DETERMINISTIC_WALLET
  {
    struct request_t
    {
      std::uint64_t restore_height;
      std::string filename;
      std::string seed;  // words, or with enable_multisig_experimental a hex multisig seed
      std::string seed_offset;
      std::string password;
      std::string language;
      bool autosave_current;
      bool enable_multisig_experimental;

      // The offset is wiped along with the seed, since a wallet restored with an offset needs
      // both. The list is kept by hand: a new field that holds a secret has to be added to it.
      ~request_t()
      {
        wipe_secret_text(seed);
        wipe_secret_text(seed_offset);
        wipe_secret_text(password);
      }

      // Without "enable_multisig_experimental" the flag is false and the seed counts as words;
      // without "restore_height" the height is 0.
      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_OPT(restore_height, (std::uint64_t)0)
        KV_SERIALIZE(filename)
        KV_SERIALIZE(seed)
        KV_SERIALIZE(seed_offset)
        KV_SERIALIZE(password)
        KV_SERIALIZE(language)
        KV_SERIALIZE_OPT(autosave_current, true)
        KV_SERIALIZE_OPT(enable_multisig_experimental, false)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::string address;
      std::string seed;
      std::string info;
      bool was_deprecated;

      // The answer carries a seed too, so this half needs its own wiping; the request's destructor
      // covers the request's copy alone.
      ~response_t() { wipe_secret_text(seed); }

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(address)
        KV_SERIALIZE(seed)
        KV_SERIALIZE(info)
        KV_SERIALIZE(was_deprecated)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_STORE
  {
    struct request_t
    {
      BEGIN_KV_SERIALIZE_MAP()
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

  struct COMMAND_RPC_STOP_WALLET
  {
    struct request_t
    {
      BEGIN_KV_SERIALIZE_MAP()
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

  struct COMMAND_RPC_GET_LANGUAGES
  {
    struct request_t
    {
      BEGIN_KV_SERIALIZE_MAP()
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    // The record does not compare the two lists; the code that fills them has to keep them in
    // step.
    struct response_t
    {
      std::vector<std::string> languages;        // English names
      std::vector<std::string> languages_local;  // the same languages under their own names

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(languages)
        KV_SERIALIZE(languages_local)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_QUERY_KEY
  {
    // Carries just the name of the wanted secret, so there is nothing to wipe here. The map takes
    // any text; telling a known name from an unknown one is left to the handler.
    struct request_t
    {
      std::string key_type;  // "mnemonic", "view_key" or "spend_key"

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(key_type)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::string key;

      // Whichever kind was asked for, seed words or a key, travels in this one field, so wiping it
      // covers them all.
      ~response_t() { wipe_secret_text(key); }

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(key)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };
}
}
