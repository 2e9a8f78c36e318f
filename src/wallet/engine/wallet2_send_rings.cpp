// The wallet's use of the shared ring database: opening it for the wallet's
// network (never for a wallet whose files are only read), and passing the
// wallet's ring key to the store. A wallet without a store, or a store that
// fails, gets false: rings are a privacy aid, and their loss must not stop a
// transfer.
#include "wallet/engine/wallet2.h"

#include "hex.h"
#include "log.h"
#include "net/http_abstract_invoke.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/network_config.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_core/genesis_block.h"
#include "wallet/engine/wallet2_daemon_call.h"
#include "wallet/engine/wallet2_pruned_tx.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/ringdb/ringdb.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // The store names its tables after the network's genesis block, so that
    // wallets of several networks can share a directory.
    std::string genesis_text(quillstone::network_type nettype)
    {
      const quillstone::config_t& config = quillstone::get_config(nettype);
      quillstone::block genesis;
      if (!quillstone::generate_genesis_block(genesis, config.genesis_tx, config.genesis_nonce))
        throw std::runtime_error("Failed to generate genesis block");
      crypto::hash id;
      if (!quillstone::get_block_hash(genesis, id))
        throw std::runtime_error("Failed to hash the genesis block");
      return quex::to_hex::string({reinterpret_cast<const std::uint8_t*>(id.data), sizeof(id)});
    }

    // A store operation as the wrappers answer it: false without a store or
    // when the store (or the key derivation) fails; the store has logged why.
    template <class F>
    bool with_store(const std::unique_ptr<ringdb>& store, const F& f)
    {
      if (!store)
        return false;
      try
      {
        return f(*store);
      }
      catch (const std::exception&)
      {
        return false;
      }
    }
  }

  bool wallet2::set_ring_database(const std::string& filename)
  {
    m_ring_db.m_ringdb.reset();
    m_ring_db.m_ring_database.clear();
    // The store is written by every wallet of the directory, and even an
    // open may create it: a reader's wallet (a restricted server's) leaves it
    // alone, its refresh included.
    if (m_identity.m_files_read_only && !filename.empty())
    {
      MINFO("no ringdb for a wallet whose files are only read: " << filename << " is not opened");
      return true;
    }
    m_ring_db.m_ring_database = filename;
    MINFO("ringdb path set to " << filename);
    if (filename.empty())
      return true;

    try
    {
      m_ring_db.m_ringdb = std::make_unique<ringdb>(filename, genesis_text(m_identity.m_nettype));
    }
    catch (const std::exception& e)
    {
      MERROR("Failed to initialize ringdb: " << e.what());
      m_ring_db.m_ring_database.clear();
      return false;
    }
    return true;
  }

  crypto::chacha_key wallet2::get_ringdb_key()
  {
    if (!m_ring_db.m_ringdb_key)
    {
      MINFO("caching ringdb key");
      crypto::chacha_key key;
      chacha_key_from_secret_keys(key);
      m_ring_db.m_ringdb_key = key;
    }
    return *m_ring_db.m_ringdb_key;
  }

  bool wallet2::add_rings(const crypto::chacha_key& key, const quillstone::transaction_prefix& tx)
  {
    return with_store(m_ring_db.m_ringdb, [&](ringdb& store) { return store.add_rings(key, tx); });
  }

  bool wallet2::remove_rings(const quillstone::transaction_prefix& tx)
  {
    return with_store(m_ring_db.m_ringdb, [&](ringdb& store) { return store.remove_rings(get_ringdb_key(), tx); });
  }

  bool wallet2::get_ring(const crypto::chacha_key& key, const crypto::key_image& key_image,
                         std::vector<std::uint64_t>& outs)
  {
    return with_store(m_ring_db.m_ringdb, [&](ringdb& store) { return store.get_ring(key, key_image, outs); });
  }

  bool wallet2::get_rings(const crypto::chacha_key& key, const std::vector<crypto::key_image>& key_images,
                          std::vector<std::vector<std::uint64_t>>& outs)
  {
    return with_store(m_ring_db.m_ringdb, [&](ringdb& store) { return store.get_rings(key, key_images, outs); });
  }

  bool wallet2::get_ring(const crypto::key_image& key_image, std::vector<std::uint64_t>& outs)
  {
    try
    {
      const crypto::chacha_key key = get_ringdb_key();
      return get_ring(key, key_image, outs);
    }
    catch (const std::exception&)
    {
      return false;
    }
  }

  bool wallet2::set_ring(const crypto::key_image& key_image, const std::vector<std::uint64_t>& outs, bool relative)
  {
    return with_store(m_ring_db.m_ringdb,
                      [&](ringdb& store) { return store.set_ring(get_ringdb_key(), key_image, outs, relative); });
  }

  bool wallet2::set_rings(const std::vector<std::pair<crypto::key_image, std::vector<std::uint64_t>>>& rings,
                          bool relative)
  {
    return with_store(m_ring_db.m_ringdb,
                      [&](ringdb& store) { return store.set_rings(get_ringdb_key(), rings, relative); });
  }

  bool wallet2::unset_ring(const std::vector<crypto::key_image>& key_images)
  {
    return with_store(m_ring_db.m_ringdb,
                      [&](ringdb& store) { return store.remove_rings(get_ringdb_key(), key_images); });
  }

  bool wallet2::unset_ring(const crypto::hash& txid)
  {
    if (!m_ring_db.m_ringdb)
      return false;

    quillstone::COMMAND_RPC_GET_TRANSACTIONS::request req{};
    quillstone::COMMAND_RPC_GET_TRANSACTIONS::response res{};
    req.txs_hashes.push_back(quex::to_hex::string({reinterpret_cast<const std::uint8_t*>(txid.data), sizeof(txid)}));
    req.decode_as_json = false;
    req.prune = true;
    req.split = false;
    bool ok = false;
    {
      std::lock_guard<std::recursive_mutex> lock(m_daemon.m_daemon_rpc_mutex);
      if (!m_daemon.m_offline)
        ok = quex::net_utils::invoke_http_json("/gettransactions", req, res, *m_daemon.m_http_client,
                                               daemon_call::timeout, "POST");
    }
    RAISE_WALLET_ERROR_IF(!ok, error::wallet_internal_error, "Failed to get transaction from daemon");
    RAISE_WALLET_ERROR_IF(res.txs.size() != 1, error::wallet_internal_error, "Failed to get transaction from daemon");

    quillstone::transaction tx;
    crypto::hash tx_hash;
    if (!get_pruned_tx(res.txs.front(), tx, tx_hash))
      return false;
    RAISE_WALLET_ERROR_IF(tx_hash != txid, error::wallet_internal_error,
                          "Failed to get the right transaction from daemon");

    return with_store(m_ring_db.m_ringdb, [&](ringdb& store) { return store.remove_rings(get_ringdb_key(), tx); });
  }

  bool wallet2::get_rings(const crypto::hash& txid,
                          std::vector<std::pair<crypto::key_image, std::vector<std::uint64_t>>>& outs)
  {
    const auto append = [&outs](const std::vector<wallet2_records::ring_record>& rings) {
      for (const auto& ring : rings)
        outs.emplace_back(ring.first, quillstone::relative_output_offsets_to_absolute(ring.second));
      return true;
    };
    const auto confirmed = m_cache.m_confirmed_txs.find(txid);
    if (confirmed != m_cache.m_confirmed_txs.end())
      return append(confirmed->second.m_rings);
    const auto unconfirmed = m_cache.m_unconfirmed_txs.find(txid);
    if (unconfirmed != m_cache.m_unconfirmed_txs.end())
      return append(unconfirmed->second.m_rings);
    return false;
  }

  bool wallet2::find_and_save_rings(bool force)
  {
    if (!force)
    {
      m_cache.m_ring_history_saved = true;
      return true;
    }
    MWARNING("wallet2::find_and_save_rings() is deprecated");
    return false;
  }

  bool wallet2::blackball_output(const std::pair<std::uint64_t, std::uint64_t>& output)
  {
    return with_store(m_ring_db.m_ringdb, [&](ringdb& store) { return store.blackball(output); });
  }

  bool wallet2::set_blackballed_outputs(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& outputs, bool add)
  {
    return with_store(m_ring_db.m_ringdb, [&](ringdb& store) {
      // The list is added even when emptying the set did not succeed.
      const bool cleared = add || store.clear_blackballs();
      return store.blackball(outputs) && cleared;
    });
  }

  bool wallet2::unblackball_output(const std::pair<std::uint64_t, std::uint64_t>& output)
  {
    return with_store(m_ring_db.m_ringdb, [&](ringdb& store) { return store.unblackball(output); });
  }

  bool wallet2::is_output_blackballed(const std::pair<std::uint64_t, std::uint64_t>& output) const
  {
    return with_store(m_ring_db.m_ringdb, [&](ringdb& store) { return store.is_blackballed(output); });
  }
}
