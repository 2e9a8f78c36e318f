// The cache of successful RingCT ring-signature verifications that the
// chain owns, and the check over a resolved ring that consults it: the
// chain's input checks and the pool's admission share both.
#include "blockchain/blockchain.h"

#include <cstring>
#include <sstream>
#include <variant>

#include "hex.h"
#include "log.h"
#include "quillstone_account/tx_checks.h"
#include "quillstone_basic/rct_record_serialization.h"
#include "quillstone_basic/tx_hashing.h"
#include "rct_sigs/rct_verify.h"
#include "ringct/rct_ops.h"
#include "serialization/binary_archive.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Remembers which pairs of transaction and resolved ring have passed ring-signature verification,
// so that a repeat costs a hash and a lookup. ver_rct_non_semantics_simple_cached derives a key
// from the transaction id and the ring and asks the cache. On a miss it runs the full check and
// stores the key if that succeeds. The cache pairs a set for lookups with a ring that records
// insertion order for eviction, both under its own mutex. That mutex is not held during
// verification, so two threads may verify the same pair at once, which costs time but does not
// change the result.
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  bool rct_ver_cache_t::contains(const crypto::hash& key) const
  {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_set.count(key) != 0;
  }

  // Adds a key and, once the ring is full, drops the oldest, so the set never ends a call with
  // more than `slots` keys. With 4 slots, the fifth distinct key has counter 4, lands in slot 0
  // and evicts the first.
  void rct_ver_cache_t::insert(const crypto::hash& key)
  {
    std::lock_guard<std::mutex> lock(m_lock);
    // A key already present keeps its place in the ring, so repeated use does not extend its stay.
    // Writing it a second time would let the eviction of one copy remove a key the ring still
    // lists.
    if (!m_set.insert(key).second)
      return;
    crypto::hash& slot = m_ring[m_counter % slots];
    // Only a full ring evicts: a slot not yet written holds no key, not
    // even the all-zero one, which could itself have been inserted.
    if (m_counter >= slots)
      m_set.erase(slot);
    ++m_counter;
    slot = key;
  }

  namespace
  {
    // Copies the raw 32 bytes so that an input's image can be compared with the rct::key held in a
    // signature.
    rct::key image_key(const crypto::key_image& image)
    {
      rct::key k;
      std::memcpy(k.bytes, image.data, sizeof(k.bytes));
      return k;
    }

    // Row counts and row lengths are compared before any element, which keeps the indexing into b
    // within range.
    bool same_resolved_ring(const rct::ctkeyM& a, const rct::ctkeyM& b)
    {
      if (a.size() != b.size())
        return false;
      for (std::size_t row = 0; row < a.size(); ++row)
      {
        if (a[row].size() != b[row].size())
          return false;
        for (std::size_t m = 0; m < a[row].size(); ++m)
          if (a[row][m].dest != b[row][m].dest || a[row][m].mask != b[row][m].mask)
            return false;
      }
      return true;
    }

    // The ring signatures verified over `mix_ring`, with no cache.
    bool expand_tx_and_ver_rct_non_sem(transaction& tx, const rct::ctkeyM& mix_ring)
    {
      if (tx.pruned)
      {
        MERROR("Pruned transaction will not pass verRctNonSemanticsSimple");
        return false;
      }
      // The expansion and the key-image comparisons read every input as a
      // key input: any other kind is refused here rather than thrown.
      for (const txin_v& in : tx.vin)
      {
        if (!std::holds_alternative<txin_to_key>(in))
        {
          MERROR("Failed to check ringct signatures: an input is not a key input");
          return false;
        }
      }

      const crypto::hash tx_prefix_hash = get_transaction_prefix_hash(tx);
      // Expansion writes into tx.rct_signatures, which is why tx is not const. It comes before the
      // checks below because they read the expanded fields.
      if (!Blockchain::expand_transaction_2(tx, tx_prefix_hash, mix_ring))
      {
        MERROR("Failed to expand rct signatures!");
        return false;
      }
      const rct::rctSig& rv = tx.rct_signatures;
      // Ties the verification to the ring the caller resolved. That ring is also part of the cache
      // key, so a success over a different one would be stored under the wrong key.
      if (!same_resolved_ring(rv.mixRing, mix_ring))
      {
        MERROR("Failed to check ringct signatures: mismatched pubkeys/mixRing");
        return false;
      }

      const bool clsag = rct::is_rct_clsag(rv.type);
      const std::size_t n_sigs = clsag ? rv.p.CLSAGs.size() : rv.p.MGs.size();
      // The loop indexes signatures and inputs with the same i, so the counts must agree first.
      if (n_sigs != tx.vin.size())
      {
        MERROR("Failed to check ringct signatures: mismatched input sigs/vin sizes");
        return false;
      }
      for (std::size_t i = 0; i < n_sigs; ++i)
      {
        // The signature carries its own key image, while spends are tracked by the input's. If the
        // two could differ, a valid signature for one image would let another be recorded as
        // spent.
        const rct::key image = image_key(std::get<txin_to_key>(tx.vin[i]).k_image);
        if (clsag)
        {
          if (rv.p.CLSAGs[i].I != image)
          {
            MERROR("Failed to check ringct signatures: mismatched CLSAG key image");
            return false;
          }
        }
        else
        {
          // II is a vector that may arrive empty, so this has to precede the read of its first
          // element.
          if (rv.p.MGs[i].II.empty())
          {
            MERROR("Failed to check ringct signatures: missing MLSAG key image");
            return false;
          }
          if (rv.p.MGs[i].II[0] != image)
          {
            MERROR("Failed to check ringct signatures: mismatched MLSAG key image");
            return false;
          }
        }
      }
      return rct::verRctNonSemanticsSimple(rv);
    }

  }

  // The transaction id alone would not do: its inputs refer to outputs by index, and after a chain
  // switch the same indices can resolve to other keys. Hashing the ring as well turns that case
  // into a miss.
  crypto::hash rct_ver_cache_key(const crypto::hash& tx_hash, const rct::ctkeyM& mix_ring)
  {
    static constexpr char domain[] = "txhash_and_mixring";
    std::ostringstream bytes;
    serialization::binary_archive<true> ar(bytes);
    // The length leaves out the literal's terminating zero, so 18 bytes of the 19-byte array are
    // hashed as the domain tag.
    ar.raw(domain, sizeof(domain) - 1);
    ar.raw(tx_hash.data, sizeof(tx_hash.data));
    serialization::write_ctkeyM(ar, mix_ring);
    return get_blob_hash(bytes.str());
  }

  // True means the ring signatures hold for this ring; other RingCT checks are not made here.
  // Callers must not count on tx being expanded afterwards, since a hit returns without touching
  // it.
  bool ver_rct_non_semantics_simple_cached(transaction& tx, const rct::ctkeyM& mix_ring, rct_ver_cache_t& cache,
                                           std::uint8_t rct_type_to_cache)
  {
    const std::uint8_t type = tx.rct_signatures.type;
    if (tx.version > 2 || type > rct::rct_type_bulletproof_plus)
    {
      MERROR("Unknown TX type. Make sure RCT cache works correctly with this type and then enable it in the code "
             "here.");
      return false;
    }
    crypto::hash tx_hash;
    if (!get_transaction_hash(tx, tx_hash))
    {
      MERROR("RCT cache: the transaction has no id");
      return false;
    }
    // Other accepted types are still verified in full, but neither looked up nor stored, so they
    // do not push out keys of the cached type.
    if (type != rct_type_to_cache)
    {
      MDEBUG("RCT cache: tx " << quex::hex_for_log(tx_hash) << " skipped");
      return expand_tx_and_ver_rct_non_sem(tx, mix_ring);
    }
    const crypto::hash key = rct_ver_cache_key(tx_hash, mix_ring);
    if (cache.contains(key))
    {
      MDEBUG("RCT cache: tx " << quex::hex_for_log(tx_hash) << " hit");
      return true;
    }
    MDEBUG("RCT cache: tx " << quex::hex_for_log(tx_hash) << " missed");
    // A failure is not remembered: the same bad transaction is verified again each time, and a key
    // in the cache always stands for a success.
    if (!expand_tx_and_ver_rct_non_sem(tx, mix_ring))
      return false;
    cache.insert(key);
    return true;
  }
}
