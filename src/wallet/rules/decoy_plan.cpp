#include "wallet/rules/decoy_plan.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>

#include "log.h"
#include "quillstone_basic/amount_text.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
namespace rules
{
  namespace
  {
    const output_histogram_entry* find_histogram_entry(const decoy_plan_context& ctx, std::uint64_t amount)
    {
      for (const output_histogram_entry& e : ctx.histogram)
        if (e.amount == amount)
          return &e;
      return nullptr;
    }

    std::pair<std::uint64_t, std::uint64_t> segregation_count(const decoy_plan_context& ctx, std::uint64_t amount)
    {
      const auto it = ctx.segregation_counts.find(amount);
      return it == ctx.segregation_counts.end() ? std::pair<std::uint64_t, std::uint64_t>{0, 0} : it->second;
    }

    bool segregated_pre_fork(const decoy_plan_context& ctx, const decoy_spent_output& out)
    {
      return ctx.after_fork && ctx.segregate_pre_fork_outputs && out.block_height < ctx.segregation_fork_height;
    }

    // Candidate counts and fork shares before the RingCT count replaces them.
    struct candidates
    {
      std::uint64_t num_outs = 0;
      std::uint64_t num_recent_outs = 0;
      float pre_fork_share = 0;
      float post_fork_share = 0;
    };

    candidates count_candidates(const decoy_plan_context& ctx, const decoy_spent_output& out, std::uint64_t amount,
                                bool log)
    {
      candidates c;
      const bool pre_fork = out.block_height < ctx.segregation_fork_height;
      if (segregated_pre_fork(ctx, out))
      {
        const auto seg = segregation_count(ctx, amount);
        c.num_outs = seg.first;
        c.num_recent_outs = seg.second;
        return c;
      }
      if (const output_histogram_entry* e = find_histogram_entry(ctx, amount))
      {
        if (log)
          MDEBUG("Found " << quillstone::print_money(amount) << ": " << e->total_instances << " total, "
                          << e->unlocked_instances << " unlocked, " << e->recent_instances << " recent");
        c.num_outs = e->unlocked_instances;
        c.num_recent_outs = e->recent_instances;
      }
      if (ctx.after_fork && ctx.key_reuse_mitigation2)
      {
        if (pre_fork)
        {
          c.pre_fork_share = pre_fork_share;
          c.post_fork_share = ctx.shortly_after_fork ? 0.0f : pre_fork_share;
        }
        else
        {
          c.post_fork_share = ctx.shortly_after_fork ? 0.0f : post_fork_share;
        }
      }
      return c;
    }

    // One kind of random pick: its name in the records and the indices it
    // may yield, lo to hi - 1.
    struct pick_kind
    {
      const char* text;
      std::uint64_t lo;
      std::uint64_t hi;
    };

    std::string trimmed(const char* text)
    {
      std::string s(text);
      s.erase(0, s.find_first_not_of(' '));
      return s;
    }
  }

  std::size_t base_requested_outputs_count(std::size_t fake_outputs_count)
  {
    return static_cast<std::size_t>((static_cast<double>(fake_outputs_count) + 1) * 1.5 + 1);
  }

  std::uint64_t decoy_amount(const decoy_spent_output& out) { return out.rct ? 0 : out.amount; }

  std::size_t requested_outputs_count(const decoy_plan_context& ctx, const decoy_spent_output& out)
  {
    return ctx.base_requested_outputs_count + (out.rct ? rct_extra_requested_outputs : 0);
  }

  std::uint64_t candidate_output_count(const decoy_plan_context& ctx, const decoy_spent_output& out)
  {
    if (out.rct)
      return ctx.gamma ? ctx.gamma->get_num_outputs() : 0;
    return count_candidates(ctx, out, decoy_amount(out), false).num_outs;
  }

  std::vector<std::pair<std::size_t, std::size_t>> get_outs_chunks(std::size_t total)
  {
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
    for (std::size_t offset = 0; offset < total; offset += max_outputs_per_request)
      chunks.emplace_back(offset, std::min(max_outputs_per_request, total - offset));
    return chunks;
  }

  void check_get_outs_answer_size(std::size_t answered, std::size_t requested)
  {
    RAISE_WALLET_ERROR_IF(answered != requested, error::wallet_internal_error,
                          "daemon returned wrong response for get_outs.bin, wrong amounts count = " +
                            std::to_string(answered) + ", expected " + std::to_string(requested));
  }

  double triangular_fraction(const random_words& rng)
  {
    const std::uint64_t r = rng();
    const double u = static_cast<double>(r & ((std::uint64_t{1} << 53) - 1)) * 0x1p-53;
    return std::sqrt(u);
  }

  known_ring_use pick_decoy_indices(const decoy_plan_context& ctx, const decoy_spent_output& out,
                                    const std::vector<std::uint64_t>* known_ring,
                                    std::vector<quillstone::get_outputs_out>& request,
                                    std::vector<quillstone::get_outputs_out>& secret_picking_order)
  {
    const std::uint64_t amount = decoy_amount(out);
    const std::size_t requested = requested_outputs_count(ctx, out);
    const std::size_t section_start = request.size();
    const std::size_t secret_start = secret_picking_order.size();
    std::unordered_set<std::uint64_t> taken;
    taken.max_load_factor(1.0f);
    std::uint64_t picked = 0;

    const auto append = [&](std::uint64_t index) {
      request.push_back({amount, index});
      secret_picking_order.push_back({amount, index});
      ++picked;
    };

    candidates c = count_candidates(ctx, out, amount, true);
    std::size_t pre_fork_quota = 0, post_fork_quota = 0, recent_quota = 0;
    const std::uint64_t fork_count = segregation_count(ctx, amount).first;
    if (amount != 0)
    {
      MINFO(c.num_outs << " unlocked outputs of size " << quillstone::print_money(amount));
      RAISE_WALLET_ERROR_IF(c.num_outs == 0, error::wallet_internal_error,
                            "histogram reports no unlocked outputs for " + std::to_string(amount) + ", not even ours");
      RAISE_WALLET_ERROR_IF(c.num_recent_outs > c.num_outs, error::wallet_internal_error,
                            "histogram reports more recent outs than outs for " + std::to_string(amount));
      post_fork_quota = static_cast<std::size_t>(static_cast<float>(requested) * c.post_fork_share);
      pre_fork_quota = static_cast<std::size_t>(static_cast<float>(requested) * c.pre_fork_share);
      recent_quota = static_cast<std::size_t>(static_cast<double>(requested - post_fork_quota - pre_fork_quota) * 0.5);
      if (recent_quota == 0)
        recent_quota = 1;
      if (recent_quota > c.num_recent_outs)
        recent_quota = static_cast<std::size_t>(c.num_recent_outs);
      if (out.global_index >= c.num_outs - c.num_recent_outs && recent_quota > 0)
        --recent_quota;
    }
    else
    {
      RAISE_WALLET_ERROR_IF(!ctx.gamma, error::wallet_internal_error, "No gamma picker");
      c.num_outs = ctx.gamma->get_num_outputs();
      MINFO(c.num_outs << " unlocked rct outputs");
      RAISE_WALLET_ERROR_IF(c.num_outs == 0, error::wallet_internal_error,
                            "histogram reports no unlocked rct outputs, not even ours");
      post_fork_quota = static_cast<std::size_t>(static_cast<float>(requested) * c.post_fork_share);
      pre_fork_quota = static_cast<std::size_t>(static_cast<float>(requested) * c.pre_fork_share);
    }
    const std::uint64_t num_outs = c.num_outs;
    MINFO("Fake output makeup: " << requested << " requested: " << recent_quota << " recent, " << pre_fork_quota
                                 << " pre-fork, " << post_fork_quota << " post-fork, "
                                 << requested - post_fork_quota - pre_fork_quota - recent_quota << " full-chain");

    known_ring_use ring_use = known_ring_use::none;
    if (known_ring)
    {
      MINFO("This output has a known ring, reusing (size " << known_ring->size() << ")");
      RAISE_WALLET_ERROR_IF(known_ring->size() > ctx.fake_outputs_count + 1, error::wallet_internal_error,
                            "An output in this transaction was previously spent on another chain with ring size " +
                              std::to_string(known_ring->size()) + ", it cannot be spent now with ring size " +
                              std::to_string(ctx.fake_outputs_count + 1) + " as it is smaller: use a higher ring size");
      bool real_placed = false;
      // The members and which of them is real go no higher than Debug: the
      // ring exists to hide that.
      for (const std::uint64_t m : *known_ring)
      {
        MDEBUG("Ring has output " << m);
        if (m < num_outs)
        {
          MDEBUG("Using it");
          append(m);
          taken.insert(m);
          if (m == out.global_index)
          {
            MDEBUG("This is the real output");
            real_placed = true;
          }
        }
        else
        {
          MINFO("Ignoring output " << m << ", too recent");
        }
      }
      ring_use = known_ring_use::reused;
      if (!real_placed)
      {
        MWARNING("A known ring does not include the spent output; there may have been a reorg that moved the "
                 "spent output's position in the chain");
        MDEBUG("Known ring does not include the spent output: "
               << out.global_index
               << ", there may have been a reorg that moved the spent output's position in the chain");
        // Ring completion insists on the real output, so reusing the members
        // would fail every attempt: plan a new ring, which replaces the old
        // one when the rings are stored.
        request.resize(section_start);
        secret_picking_order.resize(secret_start);
        taken.clear();
        picked = 0;
        ring_use = known_ring_use::dropped;
      }
    }

    if (num_outs <= requested)
    {
      // Every candidate, then the newest again as filler. Members of a known
      // ring are there already, and the section keeps its exact length, or
      // ring completion would read the next output's section off by as much.
      for (std::uint64_t i = 0; i < num_outs && picked < requested; ++i)
        if (!taken.count(i))
          append(i);
      while (picked < requested)
        append(num_outs - 1);
    }
    else
    {
      if (picked == 0)
      {
        taken.insert(out.global_index);
        append(out.global_index);
        MDEBUG("Selecting real output: " << out.global_index << " for " << quillstone::print_money(amount));
      }

      MDEBUG("Starting gamma picking with " << num_outs << ", num_usable_outs " << num_outs
                                            << ", requested_outputs_count " << requested);
      const bool summarise = el::Loggers::allowed(el::Level::Debug, QUEX_DEFAULT_LOG_CATEGORY);
      std::map<std::string, std::set<std::uint64_t>> picks_by_kind;
      std::uint64_t num_usable_outs = num_outs;
      bool accept_blackballed = false;
      std::size_t failed_draws = 0;

      const auto give_up_if_stuck = [&](const pick_kind& kind) {
        RAISE_WALLET_ERROR_IF(++failed_draws >= max_draws_per_entry, error::wallet_internal_error,
                              "Could not pick a " + trimmed(kind.text) + " decoy of amount " + std::to_string(amount) +
                                " among outputs " + std::to_string(kind.lo) + " to " + std::to_string(kind.hi - 1) +
                                " in " + std::to_string(max_draws_per_entry) + " draws");
      };

      while (picked < requested)
      {
        if (taken.size() == num_usable_outs)
        {
          if (accept_blackballed)
            break;
          MINFO("Not enough output not marked as spent, we'll allow outputs marked as spent");
          accept_blackballed = true;
          num_usable_outs = num_outs;
        }

        const std::uint64_t k = picked - 1;
        pick_kind kind;
        bool gamma_kind = amount == 0;
        if (!gamma_kind)
        {
          if (k < recent_quota)
            kind = {"recent", num_outs - c.num_recent_outs, num_outs};
          else if (k < recent_quota + pre_fork_quota)
            kind = {" pre-fork", 0, fork_count};
          else if (k < recent_quota + pre_fork_quota + post_fork_quota)
            kind = {"post-fork", fork_count, num_outs};
          else
            kind = {"triangular", 0, num_outs};
        }
        else
        {
          if (k < recent_quota + pre_fork_quota)
            kind = {"pre-fork gamma", 0, std::min(fork_count, num_outs)};
          else if (k < recent_quota + pre_fork_quota + post_fork_quota)
            kind = {"post-fork gamma", fork_count, num_outs};
          else
            kind = {"gamma", 0, num_outs};
        }
        RAISE_WALLET_ERROR_IF(kind.lo >= kind.hi, error::wallet_internal_error,
                              "No outputs to pick " + trimmed(kind.text) + " decoys of amount " +
                                std::to_string(amount) + " from: the range from " + std::to_string(kind.lo) +
                                " up to " + std::to_string(kind.hi) + " is empty");

        std::uint64_t i;
        if (gamma_kind)
        {
          for (;;)
          {
            i = ctx.gamma->pick();
            if (i >= kind.lo && i < kind.hi)
              break;
            give_up_if_stuck(kind);
          }
        }
        else
        {
          const std::uint64_t span = kind.hi - kind.lo;
          const double scaled = triangular_fraction(ctx.rng) * static_cast<double>(span);
          // The product can round up to the span itself: that is the last
          // index of the range.
          const std::uint64_t offset =
            scaled < static_cast<double>(span) ? std::min(static_cast<std::uint64_t>(scaled), span - 1) : span - 1;
          i = kind.lo + offset;
        }

        if (taken.count(i))
        {
          give_up_if_stuck(kind);
          continue;
        }
        if (!accept_blackballed && ctx.is_blackballed && ctx.is_blackballed(amount, i))
        {
          // Progress of its own: the first pass ends when the usable count
          // meets the taken one.
          --num_usable_outs;
          failed_draws = 0;
          continue;
        }
        taken.insert(i);
        if (summarise)
          picks_by_kind[kind.text].insert(i);
        append(i);
        failed_draws = 0;
        MDEBUG("picked " << i << ", " << picked << " now picked");
      }

      for (const auto& kind : picks_by_kind)
      {
        std::ostringstream indices;
        for (const std::uint64_t i : kind.second)
          indices << ' ' << i;
        MDEBUG("picking " << kind.first << " outputs:" << indices.str());
      }

      while (picked < requested)
        append(0);
    }

    std::sort(request.begin() + static_cast<std::ptrdiff_t>(section_start), request.end(),
              [](const quillstone::get_outputs_out& a, const quillstone::get_outputs_out& b) { return a.index < b.index; });
    return ring_use;
  }
}
}
