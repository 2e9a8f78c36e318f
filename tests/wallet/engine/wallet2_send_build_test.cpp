// One RingCT transaction built by the engine on the loopback daemon's chain:
// admitted by the daemon's checks, paying what was asked to each address
// (opened with the recipients' view keys), change back, the throw-away
// output of a payment without change, the pending record, the refusals
// before anything is built, the proof version recorded around fork 15, and
// the log records of a build.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include "allocation_probe.h"
#include "device/device.h"
#include "log_capture.h"
#include "mlog.h"
#include "quillstone_account/output_ownership.h"
#include "quillstone_basic/amount_text.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "quillstone_core/key_conversions.h"
#include "record_fixtures.h"
#include "rct_sigs/rct_decode.h"
#include "rpc/core_rpc_server_commands_defs.h"
#include "storages/portable_storage_template_helper.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_build_test_support.h"
#include "wallet2_test_access.h"

using kavrel_test::build_chain;
using kavrel_test::build_fixture;
using peek = tools::wallet2_test_access;
using quillstone::tx_destination_entry;

namespace
{
  using outs_t = std::vector<std::vector<tools::wallet2::get_outs_entry>>;

  // What each address of the account receives in the transaction, opened
  // with its view key: only amounts that rebuild their commitments count.
  std::map<std::uint32_t, std::uint64_t> received_by(const quillstone::transaction& tx,
                                                     const kavrel_test::test_account& account)
  {
    hw::device& dev = hw::get_device("default");
    const crypto::secret_key& view = account.keys.get_keys().m_view_secret_key;
    crypto::key_derivation derivation;
    // The shared secret comes from the transaction's public key and the account's own view key, so
    // the sender's secret keys are not used here.
    EXPECT_TRUE(crypto::generate_key_derivation(quillstone::get_tx_pub_key_from_extra(tx), view, derivation));
    std::vector<crypto::key_derivation> additional;
    // The derivations keep the order of the keys in the extra, because the key at position n
    // belongs to output n. The list stays empty when the transaction has one key for all outputs.
    for (const crypto::public_key& k : quillstone::get_additional_tx_pub_keys_from_extra(tx))
    {
      additional.emplace_back();
      EXPECT_TRUE(crypto::generate_key_derivation(k, view, additional.back()));
    }
    std::map<std::uint32_t, std::uint64_t> received;
    for (std::size_t n = 0; n < tx.vout.size(); ++n)
    {
      crypto::public_key key;
      EXPECT_TRUE(quillstone::get_output_public_key(tx.vout[n], key));
      const auto found = quillstone::is_out_to_acc_precomp(account.subaddresses, key, derivation, additional, n, dev,
                                                           quillstone::get_output_view_tag(tx.vout[n]));
      // An output to someone else adds nothing, so an account that was paid nothing gives an empty
      // map. The test of a payment without change counts on that.
      if (!found)
        continue;
      // The derivation is taken from the match, since it may be the main one or an additional one.
      // The output's position goes into the scalar, so a wrong n would give a key that does not
      // open the amount.
      crypto::ec_scalar amount_key;
      crypto::derivation_to_scalar(found->derivation, n, amount_key);
      // The map's key is the minor index alone, and amounts add up: two outputs of 5 and 7 to the
      // same address show as 12, and the account's major index is not told apart.
      received[found->index.minor] += rct::decodeRctSimple(tx.rct_signatures, quillstone::to_rct(amount_key),
                                                            static_cast<unsigned>(n), dev);
    }
    return received;
  }

  // Destinations as text, to compare lists of them.
  std::string text_of(const std::vector<tx_destination_entry>& dsts)
  {
    std::string text;
    // The flags and the original text go in beside address and amount, so two lists that differ
    // just there still compare unequal. The newline ends each entry, which is where sorted_lines
    // cuts.
    for (const tx_destination_entry& d : dsts)
      text += kavrel_test::hex_of(d.addr) + " " + std::to_string(d.amount) + (d.is_subaddress ? " sub" : "") +
              (d.is_integrated ? " integrated" : "") + d.original + "\n";
    return text;
  }

  // Makes lists comparable whatever their order: cut at newlines, sort, join again. Repeated lines
  // are kept, so a destination listed twice does not equal one listed once.
  std::string sorted_lines(const std::string& text)
  {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& line : lines)
      out += line + "\n";
    return out;
  }

  // Rebuilds from the inputs the text the pending record should hold, in input order and with a
  // space after each image, the last one included. An input of another kind makes std::get throw.
  std::string key_images_text(const quillstone::transaction& tx)
  {
    std::string text;
    for (const quillstone::txin_v& in : tx.vin)
      text += "<" + kavrel_test::hex_of(std::get<quillstone::txin_to_key>(in).k_image) + "> ";
    return text;
  }

  // No record of a build at these rules tells which ring member is real.
  void expect_no_real_output_in(const kavrel_test::log_capture& logs, const kavrel_test::chain_output& spent)
  {
    EXPECT_EQ(0u, logs.count("real_output")) << logs.all_text();
    EXPECT_EQ(0u, logs.count(quillstone::print_money(spent.amount))) << logs.all_text();
    // The trailing space keeps a longer number that merely begins with the index, such as 123 for
    // 12, from counting as a match.
    EXPECT_EQ(0u, logs.count(std::to_string(spent.global_index) + " ")) << logs.all_text();
  }
}

TEST(wallet2_build, a_transfer_to_a_main_address_and_a_subaddress_is_admitted_and_pays_each)
{
  build_chain& chain = build_fixture();
  auto w = kavrel_test::owner_wallet_of(chain);
  const std::uint64_t to_main = 50000000000, to_sub = 40000000000;
  const std::vector<tx_destination_entry> dsts = {tx_destination_entry(to_main, chain.payee.address(), false),
                                                  tx_destination_entry(to_sub, chain.payee_subaddress, true)};
  tools::wallet2::pending_tx ptx;
  {
    // The capture lives just for this block, so the records of the submission further down are not
    // searched. The log level is set after it starts and before the build.
    kavrel_test::log_capture logs;
    mlog_set_log_level(0);
    ptx = kavrel_test::build(*w, {3}, dsts);
    expect_no_real_output_in(logs, chain.owned_outputs[3]);
  }

  const crypto::hash txid = quillstone::get_transaction_hash(ptx.tx);
  EXPECT_EQ("OK", kavrel_test::submit(*chain.daemon, ptx.tx));
  // The chain is shared with the other tests, and some of them spend transfer 3 as well. Taking
  // the transaction out of the pool leaves its key image free for them.
  chain.daemon->remove_from_pool(txid);

  // The single input is worth build_chain::paid. The payments take 90000000000 of it together and
  // the fee comes off as well; the rest must come back to the owner.
  const std::uint64_t change = build_chain::paid - to_main - to_sub - build_chain::fee;
  // Index 0 is the payee's main address and 1 its subaddress. Comparing whole maps also fails if
  // anything arrives at a third address.
  EXPECT_EQ((std::map<std::uint32_t, std::uint64_t>{{0, to_main}, {1, to_sub}}), received_by(ptx.tx, chain.payee));
  EXPECT_EQ((std::map<std::uint32_t, std::uint64_t>{{0, change}}), received_by(ptx.tx, chain.owner));
  EXPECT_EQ(3u, ptx.tx.vout.size());
  EXPECT_EQ(build_chain::fee, ptx.tx.rct_signatures.txnFee);
  EXPECT_EQ(build_chain::fee, ptx.fee);
  EXPECT_EQ(change, ptx.change_dts.amount);
  EXPECT_EQ(chain.owner.address(), ptx.change_dts.addr);
  EXPECT_FALSE(ptx.change_dts.is_subaddress);
  EXPECT_EQ(std::vector<std::uint64_t>{3}, ptx.selected_transfers);
  EXPECT_EQ(key_images_text(ptx.tx), ptx.key_images);
  // The build was given transfer 3 by its position in the wallet's list, so the one input must
  // carry that transfer's key image.
  EXPECT_EQ(peek::cache(*w).m_transfers[3].m_key_image, std::get<quillstone::txin_to_key>(ptx.tx.vin[0]).k_image);
  // A standard address and a subaddress: one key per output.
  EXPECT_EQ(3u, ptx.additional_tx_keys.size());
  crypto::public_key tx_pub_key;
  // The secret key in the record must belong to the public key in the extra, which received_by
  // used above to open the outputs.
  ASSERT_TRUE(crypto::secret_key_to_public_key(ptx.tx_key, tx_pub_key));
  EXPECT_EQ(quillstone::get_tx_pub_key_from_extra(ptx.tx), tx_pub_key);
}

TEST(wallet2_build, the_pending_record_names_in_input_order_what_each_input_spends)
{
  // Two inputs, which construction puts in key-image order.
  const build_chain& chain = build_fixture();
  auto w = kavrel_test::owner_wallet_of(chain);
  // This transaction was made with the fixture and is not built here. The fresh wallet above just
  // supplies the transfers that the record's positions refer to.
  const tools::wallet2::pending_tx& ptx = chain.mined;
  const auto& transfers = peek::cache(*w).m_transfers;

  // These two stop the test on a mismatch, since the loop below indexes both lists up to 1.
  ASSERT_EQ(2u, ptx.tx.vin.size());
  ASSERT_EQ(2u, ptx.selected_transfers.size());
  // Position n of the selection must name the transfer that input n spends. If the inputs were
  // sorted and the selection left as it was, the two would disagree whenever the key images sort
  // the other way round.
  for (std::size_t n = 0; n < 2; ++n)
    EXPECT_EQ(transfers[ptx.selected_transfers[n]].m_key_image,
              std::get<quillstone::txin_to_key>(ptx.tx.vin[n]).k_image);
  EXPECT_EQ(key_images_text(ptx.tx), ptx.key_images);
  EXPECT_EQ('>', ptx.key_images[ptx.key_images.size() - 2]);
  EXPECT_EQ(' ', ptx.key_images.back());

  const tools::wallet2::tx_construction_data& cd = ptx.construction_data;
  EXPECT_EQ(ptx.selected_transfers, cd.selected_transfers);
  // The sources stay in selection order, real member and all.
  ASSERT_EQ(2u, cd.sources.size());
  for (std::size_t i = 0; i < 2; ++i)
  {
    const auto& src = cd.sources[i];
    EXPECT_EQ(build_chain::ring_size, src.outputs.size());
    // real_output is a position within the ring, while the first member of the entry found there
    // is the output's index on the chain. The checks go from one to the other and then compare key
    // and commitment.
    EXPECT_EQ(chain.owned_outputs[i].global_index, src.outputs[src.real_output].first);
    EXPECT_EQ(quillstone::to_rct(chain.owned_outputs[i].key), src.outputs[src.real_output].second.dest);
    EXPECT_EQ(chain.owned_outputs[i].commitment, src.outputs[src.real_output].second.mask);
  }
  EXPECT_EQ(text_of(ptx.dests), text_of(cd.dests));
  EXPECT_EQ(text_of({ptx.change_dts}), text_of({cd.change_dts}));
  // In the order of the outputs: construction shuffles them.
  std::vector<tx_destination_entry> splitted = ptx.dests;
  // The full list of outputs is the payments plus the change. Both sides are sorted before
  // comparing, so the order is left open but the number of entries is not.
  splitted.push_back(ptx.change_dts);
  EXPECT_EQ(sorted_lines(text_of(splitted)), sorted_lines(text_of(cd.splitted_dsts)));
  EXPECT_EQ(ptx.tx.extra, cd.extra);
  EXPECT_TRUE(cd.use_rct);
  EXPECT_TRUE(cd.use_view_tags);
  EXPECT_EQ(0u, cd.unlock_time);
  EXPECT_EQ(0u, cd.subaddr_account);
  EXPECT_EQ(std::set<std::uint32_t>{0}, cd.subaddr_indices);
  EXPECT_EQ(0u, ptx.dust);
  EXPECT_FALSE(ptx.dust_added_to_fee);
  EXPECT_TRUE(ptx.multisig_sigs.empty());
  EXPECT_TRUE(crypto::null_skey == ptx.multisig_tx_key_entropy);

  // As the RPC server hands it to its clients and takes it back.
  const std::string wire = record_fixtures::write_bytes(ptx, serialization::write_pending_tx);
  tools::wallet2::pending_tx back;
  ASSERT_TRUE(record_fixtures::read_all(wire, back, serialization::read_pending_tx));
  EXPECT_EQ(quillstone::get_transaction_hash(ptx.tx), quillstone::get_transaction_hash(back.tx));
  EXPECT_EQ(ptx.selected_transfers, back.selected_transfers);
  EXPECT_EQ(ptx.key_images, back.key_images);
  EXPECT_TRUE(back.construction_data.use_rct && back.construction_data.use_view_tags);
  // 4 is the value that goes with a Bulletproof+ signature, as the fork 15 test below maps it. It
  // has to survive writing and reading like the rest of the construction data.
  EXPECT_EQ(4, back.construction_data.rct_config.bp_version);
}

TEST(wallet2_build, a_payment_without_change_gets_a_zero_output_to_a_throw_away_address)
{
  build_chain& chain = build_fixture();
  auto w = kavrel_test::owner_wallet_of(chain);
  // Payment plus fee equals the input exactly, so the change is 0.
  const std::uint64_t all = build_chain::paid - build_chain::fee;
  tools::wallet2::pending_tx ptx;
  {
    kavrel_test::log_capture logs;
    // This build is searched at log level 1, the transfer above at level 0, so both levels are
    // held to the same rule.
    mlog_set_log_level(1);
    ptx = kavrel_test::build(*w, {4}, {tx_destination_entry(all, chain.payee.address(), false)});
    expect_no_real_output_in(logs, chain.owned_outputs[4]);
  }

  // The payment alone would make one output. The second is the zero output that takes the place of
  // the change.
  ASSERT_EQ(2u, ptx.tx.vout.size());
  EXPECT_EQ((std::map<std::uint32_t, std::uint64_t>{{0, all}}), received_by(ptx.tx, chain.payee));
  EXPECT_TRUE(received_by(ptx.tx, chain.owner).empty());
  EXPECT_EQ(0u, ptx.change_dts.amount);
  // The address must be a real one, neither the empty default nor the owner's. Together with the
  // owner receiving nothing above, this shows that the extra output goes to neither.
  EXPECT_NE(quillstone::account_public_address{}, ptx.change_dts.addr);
  EXPECT_NE(chain.owner.address(), ptx.change_dts.addr);
  ASSERT_EQ(2u, ptx.construction_data.splitted_dsts.size());
  EXPECT_EQ(sorted_lines(text_of({ptx.dests[0], ptx.change_dts})),
            sorted_lines(text_of(ptx.construction_data.splitted_dsts)));
  // With standard addresses alone one transaction key serves all outputs, in contrast to the three
  // keys of the transfer that also pays a subaddress.
  EXPECT_TRUE(ptx.additional_tx_keys.empty());
}

TEST(wallet2_build, refuses_before_building_what_cannot_be_built)
{
  build_chain& chain = build_fixture();
  const quillstone::account_public_address& to = chain.payee.address();
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // One input with a full ring of candidates whose keys are all zero. The list is long enough to
  // pass the check on its length, so the refusal has to come from the search for the real output.
  outs_t no_real(1);
  for (std::uint64_t i = 0; i < build_chain::ring_size; ++i)
    no_real[0].emplace_back(i, crypto::public_key{}, rct::key{});
  struct case_t
  {
    const char* name;
    std::vector<tx_destination_entry> dsts;
    std::vector<std::size_t> selected;
    outs_t outs;
    std::string what;
    bool second_account = false;
  };
  // The overflow case asks for max - fee + 1; adding the fee gives 2^64, one more than 64 bits
  // hold, which would wrap to 0. The case after it asks for the whole input, so it falls short by
  // just the fee. The short list holds 3 candidates.
  const case_t cases[] = {
    {"no destination", {}, {3}, {}, "transaction has no destination"},
    {"a zero amount", {{5, to, false}, {0, to, false}}, {3}, {}, "destination amount is zero"},
    {"amounts past 2^64 - 1", {{max - build_chain::fee + 1, to, false}}, {3}, {},
     "transaction sum + fee exceeds " + quillstone::print_money(max)},
    {"more than the inputs", {{build_chain::paid, to, false}}, {3}, {}, "not enough unlocked money"},
    {"inputs of two accounts", {{5, to, false}}, {3, 4}, {}, "the tx uses funds from multiple accounts", true},
    {"a short candidate list", {{5, to, false}}, {3}, outs_t{std::vector<tools::wallet2::get_outs_entry>(no_real[0].begin(), no_real[0].begin() + 3)},
     "Fewer ring candidates than the ring size"},
    {"candidates without the real output", {{5, to, false}}, {3}, no_real, "real output not found"},
  };
  for (const case_t& c : cases)
  {
    // A new wallet for every case, because the case of two accounts alters the transfer list and
    // must not affect the next one.
    auto w = kavrel_test::owner_wallet_of(chain);
    // Moves transfer 4 to account 1 while transfer 3 stays where it was, so the selection {3, 4}
    // spans two accounts.
    if (c.second_account)
      peek::cache(*w).m_transfers[4].m_subaddr_index = {1, 0};
    outs_t outs = c.outs;
    // Counted before the build and compared after it: an equal count shows that the refusal came
    // before the daemon was asked for ring members.
    const std::size_t outs_calls = chain.daemon->calls("/get_outs.bin");
    EXPECT_EQ(c.what, kavrel_test::what_of([&] { kavrel_test::build(*w, c.selected, c.dsts, outs); }))
      << c.name;
    EXPECT_EQ(outs_calls, chain.daemon->calls("/get_outs.bin")) << c.name;
  }
}

TEST(wallet2_build, the_proof_version_recorded_is_the_one_the_transaction_carries_around_fork_15)
{
  // The daemon's chain is short; its answers put fork 15 at a height of
  // their own and the chain at heights around it. The rings are fetched
  // once at the real height.
  build_chain& chain = build_fixture();
  const std::uint64_t fork_15 = 5000;
  // 0 stands for no height of the test's own: the handler then passes on the daemon's real answer.
  // It stays 0 until the rings have been fetched.
  std::atomic<std::uint64_t> height{0};
  kavrel_test::scoped_handler info{*chain.daemon, "json_rpc:get_info",
                                   [&](const std::string&, const std::function<std::string()>& builtin) {
                                     const std::uint64_t h = height;
                                     return h ? kavrel_test::info_answer(h) : builtin();
                                   }};
  kavrel_test::scoped_handler forks{
    *chain.daemon, "json_rpc:hard_fork_info", [&](const std::string& body, const std::function<std::string()>&) {
      quex::json_rpc::request<quillstone::COMMAND_RPC_HARD_FORK_INFO::request> asked;
      EXPECT_TRUE(quex::serialization::load_t_from_json(asked, body));
      quillstone::COMMAND_RPC_HARD_FORK_INFO::response res{};
      res.version = asked.params.version;
      // Version 14 and below start at height 1, version 15 at 5000 and later ones at 10000, so at
      // the heights used here fork 15 is the newest one in force.
      res.earliest_height = asked.params.version < 15 ? 1 : asked.params.version == 15 ? fork_15 : 2 * fork_15;
      res.status = "OK";
      return kavrel_test::rpc_result(res);
    }};
  const std::vector<tx_destination_entry> dsts = {tx_destination_entry(1000000, chain.payee.address(), false)};
  outs_t outs;
  {
    auto w = kavrel_test::owner_wallet_of(chain);
    std::unordered_set<crypto::public_key> valid;
    // The ring size counts the real output too, so one less is asked for as decoys. The result is
    // handed to each build below, which therefore works with the same ring.
    peek::get_outs(*w, outs, {5}, build_chain::ring_size - 1, true, valid);
  }

  struct case_t
  {
    std::int64_t from_fork;
    int bp_version;
  };
  std::uint64_t weight = 0;
  // The heights are 4999, 5000, 5005 and 5010. The first is the last block before the fork, and
  // the switch must show at the fork's height itself, with no delay after it.
  for (const case_t c : {case_t{-1, 3}, case_t{0, 4}, case_t{5, 4}, case_t{10, 4}})
  {
    // The signed offset is converted to unsigned before the addition, and -1 still gives 4999
    // because the sum wraps. The height is set before the wallet exists, so the wallet cannot have
    // learnt an earlier one.
    height = fork_15 + c.from_fork;
    auto w = kavrel_test::owner_wallet_of(chain);
    // As the payment builder asks: the fork's own height.
    const bool bulletproof_plus = peek::use_fork_rules(*w, 15, 0);
    const rct::RCTConfig config{3, bulletproof_plus ? 4 : 3};
    std::unordered_set<crypto::public_key> valid;
    quillstone::transaction tx;
    tools::wallet2::pending_tx ptx;
    // Called directly, so that the test passes the proof configuration itself, chosen from the
    // fork answer as above.
    peek::transfer_selected_rct(*w, dsts, {5}, build_chain::ring_size - 1, outs, valid, build_chain::fee, {}, tx, ptx,
                                config, bulletproof_plus);
    // Read from the signature's type and not from the configuration, so the record is compared
    // with what the transaction really holds.
    const int carried = ptx.tx.rct_signatures.type == rct::rct_type_bulletproof_plus ? 4 : 3;
    EXPECT_EQ(c.bp_version, carried) << c.from_fork;
    EXPECT_EQ(carried, ptx.construction_data.rct_config.bp_version) << c.from_fork;
    EXPECT_EQ(3, ptx.construction_data.rct_config.range_proof_type) << c.from_fork;
    EXPECT_EQ(bulletproof_plus, ptx.construction_data.use_view_tags) << c.from_fork;
    // Each round overwrites it. What remains is the weight of the last transaction, which has a
    // Bulletproof+ proof, and that becomes the limit below.
    weight = quillstone::get_transaction_weight(ptx.tx);
  }

  // The weight limit is exclusive: a transaction of exactly that weight
  // (the same shape as the last) is refused.
  auto w = kavrel_test::owner_wallet_of(chain);
  peek::daemon(*w).m_upper_tx_weight_limit = weight;
  // Shows that the limit put in is the one the wallet uses; otherwise the refusal below would
  // prove nothing about the boundary.
  EXPECT_EQ(weight, peek::get_upper_transaction_weight_limit(*w));
  EXPECT_EQ("transaction is too big", kavrel_test::what_of<tools::error::tx_too_big>([&] {
              kavrel_test::build(*w, {5}, dsts, outs);
            }));
}

TEST(wallet2_build, no_input_mask_or_transaction_key_reaches_freed_memory_once_built_written_committed_or_dropped)
{
  // The inputs' masks go into the sources of a build, the pending record's
  // construction data and the unsigned set's body; the transaction's keys
  // into the pending record and, once it is committed, the wallet. Each step
  // below runs under a probe watching one of them and drops all it made.
  build_chain& chain = build_fixture();
  const std::vector<tx_destination_entry> dsts = {tx_destination_entry(50000000000, chain.payee.address(), false),
                                                  tx_destination_entry(40000000000, chain.payee_subaddress, true)};
  // The pattern the probe searches for is the key's bytes just as they lie in memory.
  const auto bytes_of = [](const auto& key) { return std::string(reinterpret_cast<const char*>(&key), sizeof(key)); };
  using kavrel_test::expect_no_step_frees;

  {
    auto w = kavrel_test::owner_wallet_of(chain);
    expect_no_step_frees({{"the first input's mask", bytes_of(peek::cache(*w).m_transfers[3].m_mask)}},
                         {{"built from two inputs (the list of sources grows), then dropped",
                           [&] { kavrel_test::build(*w, {3, 4}, dsts); }}});
  }
  {
    auto w = kavrel_test::owner_wallet_of(chain);
    // Built outside the step, so the probe watches what happens to a finished record and not the
    // build, which the block above covers.
    const tools::wallet2::pending_tx ptx = kavrel_test::build(*w, {4}, dsts);
    expect_no_step_frees({{"the input's mask", bytes_of(peek::cache(*w).m_transfers[4].m_mask)}},
                         {{"kept in a list that grows, written as an unsigned set, then dropped", [&] {
                             std::vector<tools::wallet2::pending_tx> ptxs;
                             // Adding one at a time makes the vector move to larger storage, and
                             // the storage it gives up held masks. Those frees are what the step
                             // is after.
                             for (int n = 0; n < 3; ++n)
                               ptxs.push_back(ptx);
                             EXPECT_FALSE(w->dump_tx_to_str(ptxs).empty());
                           }}});
  }
  {
    auto w = kavrel_test::owner_wallet_of(chain);
    const tools::wallet2::pending_tx built = kavrel_test::build(*w, {5}, dsts);
    ASSERT_EQ(built.additional_tx_keys.size(), 3u);
    const crypto::hash txid = quillstone::get_transaction_hash(built.tx);
    const std::vector<kavrel_test::watched_secret> secrets = {
      {"the input's mask", bytes_of(peek::cache(*w).m_transfers[5].m_mask)},
      {"the transaction key", bytes_of(built.tx_key)},
      {"an additional key", bytes_of(built.additional_tx_keys[1])}};
    // Each secret gets a run and a wallet of its own: a commit marks the inputs spent, so a wallet
    // that has committed cannot serve as the starting point for the next run.
    for (const kavrel_test::watched_secret& secret : secrets)
    {
      auto committing = kavrel_test::owner_wallet_of(chain);
      expect_no_step_frees({secret}, {{"committed, then dropped, and the wallet closed", [&] {
                                         std::vector<tools::wallet2::pending_tx> ptxs = {built};
                                         committing->commit_tx(ptxs);
                                         // The same transaction is committed again for the next
                                         // secret, so the pool must not still hold it.
                                         chain.daemon->remove_from_pool(txid);
                                         // Confirms that the key did reach the wallet, so that
                                         // closing the wallet below really has a copy to give up.
                                         EXPECT_EQ(peek::cache(*committing).m_tx_keys.at(txid), built.tx_key);
                                         // The list and then the wallet are dropped inside the
                                         // step. Left to the end of the scope, the wallet would be
                                         // freed after the probe had stopped watching.
                                         ptxs.clear();
                                         committing.reset();
                                       }}});
    }
  }
}
