// Whether a transaction's inputs may be spent on top of the main chain:
// the two entry points (the pool's, under the chain lock, and the block
// addition's), then two halves. The admission rules, judged before any ring
// is read: two outputs for version 2, the ring sizes the fork version
// allows, the transaction version bounds and strictly decreasing key
// images. Then the signatures, in phases over one input_verification:
//   per input, its ring: the input's form, its key image not spent in the
//     chain, its members read from the chain and unlocked;
//   per input of version 1, its ring signature: a job on the compute pool,
//     or judged at once when the pool has a single thread;
//   the join of those jobs, then the spendable age of the newest member;
//   the verdict: the jobs' results for version 1, else the RingCT
//     signature by its type.
// Every refusal logs why and returns at once; in this half only a spent key
// image and a member locked by the local clock set a flag of the verdict.
// The chain is never changed: the lasting effects are the RingCT cache's
// entries and the derived fields a full RingCT signature is given.
#include "blockchain/blockchain.h"

#include <cstring>
#include <limits>

#include "common/perf_timer.h"
#include "common/threadpool.h"
#include "consensus/tx_rules.h"
#include "consensus/unlock_rules.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "rct_sigs/rct_verify.h"
#include "ringct/rct_ops.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  bool Blockchain::check_tx_admission_rules(const transaction& tx, const crypto::hash& tx_hash,
                                            std::uint8_t hf_version, tx_verification_context& tvc) const
  {
    if (hf_version >= consensus::two_outputs_from && tx.version >= 2 && tx.vout.size() < 2)
    {
      MCERROR("verify", "Tx " << quex::hex_for_log(tx_hash) << " has fewer than two outputs");
      tvc.m_too_few_outputs = true;
      return false;
    }
    if (hf_version < 2)
      return true;

    const std::uint64_t min_mixin = consensus::min_mixin(hf_version);
    std::uint64_t mixable = 0, unmixable = 0;
    std::uint64_t smallest = std::numeric_limits<std::uint64_t>::max(), largest = 0;
    for (const txin_v& in : tx.vin)
    {
      const txin_to_key* key = std::get_if<txin_to_key>(&in);
      if (key == nullptr)
        continue;
      if (key->amount == 0)
        ++mixable;
      else
      {
        const std::uint64_t count = m_db->get_num_outputs(key->amount);
        MDEBUG("output size " << print_money(key->amount) << ": " << count << " available");
        if (count > min_mixin)
          ++mixable;
        else
          ++unmixable;
      }
      const std::uint64_t mixin = std::uint64_t(key->key_offsets.size()) - 1;
      smallest = std::min(smallest, mixin);
      largest = std::max(largest, mixin);
    }

    MDEBUG("Mixin: " << smallest << "-" << largest);
    const std::string tx_text = "Tx " + quex::hex_for_log(tx_hash);
    switch (consensus::check_ring_sizes(hf_version, smallest, largest, mixable, unmixable))
    {
    case consensus::ring_size_verdict::ok:
      break;
    case consensus::ring_size_verdict::varying:
      MCERROR("verify", tx_text << " has varying ring size (" << smallest + 1 << "-" << largest + 1
                                << "), it should be constant");
      tvc.m_low_mixin = true;
      return false;
    case consensus::ring_size_verdict::too_low_no_unmixable:
      MCERROR("verify", tx_text << " has too low ring size (" << smallest + 1 << "), and no unmixable inputs");
      tvc.m_low_mixin = true;
      return false;
    case consensus::ring_size_verdict::too_low_many_mixable:
      MCERROR("verify", tx_text << " has too low ring size (" << smallest + 1
                                << "), and more than one mixable input with unmixable inputs");
      tvc.m_low_mixin = true;
      return false;
    case consensus::ring_size_verdict::invalid_size:
      MCERROR("verify", tx_text << " has invalid ring size (" << smallest + 1 << "), it should be " << min_mixin + 1);
      tvc.m_low_mixin = true;
      return false;
    }

    const std::uint64_t max_version = consensus::max_tx_version(hf_version);
    const std::uint64_t min_version = consensus::min_tx_version(hf_version, unmixable != 0);
    if (tx.version > max_version)
    {
      MCERROR("verify", "transaction version " << tx.version << " is higher than max accepted version "
                                               << max_version);
      tvc.m_verification_failed = true;
      return false;
    }
    if (tx.version < min_version)
    {
      MCERROR("verify", "transaction version " << tx.version << " is lower than min accepted version "
                                               << min_version);
      tvc.m_verification_failed = true;
      return false;
    }

    if (hf_version >= consensus::sorted_key_images_from)
    {
      const crypto::key_image* last = nullptr;
      for (const txin_v& in : tx.vin)
      {
        const txin_to_key* key = std::get_if<txin_to_key>(&in);
        if (key == nullptr)
          continue;
        if (last != nullptr && std::memcmp(key->k_image.data, last->data, sizeof(last->data)) >= 0)
        {
          MCERROR("verify", "transaction has unsorted inputs");
          tvc.m_verification_failed = true;
          return false;
        }
        last = &key->k_image;
      }
    }
    return true;
  }

  namespace
  {
    // The id for messages; a transaction that cannot be serialised (a
    // RingCT type this build does not know) is refused, not thrown out.
    crypto::hash id_for_log(const transaction& tx)
    {
      crypto::hash id{};
      get_transaction_hash(tx, id);
      return id;
    }

    // The ring size of the first input, for the statistics line.
    std::size_t first_ring_size(const transaction& tx)
    {
      if (tx.vin.empty())
        return 0;
      const txin_to_key* key = std::get_if<txin_to_key>(&tx.vin.front());
      return key == nullptr ? 0 : key->key_offsets.size();
    }

    // Cache type of the RingCT check: only Bulletproof+ results are kept.
    constexpr std::uint8_t rct_cache_type = rct::rct_type_bulletproof_plus;

    // The fields of a full (type 1) RingCT signature agree with the rings
    // and key images the chain resolved; then its ring signature holds.
    bool check_full_rct(transaction& tx, const crypto::hash& tx_prefix_hash,
                        const std::vector<std::vector<rct::ctkey>>& pubkeys)
    {
      if (!Blockchain::expand_transaction_2(tx, tx_prefix_hash, pubkeys))
      {
        MCERROR("verify", "Failed to expand rct signatures!");
        return false;
      }
      const rct::rctSig& rv = tx.rct_signatures;
      bool size_matches = true;
      for (const auto& ring : pubkeys)
        size_matches &= ring.size() == rv.mixRing.size();
      for (const auto& row : rv.mixRing)
        size_matches &= row.size() == pubkeys.size();
      if (!size_matches)
      {
        MCERROR("verify", "Failed to check ringct signatures: mismatched pubkeys/mixRing size");
        return false;
      }
      for (std::size_t n = 0; n < pubkeys.size(); ++n)
      {
        for (std::size_t m = 0; m < pubkeys[n].size(); ++m)
        {
          if (pubkeys[n][m].dest != rv.mixRing[m][n].dest)
          {
            MCERROR("verify", "Failed to check ringct signatures: mismatched pubkey at vin " << n << ", index " << m);
            return false;
          }
          if (pubkeys[n][m].mask != rv.mixRing[m][n].mask)
          {
            MCERROR("verify", "Failed to check ringct signatures: mismatched commitment at vin " << n << ", index "
                                                                                                 << m);
            return false;
          }
        }
      }
      if (rv.p.MGs.size() != 1)
      {
        MCERROR("verify", "Failed to check ringct signatures: Bad MGs size");
        return false;
      }
      if (rv.p.MGs[0].II.size() != tx.vin.size())
      {
        MCERROR("verify", "Failed to check ringct signatures: mismatched II/vin sizes");
        return false;
      }
      for (std::size_t n = 0; n < tx.vin.size(); ++n)
      {
        const crypto::key_image& image = std::get<txin_to_key>(tx.vin[n]).k_image;
        if (std::memcmp(image.data, rv.p.MGs[0].II[n].bytes, sizeof(image.data)) != 0)
        {
          MCERROR("verify", "Failed to check ringct signatures: mismatched MLSAG key image");
          return false;
        }
      }
      if (!rct::verRct(rv, false))
      {
        MCERROR("verify", "Failed to check ringct signatures!");
        return false;
      }
      return true;
    }

    // The ring of input `index` did not verify; `max_label` leads the line
    // with the highest block the rings reached so far.
    void log_ring_failure(const transaction& tx, std::size_t index, const char* max_label, std::uint64_t max_height)
    {
      MCERROR("verify", "Failed to check ring signature for tx "
                            << quex::hex_for_log(id_for_log(tx)) << "  vin key with k_image: "
                            << quex::hex_for_log(std::get<txin_to_key>(tx.vin[index]).k_image)
                            << "  sig_index: " << index);
      MCERROR("verify", max_label << max_height);
    }

    // The slots the compute pool's jobs filled, read after the join.
    bool all_ring_signatures_hold(const std::vector<std::uint64_t>& results)
    {
      for (const std::uint64_t result : results)
      {
        if (result == 0)
        {
          MCERROR("verify", "Failed to check ring signatures!");
          return false;
        }
      }
      return true;
    }

    bool multi_output_bulletproof_rule(const rct::rctSig& rv, std::uint8_t hf_version)
    {
      if (!rct::is_rct_bulletproof(rv.type) || hf_version >= consensus::multi_output_bulletproofs_from)
        return true;
      for (const rct::Bulletproof& proof : rv.p.bulletproofs)
      {
        if (proof.V.size() > 1)
        {
          MCERROR("verify", "Multi output bulletproofs are invalid before v8");
          return false;
        }
      }
      return true;
    }
  }

  bool Blockchain::check_tx_inputs(transaction& tx, std::uint64_t& max_used_block_height,
                                   crypto::hash& max_used_block_id, tx_verification_context& tvc,
                                   bool kept_by_block) const
  {
    MTRACE("Blockchain::check_tx_inputs");
    std::lock_guard<quex::critical_section> lock(m_chain_lock);

    const std::uint64_t chain_height = m_db->height();
    if (kept_by_block && chain_height < m_blocks_hash_check.size())
    {
      // The block's hash is on the compiled list, which vouches for its
      // transactions: they are taken as they are. Say so once per batch.
      if (!m_compiled_area_skip_logged.exchange(true))
        MINFO("Transactions of blocks inside the compiled-hash area (below height "
              << m_blocks_hash_check.size() << ") are accepted without input checks");
      max_used_block_id = crypto::hash{};
      max_used_block_height = 0;
      return true;
    }

    const std::uint64_t started = clock_ms();
    const bool ok = check_tx_inputs(tx, tvc, &max_used_block_height);
    const std::uint64_t ended = clock_ms();
    if (m_show_time_stats)
    {
      blobdata blob;
      const bool serialised = tx_to_blob(tx, blob);
      MINFO("HASH: " << quex::hex_for_log(id_for_log(tx)) << " I/M/O: " << tx.vin.size() << "/"
                     << first_ring_size(tx) << "/" << tx.vout.size() << " H: " << max_used_block_height
                     << " ms: " << ended - started + m_scan_table_time_per_tx
                     << " B: " << blob.size() << " W: " << (serialised ? get_transaction_weight(tx, blob.size()) : 0));
    }
    if (!ok)
      return false;

    if (max_used_block_height < chain_height)
    {
      max_used_block_id = m_db->get_block_hash_from_height(max_used_block_height);
      return true;
    }
    MERROR("internal error: max used block index=" << max_used_block_height
                                                   << " is not less then blockchain size = " << chain_height);
    return false;
  }

  bool Blockchain::check_tx_inputs(transaction& tx, tx_verification_context& tvc,
                                   std::uint64_t* pmax_used_block_height, std::uint8_t hf_version) const
  {
    tools::LoggingPerformanceTimer timer("check_tx_inputs", "perf.blockchain", 1000000,
                                         tools::performance_timer_log_level);
    MTRACE("Blockchain::check_tx_inputs");
    if (pmax_used_block_height != nullptr)
      *pmax_used_block_height = 0;

    const crypto::hash tx_prefix_hash = get_transaction_prefix_hash(tx);
    if (hf_version == 0)
      hf_version = m_hard_fork->get_current_version();
    if (!check_tx_admission_rules(tx, id_for_log(tx), hf_version, tvc))
      return false;
    return verify_tx_input_signatures(tx, tvc, tx_prefix_hash, hf_version, pmax_used_block_height);
  }

  // The values one input verification carries from phase to phase.
  struct Blockchain::input_verification
  {
    input_verification(transaction& t, tx_verification_context& v, const crypto::hash& prefix_hash,
                       std::uint8_t version, std::uint64_t* pmax_used_block_height)
        : tx(t), tvc(v), tx_prefix_hash(prefix_hash), hf_version(version), version_one(t.version == 1),
          pubkeys(t.vin.size()), results(t.vin.size(), 0),
          max_height(pmax_used_block_height != nullptr ? *pmax_used_block_height : local_max_height)
    {
    }

    transaction& tx;
    tx_verification_context& tvc;
    const crypto::hash& tx_prefix_hash;
    const std::uint8_t hf_version;
    const bool version_one;
    // Per input: its ring as (key, commitment) pairs, and for version 1
    // whether its ring signature verified (1) or not (0).
    std::vector<std::vector<rct::ctkey>> pubkeys;
    std::vector<std::uint64_t> results;
    // The highest block a ring reaches: the caller's value when it asked
    // for it (it keeps the height reached even after a refusal).
    std::uint64_t local_max_height = 0;
    std::uint64_t& max_height;

    tools::threadpool& tpool = tools::threadpool::getInstanceForCompute();
    const bool parallel = tpool.get_max_concurrency() >= 2;
    // Last: its destruction, on every return, waits for the jobs still
    // running before the rings and slots they refer to go.
    tools::threadpool::waiter waiter{tpool};
  };

  bool Blockchain::verify_tx_input_signatures(transaction& tx, tx_verification_context& tvc,
                                              const crypto::hash& tx_prefix_hash, std::uint8_t hf_version,
                                              std::uint64_t* pmax_used_block_height) const
  {
    input_verification v(tx, tvc, tx_prefix_hash, hf_version, pmax_used_block_height);
    for (std::size_t index = 0; index < tx.vin.size(); ++index)
      if (!resolve_input_ring(v, index) || !check_input_ring_signature(v, index))
        return false;

    // A job that threw is a refusal here, not an escape from the worker.
    if (v.parallel && v.version_one && !v.waiter.wait())
      return false;
    if (!check_spendable_age(v))
      return false;
    if (tx.rct_signatures.type > rct::rct_type_bulletproof_plus)
      MWARNING("RCT cache is not caching new verification results. Please update RCT_CACHE_TYPE!");

    // Without the compute pool each ring signature was judged as its input
    // was resolved; a version-1 transaction carries no RingCT signature to
    // check.
    if (v.version_one)
      return !v.parallel || all_ring_signatures_hold(v.results);
    return check_rct_signatures(v);
  }

  bool Blockchain::resolve_input_ring(input_verification& v, std::size_t index) const
  {
    const txin_to_key* in_to_key = std::get_if<txin_to_key>(&v.tx.vin[index]);
    if (in_to_key == nullptr)
    {
      MERROR("wrong type id in tx input at Blockchain::check_tx_inputs");
      return false;
    }
    if (in_to_key->key_offsets.empty())
    {
      MERROR("empty in_to_key.key_offsets in transaction with id " << quex::hex_for_log(id_for_log(v.tx)));
      return false;
    }
    if (have_tx_keyimg_as_spent(in_to_key->k_image))
    {
      MCERROR("verify", "Key image already spent in blockchain: " << quex::hex_of(in_to_key->k_image));
      v.tvc.m_double_spend = true;
      return false;
    }

    std::vector<crypto::signature> sig;
    if (v.version_one)
    {
      if (index >= v.tx.signatures.size())
      {
        MERROR("wrong transaction: not signature entry for input with index= " << index);
        return false;
      }
      sig = v.tx.signatures[index];
    }

    bool locked_by_clock = false;
    if (!check_tx_input(v.tx.version, *in_to_key, v.tx_prefix_hash, sig, v.tx.rct_signatures, v.pubkeys[index],
                        &v.max_height, v.hf_version, &locked_by_clock))
    {
      v.tvc.m_time_locked_input = locked_by_clock;
      log_ring_failure(v.tx, index, "  *pmax_used_block_height: ", v.max_height);
      return false;
    }
    return true;
  }

  bool Blockchain::check_input_ring_signature(input_verification& v, std::size_t index) const
  {
    if (!v.version_one)
      return true;
    const crypto::key_image& image = std::get<txin_to_key>(v.tx.vin[index]).k_image;
    const std::vector<rct::ctkey>& ring = v.pubkeys[index];
    const std::vector<crypto::signature>& signatures = v.tx.signatures[index];
    std::uint64_t& slot = v.results[index];
    if (v.parallel)
    {
      // The job reads its input's entries in place and writes only its own
      // slot; the slots are read after the join.
      const crypto::hash& tx_prefix_hash = v.tx_prefix_hash;
      v.tpool.submit(
          &v.waiter,
          [this, &tx_prefix_hash, &image, &ring, &signatures, &slot] {
            check_ring_signature(tx_prefix_hash, image, ring, signatures, slot);
          },
          true);
      return true;
    }
    check_ring_signature(v.tx_prefix_hash, image, ring, signatures, slot);
    if (slot != 0)
      return true;
    log_ring_failure(v.tx, index, "*pmax_used_block_height: ", v.max_height);
    return false;
  }

  bool Blockchain::check_spendable_age(const input_verification& v) const
  {
    if (v.hf_version < consensus::ring_member_age_from || v.max_height + consensus::spendable_age <= m_db->height())
      return true;
    MERROR("Transaction spends at least one output which is too young");
    return false;
  }

  bool Blockchain::check_rct_signatures(input_verification& v) const
  {
    const std::uint8_t rct_type = v.tx.rct_signatures.type;
    switch (rct_type)
    {
    case rct::rct_type_null:
      MCERROR("verify", "Null rct signature on non-coinbase tx");
      return false;
    case rct::rct_type_full:
      return check_full_rct(v.tx, v.tx_prefix_hash, v.pubkeys);
    case rct::rct_type_simple:
    case rct::rct_type_bulletproof:
    case rct::rct_type_bulletproof2:
    case rct::rct_type_clsag:
    case rct::rct_type_bulletproof_plus:
      if (!ver_rct_non_semantics_simple_cached(v.tx, v.pubkeys, m_rct_ver_cache, rct_cache_type))
      {
        MCERROR("verify", "Failed to check ringct signatures!");
        return false;
      }
      return multi_output_bulletproof_rule(v.tx.rct_signatures, v.hf_version);
    default:
      MCERROR("verify", "Unsupported rct type: " << unsigned(rct_type));
      return false;
    }
  }
}
