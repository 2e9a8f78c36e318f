// Incoming transactions: who may hand in which relay method, the size and
// parse checks, admission to the pool (skipping what the node already
// holds) and the answer with its log line; a transaction the pool took may
// be the one a stored branch's switch waited for, which is tried then. The
// batch form checks the rules
// without inputs of all its transactions in one pass, so their range proofs
// are verified together and outside the pool lock; a transaction the pool
// judged by those rules before keeps that verdict and is not verified again.
//
// The batch form runs three phases over one incoming_tx_batch: every blob
// parsed, with what the node holds and what the pool judged before set
// apart and the rest gathered for the joint check; that check, whose
// failure leaves each one to admission's own check; then admission one by
// one, in the blobs' order. A step that throws refuses its transaction
// alone (the joint check's throw is a failed check).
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

    // Runs one step of an incoming batch; false, with the exception logged,
    // when one left it.
    template <class F>
    bool runs_without_escape(F&& step)
    {
      try
      {
        step();
        return true;
      }
      catch (const std::exception& e)
      {
        log_incoming_tx_exception(e);
      }
      catch (...)
      {
        log_incoming_tx_exception();
      }
      return false;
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

  // The values the batch form's phases share.
  struct core::incoming_tx_batch
  {
    incoming_tx_batch(const std::vector<blobdata>& blobs, std::vector<tx_verification_context>& verdicts,
                      relay_method method, bool relayed_already, std::uint8_t fork_version)
        : tx_blobs(blobs), tvcs(verdicts), tx_relay(method), relayed(relayed_already), version(fork_version),
          txs(blobs.size())
    {
    }

    struct incoming
    {
      transaction tx;
      crypto::hash id{};
      std::size_t weight = 0;
      bool parsed = false;
      // The transaction admission works on: `tx`, or its copy in `joint`.
      transaction* subject = nullptr;
      // In the joint check: neither known to the node nor judged by the
      // pool's rules without inputs before (admission answers from that
      // verdict, with no second range-proof verification).
      bool checked_jointly = false;
    };

    const std::vector<blobdata>& tx_blobs;
    std::vector<tx_verification_context>& tvcs;
    const relay_method tx_relay;
    const bool relayed;
    // The fork version in force.
    const std::uint8_t version;
    // One per blob, in the same order.
    std::vector<incoming> txs;
    // What the joint check judges, and the version it passed at (0: it did
    // not, or there was nothing to judge).
    pool_supplement joint;
    std::uint8_t checked_version = 0;
    bool all_acceptable = true;
  };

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

    std::lock_guard<std::recursive_mutex> lock(m_incoming_tx_lock);
    const HardFork* hf = m_blockchain_storage.get_hard_fork();
    if (hf == nullptr)
    {
      MCERROR("qs", "Incoming transactions before the chain is initialised, rejected");
      for (auto& tvc : tvcs)
        tvc.m_verification_impossible = true;
      return tx_blobs.empty();
    }

    incoming_tx_batch b(tx_blobs, tvcs, tx_relay, relayed, hf->get_current_version());
    parse_incoming_batch(b);
    check_incoming_batch_jointly(b);
    admit_incoming_batch(b);
    return b.all_acceptable;
  }

  void core::parse_incoming_batch(incoming_tx_batch& b)
  {
    for (std::size_t i = 0; i < b.txs.size(); ++i)
    {
      incoming_tx_batch::incoming& in = b.txs[i];
      bool known = false;
      if (!runs_without_escape([&] {
            in.parsed = parse_incoming(b.tx_blobs[i], b.tvcs[i], in.tx, in.id, in.weight);
            known = in.parsed && (m_mempool.have_tx(in.id, relay_category::broadcasted_or_none) ||
                                  m_blockchain_storage.have_tx(in.id));
          }))
        in.parsed = false;
      if (!in.parsed)
      {
        b.tvcs[i].m_verification_failed = true;
        b.all_acceptable = false;
        continue;
      }
      in.subject = &in.tx;
      if (known || m_mempool.has_non_input_verdict(in.tx, b.version))
        continue;
      const auto placed = b.joint.txs_by_txid.emplace(in.id, std::make_pair(std::move(in.tx), b.tx_blobs[i]));
      // A transaction listed twice is admitted twice from the one copy.
      in.subject = &placed.first->second.first;
      in.checked_jointly = true;
    }
  }

  void core::check_incoming_batch_jointly(incoming_tx_batch& b)
  {
    if (b.joint.txs_by_txid.empty())
      return;
    tx_verification_context batch_tvc{};
    bool passed = false;
    runs_without_escape([&] { passed = ver_non_input_consensus(b.joint, batch_tvc, b.version); });
    if (passed)
      b.checked_version = b.version;
    else
      MCINFO("qs", "A batch of " << b.joint.txs_by_txid.size()
                                 << " incoming transactions failed its checks, each is checked on its own");
  }

  void core::admit_incoming_batch(incoming_tx_batch& b)
  {
    for (std::size_t i = 0; i < b.txs.size(); ++i)
    {
      incoming_tx_batch::incoming& in = b.txs[i];
      if (!in.parsed)
        continue;
      bool acceptable = false;
      if (!runs_without_escape([&] {
            acceptable = admit_new_tx(*in.subject, in.id, b.tx_blobs[i], in.weight, b.tvcs[i], b.tx_relay,
                                      b.relayed, in.checked_jointly ? b.checked_version : 0) &&
                         incoming_tx_verdict(in.id, b.tvcs[i]);
          }))
        b.tvcs[i].m_verification_failed = true;
      if (!acceptable)
        b.all_acceptable = false;
    }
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
    // It may be what a stored branch's switch waited for. Neither the retry
    // nor the miner's template after it throws: the answer is the
    // admission's.
    if (tvc.m_added_to_pool && m_blockchain_storage.retry_waiting_branches())
      update_miner_block_template();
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
