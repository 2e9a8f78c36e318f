// The daemon connection: configuring it, the offline mode, and whether the
// daemon is reachable and speaks a compatible protocol.
#include "wallet/engine/wallet2.h"

#include <chrono>
#include <limits>

#include "checkpoints/checkpoints.h"
#include "log.h"
#include "net/http_abstract_invoke.h"
#include "net_parse_helpers.h"
#include "quillstone_basic/hard_forks.h"
#include "rpc/rpc_payment_signature.h"
#include "uri_content.h"
#include "wallet/engine/wallet2_daemon_call.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/node_proxy/rpc_response_check.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // Three and a half minutes.
    constexpr std::chrono::milliseconds public_nodes_timeout{210000};
    // A marker for "no answer", the largest 64-bit value. get_fork_earliest_height leaves its
    // output alone on failure, so a caller that starts from this value can tell a failure from a
    // height.
    constexpr std::uint64_t unknown_fork_height = std::numeric_limits<std::uint64_t>::max();

    struct fork_table
    {
      const quillstone::hard_fork_table_entry* forks;
      std::size_t count;
    };

    // Returns a view of the built-in table, not a copy. Any network type other than testnet and
    // stagenet gets the mainnet table.
    fork_table hard_forks_of(quillstone::network_type nettype)
    {
      switch (nettype)
      {
      case quillstone::TESTNET:
        return {quillstone::testnet_hard_forks, quillstone::num_testnet_hard_forks};
      case quillstone::STAGENET:
        return {quillstone::stagenet_hard_forks, quillstone::num_stagenet_hard_forks};
      default:
        return {quillstone::mainnet_hard_forks, quillstone::num_mainnet_hard_forks};
      }
    }

    // No login stays no login, so the client is told to connect without credentials rather than
    // with empty ones.
    boost::optional<quex::net_utils::http::login> client_login(const boost::optional<login>& daemon_login)
    {
      if (!daemon_login)
        return boost::none;
      return quex::net_utils::http::login(daemon_login->username, daemon_login->password.password());
    }
  }

  bool wallet2::init(std::string daemon_address, boost::optional<login> daemon_login, const std::string& proxy,
                     std::uint64_t upper_transaction_weight_limit, bool trusted_daemon,
                     quex::net_utils::ssl_options_t ssl_options)
  {
    // Remembered apart from the client, because set_daemon looks at it: a non-empty value here
    // makes it leave the client's proxy alone.
    m_daemon.m_proxy = proxy;
    if (!m_daemon.m_http_client->set_proxy(proxy))
    {
      MERROR("failed to set proxy address");
      return false;
    }
    m_daemon.m_checkpoints->add_compiled_checkpoints(m_identity.m_nettype);
    m_daemon.m_upper_tx_weight_limit = upper_transaction_weight_limit;
    // Set before the daemon is tried. A wallet whose first address is refused still counts as
    // initialized and can be given another one, whereas a refused proxy returns above and leaves
    // check_connection throwing.
    m_daemon.m_is_initialized = true;
    return set_daemon(std::move(daemon_address), std::move(daemon_login), trusted_daemon, std::move(ssl_options));
  }

  // Marks this thread as the one whose daemon waits may be lent to readers. A default thread id
  // means that nobody is marked. A nested guard finds an id already stored and does nothing, so
  // the mark lasts as long as the outermost guard. Light wallets are never marked.
  wallet2::lent_daemon_waits::lent_daemon_waits(wallet2& wallet) : m_wallet(wallet)
  {
    if (m_wallet.m_light.m_light_wallet || m_wallet.m_sync.m_daemon_waits_lender.load() != std::thread::id())
      return;
    m_wallet.m_sync.m_daemon_waits_lender.store(std::this_thread::get_id());
    m_outermost = true;
  }

  wallet2::lent_daemon_waits::~lent_daemon_waits()
  {
    // Only the guard that stored the id clears it; an inner guard that did so would end the
    // lending in the middle of the outer operation.
    if (m_outermost)
      m_wallet.m_sync.m_daemon_waits_lender.store(std::thread::id());
  }

  // Called with true when a wait for the daemon begins and with false when it ends. In between,
  // readers may use the wallet's state, which the waiting thread leaves alone meanwhile.
  void wallet2::daemon_wait(bool waiting) noexcept
  {
    // Other threads' calls (a refresh's pull, a reader's) lend nothing.
    if (m_sync.m_daemon_waits_lender.load() != std::this_thread::get_id())
      return;
    if (waiting)
    {
      // Nothing is lent if the state was already changed while shared, if no reads are being
      // shared, or if a wait is already lent.
      if (m_sync.m_changed_while_shared || !m_sync.m_sharing.reads || m_sync.m_daemon_wait_lent)
        return;
      lend_reads(true);
      m_sync.m_daemon_wait_lent = true;
    }
    else if (m_sync.m_daemon_wait_lent)
    {
      // The end of a wait goes by the flag and not by the conditions above, which may have changed
      // meanwhile. Thus a wait that was not lent takes nothing back, and each lending is taken
      // back once.
      m_sync.m_daemon_wait_lent = false;
      lend_reads(false);
    }
  }

  void wallet2::set_daemon_timeout_cap(std::optional<std::chrono::milliseconds> cap)
  {
    // No cap is passed on as zero, so a caller giving an explicit cap of 0 ms gets the same effect
    // as one giving none.
    m_daemon.m_http_client->set_timeout_cap(cap ? *cap : std::chrono::milliseconds(0));
  }

  bool wallet2::set_daemon(std::string daemon_address, boost::optional<login> daemon_login, bool trusted_daemon,
                           quex::net_utils::ssl_options_t ssl_options, const std::string& proxy)
  {
    // Held to the end, so that no call to the daemon runs while address, login and trust are being
    // exchanged.
    std::lock_guard<std::recursive_mutex> lock(m_daemon.m_daemon_rpc_mutex);

    // An address the client cannot take changes nothing: not the
    // connection, nor the address, login and trust that belong to the
    // current daemon (an untrusted daemon must not become trusted by a
    // request that failed).
    quex::net_utils::http::url_content parsed{};
    // Used as a test only: the parsed parts are dropped and set_server is given the text itself.
    if (!quex::net_utils::parse_url(daemon_address, parsed))
    {
      MERROR("failed to parse url: " << daemon_address);
      return false;
    }

    if (m_daemon.m_http_client->is_connected())
      m_daemon.m_http_client->disconnect();

    // A global proxy from init wins: a proxy given here as well is logged as an error and ignored,
    // and the switch goes on. Without a global one the client gets the proxy of this call.
    if (!m_daemon.m_proxy.empty())
    {
      if (!proxy.empty())
        MERROR("It is not possible to set global proxy (--proxy) and daemon specific proxy together.");
    }
    else if (!m_daemon.m_http_client->set_proxy(proxy))
    {
      MERROR("failed to set proxy address");
      return false;
    }

    MINFO("setting daemon to " << daemon_address);
    if (!m_daemon.m_http_client->set_server(daemon_address, client_login(daemon_login), std::move(ssl_options)))
      return false;

    // Compared before the address is overwritten. Setting the same address again renews login and
    // trust but keeps the client identity and what was learned about the daemon.
    const bool changed = m_daemon.m_daemon_address != daemon_address;
    m_daemon.m_daemon_address = daemon_address;
    m_daemon.m_daemon_login = std::move(daemon_login);
    m_daemon.m_trusted_daemon = trusted_daemon;
    if (changed)
    {
      // Another daemon: unless asked to keep it, another identity towards
      // it, and nothing learned from the old one.
      if (!m_daemon.m_persistent_rpc_client_id)
      {
        // The new key goes to both holders, the cache that signs requests and the node proxy, as
        // in set_rpc_client_secret_key; otherwise one daemon would see two identities.
        m_cache.m_rpc_client_secret_key = random_scalar();
        m_daemon.m_node_rpc_proxy.set_client_secret_key(m_cache.m_rpc_client_secret_key);
      }
      m_daemon.m_rpc_payment_state.expected_spent = 0;
      m_daemon.m_rpc_payment_state.discrepancy = 0;
      // Zero means "not known", which makes the next check_connection ask for the version and
      // compare the forks again.
      m_daemon.m_rpc_version = 0;
      m_daemon.m_node_rpc_proxy.invalidate();
      m_sync.m_pool_query_time = 0;
    }

    // The default address has a lock of its own, taken while the daemon mutex is held. Code that
    // needs both must keep this order to avoid a deadlock.
    std::lock_guard<std::mutex> default_lock(default_daemon_address_lock);
    default_daemon_address = daemon_address;
    return true;
  }

  bool wallet2::set_proxy(const std::string& address)
  {
    return m_daemon.m_http_client->set_proxy(address);
  }

  std::string wallet2::get_daemon_address() const
  {
    return m_daemon.m_daemon_address;
  }

  void wallet2::set_offline(bool offline)
  {
    m_daemon.m_offline = offline;
    m_daemon.m_node_rpc_proxy.set_offline(offline);
    // Turned off before the disconnect below, so that the client does not open the connection
    // again by itself. Going back online only permits connecting; no connection is made here.
    m_daemon.m_http_client->set_auto_connect(!offline);
    if (offline)
    {
      std::lock_guard<std::recursive_mutex> lock(m_daemon.m_daemon_rpc_mutex);
      if (m_daemon.m_http_client->is_connected())
        m_daemon.m_http_client->disconnect();
    }
  }

  // True when the daemon can be reached and its protocol is accepted. Throws if init has not run.
  // The output pointers may be null.
  bool wallet2::check_connection(std::uint32_t* version, bool* ssl, std::uint32_t timeout, bool* wallet_is_outdated,
                                 bool* daemon_is_outdated)
  {
    const bool& m_is_initialized = m_daemon.m_is_initialized;  // the name the raise logs
    RAISE_WALLET_ERROR_IF(!m_is_initialized, error::wallet_not_initialized);

    if (m_daemon.m_offline)
    {
      // Forgetting the version forces a fresh check once the wallet is online again.
      m_daemon.m_rpc_version = 0;
      if (version)
        *version = 0;
      if (ssl)
        *ssl = false;
      return false;
    }

    // A light wallet reports the state of its own server connection. There is no daemon version to
    // give, so the version is 0 even when the result is true.
    if (m_light.m_light_wallet)
    {
      m_daemon.m_rpc_version = 0;
      if (version)
        *version = 0;
      if (ssl)
        *ssl = m_light.m_light_wallet_connected;
      return m_light.m_light_wallet_connected;
    }

    {
      std::lock_guard<std::recursive_mutex> lock(m_daemon.m_daemon_rpc_mutex);
      if (!m_daemon.m_http_client->is_connected(ssl))
      {
        // What answers after a reconnect may be another version, so the stored version and the
        // proxy's cached answers are dropped first.
        m_daemon.m_rpc_version = 0;
        m_daemon.m_node_rpc_proxy.invalidate();
        if (!m_daemon.m_http_client->connect(std::chrono::milliseconds(timeout)))
          return false;
        // Asked a second time to learn whether the new connection uses SSL; the answer above was
        // for the lost one.
        if (!m_daemon.m_http_client->is_connected(ssl))
          return false;
      }
    }

    // The version is checked once per connection. While it is known the check is skipped, and the
    // two outdated flags are then not written.
    if (m_daemon.m_rpc_version == 0 && !check_version(version, wallet_is_outdated, daemon_is_outdated))
      return false;
    if (version)
      *version = m_daemon.m_rpc_version;
    return true;
  }

  bool wallet2::check_version(std::uint32_t* version, bool* wallet_is_outdated, bool* daemon_is_outdated)
  {
    std::uint32_t rpc_version = 0;
    NodeRPCProxy::fork_list daemon_hard_forks;
    std::uint64_t height = 0;
    std::uint64_t target_height = 0;
    // The proxy returns an error or nothing, so a value that tests true means failure.
    if (m_daemon.m_node_rpc_proxy.get_rpc_version(rpc_version, daemon_hard_forks, height, target_height))
    {
      if (version)
        *version = 0;
      return false;
    }

    if (!m_daemon.m_allow_mismatched_daemon_version &&
        !check_hard_fork_version(m_identity.m_nettype, daemon_hard_forks, height, target_height, wallet_is_outdated,
                                 daemon_is_outdated))
      return false;

    // Stored only after the forks were accepted. A refused daemon leaves it at 0, and the next
    // check_connection asks again.
    m_daemon.m_rpc_version = rpc_version;
    if (version)
      *version = rpc_version;
    return true;
  }

  // Compares how many forks each side knows, then judges a difference by where the first missing
  // fork lies. If that fork is at 1000, a daemon at height 900 with target 950 is accepted, while
  // a height or target of 1000 is refused. The target counts because a daemon that is still
  // syncing will get there.
  bool wallet2::check_hard_fork_version(quillstone::network_type nettype,
                                        const std::vector<std::pair<std::uint8_t, std::uint64_t>>& daemon_hard_forks,
                                        std::uint64_t height, std::uint64_t target_height, bool* wallet_is_outdated,
                                        bool* daemon_is_outdated)
  {
    const fork_table table = hard_forks_of(nettype);
    const std::size_t wallet_forks = table.count;
    const std::size_t daemon_forks = daemon_hard_forks.size();

    // The height of the first fork that one side lacks.
    std::uint64_t first_missing_fork_height;
    if (daemon_forks > 0)
    {
      if (wallet_is_outdated)
        *wallet_is_outdated = daemon_forks > wallet_forks;
      if (daemon_is_outdated)
        *daemon_is_outdated = daemon_forks < wallet_forks;
      if (daemon_forks == wallet_forks)
        return true;
      // The shorter list's length is the index of the first entry it lacks. With 16 forks in the
      // wallet and 15 at the daemon, that is entry 15 of the wallet's table; with 17 at the
      // daemon, entry 16 of the daemon's list.
      first_missing_fork_height = daemon_forks < wallet_forks ? table.forks[daemon_forks].height
                                                              : daemon_hard_forks[wallet_forks].second;
    }
    else
    {
      // A daemon that sends no list is asked whether it knows the wallet's
      // last fork. An answer that does not come counts as "unknown": the
      // daemon is then judged by that fork's height, as an outdated one.
      std::uint64_t earliest_height = unknown_fork_height;
      get_fork_earliest_height(static_cast<std::uint8_t>(wallet_forks - 1), earliest_height);
      const bool outdated = earliest_height == unknown_fork_height;
      // This branch does not write wallet_is_outdated, so a caller that reads it must set it
      // beforehand.
      if (daemon_is_outdated)
        *daemon_is_outdated = outdated;
      if (!outdated)
        return true;
      first_missing_fork_height = table.forks[wallet_forks - 2].height;
    }
    // A mismatch is tolerated while that fork is still ahead of the daemon.
    return first_missing_fork_height > height && first_missing_fork_height > target_height;
  }

  // On failure earliest_height keeps the caller's value, so the caller must set it first.
  void wallet2::get_fork_earliest_height(std::uint8_t version, std::uint64_t& earliest_height)
  {
    std::uint64_t height = 0;
    if (!m_daemon.m_node_rpc_proxy.get_earliest_height(version, height))
      earliest_height = height;
  }

  std::vector<quillstone::public_node> wallet2::get_public_nodes(bool white_only)
  {
    quillstone::COMMAND_RPC_GET_PUBLIC_NODES::request req{};
    quillstone::COMMAND_RPC_GET_PUBLIC_NODES::response res{};
    req.gray = !white_only;
    req.white = true;
    req.include_blocked = false;

    {
      std::lock_guard<std::recursive_mutex> lock(m_daemon.m_daemon_rpc_mutex);
      const bool r = quex::net_utils::invoke_http_json("/get_public_nodes", req, res, *m_daemon.m_http_client,
                                                       public_nodes_timeout, "POST");
      // Comes before the general check so that a daemon which gave no reply at all is reported as
      // such.
      if (!r)
        m_daemon.m_http_client->throw_if_silent("/get_public_nodes");
      throw_on_rpc_response_error(r, {}, res.status, "/get_public_nodes");
      RAISE_WALLET_ERROR_IF(res.status != CORE_RPC_STATUS_OK, error::wallet_generic_rpc_error, "/get_public_nodes",
                            res.status);
    }

    // White nodes come first and gray ones follow; with white_only no gray ones were asked for.
    std::vector<quillstone::public_node> nodes = std::move(res.white);
    nodes.insert(nodes.end(), res.gray.begin(), res.gray.end());
    return nodes;
  }

  std::string wallet2::get_client_signature() const
  {
    return quillstone::make_rpc_payment_signature(m_cache.m_rpc_client_secret_key);
  }

  void wallet2::set_rpc_client_secret_key(const crypto::secret_key& key)
  {
    m_cache.m_rpc_client_secret_key = key;
    m_daemon.m_node_rpc_proxy.set_client_secret_key(key);
  }

  // Text from an untrusted daemon is not passed on. The three known states go through as they are,
  // and any other status becomes a fixed word.
  std::string wallet2::get_rpc_status(const std::string& status) const
  {
    if (m_daemon.m_trusted_daemon)
      return status;
    if (status == quillstone::rpc_status_ok || status == quillstone::rpc_status_busy ||
        status == quillstone::rpc_status_payment_required)
      return status;
    return "<error>";
  }

  // The link refers to this wallet's client, mutex and payment state and captures the wallet
  // itself, so it must not outlive it. The signature is made anew at each call and follows a
  // changed key.
  daemon_link wallet2::make_daemon_link()
  {
    return {*m_daemon.m_http_client, m_daemon.m_daemon_rpc_mutex, m_daemon.m_rpc_payment_state,
            [this] { return get_client_signature(); }};
  }

  std::uint64_t wallet2::get_bytes_sent() const
  {
    return m_daemon.m_http_client->get_bytes_sent();
  }

  std::uint64_t wallet2::get_bytes_received() const
  {
    return m_daemon.m_http_client->get_bytes_received();
  }
}
