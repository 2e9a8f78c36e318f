// Wallet RPC records that point the wallet at a daemon, refresh and rescan
// it, control the automatic refresh, start and stop mining on the daemon,
// set the server's logging, report the interface version and drive
// background synchronisation.
#pragma once

#include "wallet/rpc_records/wallet_rpc_record_base.h"

namespace tools
{
namespace wallet_rpc
{
  // Interface version: major in the upper 16 bits, minor in the lower 16.
  constexpr std::uint32_t wallet_rpc_version_major = 1;
  // Must stay below 65536. A larger minor would reach bit 16 and alter the major half when the two
  // are ORed together.
  constexpr std::uint32_t wallet_rpc_version_minor = 29;
  // With major 1 and minor 29 this is 65536 + 29 = 65565, or 0x1001D. A client gets the parts back
  // with version >> 16 and version & 0xffff. Because the major sits on top, versions also compare
  // in the right order as plain integers.
  constexpr std::uint32_t wallet_rpc_version = (wallet_rpc_version_major << 16) | wallet_rpc_version_minor;

  // The reply has no fields, so its arrival without a JSON-RPC error is the whole answer. The map
  // loads ssl_support as free text: a word outside the three listed ones is not refused while
  // loading and reaches the handler as it came.
  struct COMMAND_RPC_SET_DAEMON
  {
    struct request_t
    {
      std::string address;
      std::string username;
      std::string password;  // of the daemon's HTTP login
      // Absent means false, as for ssl_allow_any_cert: both have to be asked for by name, and an
      // omitted field cannot switch them on.
      bool trusted;
      std::string ssl_support;  // "enabled", "autodetect" or "disabled"
      std::string ssl_private_key_path;
      std::string ssl_certificate_path;
      std::string ssl_ca_file;
      std::vector<std::string> ssl_allowed_fingerprints;  // taken byte for byte
      bool ssl_allow_any_cert;
      std::string proxy;

      // Runs for every copy of the record, so a request passed by value wipes its own password
      // too. Declaring a destructor also suppresses the implicit moves: std::move on a request_t
      // copies the strings, and the source keeps its password until it is destroyed itself. A new
      // secret field needs its own wipe here.
      ~request_t() { wipe_secret_text(password); }

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(address)
        KV_SERIALIZE(username)
        KV_SERIALIZE(password)
        KV_SERIALIZE_OPT(trusted, false)
        KV_SERIALIZE_OPT(ssl_support, std::string("autodetect"))
        KV_SERIALIZE(ssl_private_key_path)
        KV_SERIALIZE(ssl_certificate_path)
        KV_SERIALIZE(ssl_ca_file)
        KV_SERIALIZE(ssl_allowed_fingerprints)
        KV_SERIALIZE_OPT(ssl_allow_any_cert, false)
        KV_SERIALIZE(proxy)
      END_KV_SERIALIZE_MAP()
    };
    // Declare variables with this name, not as a bare request_t. The record gives its bools no
    // initialiser, so a plain local request_t starts with indeterminate values in them.
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      BEGIN_KV_SERIALIZE_MAP()
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_REFRESH
  {
    struct request_t
    {
      // Absent and 0 are the same request, since 0 is the default; a caller cannot tell the
      // handler that it left the height out.
      std::uint64_t start_height;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_OPT(start_height, (std::uint64_t)0)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      std::uint64_t blocks_fetched;
      bool received_money;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(blocks_fetched)
        KV_SERIALIZE(received_money)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_AUTO_REFRESH
  {
    struct request_t
    {
      // Defaults to true, so an empty request turns the automatic refresh on with the standard
      // period. Turning it off takes an explicit false.
      bool enable;
      std::uint32_t period;  // seconds; 0: the standard period

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_OPT(enable, true)
        KV_SERIALIZE_OPT(period, 0U)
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

  // The ids travel as text and the map does not look inside them, so their length and digits are
  // still unchecked when the handler gets the list.
  struct COMMAND_RPC_SCAN_TX
  {
    struct request_t
    {
      std::vector<std::string> txids;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(txids)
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

  // Scans the chain again from the genesis block: what was learnt from the
  // chain goes. The transaction secret keys, the address book, subaddress
  // labels, notes and attributes stay, whether or not the rescan is hard.
  struct COMMAND_RPC_RESCAN_BLOCKCHAIN
  {
    struct request_t
    {
      // The harder form has to be requested; an absent field gives the ordinary rescan.
      bool hard;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE_OPT(hard, false)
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

  // Nothing to choose and nothing to report. The empty maps are still needed, because they give
  // both records the same load and store functions as the commands that do have fields.
  struct COMMAND_RPC_RESCAN_SPENT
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

  // None of the three fields has a default in its map, unlike the optional ones of the refresh
  // commands, so a client should send all of them.
  struct COMMAND_RPC_START_MINING
  {
    struct request_t
    {
      std::uint64_t threads_count;
      bool do_background_mining;
      bool ignore_battery;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(threads_count)
        KV_SERIALIZE(do_background_mining)
        KV_SERIALIZE(ignore_battery)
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

  struct COMMAND_RPC_STOP_MINING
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

  struct COMMAND_RPC_SET_LOG_LEVEL
  {
    struct request_t
    {
      // The type is signed and wider than the range: -1 and 100 both load without complaint, so a
      // check has to test both ends.
      std::int8_t level;  // 0 to 4

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(level)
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

  struct COMMAND_RPC_SET_LOG_CATEGORIES
  {
    struct request_t
    {
      std::string categories;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(categories)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      // Has the same name as the request's field but need not hold the same text. A client that
      // wants to know what is being logged should read this one and not remember what it sent.
      std::string categories;  // the rules in force after the change

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(categories)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_GET_VERSION
  {
    struct request_t
    {
      BEGIN_KV_SERIALIZE_MAP()
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<request_t> request;

    struct response_t
    {
      // The packed form of wallet_rpc_version: 65565 stands for 1.29. Clients split it themselves,
      // so the 16-bit layout is part of the interface.
      std::uint32_t version;
      // Written even when false, because it is a plain field and not an optional one.
      bool release;

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(version)
        KV_SERIALIZE(release)
      END_KV_SERIALIZE_MAP()
    };
    typedef quex::misc_utils::struct_init<response_t> response;
  };

  struct COMMAND_RPC_SETUP_BACKGROUND_SYNC
  {
    struct request_t
    {
      std::string background_sync_type;  // "off", "reuse-wallet-password" or "custom-background-password"
      std::string wallet_password;
      std::string background_cache_password;

      // Both passwords are wiped, since either may be filled in whatever background_sync_type
      // says. The type is a mode word and holds no secret.
      ~request_t()
      {
        wipe_secret_text(wallet_password);
        wipe_secret_text(background_cache_password);
      }

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(background_sync_type)
        KV_SERIALIZE(wallet_password)
        KV_SERIALIZE(background_cache_password)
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

  // Takes no password, unlike the setup and stop commands, so this request needs no wiping
  // destructor.
  struct COMMAND_RPC_START_BACKGROUND_SYNC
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

  struct COMMAND_RPC_STOP_BACKGROUND_SYNC
  {
    struct request_t
    {
      std::string wallet_password;
      std::string seed;
      std::string seed_offset;

      // All three fields are secrets, the offset included, as it is part of what restores the keys
      // from a seed. The map accepts any combination of them, so the wipe covers each one without
      // asking which was used.
      ~request_t()
      {
        wipe_secret_text(wallet_password);
        wipe_secret_text(seed);
        wipe_secret_text(seed_offset);
      }

      BEGIN_KV_SERIALIZE_MAP()
        KV_SERIALIZE(wallet_password)
        KV_SERIALIZE(seed)
        KV_SERIALIZE(seed_offset)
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
}
}
