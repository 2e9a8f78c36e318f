// Rings from the chain: a key input's relative offsets turned into the
// records of its ring members (from the scan table an incoming batch
// prepared, else from the database in one bulk read), the unlock rule
// applied to each member, version-1 ring signatures over such a ring, and
// the expansion of a RingCT signature with the message, rings and key
// images it is verified over.
#include "blockchain/blockchain.h"

#include <cstring>

#include "common/perf_timer.h"
#include "log.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/tx_accessors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "blockchain"

namespace quillstone
{
  // Collects a ring as (key, commitment) pairs, refusing a member whose
  // creating transaction is still locked.
  class Blockchain::outputs_visitor
  {
  public:
    outputs_visitor(std::vector<rct::ctkey>& output_keys, const Blockchain& chain, std::uint8_t hf_version,
                    bool* locked_by_clock)
        : m_output_keys(output_keys), m_chain(chain), m_hf_version(hf_version), m_locked_by_clock(locked_by_clock)
    {
    }

    // Appends one pair per accepted member, in call order, so position i in the ring belongs to
    // offset i. Returning false makes the scan stop at this member.
    bool handle_output(std::uint64_t unlock_time, const crypto::public_key& pubkey, const rct::key& commitment)
    {
      bool by_clock = false;
      if (!m_chain.is_tx_spendtime_unlocked(unlock_time, m_hf_version, &by_clock))
      {
        MCERROR("verify", "One of outputs for one of inputs has wrong tx.unlock_time = " << unlock_time);
        // Written only on a refusal, and only if the caller passed a pointer; otherwise the
        // caller's initial value stands.
        if (m_locked_by_clock != nullptr)
          *m_locked_by_clock = by_clock;
        return false;
      }
      rct::ctkey member;
      std::memcpy(member.dest.bytes, pubkey.data, sizeof(member.dest.bytes));
      member.mask = commitment;
      m_output_keys.push_back(member);
      return true;
    }

  private:
    // Refers to the caller's vector, which must outlive the visitor; members are added to whatever
    // it already holds.
    std::vector<rct::ctkey>& m_output_keys;
    const Blockchain& m_chain;
    std::uint8_t m_hf_version;
    bool* m_locked_by_clock;
  };

  namespace
  {
    // One bulk read of the members at `offsets`; false when it throws or
    // finds fewer than asked for.
    bool read_ring_members(const BlockchainDB& db, std::uint64_t amount, const std::vector<std::uint64_t>& offsets,
                           std::vector<output_data_t>& out)
    {
      try
      {
        db.get_output_key(quex::span<const std::uint64_t>(&amount, 1), offsets, out, true);
      }
      catch (...)
      {
        // A read that threw may have left records behind; they are dropped so that the caller sees
        // none of them.
        out.clear();
        return false;
      }
      return out.size() == offsets.size();
    }
  }

  // Looks for the ring's records in the scan table, by prefix hash and then key image, completes
  // them from the database, and passes them to the visitor in offset order. Relative offsets 100,
  // 5, 3 stand for outputs 100, 105 and 108. After a false result the visitor and the maximum
  // height may still reflect the members handled before the failure.
  template <class visitor_t>
  bool Blockchain::scan_outputkeys_for_indexes(const txin_to_key& tx_in_to_key, visitor_t& vis,
                                               const crypto::hash& tx_prefix_hash,
                                               std::uint64_t* pmax_related_block_height) const
  {
    MTRACE("Blockchain::scan_outputkeys_for_indexes");
    if (tx_in_to_key.key_offsets.empty())
      return false;
    // Summed as the rings of old blocks were resolved; rings that do not
    // ascend are refused before this from the version that forbids them.
    const std::vector<std::uint64_t> absolute_offsets = relative_output_offsets_to_absolute(tx_in_to_key.key_offsets);
    std::vector<output_data_t> outputs;

    // Kept apart from outputs.empty(), because a table entry may exist and hold no records. In
    // that case neither bulk read below runs, and the loop fetches the members one at a time.
    bool prepared = false;
    const auto tx = m_output_key_table.find(tx_prefix_hash);
    if (tx != m_output_key_table.end())
    {
      const auto ring = tx->second.find(tx_in_to_key.k_image);
      if (ring != tx->second.end())
      {
        prepared = true;
        outputs = ring->second;
      }
    }
    if (!prepared)
    {
      if (!read_ring_members(*m_db, tx_in_to_key.amount, absolute_offsets, outputs))
      {
        MCERROR("verify", "Output does not exist! amount = " << tx_in_to_key.amount);
        return false;
      }
    }
    else if (!outputs.empty() && outputs.size() < absolute_offsets.size())
    {
      MDEBUG("Additional outputs needed: " << absolute_offsets.size() - outputs.size());
      // The table's records are taken as the ring's first members, in order, so only the tail is
      // read: with 11 offsets and 8 records, the last 3. The size test above keeps the start
      // iterator within the offsets.
      const std::vector<std::uint64_t> missing(absolute_offsets.begin() + outputs.size(), absolute_offsets.end());
      std::vector<output_data_t> tail;
      if (!read_ring_members(*m_db, tx_in_to_key.amount, missing, tail))
      {
        MCERROR("verify", "Output does not exist! amount = " << tx_in_to_key.amount);
        return false;
      }
      outputs.insert(outputs.end(), tail.begin(), tail.end());
    }

    // Bounded by the offsets and not by the records, so each offset is answered for and surplus
    // records are ignored.
    for (std::size_t i = 0; i < absolute_offsets.size(); ++i)
    {
      try
      {
        // The single read is reached only when the table entry was empty; on the other paths the
        // records already cover all offsets.
        const output_data_t member = i < outputs.size()
                                         ? outputs[i]
                                         : m_db->get_output_key(tx_in_to_key.amount, absolute_offsets[i], true);
        // A refused member returns before its height is looked at, so the maximum covers accepted
        // members only.
        if (!vis.handle_output(member.unlock_time, member.pubkey, member.commitment))
        {
          MCERROR("verify", "Failed to handle_output for output no = " << i << ", with absolute offset "
                                                                       << absolute_offsets[i]);
          return false;
        }
        // Every member counts: a ring whose offsets wrap can put its
        // newest member anywhere, and the spendable age must still see it.
        if (pmax_related_block_height != nullptr && *pmax_related_block_height < member.height)
          *pmax_related_block_height = member.height;
      }
      catch (...)
      {
        // Whatever is thrown in the loop body ends here, from the visitor as well as from the
        // database, and becomes a refusal with this one message.
        MCERROR("verify", "Output does not exist! amount = " << tx_in_to_key.amount
                                                             << ", absolute_offset = " << absolute_offsets[i]);
        return false;
      }
    }
    return true;
  }

  // On success output_keys holds exactly one pair per key offset, in offset order, which the later
  // signature checks index by. The height is only ever raised, so calling this for input after
  // input with the same pointer gathers the maximum over all rings.
  bool Blockchain::check_tx_input(std::size_t tx_version, const txin_to_key& txin, const crypto::hash& tx_prefix_hash,
                                  const std::vector<crypto::signature>& sig, const rct::rctSig& rct_signatures,
                                  std::vector<rct::ctkey>& output_keys, std::uint64_t* pmax_related_block_height,
                                  std::uint8_t hf_version, bool* locked_by_clock) const
  {
    MTRACE("Blockchain::check_tx_input");
    // Must come before the scan: the visitor only appends, so leftovers would break the count
    // comparison below.
    output_keys.clear();
    outputs_visitor vis(output_keys, *this, hf_version, locked_by_clock);
    if (!scan_outputkeys_for_indexes(txin, vis, tx_prefix_hash, pmax_related_block_height))
    {
      MCERROR("verify", "Failed to get output keys for tx with amount = " << print_money(txin.amount)
                                                                          << " and count indexes "
                                                                          << txin.key_offsets.size());
      return false;
    }
    if (txin.key_offsets.size() != output_keys.size())
    {
      MCERROR("verify", "Output keys for tx with amount = " << txin.amount << " and count indexes "
                                                            << txin.key_offsets.size() << " returned wrong keys count "
                                                            << output_keys.size());
      return false;
    }
    // A version-1 ring signature has one element per ring member. For other versions the caller
    // passes an empty list, so the count is not compared.
    if (tx_version == 1 && sig.size() != output_keys.size())
    {
      MERROR("internal error: tx signatures count=" << sig.size()
                                                    << " mismatch with outputs keys count for inputs="
                                                    << output_keys.size());
      return false;
    }
    return true;
  }

  // Works only on its arguments and locals and reports through result, which lets jobs for
  // different inputs run at the same time as long as each has its own slot.
  void Blockchain::check_ring_signature(const crypto::hash& tx_prefix_hash, const crypto::key_image& key_image,
                                        const std::vector<rct::ctkey>& pubkeys,
                                        const std::vector<crypto::signature>& sig, std::uint64_t& result) const
  {
    std::vector<crypto::public_key> keys(pubkeys.size());
    // Holds addresses into keys. That vector gets its full size up front and does not grow, so the
    // pointers stay valid through the call below.
    std::vector<const crypto::public_key*> key_ptrs(pubkeys.size());
    for (std::size_t i = 0; i < pubkeys.size(); ++i)
    {
      std::memcpy(keys[i].data, pubkeys[i].dest.bytes, sizeof(keys[i].data));
      key_ptrs[i] = &keys[i];
    }
    // The caller has matched the signature count to the ring; a short list
    // is refused here rather than read past.
    result = sig.size() >= keys.size() &&
                     crypto::check_ring_signature(tx_prefix_hash, key_image, key_ptrs.data(), key_ptrs.size(),
                                                  sig.data())
                 ? 1
                 : 0;
  }

  // Fills in the signature fields that follow from the prefix hash, the resolved rings and the
  // inputs. The transaction is changed step by step, so a refusal can leave it partly filled: the
  // message, for instance, is written before the type is judged.
  bool Blockchain::expand_transaction_2(transaction& tx, const crypto::hash& tx_prefix_hash,
                                        const std::vector<std::vector<rct::ctkey>>& pubkeys)
  {
    tools::LoggingPerformanceTimer timer("expand_transaction_2", "perf.blockchain", 1000000,
                                         tools::performance_timer_log_level);
    if (tx.version != 2)
    {
      MERROR("Transaction version is not 2");
      return false;
    }
    rct::rctSig& rv = tx.rct_signatures;
    std::memcpy(rv.message.bytes, tx_prefix_hash.data, sizeof(rv.message.bytes));

    // A range test that relies on the order of the type constants: everything from rct_type_simple
    // to rct_type_bulletproof_plus shares the per-input layout. A null type fails both this and
    // the test for the full type.
    const bool simple = rv.type >= rct::rct_type_simple && rv.type <= rct::rct_type_bulletproof_plus;
    if (!simple && rv.type != rct::rct_type_full)
    {
      MERROR("Unsupported rct tx type: " << unsigned(rv.type));
      return false;
    }
    // The first ring must have members because its size sets the number of rows in the full layout
    // below.
    if (pubkeys.empty() || pubkeys.front().empty())
    {
      MERROR("empty pubkeys");
      return false;
    }
    // The simple types keep the rings as resolved, mixRing[input][member].
    if (simple)
      rv.mixRing.assign(pubkeys.begin(), pubkeys.end());
    else
    {
      // The full type is stored transposed, mixRing[member][input]: two inputs with rings of three
      // give three rows of two.
      rv.mixRing.assign(pubkeys.front().size(), {});
      for (const std::vector<rct::ctkey>& ring : pubkeys)
      {
        // A longer ring would index past the rows made from the first one. A shorter ring passes
        // here and leaves some rows short; check_full_rct refuses it when it compares the sizes.
        if (ring.size() > pubkeys.front().size())
        {
          MERROR("More inputs that first ring");
          return false;
        }
        for (std::size_t m = 0; m < ring.size(); ++m)
          rv.mixRing[m].push_back(ring[m]);
      }
    }

    // The message and rings are set by now, but a pruned transaction no longer carries the MGs or
    // CLSAGs that would receive the key images.
    if (tx.pruned)
      return true;
    // Expects input n to be a txin_to_key, since std::get throws on another type;
    // resolve_input_ring has refused such inputs before the signatures are checked.
    const auto image_of = [&tx](std::size_t n) {
      rct::key k;
      std::memcpy(k.bytes, std::get<txin_to_key>(tx.vin[n]).k_image.data, sizeof(k.bytes));
      return k;
    };
    if (rv.type == rct::rct_type_full)
    {
      // One MLSAG covers all inputs of the full type, so its II lists one key image per input, in
      // input order.
      rv.p.MGs.resize(1);
      rv.p.MGs[0].II.resize(tx.vin.size());
      for (std::size_t n = 0; n < tx.vin.size(); ++n)
        rv.p.MGs[0].II[n] = image_of(n);
    }
    else if (rv.type <= rct::rct_type_bulletproof2)
    {
      // These types carry one MLSAG per input, each with a single key image. The count comes from
      // the transaction, so it must match before the loop indexes by input.
      if (rv.p.MGs.size() != tx.vin.size())
      {
        MERROR("Bad MGs size");
        return false;
      }
      for (std::size_t n = 0; n < tx.vin.size(); ++n)
        rv.p.MGs[n].II.assign(1, image_of(n));
    }
    else
    {
      // The remaining types carry one CLSAG per input, and the same count rule protects the
      // indexing.
      if (rv.p.CLSAGs.size() != tx.vin.size())
      {
        MERROR("Bad CLSAGs size");
        return false;
      }
      for (std::size_t n = 0; n < tx.vin.size(); ++n)
        rv.p.CLSAGs[n].I = image_of(n);
    }
    return true;
  }
}
