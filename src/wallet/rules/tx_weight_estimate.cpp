/*
 * Prices a transaction from its counts before it is built: the byte size is a sum of allowances,
 * the weight is that size plus a clawback for larger aggregated range proofs, and the fee is
 * charged on one or the other. estimate_tx_size_and_weight checks the counts, fills in defaults,
 * asks the forks for the proof types and calls both estimators; estimate_tx_weight calls the size
 * estimator again for its base. The estimators refuse no count themselves and rely on the clamping
 * and saturating helpers. Nothing is kept between calls.
 */
#include "wallet/rules/tx_weight_estimate.h"

#include <string>

#include "consensus/fees.h"
#include "log.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
namespace rules
{
  namespace
  {
    using u64 = std::uint64_t;

    // Cast directly, -1 would become 2^64 - 1 and drive the terms that use it to the maximum.
    u64 count_of(int n) { return n < 0 ? 0 : static_cast<u64>(n); }

    // The ring size of a mixin; a mixin of -1 (no minimum ring size asked for
    // ring size 0) is a ring of none.
    u64 ring_of(int mixin) { return mixin < 0 ? 0 : static_cast<u64>(mixin) + 1; }

    // An oversized term stays at the maximum; if it wrapped, a huge transaction could come out
    // small and cheap.
    u64 mul(u64 a, u64 b) { return saturating_mul(a, b); }
    u64 add(u64 a, u64 b) { return saturating_add(a, b); }

    // Smallest lp >= min_lp with 2^lp >= n.
    unsigned log_padded(u64 n, unsigned min_lp)
    {
      // An n of 0 or 1 gives min_lp itself, 5 gives 3. The bound on lp is tested first because
      // shifting a 64-bit value by 64 is undefined; n above 2^63 ends at 64.
      unsigned lp = min_lp;
      while (lp < 64 && (u64(1) << lp) < n)
        ++lp;
      return lp;
    }

    std::size_t to_size(u64 v)
    {
      // Matters where size_t is narrower than 64 bits: a plain cast would drop the high bits and
      // return a small size.
      if (v > static_cast<u64>(static_cast<std::size_t>(-1)))
        return static_cast<std::size_t>(-1);
      return static_cast<std::size_t>(v);
    }
  }

  std::size_t estimate_rct_tx_size(int n_inputs, int mixin, int n_outputs, std::size_t extra_size, bool bulletproof,
                                   bool clsag, bool bulletproof_plus, bool use_view_tags)
  {
    const u64 inputs = count_of(n_inputs), outputs = count_of(n_outputs), ring = ring_of(mixin);

    // Two inputs with mixin 15, two outputs, 44 extra bytes, Bulletproof+, CLSAG and view tags: 12
    // + 142 + 76 + 44 + 643 + 1152 + 2 + 64 + 16 + 64 = 2215 bytes.
    u64 size = 12;
    size = add(size, mul(inputs, add(mul(2, ring), 39)));
    size = add(size, mul(outputs, 38));
    size = add(size, extra_size);
    if (bulletproof || bulletproof_plus)
    {
      // One proof covers all outputs, so it grows with the logarithm of their number: 2 outputs
      // give lp 1 and, for Bulletproof+, (2 * 7 + 6) * 32 + 3 = 643; 3 or 4 give 707. As lp is at
      // most 64, plain arithmetic cannot overflow here.
      const u64 lp = log_padded(outputs, 0);
      const u64 k = bulletproof_plus ? 6 : 9;
      size = add(size, (2 * (6 + lp) + k) * 32 + 3);
    }
    else
      size = add(size, mul(outputs, 6176));
    if (clsag)
      size = add(size, mul(inputs, add(mul(32, ring), 64)));
    else
      size = add(size, mul(inputs, add(mul(64, ring), 32)));
    if (use_view_tags)
      size = add(size, outputs);
    size = add(size, mul(32, inputs));
    size = add(size, mul(8, outputs));
    size = add(size, mul(32, outputs));

    // The "saved" figure is computed for the log alone and is not part of the returned size.
    MDEBUG("estimated " << (bulletproof_plus ? "bulletproof plus" : bulletproof ? "bulletproof" : "borromean")
                        << " rct tx size for " << inputs << " inputs with ring size " << ring << " and " << outputs
                        << " outputs: " << size << " ("
                        << add(add(mul(32, inputs), mul(mul(64, ring), inputs)), mul(32, outputs)) << " saved)");
    return to_size(size);
  }

  std::size_t estimate_tx_byte_size(bool use_rct, int n_inputs, int mixin, int n_outputs, std::size_t extra_size,
                                    bool bulletproof, bool clsag, bool bulletproof_plus, bool use_view_tags)
  {
    if (use_rct)
      return estimate_rct_tx_size(n_inputs, mixin, n_outputs, extra_size, bulletproof, clsag, bulletproof_plus,
                                  use_view_tags);
    // The proof flags play no part here, and outputs count only through their view tags: 2 inputs
    // with mixin 10 and 44 extra bytes give 2 * 11 * 80 + 44 = 1804.
    u64 size = add(extra_size, mul(mul(count_of(n_inputs), ring_of(mixin)), 80));
    if (use_view_tags)
      size = add(size, count_of(n_outputs));
    return to_size(size);
  }

  std::uint64_t estimate_tx_weight(bool use_rct, int n_inputs, int mixin, int n_outputs, std::size_t extra_size,
                                   bool bulletproof, bool clsag, bool bulletproof_plus, bool use_view_tags)
  {
    const u64 size = estimate_tx_byte_size(use_rct, n_inputs, mixin, n_outputs, extra_size, bulletproof, clsag,
                                           bulletproof_plus, use_view_tags);
    const u64 outputs = count_of(n_outputs);
    // Without an aggregated proof over at least 3 outputs there is no clawback, and weight equals
    // size.
    if (!use_rct || !(bulletproof || bulletproof_plus) || outputs < 3)
      return size;

    // The base is half the two-output proof without its 3 extra bytes: 32 * (6 + 2 * 7) / 2 = 320,
    // and 32 * (9 + 2 * 7) / 2 = 368.
    const u64 base = bulletproof_plus ? 320 : 368;
    const unsigned lp = log_padded(outputs, 2);
    const u64 proof_size = 32 * ((bulletproof_plus ? 6 : 9) + 2 * (6 + u64(lp)));
    // Past 2^58 outputs the padded size no longer fits: no count that gets
    // here comes near (max_estimate_count), but the weight then saturates.
    const u64 padded = lp >= 55 ? std::numeric_limits<u64>::max() : mul(base, u64(1) << lp);
    // Three Bulletproof+ outputs: lp 2, padded 320 * 4 = 1280, proof 32 * 22 = 704, clawback 576 *
    // 4 / 5 = 460, rounded down. The subtraction cannot wrap: lp is at least 2 here, and the
    // padded size already exceeds the proof at that point and doubles with each further step.
    const u64 clawback = mul(padded - proof_size, 4) / 5;
    MDEBUG("clawback on size " << size << ": " << clawback);
    return add(size, clawback);
  }

  // The node's fee check rounds the same way: one set of formulas.
  std::uint64_t fee_for_weight(std::uint64_t weight, std::uint64_t base_fee, std::uint64_t fee_quantization_mask)
  {
    return quillstone::consensus::fee_per_bytes(weight, base_fee, fee_quantization_mask);
  }

  std::uint64_t fee_for_size(std::uint64_t size, std::uint64_t base_fee)
  {
    return quillstone::consensus::fee_per_kilobytes(size, base_fee);
  }

  std::uint64_t estimated_tx_fee(bool use_per_byte_fee, bool use_rct, int n_inputs, int mixin, int n_outputs,
                                 std::size_t extra_size, bool bulletproof, bool clsag, bool bulletproof_plus,
                                 bool use_view_tags, std::uint64_t base_fee, std::uint64_t fee_quantization_mask)
  {
    // Only per-byte fees are charged on weight; per-kilobyte fees use the plain size, so the
    // clawback costs nothing there.
    if (use_per_byte_fee)
      return fee_for_weight(estimate_tx_weight(use_rct, n_inputs, mixin, n_outputs, extra_size, bulletproof, clsag,
                                               bulletproof_plus, use_view_tags),
                            base_fee, fee_quantization_mask);
    return fee_for_size(estimate_tx_byte_size(use_rct, n_inputs, mixin, n_outputs, extra_size, bulletproof, clsag,
                                              bulletproof_plus, use_view_tags),
                        base_fee);
  }

  proof_flags proof_flags_for_fork(const fork_rules_fn& use_fork_rules)
  {
    proof_flags flags;
    // From fork 15 both Bulletproof flags are set, which is why the estimators choose their
    // constants by bulletproof_plus.
    flags.bulletproof = use_fork_rules(8, 0);
    flags.bulletproof_plus = use_fork_rules(15, 0);
    flags.clsag = use_fork_rules(13, 0);
    flags.use_view_tags = use_fork_rules(15, 0);
    return flags;
  }

  std::pair<std::size_t, std::uint64_t> estimate_tx_size_and_weight(bool use_rct, int n_inputs, int ring_size,
                                                                    int n_outputs, std::size_t extra_size,
                                                                    const fork_rules_fn& use_fork_rules)
  {
    // The formulas would accept these values and clamp them, so a bad count has to be refused here
    // to be noticed.
    RAISE_WALLET_ERROR_IF(n_inputs <= 0, tools::error::wallet_internal_error, "Invalid n_inputs");
    RAISE_WALLET_ERROR_IF(n_outputs < 0, tools::error::wallet_internal_error, "Invalid n_outputs");
    RAISE_WALLET_ERROR_IF(ring_size < 0, tools::error::wallet_internal_error, "Invalid ring size");
    // With counts up to 2^20 the largest product, 64 * ring * inputs, stays at 2^46, far from
    // saturation. The caps also run before the ring size default is filled in.
    RAISE_WALLET_ERROR_IF(n_inputs > max_estimate_count, tools::error::wallet_internal_error,
                          "Too many inputs: at most " + std::to_string(max_estimate_count));
    RAISE_WALLET_ERROR_IF(ring_size > max_estimate_count, tools::error::wallet_internal_error,
                          "Ring size too large: at most " + std::to_string(max_estimate_count));
    RAISE_WALLET_ERROR_IF(n_outputs > max_estimate_count, tools::error::wallet_internal_error,
                          "Too many outputs: at most " + std::to_string(max_estimate_count));

    // The fork's minimum is looked up only for ring size 0; a nonzero size is used as given, even
    // below that minimum.
    if (ring_size == 0)
      ring_size = static_cast<int>(min_ring_size_for_fork(use_fork_rules));
    // Two outputs also raise lp from 0 to 1, adding 64 bytes of proof. A count of 0 is left as it
    // is.
    if (n_outputs == 1)
      n_outputs = 2;

    const proof_flags flags = proof_flags_for_fork(use_fork_rules);
    const int mixin = ring_size - 1;
    // Both estimates take the same flags, read once, so the pair describes one transaction and the
    // weight is never below the size.
    const std::size_t size = estimate_tx_byte_size(use_rct, n_inputs, mixin, n_outputs, extra_size, flags.bulletproof,
                                                   flags.clsag, flags.bulletproof_plus, flags.use_view_tags);
    const std::uint64_t weight = estimate_tx_weight(use_rct, n_inputs, mixin, n_outputs, extra_size,
                                                    flags.bulletproof, flags.clsag, flags.bulletproof_plus,
                                                    flags.use_view_tags);
    return {size, weight};
  }
}
}
