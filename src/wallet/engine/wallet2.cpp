#include "wallet/engine/wallet2.h"

#include <cstring>

#include "checkpoints/checkpoints.h"
#include "common/notify.h"
#include "crypto/crypto_ops.h"
#include "crypto/random.h"
#include "log.h"
#include "memwipe.h"
#include "net/http.h"
#include "wallet/ringdb/ringdb.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  std::string wallet2::default_daemon_address;
  std::mutex wallet2::default_daemon_address_lock;

  namespace
  {
    const std::string description_attribute = "wallet2.description";

    quex::net_utils::http::http_client_factory& factory_or_default(
      const std::shared_ptr<quex::net_utils::http::http_client_factory>& factory)
    {
      static net::http::client_factory real;
      return factory ? *factory : real;
    }
  }

  wallet2::daemon_state::daemon_state(std::unique_ptr<quex::net_utils::http::abstract_http_client> http_client,
                                      NodeRPCProxy::clock_fn clock)
    : m_http_client(std::make_unique<daemon_client>(std::move(http_client))),
      m_node_rpc_proxy(*m_http_client, m_rpc_payment_state, m_daemon_rpc_mutex, std::move(clock)),
      m_checkpoints(std::make_unique<quillstone::checkpoints>())
  {
  }

  wallet2::wallet2(quillstone::network_type nettype, std::uint64_t kdf_rounds, bool unattended,
                   std::unique_ptr<quex::net_utils::http::http_client_factory> http_client_factory)
    : wallet2(nettype, kdf_rounds, unattended, wallet2_services(),
              http_client_factory ? *http_client_factory : factory_or_default(nullptr))
  {
  }

  wallet2::wallet2(quillstone::network_type nettype, std::uint64_t kdf_rounds, bool unattended,
                   wallet2_services services)
    : wallet2(nettype, kdf_rounds, unattended, services, factory_or_default(services.http_client_factory))
  {
  }

  wallet2::wallet2(quillstone::network_type nettype, std::uint64_t kdf_rounds, bool unattended,
                   wallet2_services services, quex::net_utils::http::http_client_factory& http_client_factory)
    : m_services(std::move(services)),
      m_daemon(http_client_factory.create(), m_services.clock),
      m_message_store(http_client_factory.create()),
      m_description_attribute(&description_attribute)
  {
    m_identity.m_nettype = nettype;
    m_identity.m_kdf_rounds = kdf_rounds;
    m_identity.m_unattended = unattended;
    m_sync.m_balances.clear(nettype);
    m_cache.m_ring_history_saved = true;
    m_daemon.m_http_client->set_wait_observer([this](bool waiting) { daemon_wait(waiting); });
    // The factory is not kept: whoever needs clients later makes their own.
    m_services.http_client_factory.reset();

    const crypto::secret_key client_key = random_scalar();
    m_cache.m_rpc_client_secret_key = client_key;
    m_daemon.m_node_rpc_proxy.set_client_secret_key(client_key);
  }

  wallet2::~wallet2()
  {
    deinit();
  }

  bool wallet2::deinit()
  {
    // The outputs' masks and nonces and the device's data go first, for a
    // wallet never opened too: its state may hold outputs all the same.
    wallet2_records::wipe_cache_secrets(m_cache);
    // So do the copies of the nonces an import keeps for the next refresh.
    for (std::vector<rct::key>& copies : m_sync.m_multisig_rescan_k)
      wipe_contents(copies);
    if (!m_daemon.m_is_initialized)
      return true;
    m_daemon.m_is_initialized = false;
    m_background.m_keys_file_locker.reset();
    m_background.m_background_keys_file_locker.reset();
    // The account releases its device; its keys are then overwritten with
    // null ones, so that a closed wallet keeps no secret until destroyed.
    m_identity.m_account.deinit();
    m_identity.m_account.reset();
    drop_subaddress_fill();
    return true;
  }

  std::string wallet2::get_default_daemon_address()
  {
    std::lock_guard<std::mutex> lock(default_daemon_address_lock);
    return default_daemon_address;
  }

  crypto::secret_key wallet2::random_scalar() const
  {
    // Below 15 * l, then reduced: uniform over the scalars; zero is drawn
    // again.
    crypto::secret_key key;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(key.data);
    for (;;)
    {
      m_services.random_bytes(sizeof(key.data), bytes);
      if (!crypto::detail::below_15l(bytes))
        continue;
      sc_reduce32(bytes);
      if (sc_isnonzero(bytes))
        return key;
    }
  }

  mms::multisig_wallet_state wallet2::get_multisig_wallet_state() const
  {
    mms::multisig_wallet_state state;
    state.nettype = m_identity.m_nettype;
    bool ready = false;
    state.is_multisig = multisig(&ready);
    state.multisig_ready = ready;
    state.has_partial_key_images = has_multisig_partial_key_images();
    state.kex_rounds_passed = m_identity.m_multisig_rounds_passed;
    state.transfer_count = m_cache.m_transfers.size();
    state.state_file = m_identity.m_mms_file;
    const quillstone::account_keys& keys = m_identity.m_account.get_keys();
    state.address = keys.m_account_address;
    // Readable in memory even while the spend key is enciphered.
    state.view_secret_key = keys.m_view_secret_key;
    return state;
  }
}
