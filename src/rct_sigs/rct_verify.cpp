/*
 * Checks signatures with the cheap tests first: list lengths, then the commitment balance where
 * there is one to compare, then range proofs or ring signatures. Proofs that can be checked alone
 * become pool jobs, and each job writes one byte of a results list that the calling thread reads
 * after waiting. Jobs hold references to locals and to the caller's signatures, so the waiter is
 * declared after those locals, and the paths that leave once jobs may be queued wait first. A
 * signature is fully checked only when both its semantic and its ring half have answered true.
 */
#include "rct_sigs/rct_verify.h"

#include <cstdint>
#include <exception>
#include <functional>

#include "common/perf_timer.h"
#include "common/threadpool.h"
#include "log.h"
#include "ringct/borromean.h"
#include "ringct/bulletproofs.h"
#include "ringct/bulletproofs_plus.h"
#include "rct_sigs/clsag.h"
#include "rct_sigs/mlsag.h"
#include "rct_sigs/pre_mlsag_hash.h"
#include "ringct/rct_ops.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "ringct"

namespace rct
{
  namespace
  {
    // The structural pass of one signature: counts only, no point work.
    bool semantic_shape_ok(const rctSig* rvp)
    {
      CHECK_AND_ASSERT_MES(rvp, false, "rctSig pointer is NULL");
      const rctSig& rv = *rvp;
      CHECK_AND_ASSERT_MES(is_rct_simple(rv.type), false, "verRctSemanticsSimple called on non simple rctSig");
      // Types 3 to 6 carry proofs that can each cover several outputs, so the covered amounts are
      // counted rather than the proofs: two proofs over 4 and 1 outputs match an outPk of 5.
      if (is_rct_bulletproof(rv.type) || is_rct_bulletproof_plus(rv.type))
      {
        if (is_rct_bulletproof_plus(rv.type))
          CHECK_AND_ASSERT_MES(rv.outPk.size() == n_bulletproof_plus_amounts(rv.p.bulletproofs_plus), false,
                               "Mismatched sizes of outPk and bulletproofs_plus");
        else
          CHECK_AND_ASSERT_MES(rv.outPk.size() == n_bulletproof_amounts(rv.p.bulletproofs), false,
                               "Mismatched sizes of outPk and bulletproofs");
        if (is_rct_clsag(rv.type))
        {
          CHECK_AND_ASSERT_MES(rv.p.MGs.empty(), false, "MGs are not empty for CLSAG");
          CHECK_AND_ASSERT_MES(rv.p.pseudoOuts.size() == rv.p.CLSAGs.size(), false,
                               "Mismatched sizes of rv.p.pseudoOuts and rv.p.CLSAGs");
        }
        else
        {
          CHECK_AND_ASSERT_MES(rv.p.CLSAGs.empty(), false, "CLSAGs are not empty for MLSAG");
          CHECK_AND_ASSERT_MES(rv.p.pseudoOuts.size() == rv.p.MGs.size(), false,
                               "Mismatched sizes of rv.p.pseudoOuts and rv.p.MGs");
        }
        // The list this type does not use must be empty, so that no entries ride along that the
        // balance check would not look at.
        CHECK_AND_ASSERT_MES(rv.pseudoOuts.empty(), false, "rv.pseudoOuts is not empty");
      }
      else
      {
        CHECK_AND_ASSERT_MES(rv.outPk.size() == rv.p.rangeSigs.size(), false,
                             "Mismatched sizes of outPk and rv.p.rangeSigs");
        CHECK_AND_ASSERT_MES(rv.pseudoOuts.size() == rv.p.MGs.size(), false,
                             "Mismatched sizes of rv.pseudoOuts and rv.p.MGs");
        CHECK_AND_ASSERT_MES(rv.p.pseudoOuts.empty(), false, "rv.p.pseudoOuts is not empty");
      }
      CHECK_AND_ASSERT_MES(rv.outPk.size() == rv.ecdhInfo.size(), false, "Mismatched sizes of outPk and rv.ecdhInfo");
      return true;
    }

    // Must agree with where genRctSimple stores them, or the balance would be taken over the list
    // that the shape check requires to be empty.
    const keyV& pseudo_outputs(const rctSig& rv)
    {
      return rv.type == rct_type_simple ? rv.pseudoOuts : rv.p.pseudoOuts;
    }

    // The index of the first false flag, or flags.size().
    std::size_t first_failure(const std::vector<std::uint8_t>& flags)
    {
      std::size_t i = 0;
      while (i < flags.size() && flags[i])
        ++i;
      return i;
    }
  }

  bool verRctSemanticsSimple(const std::vector<const rctSig*>& rvv)
  {
    tools::LoggingPerformanceTimer timer("verRctSemanticsSimple", "perf.ringct", 1000000,
                                         tools::performance_timer_log_level);
    // Declared before the waiter, so that they outlive every job.
    std::vector<std::uint8_t> results;
    std::vector<const BulletproofPlus*> plus_proofs;
    std::vector<const Bulletproof*> proofs;
    tools::threadpool& tpool = tools::threadpool::getInstanceForCompute();
    tools::threadpool::waiter waiter(tpool);
    try
    {
      // The first pass queues no jobs, so it can return without waiting. It also counts the
      // Borromean proofs, because results must have its final size before jobs hold references to
      // it.
      std::size_t borromean_proofs = 0;
      for (const rctSig* rvp : rvv)
      {
        if (!semantic_shape_ok(rvp))
          return false;
        if (rvp->type == rct_type_simple)
          borromean_proofs += rvp->p.rangeSigs.size();
      }
      // Flags start as 0, so a proof counts as failed until its job says otherwise. They are bytes
      // because jobs write neighbouring entries at the same time, which the packed bits of
      // std::vector<bool> would not allow.
      results.assign(borromean_proofs, 0);

      std::size_t offset = 0;
      for (const rctSig* rvp : rvv)
      {
        const rctSig& rv = *rvp;
        keyV masks(rv.outPk.size());
        for (std::size_t i = 0; i < rv.outPk.size(); ++i)
          masks[i] = rv.outPk[i].mask;
        // The pseudo-outputs must equal the outputs plus fee*H. An input of 10 with outputs of 7
        // and 2 and a fee of 1 leaves 10H on both sides once the masks cancel. Amounts count
        // modulo the group order here, so the range proofs are still needed to rule out wrapped
        // values.
        const key sum_out = addKeys(addKeys(masks), scalarmultH(d2h(rv.txnFee)));
        const key sum_pseudo = addKeys(pseudo_outputs(rv));
        if (!equalKeys(sum_pseudo, sum_out))
        {
          MINFO("Sum check failed");
          // Earlier signatures of the batch may already have queued jobs that write to results, so
          // those finish before it goes away.
          waiter.wait();
          return false;
        }

        if (is_rct_bulletproof_plus(rv.type))
        {
          for (const BulletproofPlus& proof : rv.p.bulletproofs_plus)
            plus_proofs.push_back(&proof);
        }
        else if (is_rct_bulletproof(rv.type))
        {
          for (const Bulletproof& proof : rv.p.bulletproofs)
            proofs.push_back(&proof);
        }
        else
        {
          // offset is captured by value because it moves on for the next signature. Two type 2
          // signatures with 2 and 3 outputs use flags 0 to 1 and 2 to 4.
          for (std::size_t i = 0; i < rv.p.rangeSigs.size(); ++i)
            tpool.submit(&waiter, [&rv, &results, offset, i] {
              results[offset + i] = verRange(rv.outPk[i].mask, rv.p.rangeSigs[i]);
            });
          offset += rv.p.rangeSigs.size();
        }
      }

      // Proofs of one kind go into a single verification across the whole batch, so a failure says
      // that some signature is bad but not which one.
      if (!plus_proofs.empty() && !bulletproof_plus_VERIFY(plus_proofs))
      {
        MINFO("Aggregate range proof verified failed");
        waiter.wait();
        return false;
      }
      if (!proofs.empty() && !bulletproof_VERIFY(proofs))
      {
        MINFO("Aggregate range proof verified failed");
        waiter.wait();
        return false;
      }
      if (!waiter.wait())
        return false;
      const std::size_t failed = first_failure(results);
      if (failed < results.size())
      {
        MINFO("Range proof verified failed for proof " << failed);
        return false;
      }
      return true;
    }
    catch (const std::exception& e)
    {
      // An exception can arrive after jobs were queued, so they are waited for before the locals
      // they use are destroyed.
      waiter.wait();
      MINFO("Error in verRctSemanticsSimple: " << e.what());
      return false;
    }
    catch (...)
    {
      waiter.wait();
      MINFO("Error in verRctSemanticsSimple, but not an actual exception");
      return false;
    }
  }

  bool verRctSemanticsSimple(const rctSig& rv) { return verRctSemanticsSimple(std::vector<const rctSig*>{&rv}); }

  // Balance and range proofs are not looked at here: true means only that each input's ring
  // signature holds for its ring, its pseudo-output and the message.
  bool verRctNonSemanticsSimple(const rctSig& rv)
  {
    tools::LoggingPerformanceTimer timer("verRctNonSemanticsSimple", "perf.ringct", 1000000,
                                         tools::performance_timer_log_level);
    CHECK_AND_ASSERT_MES(is_rct_simple(rv.type), false, "verRctNonSemanticsSimple called on non simple rctSig");
    const keyV& pseudoOuts = pseudo_outputs(rv);
    if (rv.type == rct_type_simple)
      CHECK_AND_ASSERT_MES(pseudoOuts.size() == rv.mixRing.size(), false,
                           "Mismatched sizes of rv.pseudoOuts and mixRing");
    else
      CHECK_AND_ASSERT_MES(pseudoOuts.size() == rv.mixRing.size(), false,
                           "Mismatched sizes of rv.p.pseudoOuts and mixRing");
    // The semantic check ties the signature count to the pseudo-outputs;
    // checked again here so that a caller who skipped it cannot make the
    // jobs read past the end of the list.
    const bool clsag_type = is_rct_clsag(rv.type);
    if (clsag_type)
      CHECK_AND_ASSERT_MES(rv.p.CLSAGs.size() == rv.mixRing.size(), false,
                           "Mismatched sizes of rv.p.CLSAGs and mixRing");
    else
      CHECK_AND_ASSERT_MES(rv.p.MGs.size() == rv.mixRing.size(), false, "Mismatched sizes of rv.p.MGs and mixRing");

    std::vector<std::uint8_t> results;
    key message;
    tools::threadpool& tpool = tools::threadpool::getInstanceForCompute();
    tools::threadpool::waiter waiter(tpool);
    try
    {
      // Computed once and shared with the jobs by reference, so it must be complete before the
      // first one is queued. It stands inside the try so that an exception from the hashing
      // becomes a false answer.
      message = get_pre_mlsag_hash(rv);
      results.assign(rv.mixRing.size(), 0);
      for (std::size_t i = 0; i < rv.mixRing.size(); ++i)
        tpool.submit(&waiter, [&rv, &results, &message, &pseudoOuts, clsag_type, i] {
          // pseudoOuts[i] is the same point that the balance check adds up, which ties the amount
          // of the signed input to the balance.
          results[i] = clsag_type ? verRctCLSAGSimple(message, rv.p.CLSAGs[i], rv.mixRing[i], pseudoOuts[i])
                                  : verRctMGSimple(message, rv.p.MGs[i], rv.mixRing[i], pseudoOuts[i]);
        });
      if (!waiter.wait())
        return false;
      const std::size_t failed = first_failure(results);
      if (failed < results.size())
      {
        MINFO("verRctMGSimple/verRctCLSAGSimple failed for input " << failed);
        return false;
      }
      return true;
    }
    catch (const std::exception& e)
    {
      waiter.wait();
      MINFO("Error in verRctNonSemanticsSimple: " << e.what());
      return false;
    }
    catch (...)
    {
      waiter.wait();
      MINFO("Error in verRctNonSemanticsSimple, but not an actual exception");
      return false;
    }
  }

  // The two halves are separate calls. The semantic one does not test the balance, which for the
  // full type is part of what the MLSAG in the other half proves.
  bool verRct(const rctSig& rv, bool semantics)
  {
    tools::LoggingPerformanceTimer timer("verRct", "perf.ringct", 1000000, tools::performance_timer_log_level);
    CHECK_AND_ASSERT_MES(rv.type == rct_type_full, false, "verRct called on non-full rctSig");
    if (semantics)
    {
      CHECK_AND_ASSERT_MES(rv.outPk.size() == rv.p.rangeSigs.size(), false,
                           "Mismatched sizes of outPk and rv.p.rangeSigs");
      CHECK_AND_ASSERT_MES(rv.outPk.size() == rv.ecdhInfo.size(), false, "Mismatched sizes of outPk and rv.ecdhInfo");
      CHECK_AND_ASSERT_MES(rv.p.MGs.size() == 1, false, "full rctSig has not one MG");
    }
    else
    {
      // The semantic half guarantees one MLSAG; a caller who skipped it must
      // not make this half read an absent one.
      CHECK_AND_ASSERT_MES(!rv.p.MGs.empty(), false, "full rctSig has not one MG");
    }

    std::vector<std::uint8_t> results;
    tools::threadpool& tpool = tools::threadpool::getInstanceForCompute();
    tools::threadpool::waiter waiter(tpool);
    try
    {
      if (semantics)
      {
        results.assign(rv.outPk.size(), 0);
        for (std::size_t i = 0; i < rv.outPk.size(); ++i)
          tpool.submit(&waiter,
                       [&rv, &results, i] { results[i] = verRange(rv.outPk[i].mask, rv.p.rangeSigs[i]); });
        if (!waiter.wait())
          return false;
        const std::size_t failed = first_failure(results);
        if (failed < results.size())
        {
          MINFO("Range proof verified failed for proof " << failed);
          return false;
        }
        return true;
      }

      // The fee key and the message are rebuilt from the record the same way genRct made them.
      // This half runs on the calling thread and queues no jobs.
      const key txnFeeKey = scalarmultH(d2h(rv.txnFee));
      const key message = get_pre_mlsag_hash(rv);
      if (!verRctMG(rv.p.MGs[0], rv.mixRing, rv.outPk, txnFeeKey, message))
      {
        MINFO("MG signature verification failed");
        return false;
      }
      return true;
    }
    catch (const std::exception& e)
    {
      waiter.wait();
      MINFO("Error in verRct: " << e.what());
      return false;
    }
    catch (...)
    {
      waiter.wait();
      MINFO("Error in verRct, but not an actual exception");
      return false;
    }
  }
}
