// The rings of a transaction: for every output being spent, the decoys drawn
// from the daemon's outputs of the same amount (by age for RingCT outputs),
// fetched from the daemon, checked and assembled around the real output.
//
// One selection runs in stages: the chain height and the segregation fork,
// the counts to draw from (the RingCT distribution, the histogram of older
// amounts, the counts up to the segregation fork), the rings already used
// for the outputs, then per output the plan of indices to request; one fetch
// of every planned output; the completion of each ring in the secret order
// in which its members were chosen; the rings stored for the next spend.
#include "wallet/engine/wallet2.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "common/i18n.h"
#include "hex.h"
#include "log.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_core/key_conversions.h"
#include "quillstone_core/tx_sanity_check.h"
#include "ringct/rct_commitments.h"
#include "ringct/rct_ops.h"
#include "wallet/engine/wallet2_daemon_call.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/rules/gamma_picker.h"
#include "wallet/rules/output_distribution.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Besides serving the log macros, this name is passed to the level test in log_decoy_request, so
// both go by the same category.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace
  {
    // Selections the sanity-checked overload tries before it gives up.
    constexpr int max_selection_attempts = 3;
    // Room reserved per ring beyond the base request (RingCT asks 50 more).
    constexpr std::size_t reserved_extra_per_ring = 60;

    // The distinct global indices of all rings, and the number of members.
    std::pair<std::set<std::uint64_t>, std::size_t> collect_ring_indices(
      const std::vector<std::vector<wallet2::get_outs_entry>>& outs)
    {
      // The set drops indices shared between rings while the total counts them each time: rings 5,
      // 9, 12 and 9, 12, 20 give four distinct indices and a total of six. The sanity check takes
      // both numbers.
      std::set<std::uint64_t> indices;
      std::size_t total = 0;
      for (const auto& ring : outs)
      {
        total += ring.size();
        for (const auto& member : ring)
          indices.insert(std::get<0>(member));
      }
      return {std::move(indices), total};
    }

    template <class T>
    std::string formatted(const T& value)
    {
      // Prints the raw bytes of the value, so it suits plain fixed-size types such as keys. A
      // 32-byte key gives 64 hex digits between the brackets.
      return "<" + quex::to_hex::string({reinterpret_cast<const std::uint8_t*>(&value), sizeof(value)}) + ">";
    }

    // The commitment the chain holds for an owned output.
    rct::key commitment_of(const wallet2::transfer_details& td)
    {
      // A RingCT output needs its stored mask to rebuild the commitment. An older one has a public
      // amount, and its commitment follows from that alone. complete_rings compares the result
      // with the daemon's answer and puts it in the ring.
      return td.is_rct() ? rct::commit(td.amount(), td.m_mask) : rct::zeroCommit(td.amount());
    }

    // The indices asked for, per amount, at Debug: what the daemon sees.
    void log_decoy_request(const std::vector<quillstone::get_outputs_out>& request)
    {
      // Leaves before any grouping or formatting is done when Debug lines would be thrown away.
      if (!el::Loggers::allowed(el::Level::Debug, QUEX_DEFAULT_LOG_CATEGORY))
        return;
      // Grouping into sets sorts the indices and removes repeats, so the log does not show the
      // order or the number of the entries requested.
      std::map<std::uint64_t, std::set<std::uint64_t>> by_amount;
      for (const auto& entry : request)
        by_amount[entry.amount].insert(entry.index);
      for (const auto& amount : by_amount)
      {
        std::ostringstream indices;
        for (const std::uint64_t i : amount.second)
          indices << (i == *amount.second.begin() ? "" : " ") << i;
        MDEBUG("asking for outputs with amount " << quillstone::print_money(amount.first) << ": " << indices.str());
      }
    }

    // The first position of the section [base, end) that asks for `index`.
    std::size_t find_in_section(const std::vector<quillstone::get_outputs_out>& request, std::size_t base,
                                std::size_t end, std::uint64_t index)
    {
      // Returns end when the index is absent. The search stays within one section because another
      // output of the same amount may have asked for the same index in its own. With a repeated
      // index the first position wins, so each lookup of it reads the same answer.
      std::size_t i = base;
      while (i < end && request[i].index != index)
        ++i;
      return i;
    }
  }

  rules::decoy_spent_output wallet2::decoy_output_of(const transfer_details& td) const
  {
    // The amount copied is the real one even for a RingCT output. The rct flag lets the rules map
    // it to the amount the daemon files it under, as decoy_amount does for complete_rings.
    rules::decoy_spent_output out;
    out.amount = td.amount();
    out.rct = td.is_rct();
    out.global_index = td.m_global_output_index;
    out.block_height = td.m_block_height;
    return out;
  }

  void wallet2::get_outs(std::vector<std::vector<get_outs_entry>>& outs,
                         const std::vector<std::size_t>& selected_transfers, std::size_t fake_outputs_count, bool rct,
                         std::unordered_set<crypto::public_key>& valid_public_keys_cache)
  {
    // Kept across attempts: the distribution is fetched once for all.
    std::vector<std::uint64_t> rct_offsets;
    for (int attempt = 0; attempt < max_selection_attempts; ++attempt)
    {
      // The inner overload clears outs first, so a rejected attempt leaves no ring behind in it.
      get_outs(outs, selected_transfers, fake_outputs_count, rct_offsets, valid_public_keys_cache);
      // A transaction that is not RingCT takes the first selection as it comes, with neither check
      // nor retry.
      if (!rct)
        return;
      const auto indices = collect_ring_indices(outs);
      // The offsets stay empty when no decoys were asked for or no RingCT output is spent, and
      // reading back() of an empty vector would be undefined, hence the 0.
      if (quillstone::tx_sanity_check(indices.first, indices.second, rct_offsets.empty() ? 0 : rct_offsets.back()))
        return;
      // The rings just stored must not come back on the next attempt.
      std::vector<crypto::key_image> key_images;
      // Without this, load_known_rings would find the rejected rings and build the next attempt
      // from them again. It also runs after the last failed attempt, before the error is raised.
      key_images.reserve(selected_transfers.size());
      for (const std::size_t idx : selected_transfers)
        key_images.push_back(m_cache.m_transfers[idx].m_key_image);
      unset_ring(key_images);
    }
    RAISE_WALLET_ERROR(error::wallet_internal_error, i18n_translate("Transaction sanity check failed", "tools::wallet2"));
  }

  rules::decoy_plan_context wallet2::decoy_plan_for(std::size_t fake_outputs_count)
  {
    // Fills only what does not depend on the outputs being spent. get_outs adds the histogram,
    // segregation counts, base count and picker later, and all of them must be in place before
    // indices are picked.
    rules::decoy_plan_context ctx;
    ctx.fake_outputs_count = fake_outputs_count;
    ctx.segregate_pre_fork_outputs = m_settings.m_segregate_pre_fork_outputs;
    ctx.key_reuse_mitigation2 = m_settings.m_key_reuse_mitigation2;
    ctx.rng = buffered_random_words(m_services.random_bytes);
    // Captures the wallet by pointer, so the context must not outlive it.
    ctx.is_blackballed = [this](std::uint64_t amount, std::uint64_t index) {
      return is_output_blackballed({amount, index});
    };

    ctx.segregation_fork_height = get_segregation_fork_height();
    std::uint64_t height = 0;
    const NodeRPCProxy::error result = m_daemon.m_node_rpc_proxy.get_height(height);
    RAISE_WALLET_ERROR_IF(result, error::wallet_internal_error, "Failed to get height");
    // Needs both the fork height and the current chain height, which is why a failed height
    // request ends the selection instead of assuming a side of the fork.
    const rules::fork_position position = rules::position_against_fork(height, ctx.segregation_fork_height);
    ctx.after_fork = position.after_fork;
    ctx.shortly_after_fork = position.shortly_after_fork;
    return ctx;
  }

  bool wallet2::load_rct_distribution(const std::vector<std::size_t>& selected_transfers,
                                      std::vector<std::uint64_t>& rct_offsets)
  {
    // RingCT decoys are drawn by age over the distribution; there is no
    // fallback to the histogram for them.
    const transfer_container& transfers = m_cache.m_transfers;
    // One RingCT output among the inputs is enough to need the distribution. The highest index
    // being spent is kept to check that the distribution reaches that far.
    bool use_rct_distribution = false;
    std::uint64_t max_rct_index = 0;
    for (const std::size_t idx : selected_transfers)
      if (transfers[idx].is_rct())
      {
        use_rct_distribution = true;
        max_rct_index = std::max(max_rct_index, transfers[idx].m_global_output_index);
      }
    if (!use_rct_distribution)
      return false;
    // Offsets filled by an earlier attempt are used again, which saves the request and keeps all
    // attempts on the same distribution.
    if (rct_offsets.empty())
    {
      std::uint64_t rct_start_height;
      RAISE_WALLET_ERROR_IF(!get_rct_distribution(rct_start_height, rct_offsets), error::get_output_distribution,
                            "Could not obtain output distribution.");
    }
    // Runs on reused offsets too, so the picker never starts from a distribution that has not been
    // checked against this selection.
    rules::check_rct_distribution(rct_offsets, max_rct_index);
    return true;
  }

  void wallet2::load_output_histogram(const std::vector<std::size_t>& selected_transfers,
                                      rules::decoy_plan_context& ctx)
  {
    // The older amounts: how many outputs of each the daemon has.
    const transfer_container& transfers = m_cache.m_transfers;
    // Only older outputs are counted here. Amounts 5, 2 and 5 become 2 and 5, so each amount is
    // asked for once.
    std::vector<std::uint64_t> plain_amounts;
    for (const std::size_t idx : selected_transfers)
      if (!transfers[idx].is_rct())
        plain_amounts.push_back(transfers[idx].amount());
    std::sort(plain_amounts.begin(), plain_amounts.end());
    plain_amounts.erase(std::unique(plain_amounts.begin(), plain_amounts.end()), plain_amounts.end());
    // With RingCT inputs only, no request is sent and the histogram stays as the context was
    // created.
    if (plain_amounts.empty())
      return;
    quillstone::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::request req_t{};
    quillstone::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response resp_t{};
    req_t.amounts = plain_amounts;
    req_t.min_count = 0;
    req_t.max_count = 0;
    req_t.unlocked = true;
    // The cutoff is a point in time, the wallet's clock minus a fixed span, so it moves forward
    // with each call.
    req_t.recent_cutoff = static_cast<std::uint64_t>(m_services.clock()) - rules::histogram_recent_cutoff_seconds;
    // The cost grows with the number of distinct amounts, 75000 for three of them, and does not
    // depend on the answer.
    const double cost = 25000.0 * static_cast<double>(plain_amounts.size());
    daemon_call::json_rpc(
      make_daemon_link(), "get_output_histogram", req_t, resp_t,
      [this](const quillstone::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response& resp_t) {
        RAISE_WALLET_ERROR_IF(resp_t.status != CORE_RPC_STATUS_OK, error::get_histogram_error,
                              get_rpc_status(resp_t.status));
      },
      [cost](const quillstone::COMMAND_RPC_GET_OUTPUT_HISTOGRAM::response&) { return cost; });
    ctx.histogram = std::move(resp_t.histogram);
  }

  void wallet2::load_segregation_counts(const std::vector<std::size_t>& selected_transfers,
                                        rules::decoy_plan_context& ctx)
  {
    // Past the segregation fork: how many outputs of each amount lie
    // before it, and how many of those in its last blocks.
    const transfer_container& transfers = m_cache.m_transfers;
    // RingCT outputs all stand under amount 0, so two of them and one older output of 7000 give
    // the amounts 0 and 7000.
    std::vector<std::uint64_t> amounts;
    for (const std::size_t idx : selected_transfers)
      amounts.push_back(transfers[idx].is_rct() ? 0 : transfers[idx].amount());
    std::sort(amounts.begin(), amounts.end());
    amounts.erase(std::unique(amounts.begin(), amounts.end()), amounts.end());

    const std::uint64_t segregation_fork_height = ctx.segregation_fork_height;
    quillstone::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::request req_t{};
    quillstone::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response resp_t{};
    req_t.amounts = amounts;
    req_t.from_height = rules::segregation_distribution_from_height(segregation_fork_height);
    // The range runs to one block past the fork height and the counts are cumulative.
    // segregation_count_from_distribution is given the fork height and the start height of the
    // answer to find its place in them, so these settings and that rule must change together.
    req_t.to_height = segregation_fork_height + 1;
    req_t.cumulative = true;
    req_t.binary = true;
    req_t.compress = false;
    const double cost = rules::segregation_distribution_cost(amounts);
    // The same time-out as every other daemon call: the daemon lock is
    // held for the wait.
    daemon_call::json_rpc(
      make_daemon_link(), "get_output_distribution", req_t, resp_t,
      [this](const quillstone::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response& resp_t) {
        RAISE_WALLET_ERROR_IF(resp_t.status != CORE_RPC_STATUS_OK, error::get_output_distribution,
                              get_rpc_status(resp_t.status));
      },
      [cost](const quillstone::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION::response&) { return cost; }, nullptr,
      daemon_call::timeout);

    // Walks the outputs, not the distinct amounts, so a repeated amount just computes the same
    // entry again. An amount missing from the answer raises an error, as the picking rules would
    // otherwise work without its count.
    for (const std::size_t idx : selected_transfers)
    {
      const std::uint64_t amount = transfers[idx].is_rct() ? 0 : transfers[idx].amount();
      const auto d = std::find_if(resp_t.distributions.begin(), resp_t.distributions.end(),
                                  [amount](const auto& entry) { return entry.amount == amount; });
      const bool found = d != resp_t.distributions.end();
      RAISE_WALLET_ERROR_IF(!found, error::get_output_distribution, "Requested amount not found in response");
      ctx.segregation_counts[amount] =
        rules::segregation_count_from_distribution(segregation_fork_height, d->start_height, d->distribution);
    }
  }

  wallet2::known_rings_map wallet2::load_known_rings(const std::vector<std::size_t>& selected_transfers)
  {
    // The rings these outputs were spent in before, on this or another
    // chain: all of them or none, in one lookup.
    const transfer_container& transfers = m_cache.m_transfers;
    known_rings_map known_rings;
    std::vector<crypto::key_image> key_images;
    // An output whose key image is unknown or partial cannot be looked up by it and simply has no
    // known ring. pick_decoy_indices and complete_rings apply the same test.
    for (const std::size_t idx : selected_transfers)
      if (transfers[idx].m_key_image_known && !transfers[idx].m_key_image_partial)
        key_images.push_back(transfers[idx].m_key_image);
    if (!key_images.empty() && m_ring_db.m_ringdb)
    {
      std::vector<std::vector<std::uint64_t>> rings;
      const crypto::chacha_key key = get_ringdb_key();
      // Rings are matched to key images by position, so an answer of another length is ignored as
      // a whole. A failed lookup is not an error: the map stays empty and new decoys are drawn.
      if (get_rings(key, key_images, rings) && rings.size() == key_images.size())
        for (std::size_t i = 0; i < key_images.size(); ++i)
          known_rings[key_images[i]] = std::move(rings[i]);
    }
    return known_rings;
  }

  void wallet2::store_rings_of(const std::vector<std::vector<get_outs_entry>>& outs,
                               const std::vector<std::size_t>& selected_transfers)
  {
    // Stored whole, as absolute indices, so that a later spend of the same
    // output shows the same ring.
    std::vector<std::pair<crypto::key_image, std::vector<std::uint64_t>>> rings;
    rings.reserve(selected_transfers.size());
    // Ring k belongs to selected output k, so outs must hold one finished ring per output in the
    // same order.
    for (std::size_t k = 0; k < selected_transfers.size(); ++k)
    {
      std::vector<std::uint64_t> ring;
      ring.reserve(outs[k].size());
      for (const auto& member : outs[k])
        ring.push_back(std::get<0>(member));
      rings.emplace_back(m_cache.m_transfers[selected_transfers[k]].m_key_image, std::move(ring));
    }
    // A failure to store is logged and nothing more. The rings just chosen remain usable for this
    // transaction.
    if (!set_rings(rings, false))
      MERROR("Failed to set rings");
  }

  void wallet2::get_outs(std::vector<std::vector<get_outs_entry>>& outs,
                         const std::vector<std::size_t>& selected_transfers, std::size_t fake_outputs_count,
                         std::vector<std::uint64_t>& rct_offsets,
                         std::unordered_set<crypto::public_key>& valid_public_keys_cache)
  {
    MDEBUG("fake_outputs_count: " << fake_outputs_count);
    // Callers find only this selection's rings in outs. If a later step raises an error, what they
    // passed in is already gone.
    outs.clear();
    const transfer_container& transfers = m_cache.m_transfers;
    // Every index is checked before any work is done, because the helpers called from here on use
    // them on m_transfers without a check of their own.
    for (const std::size_t idx : selected_transfers)
      RAISE_WALLET_ERROR_IF(idx >= transfers.size(), error::wallet_internal_error,
                            "selected_transfers entry out of range");

    // With no decoys, each ring holds just the real output, built from the wallet's own data
    // without asking the daemon. It is stored like any other ring.
    if (fake_outputs_count == 0)
    {
      for (const std::size_t idx : selected_transfers)
      {
        const transfer_details& td = transfers[idx];
        outs.push_back({get_outs_entry{td.m_global_output_index, td.get_public_key(), commitment_of(td)}});
      }
      store_rings_of(outs, selected_transfers);
      return;
    }

    rules::decoy_plan_context ctx = decoy_plan_for(fake_outputs_count);
    const bool use_rct_distribution = load_rct_distribution(selected_transfers, rct_offsets);
    load_output_histogram(selected_transfers, ctx);
    // The counts are fetched only once the fork is past and at least one of the two settings asks
    // for them. This reads fields set by decoy_plan_for, so it cannot move ahead of it.
    if (ctx.after_fork && (ctx.segregate_pre_fork_outputs || ctx.key_reuse_mitigation2))
      load_segregation_counts(selected_transfers, ctx);
    // Not const, because picking may drop a ring from this map and complete_rings must then no
    // longer see it.
    known_rings_map known_rings = load_known_rings(selected_transfers);
    ctx.base_requested_outputs_count = rules::base_requested_outputs_count(fake_outputs_count);
    MDEBUG("base_requested_outputs_count: " << ctx.base_requested_outputs_count);

    // The picker reads rct_offsets in place: it must not change from here.
    std::optional<gamma_picker> gamma;
    if (use_rct_distribution)
    {
      // The picker lives in this function and the context only points at it, so the context must
      // not be kept beyond this call. It is made only for RingCT inputs, and the pointer is not
      // set otherwise.
      gamma.emplace(rct_offsets, gamma_picker::default_shape, gamma_picker::default_scale, ctx.rng);
      ctx.gamma = &*gamma;
    }

    // Two lists of the same length: request is what the daemon gets to see, while the picking
    // order stays in the wallet and decides which of the answers go into a ring.
    std::vector<quillstone::get_outputs_out> request, secret_picking_order;
    // Only a reservation: two outputs with a base count of 20 reserve 2 * (20 + 60) = 160 entries,
    // and the lists may still grow past that.
    request.reserve(selected_transfers.size() * (ctx.base_requested_outputs_count + reserved_extra_per_ring));
    secret_picking_order.reserve(request.capacity());
    // Each output appends one section to both lists, in the order of selected_transfers.
    // complete_rings walks the sections in that same order, so no output may be skipped or moved.
    for (const std::size_t idx : selected_transfers)
      pick_decoy_indices(ctx, transfers[idx], known_rings, request, secret_picking_order);
    RAISE_WALLET_ERROR_IF(request.size() != secret_picking_order.size(), error::wallet_internal_error,
                          "bug: we did not update req.outputs/secret_picking_order in tandem");
    log_decoy_request(request);

    const fetched_outputs fetched = fetch_decoy_outputs(request);
    complete_rings(outs, selected_transfers, ctx, known_rings, request, secret_picking_order, fetched,
                   valid_public_keys_cache);
    // Reached only when every ring is complete. If complete_rings raises an error, no ring of this
    // selection is stored.
    store_rings_of(outs, selected_transfers);
  }

  void wallet2::pick_decoy_indices(const rules::decoy_plan_context& ctx, const transfer_details& td,
                                   known_rings_map& known_rings, std::vector<quillstone::get_outputs_out>& request,
                                   std::vector<quillstone::get_outputs_out>& secret_picking_order) const
  {
    // The end iterator stands for no known ring and becomes a null pointer for the rules.
    auto known = known_rings.end();
    if (td.m_key_image_known && !td.m_key_image_partial)
      known = known_rings.find(td.m_key_image);
    const std::vector<std::uint64_t>* known_ring = known == known_rings.end() ? nullptr : &known->second;
    // A dropped ring has to leave the map as well. Otherwise complete_rings would search the
    // section for its members and could raise an error because they were never requested.
    if (rules::pick_decoy_indices(ctx, decoy_output_of(td), known_ring, request, secret_picking_order) ==
        rules::known_ring_use::dropped)
      known_rings.erase(known);
  }

  wallet2::fetched_outputs wallet2::fetch_decoy_outputs(const std::vector<quillstone::get_outputs_out>& request)
  {
    // Answer i must belong to request i, since complete_rings uses one index for both. Chunks are
    // therefore fetched and appended in order.
    fetched_outputs fetched;
    fetched.reserve(request.size());
    for (const auto& chunk : rules::get_outs_chunks(request.size()))
    {
      quillstone::COMMAND_RPC_GET_OUTPUTS_BIN::request chunk_req{};
      quillstone::COMMAND_RPC_GET_OUTPUTS_BIN::response chunk_daemon_resp{};
      // A chunk is a start and a length: (1000, 500) copies request entries 1000 to 1499.
      const auto first = request.begin() + static_cast<std::ptrdiff_t>(chunk.first);
      chunk_req.outputs.assign(first, first + static_cast<std::ptrdiff_t>(chunk.second));
      chunk_req.get_txid = false;
      daemon_call::bin(
        make_daemon_link(), "/get_outs.bin", "get_outs.bin", chunk_req, chunk_daemon_resp,
        [&](const quillstone::COMMAND_RPC_GET_OUTPUTS_BIN::response& chunk_daemon_resp) {
          // Status and size are checked before the answer is used. One entry too few or too many
          // would shift every later answer against its request.
          RAISE_WALLET_ERROR_IF(chunk_daemon_resp.status != CORE_RPC_STATUS_OK, error::get_outs_error,
                                get_rpc_status(chunk_daemon_resp.status));
          rules::check_get_outs_answer_size(chunk_daemon_resp.outs.size(), chunk_req.outputs.size());
        },
        [](const quillstone::COMMAND_RPC_GET_OUTPUTS_BIN::response& res) {
          // The cost of this call is the number of outputs returned.
          return static_cast<double>(res.outs.size());
        },
        "/get_outs.bin");
      fetched.insert(fetched.end(), chunk_daemon_resp.outs.begin(), chunk_daemon_resp.outs.end());
    }
    return fetched;
  }

  void wallet2::complete_rings(std::vector<std::vector<get_outs_entry>>& outs,
                               const std::vector<std::size_t>& selected_transfers,
                               const rules::decoy_plan_context& ctx, const known_rings_map& known_rings,
                               const std::vector<quillstone::get_outputs_out>& request,
                               const std::vector<quillstone::get_outputs_out>& secret_picking_order,
                               const fetched_outputs& fetched,
                               std::unordered_set<crypto::public_key>& valid_public_keys_cache) const
  {
    const std::size_t fake_outputs_count = ctx.fake_outputs_count;
    error::not_enough_outs_to_mix::scanty_outs_t scanty_outs;
    outs.reserve(selected_transfers.size());
    // Marks the start of the current output's section, the same range in request,
    // secret_picking_order and fetched. It moves on by the section length after each output.
    std::size_t base = 0;
    for (const std::size_t idx : selected_transfers)
    {
      const transfer_details& td = m_cache.m_transfers[idx];
      const rules::decoy_spent_output out = decoy_output_of(td);
      const std::uint64_t amount = rules::decoy_amount(out);
      // Computed again with the same context the plan used, so nothing this count depends on may
      // change between picking and here.
      const std::size_t requested_outputs_count = rules::requested_outputs_count(ctx, out);
      const std::size_t end = base + requested_outputs_count;
      // Every plan appends sections of exactly this length.
      RAISE_WALLET_ERROR_IF(end > request.size() || end > fetched.size() || end > secret_picking_order.size(),
                            error::wallet_internal_error, "Requested outputs and their answers are out of step");
      outs.emplace_back();
      outs.back().reserve(fake_outputs_count + 1);

      const rct::key mask = commitment_of(td);
      const std::uint64_t num_outs = rules::candidate_output_count(ctx, out);
      const crypto::public_key real_key = td.get_public_key();
      const std::uint64_t real_index = td.m_global_output_index;

      // The daemon must show the output the wallet owns as it knows it, or
      // the ring would not hold it.
      bool real_out_found = false;
      // The index alone is not enough: key, commitment and unlocked state must agree in the same
      // answer. An output the daemon reports as locked therefore stops the spend too.
      for (std::size_t i = base; i < end; ++i)
        if (request[i].index == real_index && fetched[i].key == real_key &&
            rct::equalKeys(fetched[i].mask, mask) && fetched[i].unlocked)
          real_out_found = true;
      RAISE_WALLET_ERROR_IF(!real_out_found, error::wallet_internal_error,
                            "Daemon response did not include the requested real output");
      // The real output goes in first, so that tx_add_fake_output compares every decoy with it.
      // The sort at the end removes this telltale position.
      outs.back().emplace_back(real_index, real_key, mask);

      const auto known = (td.m_key_image_known && !td.m_key_image_partial) ? known_rings.find(td.m_key_image)
                                                                             : known_rings.end();
      if (known != known_rings.end())
      {
        for (const std::uint64_t m : known->second)
        {
          // Members past the current number of candidates, for instance from a ring made on a
          // longer chain, were not usable here and are passed over. The real output is already in
          // the ring.
          if (m >= num_outs || m == real_index)
            continue;
          const std::size_t i = find_in_section(request, base, end, m);
          const bool found = i != end;
          RAISE_WALLET_ERROR_IF(!found, error::wallet_internal_error,
                                "Falied to find existing ring output in daemon out data");
          MDEBUG("Index " << i << "/" << requested_outputs_count << ": idx " << m << " (real " << real_index
                          << "), unlocked " << fetched[i].unlocked << ", key " << formatted(fetched[i].key)
                          << " (from existing ring)");
          // The result is ignored on purpose: a member that is refused, say because it is locked,
          // leaves a gap that the loop below fills with other picks.
          tx_add_fake_output(outs, m, fetched[i].key, fetched[i].mask, real_index, fetched[i].unlocked,
                             valid_public_keys_cache);
        }
      }

      MDEBUG("Looking for " << (fake_outputs_count + 1) << " outputs of size " << quillstone::print_money(amount));
      // Goes through the picks in the order they were chosen and stops once the ring is full, so
      // 15 decoys give a ring of 16. Surplus requests make up for refused members, and a pick
      // already taken from the known ring is refused as a duplicate.
      for (std::size_t p = base; p < end && outs.back().size() < fake_outputs_count + 1; ++p)
      {
        const std::size_t i = find_in_section(request, base, end, secret_picking_order[p].index);
        RAISE_WALLET_ERROR_IF(i == base + requested_outputs_count, error::wallet_internal_error,
                              "Could not find index of picked output in requested outputs");
        MDEBUG("Index " << i << "/" << requested_outputs_count << ": idx " << request[i].index << " (real "
                        << real_index << "), unlocked " << fetched[i].unlocked << ", key "
                        << formatted(fetched[i].key));
        tx_add_fake_output(outs, request[i].index, fetched[i].key, fetched[i].mask, real_index, fetched[i].unlocked,
                           valid_public_keys_cache);
      }

      // A short ring does not stop the loop. The shortage is noted under its amount and the other
      // outputs are still tried, so the error raised at the end covers all the amounts that fell
      // short.
      if (outs.back().size() < fake_outputs_count + 1)
        scanty_outs[amount] = outs.back().size();
      else
        std::sort(outs.back().begin(), outs.back().end(), [](const get_outs_entry& a, const get_outs_entry& b) {
          // Ordering by global index means that a member's place says nothing about when it was
          // added or whether it is the real one.
          return std::get<0>(a) < std::get<0>(b);
        });
      base = end;
    }
    RAISE_WALLET_ERROR_IF(!scanty_outs.empty(), error::not_enough_outs_to_mix, scanty_outs, fake_outputs_count);
  }

  bool wallet2::tx_add_fake_output(std::vector<std::vector<get_outs_entry>>& outs, std::uint64_t global_index,
                                   const crypto::public_key& output_public_key, const rct::key& mask,
                                   std::uint64_t real_index, bool unlocked,
                                   std::unordered_set<crypto::public_key>& valid_public_keys_cache) const
  {
    // False means that the ring was left as it was, which callers treat as a refused candidate and
    // not as an error.
    if (!unlocked || global_index == real_index)
      return false;
    if (outs.empty())
    {
      MERROR("internal error: outs is empty");
      return false;
    }
    // The candidate goes into the last ring, so a caller must have appended the ring it is
    // filling, with the real output in it, before the first call.
    std::vector<get_outs_entry>& ring = outs.back();
    // One member per index, and one per key: a daemon answering a repeated
    // index with other data, or serving a member's key (the real output's
    // above all) at another index, must not put one key in a ring twice.
    for (const get_outs_entry& member : ring)
      if (std::get<0>(member) == global_index || std::get<1>(member) == output_public_key)
        return false;
    // The subgroup test takes a costly curve operation, so keys that pass are remembered in a set
    // the caller owns and may pass to later builds. Keys that fail are not stored and are tested
    // again if they come back.
    if (!valid_public_keys_cache.count(output_public_key))
    {
      if (!rct::isInMainSubgroup(quillstone::to_rct(output_public_key)))
      {
        MWARNING("Key " << formatted(output_public_key) << " at index " << global_index
                        << " is not in the main subgroup");
        return false;
      }
      valid_public_keys_cache.insert(output_public_key);
    }
    // Commitments are curve points of the same form as keys, so they share the one cache. A
    // commitment that fails leaves its output key cached, which is correct, as that key did pass
    // its own test.
    const crypto::public_key commitment = quillstone::to_public_key(mask);
    if (!valid_public_keys_cache.count(commitment))
    {
      if (!rct::isInMainSubgroup(mask))
      {
        MWARNING("Commitment " << formatted(mask) << " at index " << global_index << " is not in the main subgroup");
        return false;
      }
      valid_public_keys_cache.insert(commitment);
    }
    // The ring is changed only here, after both points have passed, so no partly checked member
    // ever enters it.
    ring.emplace_back(global_index, output_public_key, mask);
    return true;
  }
}
