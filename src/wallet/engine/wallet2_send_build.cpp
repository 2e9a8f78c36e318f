// One RingCT transaction from inputs, rings, destinations and a fee already
// chosen: the sources around the real outputs, the change (or a zero output
// to a throw-away address, so that a payment without change still has two
// outputs), construction and signing, the weight limit, the order in which
// the transaction spends its inputs, and the pending record that carries the
// transaction, its keys and what a rebuild needs.
#include "wallet/engine/wallet2.h"

#include <algorithm>
#include <string>
#include <typeinfo>
#include <variant>

#include "hex.h"
#include "log.h"
#include "multisig/multisig_tx_builder_ringct.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_weight.h"
#include "quillstone_core/apply_permutation.h"
#include "quillstone_core/key_conversions.h"
#include "quillstone_core/tx_construction.h"
#include "ringct/rct_commitments.h"
#include "wallet/engine/wallet2_source_entry_log.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace detail
  {
    void print_source_entry(const quillstone::tx_source_entry& src)
    {
      // Returns before the index string is built, so a ring listing costs nothing unless debug
      // logging is on.
      if (!el::Loggers::allowed(el::Level::Debug, QUEX_DEFAULT_LOG_CATEGORY))
        return;
      std::string indexes;
      for (const auto& member : src.outputs)
        indexes += std::to_string(member.first) + " ";
      MDEBUG("amount=" << quillstone::print_money(src.amount) << ", real_output=" << src.real_output
                       << ", real_output_in_tx_index=" << src.real_output_in_tx_index << ", indexes: " << indexes);
    }
  }

  namespace
  {
    // Space-separated without a trailing blank: {4, 9} gives "4 9", an empty list gives "".
    std::string decimal_list(const std::vector<std::size_t>& v)
    {
      std::string text;
      for (std::size_t i = 0; i < v.size(); ++i)
        text += (i ? " " : "") + std::to_string(v[i]);
      return text;
    }

    // The sources of a RingCT build: each selected transfer's ring from
    // `outs`, with the wallet's own key and commitment in place of what the
    // daemon served for the real output.
    std::vector<quillstone::tx_source_entry> ringct_sources(
      const wallet2::transfer_container& transfers, const std::vector<std::size_t>& selected_transfers,
      const std::vector<std::vector<wallet2::get_outs_entry>>& outs, std::size_t fake_outputs_count, bool multisig)
    {
      using get_outs_entry = wallet2::get_outs_entry;
      using transfer_details = wallet2::transfer_details;
      std::vector<quillstone::tx_source_entry> sources;
      for (std::size_t out_index = 0; out_index < selected_transfers.size(); ++out_index)
      {
        // The index is not checked here: transfer_selected_rct has already compared each selected
        // index with the size of the transfer list.
        const transfer_details& td = transfers[selected_transfers[out_index]];
        sources.emplace_back();
        quillstone::tx_source_entry& src = sources.back();
        src.amount = td.amount();
        src.rct = td.is_rct();
        // One ring per selected transfer, in the same order: outs[i] belongs to
        // selected_transfers[i]. A caller that hands in its own rings has to keep that pairing.
        RAISE_WALLET_ERROR_IF(outs.size() < out_index + 1, error::wallet_internal_error, "outs.size() < out_index + 1");
        RAISE_WALLET_ERROR_IF(outs[out_index].size() < fake_outputs_count + 1, error::wallet_internal_error,
                              "Fewer ring candidates than the ring size");
        // The bound is inclusive because the real output takes a place beside the decoys:
        // fake_outputs_count = 15 takes 16 candidates. Candidates after those are ignored, so the
        // real output must be among the first fake_outputs_count + 1.
        for (std::size_t n = 0; n <= fake_outputs_count; ++n)
        {
          const get_outs_entry& candidate = outs[out_index][n];
          src.outputs.emplace_back(std::get<0>(candidate),
                                   rct::ctkey{quillstone::to_rct(std::get<1>(candidate)), std::get<2>(candidate)});
        }
        // Matched by global index alone; the key and commitment in the candidate play no part,
        // since both are overwritten below.
        const auto it_to_replace =
          std::find_if(src.outputs.begin(), src.outputs.end(), [&](const quillstone::tx_source_entry::output_entry& a) {
            return a.first == td.m_global_output_index;
          });
        RAISE_WALLET_ERROR_IF(it_to_replace == src.outputs.end(), error::wallet_internal_error, "real output not found");
        // The wallet's own key and commitment, whatever the daemon served.
        *it_to_replace = {td.m_global_output_index,
                          rct::ctkey{quillstone::to_rct(td.get_public_key()), rct::commit(td.amount(), td.m_mask)}};
        src.real_out_tx_key = quillstone::get_tx_pub_key_from_extra(td.m_tx, td.m_tx_pub_key_index);
        src.real_out_additional_tx_keys = quillstone::get_additional_tx_pub_keys_from_extra(td.m_tx);
        // Position within the ring, not on the chain: with ring indexes 10, 42, 77 and the real
        // output at 42, this is 1. The next field is a different position, that of the output
        // within the transaction that created it.
        src.real_output = static_cast<std::uint64_t>(it_to_replace - src.outputs.begin());
        src.real_output_in_tx_index = td.m_internal_output_index;
        src.mask = td.m_mask;
        src.multisig_kLRki = rct::multisig_kLRki{};
        // Only the key image is filled in; the rest of the structure keeps its initial value. The
        // wallet's frozen check on a multisig set reads this image back from the source.
        if (multisig)
          src.multisig_kLRki.ki = quillstone::to_rct(td.m_key_image);
        detail::print_source_entry(src);
      }
      return sources;
    }

    // Construction put the inputs in key-image order: the selected transfers
    // in the order the transaction spends them.
    std::vector<std::uint64_t> spending_order(const std::vector<quillstone::tx_source_entry>& chosen,
                                              const std::vector<quillstone::tx_source_entry>& spent_in_tx,
                                              const std::vector<std::size_t>& selected_transfers)
    {
      // Entry n becomes the position in `chosen` of the source that the transaction spends as its
      // input n. Sources are paired by the one-time public key of their real output, which does
      // not depend on where construction moved them.
      std::vector<std::size_t> ins_order;
      for (std::size_t n = 0; n < spent_in_tx.size(); ++n)
      {
        for (std::size_t idx = 0; idx < chosen.size(); ++idx)
        {
          // Makes sure the index is within the ring before the comparison below uses it.
          RAISE_WALLET_ERROR_IF((size_t)chosen[idx].real_output >= chosen[idx].outputs.size(),
                                error::wallet_internal_error, "Invalid real_output");
          if (chosen[idx].outputs[chosen[idx].real_output].second.dest ==
              spent_in_tx[n].outputs[spent_in_tx[n].real_output].second.dest)
            ins_order.push_back(idx);
        }
      }
      // Catches both a source without a partner (too few entries) and one key matching twice (too
      // many). The permutation must hold exactly one entry per input.
      RAISE_WALLET_ERROR_IF(ins_order.size() != spent_in_tx.size(), error::wallet_internal_error,
                            "Failed to work out sources permutation");
      std::vector<std::uint64_t> spent(selected_transfers.begin(), selected_transfers.end());
      // With selected transfers {7, 3} and a transaction that spends transfer 3 first, ins_order
      // is {1, 0} and the result is {3, 7}.
      tools::apply_permutation(ins_order, spent);
      return spent;
    }
  }

  std::string wallet2::key_images_text(const quillstone::transaction& tx)
  {
    std::string key_images;
    // all_of stops at the first input of another type, so the text is incomplete in that case; the
    // check after it throws before it can be returned.
    const bool all_are_txin_to_key = std::all_of(tx.vin.begin(), tx.vin.end(), [&](const quillstone::txin_v& s_e) {
      const auto* in = std::get_if<quillstone::txin_to_key>(&s_e);
      if (!in)
      {
        MERROR("wrong variant type: " << std::visit([](const auto& v) { return typeid(v).name(); }, s_e)
                                      << ", expected " << typeid(quillstone::txin_to_key).name());
        return false;
      }
      key_images += quex::hex_for_log(in->k_image) + " ";
      return true;
    });
    RAISE_WALLET_ERROR_IF(!all_are_txin_to_key, error::unexpected_txin_type, tx);
    return key_images;
  }
  // Copies the finished build into the record that commit_tx takes. The multisig signatures and
  // key entropy are not set here: the caller adds them afterwards.
  void wallet2::make_pending_tx(const built_tx& built, pending_tx& ptx) const
  {
    MDEBUG("gathering key images");
    // Done before any field is assigned: a transaction with an unexpected input type throws while
    // ptx is still untouched.
    ptx.key_images = key_images_text(built.tx);
    MDEBUG("gathered key images");
    ptx.fee = built.fee;
    ptx.dust = built.dust;
    ptx.dust_added_to_fee = built.dust_added_to_fee;
    ptx.tx = built.tx;
    ptx.change_dts = built.change_dts;
    // In the order the transaction spends its inputs, unlike built.selected_transfers, which keeps
    // the order of choice.
    ptx.selected_transfers = built.spent;
    ptx.tx_key = built.tx_key;
    ptx.additional_tx_keys = built.additional_tx_keys;
    ptx.dests = built.dsts;

    tx_construction_data& cd = ptx.construction_data;
    // These are the sources as they stood before construction sorted them, so sources[i] and
    // selected_transfers[i] of this record need not be the same output.
    cd.sources = built.sources;
    cd.change_dts = built.change_dts;
    cd.splitted_dsts = built.splitted_dsts;
    cd.selected_transfers = ptx.selected_transfers;
    cd.extra = built.tx.extra;
    cd.unlock_time = 0;
    cd.use_rct = built.use_rct;
    cd.use_view_tags = built.use_view_tags;
    // Bit 0 stands for RingCT and bit 1 for view tags: both on gives 3, RingCT alone gives 1.
    cd.construction_flags = static_cast<std::uint8_t>((built.use_rct ? 1 : 0) | (built.use_view_tags ? 2 : 0));
    // What this build used, so that a rebuild elsewhere (offline or by
    // co-signers) makes the same kind of proof whatever the height then.
    cd.rct_config = built.rct_config;
    cd.dests = built.dsts;
    cd.subaddr_account = built.subaddr_account;
    // ptx belongs to the caller and may hold indices from an earlier build, so the set is emptied
    // first. Inputs from the same subaddress collapse into one entry.
    cd.subaddr_indices.clear();
    for (std::size_t idx : built.selected_transfers)
      cd.subaddr_indices.insert(m_cache.m_transfers[idx].m_subaddr_index.minor);
  }


  std::uint64_t wallet2::get_upper_transaction_weight_limit()
  {
    return rules::upper_transaction_weight_limit(m_daemon.m_upper_tx_weight_limit, fork_question());
  }

  // Checks the amounts and the selection first, then fetches rings if needed, builds, and fills
  // ptx last. Nothing is marked spent here: that happens when the pending transaction is
  // committed.
  void wallet2::transfer_selected_rct(std::vector<quillstone::tx_destination_entry> dsts,
                                      const std::vector<std::size_t>& selected_transfers,
                                      std::size_t fake_outputs_count, std::vector<std::vector<get_outs_entry>>& outs,
                                      std::unordered_set<crypto::public_key>& valid_public_keys_cache,
                                      std::uint64_t fee, const std::vector<std::uint8_t>& extra,
                                      quillstone::transaction& tx, pending_tx& ptx, const rct::RCTConfig& rct_config,
                                      bool use_view_tags)
  {
    using quillstone::print_money;
    const transfer_container& transfers = m_cache.m_transfers;
    const quillstone::account_keys& keys = m_identity.m_account.get_keys();

    RAISE_WALLET_ERROR_IF(dsts.empty(), error::zero_destination);
    const std::uint64_t upper_transaction_weight_limit = get_upper_transaction_weight_limit();

    // Starts from the fee, so the comparison with the inputs and the change below both account for
    // it. Payments of 70 and 20 with a fee of 5 need 95; inputs worth 100 leave 5 as change.
    std::uint64_t needed_money = fee;
    MDEBUG("transfer_selected_rct: starting with fee " << print_money(needed_money));
    MDEBUG("selected transfers: " << decimal_list(selected_transfers));
    for (const quillstone::tx_destination_entry& dt : dsts)
    {
      // Applies to the caller's destinations only. The zero output that may be added for missing
      // change goes into splitted_dsts later and does not pass through here.
      RAISE_WALLET_ERROR_IF(0 == dt.amount, error::zero_amount);
      needed_money += dt.amount;
      MDEBUG("transfer: adding " << print_money(dt.amount) << ", for a total of " << print_money(needed_money));
      // Unsigned addition wraps, and a wrapped sum is smaller than the amount just added: 2^64 -
      // 10 plus 20 gives 10, which is below 20.
      RAISE_WALLET_ERROR_IF(needed_money < dt.amount, error::tx_sum_overflow, dsts, fee, m_identity.m_nettype);
    }

    // A multisig wallet prepares the transaction for its co-signers: one
    // signing attempt per set of them that could complete it.
    std::vector<std::unordered_set<crypto::public_key>> multisig_ignore;
    const bool multisig = m_identity.m_multisig && !transfers.empty();
    if (multisig)
      multisig_ignore = multisig_ignore_sets();

    std::uint64_t found_money = 0;
    bool all_rct = true;
    for (std::size_t idx : selected_transfers)
    {
      // Later loops index transfers by the same values without looking again, so this check has to
      // stay ahead of them.
      RAISE_WALLET_ERROR_IF(idx >= transfers.size(), error::wallet_internal_error, "Bad transfer index");
      found_money += transfers[idx].amount();
      all_rct = all_rct && transfers[idx].is_rct();
    }
    MDEBUG("wanted " << print_money(needed_money) << ", found " << print_money(found_money) << ", fee "
                     << print_money(fee));
    // Also turns away an empty selection: there is at least one destination and none is zero, so
    // needed_money is above 0 while found_money would be 0. The front() call below relies on that.
    RAISE_WALLET_ERROR_IF(found_money < needed_money, error::not_enough_unlocked_money, found_money,
                          needed_money - fee, fee);

    const std::uint32_t subaddr_account = transfers[selected_transfers.front()].m_subaddr_index.major;
    for (auto i = selected_transfers.begin() + 1; i != selected_transfers.end(); ++i)
      RAISE_WALLET_ERROR_IF(subaddr_account != m_cache.m_transfers[*i].m_subaddr_index.major,
                            error::wallet_internal_error, "the tx uses funds from multiple accounts");

    // The fetched rings are written to the caller's vector, so passing it in again on a later call
    // with the same selection reuses them instead of asking for new ones.
    if (outs.empty())
      get_outs(outs, selected_transfers, fake_outputs_count, all_rct, valid_public_keys_cache);

    MDEBUG("preparing outputs");
    std::vector<quillstone::tx_source_entry> sources =
      ringct_sources(transfers, selected_transfers, outs, fake_outputs_count, m_identity.m_multisig);
    MDEBUG("outputs prepared");

    // A separate copy: dsts stays what the user asked to pay and is what the record shows, while
    // this list also takes the change or dummy output.
    std::vector<quillstone::tx_destination_entry> splitted_dsts = dsts;
    quillstone::tx_destination_entry change_dts{};
    // Cannot wrap, since found_money was checked to be at least needed_money.
    change_dts.amount = found_money - needed_money;
    if (change_dts.amount == 0)
    {
      // With two or more destinations and no change nothing is added, and change_dts keeps its
      // default address and zero amount.
      if (splitted_dsts.size() == 1)
      {
        // A payment of one output would show that it has no change.
        MDEBUG("generating dummy address for 0 change");
        quillstone::account_base dummy;
        // The account's keys are lost when the block ends, which costs nothing because the output
        // sent to it carries amount 0.
        dummy.generate(random_scalar(), true);
        change_dts.addr = dummy.get_keys().m_account_address;
        MDEBUG("generated dummy address for 0 change");
        splitted_dsts.push_back(change_dts);
      }
    }
    else
    {
      // Change returns to index 0 of the account that funds the payment, whichever of its
      // subaddresses the inputs came from. For account 0 that is the main address, hence
      // is_subaddress is false there.
      change_dts.addr = m_identity.m_account.get_device().get_subaddress(keys, {subaddr_account, 0});
      change_dts.is_subaddress = subaddr_account != 0;
      splitted_dsts.push_back(change_dts);
    }

    crypto::secret_key tx_key = crypto::null_skey;
    crypto::secret_key multisig_tx_key_entropy = crypto::null_skey;
    std::vector<crypto::secret_key> additional_tx_keys;
    MDEBUG("constructing tx");
    // Taken before construction, which reorders `sources` in place. spending_order needs both
    // versions to work out how the inputs moved.
    const std::vector<quillstone::tx_source_entry> sources_copy = sources;
    // Wipes its nonces and state when the build ends, however it ends.
    multisig::signing::tx_builder_ringct_t multisig_tx_builder;
    if (multisig)
    {
      std::set<std::uint32_t> subaddr_minor_indices;
      for (std::size_t idx : selected_transfers)
        subaddr_minor_indices.insert(transfers[idx].m_subaddr_index.minor);
      RAISE_WALLET_ERROR_IF(not multisig_tx_builder.init(keys, extra, subaddr_account, subaddr_minor_indices, sources,
                                                         splitted_dsts, change_dts, rct_config, true, false, tx_key,
                                                         additional_tx_keys, multisig_tx_key_entropy, tx),
                            error::wallet_internal_error, "error: multisig::signing::tx_builder_ringct_t::init");
    }
    else
    {
      const bool r = quillstone::construct_tx_and_get_tx_key(keys, m_cache.m_subaddresses, sources, splitted_dsts,
                                                             change_dts.addr, extra, tx, tx_key, additional_tx_keys,
                                                             true, rct_config, use_view_tags);
      MDEBUG("constructed tx, r=" << r);
      RAISE_WALLET_ERROR_IF(!r, error::tx_not_constructed, sources, dsts, m_identity.m_nettype);
    }
    // The limit itself is already too much: with a limit of 1000, a weight of 999 passes and 1000
    // throws. The weight is known only once the transaction has been built.
    RAISE_WALLET_ERROR_IF(upper_transaction_weight_limit <= quillstone::get_transaction_weight(tx),
                          error::tx_too_big, tx, upper_transaction_weight_limit);

    // Worked out before the signatures, which take this order as an argument.
    std::vector<std::uint64_t> spent = spending_order(sources_copy, sources, selected_transfers);
    std::vector<multisig_sig> multisig_sigs;
    if (multisig)
      multisig_sigs = make_first_multisig_signatures(multisig_tx_builder, multisig_ignore, spent, sources, tx);

    // `spent` is moved from here, so this has to come after make_first_multisig_signatures has
    // used it.
    make_pending_tx(built_tx{tx, fee, 0, false, change_dts, std::move(spent), tx_key, additional_tx_keys, dsts,
                             sources_copy, splitted_dsts, true, use_view_tags, rct_config, subaddr_account,
                             selected_transfers},
                    ptx);
    ptx.multisig_sigs = std::move(multisig_sigs);
    ptx.multisig_tx_key_entropy = multisig_tx_key_entropy;
    MDEBUG("transfer_selected_rct done");
  }
}
