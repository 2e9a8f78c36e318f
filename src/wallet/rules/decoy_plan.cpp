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

  decoy_quotas plan_decoy_quotas(const decoy_plan_context& ctx, const decoy_spent_output& out)
  {
    const std::uint64_t amount = decoy_amount(out);
    const std::size_t requested = requested_outputs_count(ctx, out);
    const candidates c = count_candidates(ctx, out, amount, true);
    decoy_quotas q;
    q.requested = requested;
    q.num_recent_outs = c.num_recent_outs;
    q.fork_count = segregation_count(ctx, amount).first;
    if (amount != 0)
    {
      q.num_outs = c.num_outs;
      MINFO(q.num_outs << " unlocked outputs of size " << quillstone::print_money(amount));
      RAISE_WALLET_ERROR_IF(q.num_outs == 0, error::wallet_internal_error,
                            "histogram reports no unlocked outputs for " + std::to_string(amount) + ", not even ours");
      RAISE_WALLET_ERROR_IF(q.num_recent_outs > q.num_outs, error::wallet_internal_error,
                            "histogram reports more recent outs than outs for " + std::to_string(amount));
      q.post_fork = static_cast<std::size_t>(static_cast<float>(requested) * c.post_fork_share);
      q.pre_fork = static_cast<std::size_t>(static_cast<float>(requested) * c.pre_fork_share);
      q.recent = static_cast<std::size_t>(static_cast<double>(requested - q.post_fork - q.pre_fork) * 0.5);
      if (q.recent == 0)
        q.recent = 1;
      if (q.recent > q.num_recent_outs)
        q.recent = static_cast<std::size_t>(q.num_recent_outs);
      if (out.global_index >= q.num_outs - q.num_recent_outs && q.recent > 0)
        --q.recent;
    }
    else
    {
      RAISE_WALLET_ERROR_IF(!ctx.gamma, error::wallet_internal_error, "No gamma picker");
      q.num_outs = ctx.gamma->get_num_outputs();
      MINFO(q.num_outs << " unlocked rct outputs");
      RAISE_WALLET_ERROR_IF(q.num_outs == 0, error::wallet_internal_error,
                            "histogram reports no unlocked rct outputs, not even ours");
      q.post_fork = static_cast<std::size_t>(static_cast<float>(requested) * c.post_fork_share);
      q.pre_fork = static_cast<std::size_t>(static_cast<float>(requested) * c.pre_fork_share);
    }
    MINFO("Fake output makeup: " << requested << " requested: " << q.recent << " recent, " << q.pre_fork
                                 << " pre-fork, " << q.post_fork << " post-fork, "
                                 << requested - q.post_fork - q.pre_fork - q.recent << " full-chain");
    return q;
  }

  decoy_pick_range decoy_pick_range_for(const decoy_quotas& q, bool rct, std::uint64_t pick)
  {
    const std::uint64_t k = pick - 1;
    if (!rct)
    {
      if (k < q.recent)
        return {"recent", q.num_outs - q.num_recent_outs, q.num_outs};
      if (k < q.recent + q.pre_fork)
        return {" pre-fork", 0, q.fork_count};
      if (k < q.recent + q.pre_fork + q.post_fork)
        return {"post-fork", q.fork_count, q.num_outs};
      return {"triangular", 0, q.num_outs};
    }
    if (k < q.recent + q.pre_fork)
      return {"pre-fork gamma", 0, std::min(q.fork_count, q.num_outs)};
    if (k < q.recent + q.pre_fork + q.post_fork)
      return {"post-fork gamma", q.fork_count, q.num_outs};
    return {"gamma", 0, q.num_outs};
  }

  namespace
  {
    // One output's section of the request as it is filled: each entry goes
    // to the request and, in the order chosen, to the secret order.
    struct decoy_section
    {
      decoy_section(std::uint64_t amount_, std::vector<quillstone::get_outputs_out>& request_,
                    std::vector<quillstone::get_outputs_out>& secret_picking_order_)
          : amount(amount_), request(request_), secret_picking_order(secret_picking_order_)
      {
      }

      std::uint64_t amount;
      std::vector<quillstone::get_outputs_out>& request;
      std::vector<quillstone::get_outputs_out>& secret_picking_order;
      std::size_t section_start = request.size();
      std::size_t secret_start = secret_picking_order.size();
      std::unordered_set<std::uint64_t> taken;
      std::uint64_t picked = 0;

      void append(std::uint64_t index)
      {
        request.push_back({amount, index});
        secret_picking_order.push_back({amount, index});
        ++picked;
      }

      void restart()
      {
        request.resize(section_start);
        secret_picking_order.resize(secret_start);
        taken.clear();
        picked = 0;
      }
    };

    // The members of the ring stored for this output, those among the
    // candidates taken again; a ring without the real output is dropped.
    known_ring_use reuse_known_ring(const decoy_plan_context& ctx, const decoy_spent_output& out,
                                    const std::vector<std::uint64_t>& known_ring, std::uint64_t num_outs,
                                    decoy_section& section)
    {
      MINFO("This output has a known ring, reusing (size " << known_ring.size() << ")");
      RAISE_WALLET_ERROR_IF(known_ring.size() > ctx.fake_outputs_count + 1, error::wallet_internal_error,
                            "An output in this transaction was previously spent on another chain with ring size " +
                              std::to_string(known_ring.size()) + ", it cannot be spent now with ring size " +
                              std::to_string(ctx.fake_outputs_count + 1) + " as it is smaller: use a higher ring size");
      bool real_placed = false;
      // The members and which of them is real go no higher than Debug: the
      // ring exists to hide that.
      for (const std::uint64_t m : known_ring)
      {
        MDEBUG("Ring has output " << m);
        if (m < num_outs)
        {
          MDEBUG("Using it");
          section.append(m);
          section.taken.insert(m);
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
      if (real_placed)
        return known_ring_use::reused;
      MWARNING("A known ring does not include the spent output; there may have been a reorg that moved the "
               "spent output's position in the chain");
      MDEBUG("Known ring does not include the spent output: "
             << out.global_index
             << ", there may have been a reorg that moved the spent output's position in the chain");
      // Ring completion insists on the real output, so reusing the members
      // would fail every attempt: plan a new ring, which replaces the old
      // one when the rings are stored.
      section.restart();
      return known_ring_use::dropped;
    }

    // Every candidate, then the newest again as filler. Members of a known
    // ring are there already, and the section keeps its exact length, or
    // ring completion would read the next output's section off by as much.
    void take_every_candidate(std::uint64_t num_outs, std::size_t requested, decoy_section& section)
    {
      for (std::uint64_t i = 0; i < num_outs && section.picked < requested; ++i)
        if (!section.taken.count(i))
          section.append(i);
      while (section.picked < requested)
        section.append(num_outs - 1);
    }

    // One index in the pick's range: by the gamma picker (drawn again until
    // it lands in the range) or by the triangular draw.
    template <typename GiveUp>
    std::uint64_t draw_decoy_index(const decoy_plan_context& ctx, const decoy_pick_range& kind, bool gamma_kind,
                                   const GiveUp& give_up_if_stuck)
    {
      if (gamma_kind)
      {
        for (;;)
        {
          const std::uint64_t i = ctx.gamma->pick();
          if (i >= kind.lo && i < kind.hi)
            return i;
          give_up_if_stuck();
        }
      }
      const std::uint64_t span = kind.hi - kind.lo;
      const double scaled = triangular_fraction(ctx.rng) * static_cast<double>(span);
      // The product can round up to the span itself: that is the last
      // index of the range.
      const std::uint64_t offset =
        scaled < static_cast<double>(span) ? std::min(static_cast<std::uint64_t>(scaled), span - 1) : span - 1;
      return kind.lo + offset;
    }

    void log_picks_by_kind(const std::map<std::string, std::set<std::uint64_t>>& picks_by_kind)
    {
      for (const auto& kind : picks_by_kind)
      {
        std::ostringstream indices;
        for (const std::uint64_t i : kind.second)
          indices << ' ' << i;
        MDEBUG("picking " << kind.first << " outputs:" << indices.str());
      }
    }

    // The real output (unless a known ring placed it), then random picks
    // in the ranges of their quotas until the section is full. Blackballed
    // outputs are passed over until no others remain; a section that still
    // cannot be filled is padded with index 0.
    void draw_decoys(const decoy_plan_context& ctx, const decoy_spent_output& out, const decoy_quotas& q,
                     decoy_section& section)
    {
      const std::uint64_t amount = section.amount;
      const std::uint64_t num_outs = q.num_outs;
      const std::size_t requested = q.requested;
      if (section.picked == 0)
      {
        section.taken.insert(out.global_index);
        section.append(out.global_index);
        MDEBUG("Selecting real output: " << out.global_index << " for " << quillstone::print_money(amount));
      }

      MDEBUG("Starting gamma picking with " << num_outs << ", num_usable_outs " << num_outs
                                            << ", requested_outputs_count " << requested);
      const bool summarise = el::Loggers::allowed(el::Level::Debug, QUEX_DEFAULT_LOG_CATEGORY);
      std::map<std::string, std::set<std::uint64_t>> picks_by_kind;
      std::uint64_t num_usable_outs = num_outs;
      bool accept_blackballed = false;
      std::size_t failed_draws = 0;

      while (section.picked < requested)
      {
        if (section.taken.size() == num_usable_outs)
        {
          if (accept_blackballed)
            break;
          MINFO("Not enough output not marked as spent, we'll allow outputs marked as spent");
          accept_blackballed = true;
          num_usable_outs = num_outs;
        }

        const bool gamma_kind = amount == 0;
        const decoy_pick_range kind = decoy_pick_range_for(q, gamma_kind, section.picked);
        RAISE_WALLET_ERROR_IF(kind.lo >= kind.hi, error::wallet_internal_error,
                              "No outputs to pick " + trimmed(kind.text) + " decoys of amount " +
                                std::to_string(amount) + " from: the range from " + std::to_string(kind.lo) +
                                " up to " + std::to_string(kind.hi) + " is empty");
        const auto give_up_if_stuck = [&] {
          RAISE_WALLET_ERROR_IF(++failed_draws >= max_draws_per_entry, error::wallet_internal_error,
                                "Could not pick a " + trimmed(kind.text) + " decoy of amount " +
                                  std::to_string(amount) + " among outputs " + std::to_string(kind.lo) + " to " +
                                  std::to_string(kind.hi - 1) + " in " + std::to_string(max_draws_per_entry) +
                                  " draws");
        };

        const std::uint64_t i = draw_decoy_index(ctx, kind, gamma_kind, give_up_if_stuck);
        if (section.taken.count(i))
        {
          give_up_if_stuck();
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
        section.taken.insert(i);
        if (summarise)
          picks_by_kind[kind.text].insert(i);
        section.append(i);
        failed_draws = 0;
        MDEBUG("picked " << i << ", " << section.picked << " now picked");
      }

      log_picks_by_kind(picks_by_kind);
      while (section.picked < requested)
        section.append(0);
    }
  }

  known_ring_use pick_decoy_indices(const decoy_plan_context& ctx, const decoy_spent_output& out,
                                    const std::vector<std::uint64_t>* known_ring,
                                    std::vector<quillstone::get_outputs_out>& request,
                                    std::vector<quillstone::get_outputs_out>& secret_picking_order)
  {
    decoy_section section{decoy_amount(out), request, secret_picking_order};
    section.taken.max_load_factor(1.0f);
    const decoy_quotas q = plan_decoy_quotas(ctx, out);

    known_ring_use ring_use = known_ring_use::none;
    if (known_ring)
      ring_use = reuse_known_ring(ctx, out, *known_ring, q.num_outs, section);
    if (q.num_outs <= q.requested)
      take_every_candidate(q.num_outs, q.requested, section);
    else
      draw_decoys(ctx, out, q, section);

    std::sort(request.begin() + static_cast<std::ptrdiff_t>(section.section_start), request.end(),
              [](const quillstone::get_outputs_out& a, const quillstone::get_outputs_out& b) { return a.index < b.index; });
    return ring_use;
  }
}
}
