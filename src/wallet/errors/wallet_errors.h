// The wallet's exceptions: one class tree under two roots, every class
// keeping where it was thrown and a message, and the one way to raise them.
//
// Every raise goes through a throw site of this form
//   RAISE_WALLET_ERROR_IF(!r, error::wallet_internal_error, "what failed");
//   RAISE_WALLET_ERROR(error::zero_amount);
// which writes one Error record in the site's own log category, reading the
// condition's source text, ". THROW EXCEPTION: " and the class as written,
// then calls throw_wallet_ex. That writes the exception's to_string() text
// at Warning in "net.http" (so the default log rules hide it) and throws.
//
// to_string() is deliberately not virtual: the throw function calls it on
// the exact class it throws. Its root text is the location, ":", the
// run-time type name of the most derived class, ": " and the message;
// classes that keep data append their own pieces.
//
// Handlers catch a leaf, a family (refresh_error, transfer_error,
// wallet_rpc_error, ...), a root, std::logic_error / std::runtime_error or
// std::exception, and read what().
#pragma once

#include <chrono>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "log.h"
#include "quillstone_basic/account_public_address.h"
#include "quillstone_basic/network_type.h"
#include "quillstone_basic/quillstone_basic.h"
#include "quillstone_basic/tx_destination_entry.h"
#include "quillstone_basic/tx_source_entry.h"

namespace tools
{
namespace error
{
  // ---------------------------------------------------------------- roots

  template <typename Base>
  class wallet_error_base : public Base
  {
  public:
    const std::string& location() const { return m_location; }

    std::string to_string() const
    {
      std::ostringstream ss;
      ss << m_location << ':' << typeid(*this).name() << ": " << Base::what();
      return ss.str();
    }

  protected:
    wallet_error_base(std::string&& loc, const std::string& message) : Base(message), m_location(std::move(loc)) {}

  private:
    std::string m_location;
  };

  using wallet_logic_error = wallet_error_base<std::logic_error>;
  using wallet_runtime_error = wallet_error_base<std::runtime_error>;

  // ---------------------------------------------------------------- general

  struct wallet_internal_error : public wallet_runtime_error
  {
    wallet_internal_error(std::string&& loc, const std::string& message) : wallet_runtime_error(std::move(loc), message) {}
  };

  struct unexpected_txin_type : public wallet_internal_error
  {
    unexpected_txin_type(std::string&& loc, const quillstone::transaction& tx)
      : wallet_internal_error(std::move(loc), "one of tx inputs has unexpected type"), m_tx(tx)
    {
    }

    const quillstone::transaction& tx() const { return m_tx; }
    std::string to_string() const;

  private:
    quillstone::transaction m_tx;
  };

  struct wallet_not_initialized : public wallet_internal_error
  {
    explicit wallet_not_initialized(std::string&& loc) : wallet_internal_error(std::move(loc), "wallet is not initialized") {}
  };

  struct password_needed : public wallet_runtime_error
  {
    password_needed(std::string&& loc, const std::string& message) : wallet_runtime_error(std::move(loc), message) {}
  };

  struct multisig_import_needed : public wallet_runtime_error
  {
    explicit multisig_import_needed(std::string&& loc)
      : wallet_runtime_error(std::move(loc), "Not enough multisig data was found to sign: import multisig data from "
                                             "more other participants")
    {
    }
  };

  struct multisig_export_needed : public wallet_runtime_error
  {
    explicit multisig_export_needed(std::string&& loc)
      : wallet_runtime_error(std::move(loc), "This signature was made with stale data: export fresh multisig data, "
                                             "which other participants must then use")
    {
    }
  };

  struct index_outofbound : public wallet_logic_error
  {
  protected:
    index_outofbound(std::string&& loc, const std::string& message) : wallet_logic_error(std::move(loc), message) {}
  };

  struct account_index_outofbound : public index_outofbound
  {
    explicit account_index_outofbound(std::string&& loc) : index_outofbound(std::move(loc), "account index is out of bound") {}
  };

  struct address_index_outofbound : public index_outofbound
  {
    explicit address_index_outofbound(std::string&& loc) : index_outofbound(std::move(loc), "address index is out of bound") {}
  };

  namespace detail
  {
    constexpr const char* file_error_message(int kind)
    {
      return kind == 0 ? "file already exists"
           : kind == 1 ? "file not found"
           : kind == 2 ? "failed to read file"
           : kind == 3 ? "failed to save file"
                       : "wallet file failed its integrity check";
    }
  }

  template <int kind>
  struct file_error_base : public wallet_logic_error
  {
    static_assert(kind >= 0 && kind <= 4, "file errors are 0 to 4");

    file_error_base(std::string&& loc, const std::string& file)
      : wallet_logic_error(std::move(loc), std::string(detail::file_error_message(kind)) + " \"" + file + '"'),
        m_file(file)
    {
    }

    // Only the save error carries the reason of the failed write, in its
    // message and as its code: a caller can tell a write that found no
    // descriptor left, which may succeed once descriptors come back.
    template <int k = kind, std::enable_if_t<k == 3, int> = 0>
    file_error_base(std::string&& loc, const std::string& file, const std::error_code& e)
      : wallet_logic_error(std::move(loc),
                           std::string(detail::file_error_message(kind)) + " \"" + file + "\": " + e.message()),
        m_file(file),
        m_reason(e)
    {
    }

    const std::string& file() const { return m_file; }
    // Empty when the failure gave none.
    const std::error_code& reason() const { return m_reason; }

  private:
    std::string m_file;
    std::error_code m_reason;
  };

  using file_exists = file_error_base<0>;
  using file_not_found = file_error_base<1>;
  using file_read_error = file_error_base<2>;
  using file_save_error = file_error_base<3>;
  // A wallet file whose digest does not hold, or whose sealed content does
  // not read whole: refused as found.
  using file_damaged = file_error_base<4>;

  struct invalid_password : public wallet_logic_error
  {
    explicit invalid_password(std::string&& loc) : wallet_logic_error(std::move(loc), "invalid password") {}
  };

  struct invalid_multisig_seed : public wallet_logic_error
  {
    explicit invalid_multisig_seed(std::string&& loc) : wallet_logic_error(std::move(loc), "invalid multisig seed") {}
  };

  struct invalid_spend_key : public wallet_logic_error
  {
    explicit invalid_spend_key(std::string&& loc) : wallet_logic_error(std::move(loc), "invalid spend key") {}
  };

  struct wallet_files_doesnt_correspond : public wallet_logic_error
  {
    // The message names the wallet file first, the reverse of the arguments.
    wallet_files_doesnt_correspond(std::string&& loc, const std::string& keys_file, const std::string& wallet_file)
      : wallet_logic_error(std::move(loc), "file " + wallet_file + " does not correspond to " + keys_file)
    {
    }
  };

  struct signature_check_failed : public wallet_logic_error
  {
    signature_check_failed(std::string&& loc, const std::string& message)
      : wallet_logic_error(std::move(loc), "Signature check failed " + message)
    {
    }
  };

  struct background_sync_error : public wallet_logic_error
  {
  protected:
    background_sync_error(std::string&& loc, const std::string& message) : wallet_logic_error(std::move(loc), message) {}
  };

  struct background_wallet_already_open : public background_sync_error
  {
    background_wallet_already_open(std::string&& loc, const std::string& background_wallet_file)
      : background_sync_error(std::move(loc), "background wallet " + background_wallet_file +
                                                " is already opened by another wallet program")
    {
    }
  };

  struct background_custom_password_same_as_wallet_password : public background_sync_error
  {
    explicit background_custom_password_same_as_wallet_password(std::string&& loc)
      : background_sync_error(std::move(loc), "custom background password must be different than wallet password")
    {
    }
  };

  // ---------------------------------------------------------------- refresh

  struct refresh_error : public wallet_logic_error
  {
  protected:
    refresh_error(std::string&& loc, const std::string& message) : wallet_logic_error(std::move(loc), message) {}
  };

  struct scan_tx_error : public wallet_logic_error
  {
  protected:
    scan_tx_error(std::string&& loc, const std::string& message) : wallet_logic_error(std::move(loc), message) {}
  };

  struct wont_reprocess_recent_txs_via_untrusted_daemon : public scan_tx_error
  {
    explicit wont_reprocess_recent_txs_via_untrusted_daemon(std::string&& loc)
      : scan_tx_error(std::move(loc), "The wallet has already seen 1 or more recent transactions than the scanned tx")
    {
    }
  };

  // The scan hands over the account it looked up; only its public address
  // is kept, so that no secret key travels inside a thrown object. The log
  // text shows the transaction only.
  struct acc_outs_lookup_error : public refresh_error
  {
    acc_outs_lookup_error(std::string&& loc, const quillstone::transaction& tx, const crypto::public_key& tx_pub_key,
                          const quillstone::account_public_address& account_address)
      : refresh_error(std::move(loc), "account outs lookup error"), m_tx(tx), m_tx_pub_key(tx_pub_key),
        m_account_address(account_address)
    {
    }

    const quillstone::transaction& tx() const { return m_tx; }
    const crypto::public_key& tx_pub_key() const { return m_tx_pub_key; }
    const quillstone::account_public_address& account_address() const { return m_account_address; }
    std::string to_string() const;

  private:
    quillstone::transaction m_tx;
    crypto::public_key m_tx_pub_key;
    quillstone::account_public_address m_account_address;
  };

  namespace detail
  {
    // Index 2 was never used; asking for it does not compile.
    template <int msg_index>
    constexpr const char* failed_rpc_request_message()
    {
      static_assert(msg_index == 0 || msg_index == 1 || msg_index == 3, "no such request message");
      return msg_index == 0 ? "failed to get blocks" : msg_index == 1 ? "failed to get hashes" : "failed to get random outs";
    }
  }

  template <typename Base, int msg_index>
  struct failed_rpc_request : public Base
  {
    failed_rpc_request(std::string&& loc, const std::string& status)
      : Base(std::move(loc), detail::failed_rpc_request_message<msg_index>()), m_status(status)
    {
    }

    const std::string& status() const { return m_status; }

    std::string to_string() const { return Base::to_string() + ", status = " + m_status; }

  private:
    std::string m_status;
  };

  using get_blocks_error = failed_rpc_request<refresh_error, 0>;
  using get_hashes_error = failed_rpc_request<refresh_error, 1>;

  struct out_of_hashchain_bounds_error : public refresh_error
  {
    explicit out_of_hashchain_bounds_error(std::string&& loc)
      : refresh_error(std::move(loc), "Index out of bounds of of hashchain")
    {
    }
  };

  struct reorg_depth_error : public refresh_error
  {
    reorg_depth_error(std::string&& loc, const std::string& message) : refresh_error(std::move(loc), message) {}
  };

  struct incorrect_fork_version : public refresh_error
  {
    incorrect_fork_version(std::string&& loc, const std::string& message) : refresh_error(std::move(loc), message) {}
  };

  struct get_tx_pool_error : public refresh_error
  {
    explicit get_tx_pool_error(std::string&& loc) : refresh_error(std::move(loc), "error getting transaction pool") {}
  };

  // ---------------------------------------------------------------- transfer

  struct transfer_error : public wallet_logic_error
  {
  protected:
    transfer_error(std::string&& loc, const std::string& message) : wallet_logic_error(std::move(loc), message) {}
  };

  using get_outs_error = failed_rpc_request<transfer_error, 3>;

  struct tx_rejected : public transfer_error
  {
    tx_rejected(std::string&& loc, const quillstone::transaction& tx, const std::string& status,
                const std::string& reason)
      : transfer_error(std::move(loc), "transaction was rejected by daemon"), m_tx(tx), m_status(status),
        m_reason(reason)
    {
    }

    const quillstone::transaction& tx() const { return m_tx; }
    const std::string& status() const { return m_status; }
    const std::string& reason() const { return m_reason; }
    std::string to_string() const;

  private:
    quillstone::transaction m_tx;
    std::string m_status;
    std::string m_reason;
  };

  // A transaction whose whole request went to the daemon (or may have) and
  // whose verdict never came back (`cause` says why): the daemon may hold
  // it, so it is no failure to send. The wallet has recorded it as sent,
  // keys and destinations with it, and a refresh settles it as any pending
  // transfer. The message names the hash and says the outcome is unknown.
  struct tx_outcome_unknown : public transfer_error
  {
    tx_outcome_unknown(std::string&& loc, const crypto::hash& txid, const std::string& cause)
      : transfer_error(std::move(loc), describe(txid, cause)), m_txid(txid)
    {
    }

    const crypto::hash& txid() const { return m_txid; }
    static std::string describe(const crypto::hash& txid, const std::string& cause);

  private:
    crypto::hash m_txid;
  };

  struct nonzero_unlock_time : public transfer_error
  {
    explicit nonzero_unlock_time(std::string&& loc)
      : transfer_error(std::move(loc), "transaction cannot have non-zero unlock time")
    {
    }
  };

  struct tx_not_constructed : public transfer_error
  {
    using sources_t = std::vector<quillstone::tx_source_entry>;
    using destinations_t = std::vector<quillstone::tx_destination_entry>;

    tx_not_constructed(std::string&& loc, const sources_t& sources, const destinations_t& destinations,
                       quillstone::network_type nettype)
      : transfer_error(std::move(loc), "transaction was not constructed"), m_sources(sources),
        m_destinations(destinations), m_nettype(nettype)
    {
    }

    const sources_t& sources() const { return m_sources; }
    const destinations_t& destinations() const { return m_destinations; }
    quillstone::network_type nettype() const { return m_nettype; }
    std::string to_string() const;

  private:
    sources_t m_sources;
    destinations_t m_destinations;
    quillstone::network_type m_nettype;
  };

  struct invalid_priority : public wallet_logic_error
  {
    explicit invalid_priority(std::string&& loc) : wallet_logic_error(std::move(loc), "invalid priority") {}
  };

  struct not_enough_outs_to_mix : public transfer_error
  {
    using scanty_outs_t = std::unordered_map<std::uint64_t, std::uint64_t>;

    not_enough_outs_to_mix(std::string&& loc, const scanty_outs_t& scanty_outs, std::uint64_t mixin_count)
      : transfer_error(std::move(loc), "not enough outputs to use"), m_scanty_outs(scanty_outs),
        m_mixin_count(mixin_count)
    {
    }

    const scanty_outs_t& scanty_outs() const { return m_scanty_outs; }
    std::uint64_t mixin_count() const { return m_mixin_count; }
    std::string to_string() const;

  private:
    scanty_outs_t m_scanty_outs;
    std::uint64_t m_mixin_count;
  };

  struct zero_destination : public transfer_error
  {
    explicit zero_destination(std::string&& loc) : transfer_error(std::move(loc), "transaction has no destination") {}
  };

  struct zero_amount : public transfer_error
  {
    explicit zero_amount(std::string&& loc) : transfer_error(std::move(loc), "destination amount is zero") {}
  };

  struct tx_sum_overflow : public transfer_error
  {
    using destinations_t = std::vector<quillstone::tx_destination_entry>;

    // A fee given as a signed integer widens with its sign.
    tx_sum_overflow(std::string&& loc, const destinations_t& destinations, std::uint64_t fee,
                    quillstone::network_type nettype);

    const destinations_t& destinations() const { return m_destinations; }
    std::uint64_t fee() const { return m_fee; }
    quillstone::network_type nettype() const { return m_nettype; }
    std::string to_string() const;

  private:
    destinations_t m_destinations;
    std::uint64_t m_fee;
    quillstone::network_type m_nettype;
  };

  // The fee is accepted and dropped: callers pass it, nothing shows it.
  struct not_enough_unlocked_money : public transfer_error
  {
    not_enough_unlocked_money(std::string&& loc, std::uint64_t available, std::uint64_t tx_amount, std::uint64_t /*fee*/)
      : transfer_error(std::move(loc), "not enough unlocked money"), m_available(available), m_tx_amount(tx_amount)
    {
    }

    std::uint64_t available() const { return m_available; }
    std::uint64_t tx_amount() const { return m_tx_amount; }
    std::string to_string() const;

  private:
    std::uint64_t m_available;
    std::uint64_t m_tx_amount;
  };

  struct not_enough_money : public transfer_error
  {
    not_enough_money(std::string&& loc, std::uint64_t available, std::uint64_t tx_amount, std::uint64_t /*fee*/)
      : transfer_error(std::move(loc), "not enough money"), m_available(available), m_tx_amount(tx_amount)
    {
    }

    std::uint64_t available() const { return m_available; }
    std::uint64_t tx_amount() const { return m_tx_amount; }
    std::string to_string() const;

  private:
    std::uint64_t m_available;
    std::uint64_t m_tx_amount;
  };

  struct tx_not_possible : public transfer_error
  {
    tx_not_possible(std::string&& loc, std::uint64_t available, std::uint64_t tx_amount, std::uint64_t fee)
      : transfer_error(std::move(loc), "tx not possible"), m_available(available), m_tx_amount(tx_amount), m_fee(fee)
    {
    }

    std::uint64_t available() const { return m_available; }
    std::uint64_t tx_amount() const { return m_tx_amount; }
    std::uint64_t fee() const { return m_fee; }
    std::string to_string() const;

  private:
    std::uint64_t m_available;
    std::uint64_t m_tx_amount;
    std::uint64_t m_fee;
  };

  struct tx_too_big : public transfer_error
  {
    // A built transaction, weighed here.
    tx_too_big(std::string&& loc, const quillstone::transaction& tx, std::uint64_t tx_weight_limit);
    // An estimate: no transaction to show.
    tx_too_big(std::string&& loc, std::uint64_t tx_weight, std::uint64_t tx_weight_limit)
      : transfer_error(std::move(loc), "transaction would be too big"), m_tx_valid(false), m_tx_weight(tx_weight),
        m_tx_weight_limit(tx_weight_limit)
    {
    }

    const quillstone::transaction& tx() const { return m_tx; }
    bool tx_valid() const { return m_tx_valid; }
    std::uint64_t tx_weight() const { return m_tx_weight; }
    std::uint64_t tx_weight_limit() const { return m_tx_weight_limit; }
    std::string to_string() const;

  private:
    quillstone::transaction m_tx;
    bool m_tx_valid;
    std::uint64_t m_tx_weight;
    std::uint64_t m_tx_weight_limit;
  };

  struct subtract_fee_from_bad_index : public transfer_error
  {
    // Sites pass a 32-bit unsigned index, which widens without sign.
    subtract_fee_from_bad_index(std::string&& loc, std::int64_t bad_index)
      : transfer_error(std::move(loc), "subtractfeefrom: bad index: " + std::to_string(bad_index) +
                                         " (indexes are 0-based)")
    {
    }
  };

  // ---------------------------------------------------------------- daemon RPC

  struct wallet_rpc_error : public wallet_logic_error
  {
    const std::string& request() const { return m_request; }

    std::string to_string() const { return wallet_logic_error::to_string() + ", request = " + m_request; }

  protected:
    wallet_rpc_error(std::string&& loc, const std::string& message, const std::string& request)
      : wallet_logic_error(std::move(loc), message), m_request(request)
    {
    }

  private:
    std::string m_request;
  };

  struct no_connection_to_daemon : public wallet_rpc_error
  {
    no_connection_to_daemon(std::string&& loc, const std::string& request)
      : wallet_rpc_error(std::move(loc), "no connection to daemon", request)
    {
    }

  protected:
    no_connection_to_daemon(std::string&& loc, const std::string& message, const std::string& request)
      : wallet_rpc_error(std::move(loc), message, request)
    {
    }
  };

  // A daemon that took the call and gave no answer within its time-out
  // (`daemon` as "host:port"): the message names both, since a caller
  // cannot tell a daemon that stopped from one it cannot reach otherwise.
  struct daemon_timeout : public no_connection_to_daemon
  {
    daemon_timeout(std::string&& loc, const std::string& request, const std::string& daemon,
                   std::chrono::milliseconds timeout)
      : no_connection_to_daemon(std::move(loc), describe(daemon, timeout), request), m_daemon(daemon),
        m_timeout(timeout)
    {
    }

    const std::string& daemon() const { return m_daemon; }
    std::chrono::milliseconds timeout() const { return m_timeout; }
    // "the daemon at <daemon> did not answer within <n> s" (whole seconds,
    // else milliseconds).
    static std::string describe(const std::string& daemon, std::chrono::milliseconds timeout);

  private:
    std::string m_daemon;
    std::chrono::milliseconds m_timeout;
  };

  struct daemon_busy : public wallet_rpc_error
  {
    daemon_busy(std::string&& loc, const std::string& request) : wallet_rpc_error(std::move(loc), "daemon is busy", request) {}
  };

  struct payment_required : public wallet_rpc_error
  {
    payment_required(std::string&& loc, const std::string& request)
      : wallet_rpc_error(std::move(loc), "payment required", request)
    {
    }
  };

  struct is_key_image_spent_error : public wallet_rpc_error
  {
    is_key_image_spent_error(std::string&& loc, const std::string& request)
      : wallet_rpc_error(std::move(loc), "error from is_key_image_spent call", request)
    {
    }
  };

  struct get_output_distribution : public wallet_rpc_error
  {
    get_output_distribution(std::string&& loc, const std::string& request)
      : wallet_rpc_error(std::move(loc), "failed to get output distribution", request)
    {
    }
  };

  struct get_histogram_error : public wallet_rpc_error
  {
    get_histogram_error(std::string&& loc, const std::string& request)
      : wallet_rpc_error(std::move(loc), "failed to get output histogram", request)
    {
    }
  };

  struct wallet_generic_rpc_error : public wallet_rpc_error
  {
    wallet_generic_rpc_error(std::string&& loc, const std::string& request, const std::string& status)
      : wallet_rpc_error(std::move(loc), "error in " + request + " RPC: " + status, request), m_status(status)
    {
    }

    const std::string& status() const { return m_status; }

  private:
    std::string m_status;
  };

  // The JSON-RPC code is 64-bit on the wire; it is kept as its low 32 bits.
  struct wallet_coded_rpc_error : public wallet_rpc_error
  {
    wallet_coded_rpc_error(std::string&& loc, const std::string& request, int code, const std::string& status)
      : wallet_rpc_error(std::move(loc), "error " + std::to_string(code) + " in " + request + " RPC: " + status,
                         request),
        m_code(code), m_status(status)
    {
    }

    int code() const { return m_code; }
    const std::string& status() const { return m_status; }

  private:
    int m_code;
    std::string m_status;
  };

  // ---------------------------------------------------------------- message store

  // Also raised itself, for a message-store set-up that is refused.
  struct mms_error : public wallet_logic_error
  {
    mms_error(std::string&& loc, const std::string& message) : wallet_logic_error(std::move(loc), message) {}
  };

  struct no_connection_to_bitmessage : public mms_error
  {
    no_connection_to_bitmessage(std::string&& loc, const std::string& address)
      : mms_error(std::move(loc), "no connection to PyBitmessage at address " + address)
    {
    }
  };

  struct bitmessage_api_error : public mms_error
  {
    bitmessage_api_error(std::string&& loc, const std::string& error_string)
      : mms_error(std::move(loc), "PyBitmessage returned " + error_string)
    {
    }
  };

  // ---------------------------------------------------------------- raising

  // Builds the exception, writes its text at Warning in "net.http" (only
  // when that level is admitted there: some texts print whole transactions)
  // and throws it. The record is cut at a NUL byte; the exception keeps the
  // whole text.
  template <typename TException, typename... TArgs>
  [[noreturn]] void throw_wallet_ex(std::string&& loc, const TArgs&... args)
  {
    TException e(std::move(loc), args...);
    MCWARNING("net.http", e.to_string().c_str());
    throw e;
  }
}
}

#define KAVREL_WALLET_ERROR_STR2(x) #x
#define KAVREL_WALLET_ERROR_STR(x) KAVREL_WALLET_ERROR_STR2(x)
#define KAVREL_WALLET_ERROR_LOCATION __FILE__ ":" KAVREL_WALLET_ERROR_STR(__LINE__)

// The class argument must not contain a comma: use the aliases
// (error::get_blocks_error, ...) for the template instances.
#define RAISE_WALLET_ERROR_IF(cond, err_type, ...)                                                     \
  do                                                                                                   \
  {                                                                                                    \
    if (cond)                                                                                          \
    {                                                                                                  \
      MERROR(#cond << ". THROW EXCEPTION: " << #err_type);                                             \
      tools::error::throw_wallet_ex<err_type>(std::string(KAVREL_WALLET_ERROR_LOCATION), ##__VA_ARGS__); \
    }                                                                                                  \
  } while (0)

#define RAISE_WALLET_ERROR(err_type, ...)                                                            \
  do                                                                                                 \
  {                                                                                                  \
    MERROR("THROW EXCEPTION: " << #err_type);                                                        \
    tools::error::throw_wallet_ex<err_type>(std::string(KAVREL_WALLET_ERROR_LOCATION), ##__VA_ARGS__); \
  } while (0)
