// Incoming transactions: who may hand in which relay method, the size and
// parse checks, admission to the pool (skipping what the node already
// holds) and the answer with its log line. The batch form checks the rules
// without inputs of all its transactions in one pass, so their range proofs
// are verified together and outside the pool lock; a transaction the pool
// judged by those rules before keeps that verdict and is not verified again.
#include <exception>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "blockchain/tx_verification_utils.h"
#include "blockchain_db/hardfork.h"
#include "hex.h"
#include "log.h"
#include "node_core/core.h"
#include "quillstone_basic/block_reward.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "qs"

namespace quillstone
{
  namespace
  {
    const char* const incoming_tx_where = "core::handle_incoming_tx()";

    const char* relay_method_name(relay_method m)
    {
      switch (m)
      {
        case relay_method::none: return "none";
        case relay_method::local: return "local";
        case relay_method::delayed: return "forward";
        case relay_method::private_hop: return "stem";
        case relay_method::broadcast: return "fluff";
        case relay_method::block: return "block";
      }
      return "unknown";
    }

    // A peer forwards, stems or fluffs; a local submitter keeps a
    // transaction to itself until relayed, or fluffs it. `block` is the
    // chain's own way back into the pool, and `none` would store a
    // transaction as public that nobody ever relays: neither comes in here.
    bool relay_allowed(tx_source source, relay_method m)
    {
      switch (source)
      {
        case tx_source::peer:
          return m == relay_method::delayed || m == relay_method::private_hop || m == relay_method::broadcast;
        case tx_source::local:
          return m == relay_method::local || m == relay_method::broadcast;
      }
      return false;
    }

    bool refuse_relay(tx_source source, relay_method m, tx_verification_context& tvc)
    {
      MCINFO("qs", "Transaction with relay method " << relay_method_name(m) << " from "
                                                    << (source == tx_source::peer ? "a peer" : "a local submitter")
                                                    << ", rejected");
      tvc.m_verification_failed = true;
      return false;
    }

    // Size, parse, id and weight of a blob; false with the verdict set.
    bool parse_incoming(const blobdata& blob, tx_verification_context& tvc, transaction& tx, crypto::hash& id,
                        std::size_t& weight)
    {
      if (blob.size() > get_max_tx_size())
      {
        MCINFO("qs", "WRONG TRANSACTION BLOB, too big size " << blob.size() << ", rejected");
        tvc.m_verification_failed = true;
        tvc.m_too_big = true;
        return false;
      }
      if (!parse_and_validate_tx_from_blob(blob, tx, id))
      {
        MCINFO("qs", "Incoming transactions failed to parse, rejected");
        tvc.m_verification_failed = true;
        return false;
      }
      weight = static_cast<std::size_t>(get_transaction_weight(tx, blob.size()));
      return true;
    }

    // The answer once the pool has judged.
    bool incoming_tx_verdict(const crypto::hash& id, const tx_verification_context& tvc)
    {
      if (tvc.m_verification_failed)
      {
        MCERROR("verify", "Transaction verification failed: " << quex::hex_for_log(id));
        return false;
      }
      if (tvc.m_verification_impossible)
      {
        MCERROR("verify", "Transaction verification impossible: " << quex::hex_for_log(id));
        return false;
      }
      if (!tvc.m_added_to_pool)
        MCDEBUG("qs", "Transaction " << quex::hex_for_log(id) << " not added to pool");
      else
        MCDEBUG("qs", "tx added to pool: " << quex::hex_for_log(id));
      return true;
    }

    void log_incoming_tx_exception(const std::exception& e)
    {
      MCERROR("qs", "Exception at [" << incoming_tx_where << "], what=" << e.what());
    }

    void log_incoming_tx_exception()
    {
      MCERROR("qs", "Exception at [" << incoming_tx_where << "], generic exception \"...\"");
    }
  }

  bool core::handle_incoming_tx(const blobdata& tx_blob, tx_verification_context& tvc, relay_method tx_relay,
                                bool relayed, tx_source source)
  {
    tvc = tx_verification_context{};
    if (!relay_allowed(source, tx_relay))
      return refuse_relay(source, tx_relay, tvc);

    std::lock_guard<std::recursive_mutex> lock(m_incoming_tx_lock);
    try
    {
      transaction tx;
      crypto::hash id;
      std::size_t weight = 0;
      if (!parse_incoming(tx_blob, tvc, tx, id, weight))
        return false;
      if (!add_new_tx(tx, id, tx_blob, weight, tvc, tx_relay, relayed))
        return false;
      return incoming_tx_verdict(id, tvc);
    }
    catch (const std::exception& e)
    {
      log_incoming_tx_exception(e);
    }
    catch (...)
    {
      log_incoming_tx_exception();
    }
    // A refusal always says so, whatever step threw.
    tvc.m_verification_failed = true;
    return false;
  }

  bool core::handle_incoming_txs(const std::vector<blobdata>& tx_blobs, std::vector<tx_verification_context>& tvcs,
                                 relay_method tx_relay, bool relayed, tx_source source)
  {
    tvcs.assign(tx_blobs.size(), tx_verification_context{});
    if (!relay_allowed(source, tx_relay))
    {
      tx_verification_context refused;
      refuse_relay(source, tx_relay, refused);
      tvcs.assign(tx_blobs.size(), refused);
      return tx_blobs.empty();
    }

    struct incoming
    {
      transaction tx;
      crypto::hash id{};
      std::size_t weight = 0;
      bool parsed = false;
      // The transaction admission works on: `tx`, or its copy in the batch.
      transaction* subject = nullptr;
      // In the joint check: neither known to the node nor judged by the
      // pool's rules without inputs before (admission answers from that
      // verdict, with no second range-proof verification).
      bool checked_jointly = false;
    };
    std::vector<incoming> txs(tx_blobs.size());
    bool all_acceptable = true;

    std::lock_guard<std::recursive_mutex> lock(m_incoming_tx_lock);
    const HardFork* hf = m_blockchain_storage.get_hard_fork();
    if (hf == nullptr)
    {
      MCERROR("qs", "Incoming transactions before the chain is initialised, rejected");
      for (auto& tvc : tvcs)
        tvc.m_verification_impossible = true;
      return tx_blobs.empty();
    }

    // Parse everything first; what the node already holds is answered by
    // admission without checks, so it stays out of the batch, and so does
    // what the pool's rules without inputs judged already.
    const std::uint8_t version = hf->get_current_version();
    pool_supplement batch;
    for (std::size_t i = 0; i < tx_blobs.size(); ++i)
    {
      incoming& in = txs[i];
      bool known = false;
      try
      {
        in.parsed = parse_incoming(tx_blobs[i], tvcs[i], in.tx, in.id, in.weight);
        known = in.parsed && (m_mempool.have_tx(in.id, relay_category::broadcasted_or_none) ||
                              m_blockchain_storage.have_tx(in.id));
      }
      catch (const std::exception& e)
      {
        in.parsed = false;
        log_incoming_tx_exception(e);
      }
      catch (...)
      {
        in.parsed = false;
        log_incoming_tx_exception();
      }
      if (!in.parsed)
      {
        tvcs[i].m_verification_failed = true;
        all_acceptable = false;
        continue;
      }
      in.subject = &in.tx;
      if (known || m_mempool.has_non_input_verdict(in.tx, version))
        continue;
      const auto placed = batch.txs_by_txid.emplace(in.id, std::make_pair(std::move(in.tx), tx_blobs[i]));
      // A transaction listed twice is admitted twice from the one copy.
      in.subject = &placed.first->second.first;
      in.checked_jointly = true;
    }

    // One pass over the rules without inputs for the whole batch; when it
    // fails, each transaction is checked on its own in admission so that
    // only the faulty ones are refused.
    std::uint8_t checked_version = 0;
    if (!batch.txs_by_txid.empty())
    {
      tx_verification_context batch_tvc{};
      bool passed = false;
      try
      {
        passed = ver_non_input_consensus(batch, batch_tvc, version);
      }
      catch (const std::exception& e)
      {
        log_incoming_tx_exception(e);
      }
      catch (...)
      {
        log_incoming_tx_exception();
      }
      if (passed)
        checked_version = version;
      else
        MCINFO("qs", "A batch of " << batch.txs_by_txid.size()
                                   << " incoming transactions failed its checks, each is checked on its own");
    }

    for (std::size_t i = 0; i < txs.size(); ++i)
    {
      incoming& in = txs[i];
      if (!in.parsed)
        continue;
      try
      {
        if (!admit_new_tx(*in.subject, in.id, tx_blobs[i], in.weight, tvcs[i], tx_relay, relayed,
                          in.checked_jointly ? checked_version : 0) ||
            !incoming_tx_verdict(in.id, tvcs[i]))
          all_acceptable = false;
        continue;
      }
      catch (const std::exception& e)
      {
        log_incoming_tx_exception(e);
      }
      catch (...)
      {
        log_incoming_tx_exception();
      }
      tvcs[i].m_verification_failed = true;
      all_acceptable = false;
    }
    return all_acceptable;
  }

  bool core::add_new_tx(transaction& tx, const crypto::hash& tx_hash, const blobdata& blob, std::size_t tx_weight,
                        tx_verification_context& tvc, relay_method tx_relay, bool relayed)
  {
    return admit_new_tx(tx, tx_hash, blob, tx_weight, tvc, tx_relay, relayed, 0);
  }

  bool core::add_new_tx(transaction& tx, tx_verification_context& tvc, relay_method tx_relay, bool relayed)
  {
    const crypto::hash id = get_transaction_hash(tx);
    const blobdata blob = tx_to_blob(tx);
    const std::size_t weight = static_cast<std::size_t>(get_transaction_weight(tx, blob.size()));
    return admit_new_tx(tx, id, blob, weight, tvc, tx_relay, relayed, 0);
  }

  bool core::admit_new_tx(transaction& tx, const crypto::hash& tx_hash, const blobdata& blob, std::size_t tx_weight,
                          tx_verification_context& tvc, relay_method tx_relay, bool relayed,
                          std::uint8_t checked_version)
  {
    const HardFork* hf = m_blockchain_storage.get_hard_fork();
    if (hf == nullptr)
    {
      MCERROR("qs", "Transaction " << quex::hex_for_log(tx_hash) << " before the chain is initialised, rejected");
      tvc.m_verification_impossible = true;
      return false;
    }
    // A copy held only privately (local, forward, stem) goes to the pool
    // again, which may raise its relay method.
    if (m_mempool.have_tx(tx_hash, relay_category::broadcasted_or_none))
    {
      MCDEBUG("qs", "tx " << quex::hex_for_log(tx_hash) << "already have transaction in tx_pool");
      return true;
    }
    if (m_blockchain_storage.have_tx(tx_hash))
    {
      MCDEBUG("qs", "tx " << quex::hex_for_log(tx_hash) << " already have transaction in blockchain");
      return true;
    }
    const bool answer = m_mempool.add_tx(tx, tx_hash, blob, tx_weight, tvc, tx_relay, relayed,
                                         hf->get_current_version(), checked_version);
    if (!tvc.m_verification_failed && tvc.m_added_to_pool &&
        matches_category(tx_relay, relay_category::broadcasted_or_none))
    {
      std::vector<txpool_event> events;
      events.push_back(txpool_event{tx, tx_hash, blob.size(), tx_weight, true});
      m_blockchain_storage.notify_txpool_event(std::move(events));
    }
    return answer;
  }

  // The semantic checks belong to the chain's verification utilities, which
  // the pool and the block addition run; the core answers the same.
  bool core::check_tx_semantic(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version)
  {
    return ::quillstone::check_tx_semantic(tx, tvc, hf_version);
  }

  bool core::check_tx_inputs_keyimages_diff(const transaction& tx)
  {
    return ::quillstone::check_tx_inputs_keyimages_diff(tx);
  }

  bool core::check_tx_inputs_ring_members_diff(const transaction& tx, std::uint8_t hf_version)
  {
    return ::quillstone::check_tx_inputs_ring_members_diff(tx, hf_version);
  }

  bool core::check_tx_inputs_keyimages_domain(const transaction& tx)
  {
    return ::quillstone::check_tx_inputs_keyimages_domain(tx);
  }
}
