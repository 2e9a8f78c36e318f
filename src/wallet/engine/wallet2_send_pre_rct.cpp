// One transaction of the older kind, before RingCT: amounts in the clear,
// each output amount cut into decimal digit pieces so that outputs share
// amounts with others' outputs and can be ringed, and change pieces too
// small to be worth an output (dust) added to the fee or paid to a dust
// address.
#include "wallet/engine/wallet2.h"

#include <algorithm>
#include <string>
#include <typeinfo>
#include <variant>

#include "hex.h"
#include "log.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_weight.h"
#include "quillstone_core/key_conversions.h"
#include "quillstone_core/tx_construction.h"
#include "ringct/rct_commitments.h"
#include "wallet/errors/wallet_errors.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
// Works in a fixed order: total the fee and destinations, check that the selected outputs cover
// them and share one account, build one ring per input, work out the change, have the split
// strategy cut the amounts and set dust aside, then construct the transaction and record it in
// ptx. The early checks matter to the later steps, which index the transfers and take the first
// selected one without looking again. selected_transfers, outs and sources run in parallel: entry
// i of each belongs to input i.
#define QUEX_DEFAULT_LOG_CATEGORY "wallet.wallet2"

namespace tools
{
  namespace detail
  {
    void print_source_entry(const quillstone::tx_source_entry& src);
  }

  void wallet2::transfer_selected(const std::vector<quillstone::tx_destination_entry>& dsts,
                                  const std::vector<std::size_t>& selected_transfers, std::size_t fake_outputs_count,
                                  std::vector<std::vector<get_outs_entry>>& outs,
                                  std::unordered_set<crypto::public_key>& valid_public_keys_cache, std::uint64_t fee,
                                  const std::vector<std::uint8_t>& extra, split_strategy destination_split_strategy,
                                  const tx_dust_policy& dust_policy, quillstone::transaction& tx, pending_tx& ptx,
                                  bool use_view_tags)
  {
    using quillstone::print_money;
    const transfer_container& transfers = m_cache.m_transfers;
    const quillstone::account_keys& keys = m_identity.m_account.get_keys();

    RAISE_WALLET_ERROR_IF(dsts.empty(), error::zero_destination);
    RAISE_WALLET_ERROR_IF(m_identity.m_multisig, error::wallet_internal_error,
                          "Multisig wallets cannot spend non rct outputs");
    const std::uint64_t upper_transaction_weight_limit = get_upper_transaction_weight_limit();

    // The total starts from the fee, so whatever the inputs hold beyond it is change.
    std::uint64_t needed_money = fee;
    MDEBUG("transfer: starting with fee " << print_money(needed_money));
    for (const quillstone::tx_destination_entry& dt : dsts)
    {
      RAISE_WALLET_ERROR_IF(0 == dt.amount, error::zero_amount);
      needed_money += dt.amount;
      MDEBUG("transfer: adding " << print_money(dt.amount) << ", for a total of " << print_money(needed_money));
      // Unsigned addition wraps, and a wrapped sum is smaller than the amount just added. In eight
      // bits, 250 + 10 gives 4, which is below 10.
      RAISE_WALLET_ERROR_IF(needed_money < dt.amount, error::tx_sum_overflow, dsts, fee, m_identity.m_nettype);
    }

    std::uint64_t found_money = 0;
    for (std::size_t idx : selected_transfers)
    {
      // This settles the range for the whole method: the account check and the ring loop below
      // index with the same values unchecked.
      RAISE_WALLET_ERROR_IF(idx >= transfers.size(), error::wallet_internal_error, "Bad transfer index");
      found_money += transfers[idx].amount();
    }
    MDEBUG("wanted " << print_money(needed_money) << ", found " << print_money(found_money) << ", fee "
                     << print_money(fee));
    // The fee is taken out again for the report, which carries the sum to be sent and the fee
    // separately.
    RAISE_WALLET_ERROR_IF(found_money < needed_money, error::not_enough_unlocked_money, found_money,
                          needed_money - fee, fee);

    // Guards the front() call below. Destinations are nonzero by now, so an empty selection
    // already fails the money check above; this keeps the precondition explicit.
    RAISE_WALLET_ERROR_IF(selected_transfers.empty(), error::wallet_internal_error, "No transfer selected");
    const std::uint32_t subaddr_account = transfers[selected_transfers.front()].m_subaddr_index.major;
    for (std::size_t idx : selected_transfers)
      RAISE_WALLET_ERROR_IF(subaddr_account != transfers[idx].m_subaddr_index.major, error::wallet_internal_error,
                            "the tx uses funds from multiple accounts");

    // Ring candidates are fetched only when the caller brings none. They are left in outs, so a
    // caller can pass the same ones to another attempt with the same selection.
    if (outs.empty())
    {
      std::vector<std::uint64_t> rct_offsets;
      get_outs(outs, selected_transfers, fake_outputs_count, rct_offsets, valid_public_keys_cache);
    }

    MDEBUG("preparing outputs");
    std::vector<quillstone::tx_source_entry> sources;
    for (std::size_t i = 0; i < selected_transfers.size(); ++i)
    {
      const transfer_details& td = transfers[selected_transfers[i]];
      // The size of outs is tested first, so outs[i] is not touched when it is missing. The ring
      // is the decoys plus the real output: 10 decoys need 11 entries, read as 0 to 10.
      RAISE_WALLET_ERROR_IF(outs.size() <= i || outs[i].size() < fake_outputs_count + 1,
                            error::wallet_internal_error, "Fewer ring candidates than the ring size");
      sources.emplace_back();
      // This reference is good only until the next emplace_back may move the vector's storage, so
      // it is taken afresh for each input.
      quillstone::tx_source_entry& src = sources.back();
      for (std::size_t n = 0; n <= fake_outputs_count; ++n)
      {
        const get_outs_entry& member = outs[i][n];
        src.outputs.emplace_back(std::get<0>(member),
                                 rct::ctkey{quillstone::to_rct(std::get<1>(member)), std::get<2>(member)});
      }
      // The real output must already be among the candidates and is found by its global index. Its
      // entry is then overwritten with the key and commitment from the wallet's own record, so the
      // spend does not rest on what the candidate list said about it.
      const auto real = std::find_if(src.outputs.begin(), src.outputs.end(), [&](const auto& member) {
        return member.first == td.m_global_output_index;
      });
      RAISE_WALLET_ERROR_IF(real == src.outputs.end(), error::wallet_internal_error, "real output not found");
      *real = {td.m_global_output_index,
               rct::ctkey{quillstone::to_rct(td.get_public_key()), rct::commit(td.amount(), td.m_mask)}};
      // Stored as a position within the ring, not as a global index: a real output in the third
      // place gives 2.
      src.real_output = static_cast<std::uint64_t>(real - src.outputs.begin());
      src.real_out_tx_key = quillstone::get_tx_pub_key_from_extra(td.m_tx, td.m_tx_pub_key_index);
      src.real_out_additional_tx_keys = quillstone::get_additional_tx_pub_keys_from_extra(td.m_tx);
      src.real_output_in_tx_index = td.m_internal_output_index;
      src.amount = td.amount();
      src.rct = td.is_rct();
      src.mask = rct::key{};
      src.multisig_kLRki = rct::multisig_kLRki{};
      detail::print_source_entry(src);
    }
    MDEBUG("outputs prepared");

    // On an exact match this stays empty, with amount 0 and no address filled in. Otherwise the
    // change returns to address 0 of the account the inputs came from: 1000 found and 693 needed
    // leave 307.
    quillstone::tx_destination_entry change_dts{};
    if (needed_money < found_money)
    {
      change_dts.addr = m_identity.m_account.get_device().get_subaddress(keys, {subaddr_account, 0});
      change_dts.is_subaddress = subaddr_account != 0;
      change_dts.amount = found_money - needed_money;
    }

    std::vector<quillstone::tx_destination_entry> splitted_dsts, dust_dsts;
    // Change is handed over along with the destinations, so pieces of both can land in
    // splitted_dsts, while those set aside as dust come back in their own list.
    destination_split_strategy(dsts, change_dts, dust_policy.dust_threshold, splitted_dsts, dust_dsts);
    std::uint64_t dust = 0;
    // Dust is verified before any of it is added up or paid out. A piece equal to the threshold is
    // accepted, a larger one throws.
    for (const quillstone::tx_destination_entry& d : dust_dsts)
      RAISE_WALLET_ERROR_IF(dust_policy.dust_threshold < d.amount, error::wallet_internal_error,
                            "invalid dust value: dust = " + std::to_string(d.amount) +
                              ", dust_threshold = " + std::to_string(dust_policy.dust_threshold));
    for (const quillstone::tx_destination_entry& d : dust_dsts)
    {
      dust += d.amount;
      // Dust meant for the fee gets no output at all. The inputs then exceed the outputs by that
      // much more, and in this kind of transaction that difference is the fee.
      if (!dust_policy.dust_to_fee)
        splitted_dsts.emplace_back(d.amount, dust_policy.dust_address, d.is_subaddress);
    }

    crypto::secret_key tx_key = crypto::null_skey;
    std::vector<crypto::secret_key> additional_tx_keys;
    MDEBUG("constructing tx");
    const bool r = quillstone::construct_tx_and_get_tx_key(keys, m_cache.m_subaddresses, sources, splitted_dsts,
                                                           change_dts.addr, extra, tx, tx_key, additional_tx_keys,
                                                           false, rct::RCTConfig{0, 0}, use_view_tags);
    MDEBUG("constructed tx, r=" << r);
    RAISE_WALLET_ERROR_IF(!r, error::tx_not_constructed, sources, splitted_dsts, m_identity.m_nettype);
    // Weight is measured on the finished transaction, and one exactly at the limit is refused too.
    RAISE_WALLET_ERROR_IF(upper_transaction_weight_limit <= quillstone::get_transaction_weight(tx),
                          error::tx_too_big, tx, upper_transaction_weight_limit);

    // Both public keys must match for the dust address to count as the change address; a
    // difference in either one means the dust goes elsewhere.
    const bool dust_sent_elsewhere =
      dust_policy.dust_address.m_view_public_key != change_dts.addr.m_view_public_key ||
      dust_policy.dust_address.m_spend_public_key != change_dts.addr.m_spend_public_key;
    // The recorded change should be what really comes back to the change address. With change 307
    // and dust 7 it becomes 300, unless the dust was paid to that same address, where it stays
    // 307.
    if (dust_policy.dust_to_fee || dust_sent_elsewhere)
      change_dts.amount -= dust;

    // The record follows the same split: with a fee of 20 and dust 7 going to the fee, it shows a
    // fee of 27 and dust 7. Dust paid to the change address is recorded as 0, being part of the
    // change. The original dsts are kept beside the split ones.
    make_pending_tx(built_tx{tx, dust_policy.dust_to_fee ? fee + dust : fee,
                             (dust_policy.dust_to_fee || dust_sent_elsewhere) ? dust : 0, dust_policy.dust_to_fee,
                             change_dts, std::vector<std::uint64_t>(selected_transfers.begin(), selected_transfers.end()),
                             tx_key, additional_tx_keys, dsts, sources, splitted_dsts, false, use_view_tags,
                             rct::RCTConfig{0, 0}, subaddr_account, selected_transfers},
                    ptx);
    MDEBUG("transfer_selected done");
  }
}
