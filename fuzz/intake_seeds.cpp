// Writes the seeds of the node's intake fuzz targets (incoming_tx,
// incoming_block, incoming_block_batch) over the intake chain: real
// transfers signed over its coinbase outputs, blocks on its top, beside it
// and on nothing, each of them also broken in one way the node refuses.
// Then it writes the lists of the transfers among all the seeds that a
// fresh node admits alone and that a block on its top accepts
// (node_intake_inputs.h): the only ones the targets let into the pool as
// its own and into the main chain. Last every seed written is handed in
// once and its outcome printed. Run by hand when the chain or the rules
// change:
//   intake_seeds <source folder> [--list-only | seed name...]
// Signatures and transaction keys are random, so every run writes other
// bytes of the same meaning; naming seeds writes only those and leaves the
// others as they are. --list-only writes the lists alone, from the seeds as
// they are.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

#include "hex.h"
#include "mlog.h"
#include "node_intake.h"
#include "node_intake_inputs.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_core/key_conversions.h"
#include "ringct/rct_types.h"

namespace
{
  namespace fs = std::filesystem;
  using namespace kavrel_test::intake;
  using quillstone::blobdata;
  using quillstone::block;
  using quillstone::transaction;

  blobdata blob_of(const transaction& tx) { return quillstone::tx_to_blob(tx); }
  blobdata blob_of(const block& b) { return quillstone::block_to_blob(b); }

  crypto::hash id_of(const block& b)
  {
    crypto::hash h;
    if (!quillstone::get_block_hash(b, h))
      throw std::runtime_error("a block without a hash");
    return h;
  }

  transaction changed(transaction tx, const std::function<void(transaction&)>& change)
  {
    change(tx);
    tx.invalidate_hashes();
    return tx;
  }

  block changed(block b, const std::function<void(block&)>& change)
  {
    change(b);
    b.miner_tx.invalidate_hashes();
    b.invalidate_hashes();
    return b;
  }

  quillstone::txin_to_key& first_input(transaction& tx) { return std::get<quillstone::txin_to_key>(tx.vin.at(0)); }

  block_item item(const block& b, const std::vector<transaction>& txs = {})
  {
    block_item i{blob_of(b), {}};
    for (const auto& tx : txs)
      i.txs.push_back(blob_of(tx));
    return i;
  }

  class writer
  {
  public:
    // Writes only the seeds `only` names, or all of them when it is empty.
    writer(const fs::path& source, node& n, std::set<std::string> only)
      : m_corpus(source / "fuzz" / "corpus"), m_node(n), m_only(std::move(only))
    {
    }

    // Each put saves the seed and leaves its hand-in for report(), which
    // comes after the lists: the targets' guard reads those.
    void put(const std::string& name, const tx_input& in)
    {
      if (!save("incoming_tx", name, write_input(in)))
        return;
      m_reports.push_back([this, name, in] {
        const tx_outcome out = hand_in(m_node, in);
        std::string text;
        for (const tx_answer& a : out.one_by_one)
          text += std::string(" [") + (a.answer ? "ok" : "refused") + (a.tvc.m_added_to_pool ? " added" : "") +
                  (a.tvc.m_double_spend ? " double-spend" : "") + (a.tvc.m_invalid_input ? " invalid-input" : "") +
                  (a.tvc.m_invalid_output ? " invalid-output" : "") + (a.tvc.m_low_mixin ? " low-mixin" : "") +
                  (a.tvc.m_fee_too_low ? " fee-too-low" : "") +
                  (a.tvc.m_nonzero_unlock_time ? " unlock-time" : "") +
                  (a.tvc.m_verification_impossible ? " impossible" : "") + "]";
        std::printf("incoming_tx/%s:%s pool %zu foreign %zu\n", name.c_str(), text.c_str(),
                    out.pool_after_one_by_one, out.foreign.size());
      });
    }

    void put(const std::string& name, const block_input& in)
    {
      if (!save("incoming_block", name, write_input(in)))
        return;
      m_reports.push_back([this, name, in] {
        const blocks_outcome out = hand_in(m_node, in);
        std::printf("incoming_block/%s:%s alternative %zu pool %zu aside %zu foreign %zu\n", name.c_str(),
                    describe(out.blocks).c_str(), out.alternative_blocks, out.pool_transactions, out.copies_kept,
                    out.foreign.size());
      });
    }

    // The lists of the transfers among all the seeds (those written now
    // and the others) that a fresh node admits alone, and that a block on
    // its top accepts: the fuzz targets let nothing else into the pool or
    // the main chain.
    void put_lists()
    {
      const std::vector<seed_transaction> seeds = corpus_transactions(m_corpus);
      put_list(admitted_list_path(m_corpus), seeds, admitted_alone,
               "# The transfers among the seeds of incoming_tx, incoming_block and\n"
               "# incoming_block_batch that a fresh intake node admits alone: the only\n"
               "# transactions those targets let into the pool as its own. Written by\n"
               "# intake_seeds; one transaction id a line, then the first seed holding it.\n");
      put_list(in_block_list_path(m_corpus), seeds, accepted_in_block,
               "# The transfers among the seeds of incoming_tx, incoming_block and\n"
               "# incoming_block_batch that a block on the intake chain's top accepts,\n"
               "# each sent along alone: the only transactions those targets let into a\n"
               "# main-chain block. Written by intake_seeds; one transaction id a line,\n"
               "# then the first seed holding it.\n");
    }

    void put(const std::string& name, const batch_input& in)
    {
      if (!save("incoming_block_batch", name, write_input(in)))
        return;
      m_reports.push_back([this, name, in] {
        const batch_outcome out = hand_in(m_node, in);
        std::printf("incoming_block_batch/%s: %s%s height %llu foreign %zu\n", name.c_str(),
                    out.prepared ? "prepared" : "not prepared", describe(out.blocks).c_str(),
                    static_cast<unsigned long long>(out.height_after), out.foreign.size());
      });
    }

    // Hands in every seed written, in the order written, and prints what
    // came of it.
    void report()
    {
      for (const auto& r : m_reports)
        r();
    }

  private:
    void put_list(const fs::path& path, const std::vector<seed_transaction>& seeds,
                  bool (*holds)(node&, const blobdata&), const char* heading)
    {
      std::vector<std::pair<std::string, std::string>> lines;
      for (const seed_transaction& t : seeds)
        if (holds(m_node, t.blob))
          lines.emplace_back(quex::hex_of(t.id), t.seed);
      std::sort(lines.begin(), lines.end());
      std::ofstream out(path, std::ios::trunc);
      out << heading;
      for (const auto& line : lines)
        out << line.first << ' ' << line.second << '\n';
      if (!out)
        throw std::runtime_error("cannot write " + path.string());
      std::printf("%s: %zu transfers\n", path.filename().c_str(), lines.size());
    }

    bool save(const std::string& target, const std::string& name, const std::string& bytes)
    {
      if (!m_only.empty() && m_only.count(name) == 0)
        return false;
      fs::create_directories(m_corpus / target);
      std::ofstream out(m_corpus / target / name, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out)
        throw std::runtime_error("cannot write the seed " + name);
      return true;
    }

    static std::string describe(const std::vector<block_answer>& blocks)
    {
      std::string text;
      for (const block_answer& a : blocks)
        text += std::string(" [") + (!a.handed_in ? "not handed in" : a.answer ? "ok" : "refused") +
                (a.bvc.m_added_to_main_chain ? " main" : "") + (a.bvc.m_verification_failed ? " failed" : "") +
                (a.bvc.m_marked_as_orphaned ? " orphan" : "") + (a.bvc.m_already_exists ? " known" : "") +
                (a.bvc.m_missing_txs ? " missing-txs" : "") + " height " + std::to_string(a.height_after) + "]";
      return text;
    }

    fs::path m_corpus;
    node& m_node;
    std::set<std::string> m_only;
    std::vector<std::function<void()>> m_reports;
  };

  // Hands `b` in as a peer would; the chain must take it (on the main
  // chain or beside it).
  void hand(node& n, const block& b, const std::vector<transaction>& txs = {})
  {
    quillstone::pool_supplement supplement;
    for (const auto& tx : txs)
      supplement.txs_by_txid.emplace(quillstone::get_transaction_hash(tx), std::make_pair(tx, blob_of(tx)));
    quillstone::block_verification_context bvc;
    if (!n.core().handle_single_incoming_block(blob_of(b), nullptr, bvc, supplement, false) ||
        bvc.m_verification_failed)
      throw std::runtime_error("a block the seeds build on was refused");
  }

  std::uint8_t tx_settings(quillstone::tx_source source, quillstone::relay_method method, bool relayed = false)
  {
    return static_cast<std::uint8_t>((source == quillstone::tx_source::local ? 1 : 0) |
                                     (static_cast<unsigned>(method) << 1) | (relayed ? 0x10 : 0));
  }
}

namespace
{
  void write_seeds(node& n, writer& w)
  {
    using quillstone::relay_method;
    using quillstone::tx_source;
    const std::vector<kavrel_test::chain_output> outs = n.spendable_outputs();
    std::size_t used = 0;
    const auto take = [&](std::size_t k) {
      if (used + k > outs.size())
        throw std::runtime_error("too few spendable outputs");
      std::vector<kavrel_test::chain_output> v(outs.begin() + used, outs.begin() + used + k);
      used += k;
      return v;
    };
    const std::uint64_t fee = n.pool_fee();
    const auto a_in = take(1);
    const transaction a = n.transfer(a_in, fee);
    const transaction a2 = n.transfer(a_in, fee);  // spends what `a` spends
    const transaction b = n.transfer(take(2), fee);
    const transaction c = n.transfer(take(1), fee);
    const transaction d = n.transfer(take(1), fee);

    const quillstone::BlockchainDB& db = n.core().get_blockchain_storage().get_db();
    const crypto::hash below_top = n.core().get_block_id_by_height(chain_blocks - 2);
    const std::uint64_t locked_output = db.get_num_outputs(0) - 5;  // of height 95
    const quillstone::output_data_t locked = db.get_output_key(0, locked_output, true);

    const transaction broken_proof = changed(b, [](transaction& tx) {
      tx.rct_signatures.p.bulletproofs_plus.at(0).r1.bytes[0] ^= 1;
    });
    const transaction broken_clsag = changed(a, [](transaction& tx) {
      tx.rct_signatures.p.CLSAGs.at(0).s.at(3).bytes[0] ^= 1;
    });
    const transaction moved_member = changed(a, [](transaction& tx) { first_input(tx).key_offsets.at(1) += 1; });
    const transaction member_beyond_chain =
        changed(c, [](transaction& tx) { first_input(tx).key_offsets.back() += 1000000; });
    const crypto::key_image of_d = std::get<quillstone::txin_to_key>(d.vin.at(0)).k_image;
    const transaction other_key_image = changed(c, [&](transaction& tx) { first_input(tx).k_image = of_d; });
    const transaction unlock_time = changed(d, [](transaction& tx) { tx.unlock_time = 5; });
    const transaction locked_member = n.transfer(take(1), fee, 16, [&](std::vector<quillstone::tx_source_entry>& s) {
      auto& ring = s.at(0).outputs;
      const std::size_t last = s.at(0).real_output + 1 == ring.size() ? ring.size() - 2 : ring.size() - 1;
      ring.at(last) = {locked_output, rct::ctkey{quillstone::to_rct(locked.pubkey), locked.commitment}};
      if (last < s.at(0).real_output)
        throw std::runtime_error("the locked member is not the newest");
    });
    const transaction ring_of_15 = n.transfer(take(1), fee, 15);
    const transaction fee_too_low = n.transfer(take(1), fee / 50);

    // ---------------------------------------------------------- transactions
    const std::uint8_t fluff = tx_settings(tx_source::peer, relay_method::broadcast);
    const auto txs = [&](std::uint8_t settings, std::vector<transaction> list) {
      tx_input in = read_tx_input(&settings, 1);
      for (const auto& tx : list)
        in.blobs.push_back(blob_of(tx));
      return in;
    };
    w.put("transfer_one_input", txs(fluff, {a}));
    w.put("transfer_two_inputs", txs(fluff, {b}));
    w.put("local_submitter", txs(tx_settings(tx_source::local, relay_method::local), {c}));
    w.put("local_submitter_twice", txs(tx_settings(tx_source::local, relay_method::local), {c, c}));
    w.put("local_submitter_fluff", txs(tx_settings(tx_source::local, relay_method::broadcast), {a}));
    w.put("peer_stem_relayed", txs(tx_settings(tx_source::peer, relay_method::private_hop, true), {b}));
    w.put("peer_forward", txs(tx_settings(tx_source::peer, relay_method::delayed), {c}));
    w.put("peer_local_refused", txs(tx_settings(tx_source::peer, relay_method::local), {a}));
    w.put("batch_of_three", txs(fluff, {a, b, c}));
    w.put("batch_duplicate", txs(fluff, {a, c, a}));
    w.put("batch_double_spend", txs(fluff, {a, a2}));
    w.put("batch_joint_check_fallback", txs(fluff, {a, broken_proof, c}));
    w.put("clsag_broken", txs(fluff, {broken_clsag}));
    w.put("ring_member_moved", txs(fluff, {moved_member}));
    w.put("ring_member_beyond_chain", txs(fluff, {member_beyond_chain}));
    w.put("ring_member_locked", txs(fluff, {locked_member}));
    w.put("ring_of_15", txs(fluff, {ring_of_15}));
    w.put("key_image_of_another", txs(fluff, {other_key_image}));
    w.put("unlock_time", txs(fluff, {unlock_time}));
    w.put("fee_too_low", txs(fluff, {fee_too_low}));

    // ---------------------------------------------------------------- blocks
    const auto blocks = [](std::uint8_t settings, std::vector<block_item> items) {
      block_input in = read_block_input(&settings, 1);
      in.blocks = std::move(items);
      return in;
    };
    const block next = n.next_block();
    const block next_ab = n.next_block({a, b});
    w.put("next_coinbase_only", blocks(0, {item(next)}));
    w.put("next_with_transfers", blocks(0, {item(next_ab, {a, b})}));
    w.put("next_given_parsed", blocks(3, {item(n.next_block({c}), {c})}));
    w.put("transaction_missing", blocks(0, {item(next_ab, {a})}));
    w.put("double_spend_inside_block", blocks(0, {item(n.next_block({a, a2}), {a, a2})}));
    w.put("broken_proof_in_block", blocks(0, {item(n.next_block({broken_proof}), {broken_proof})}));
    {
      const block first = n.next_block({a});
      hand(n, first, {a});
      const block then_b = n.next_block({b});
      const block then_a2 = n.next_block({a2});
      n.reset();
      w.put("two_in_a_row", blocks(0, {item(first, {a}), item(then_b, {b})}));
      w.put("double_spend_across_blocks", blocks(0, {item(first, {a}), item(then_a2, {a2})}));
    }
    const block alternative = n.next_block({}, &below_top, 1);
    w.put("alternative", blocks(0, {item(alternative)}));
    w.put("alternative_with_supplement", blocks(0, {item(n.next_block({c}, &below_top, 2), {c})}));
    {
      hand(n, alternative);
      const crypto::hash alt_id = id_of(alternative);
      const block overtaking = n.next_block({b}, &alt_id, 1);
      n.reset();
      w.put("chain_switch", blocks(0, {item(alternative), item(overtaking, {b})}));
    }
    // A branch block sent without a transfer it lists, a block that makes
    // its branch heavier (the switch waits for the transfer, the branch
    // stays stored), and the first block again with the transfer: the
    // stored branch is tried again and wins. With one more block above
    // them before the first comes again, the retry goes to the heaviest
    // stored block above it; when that block's coinbase claims one unit
    // too much, the retry is refused there, which is not the first block's
    // failure, and the switch goes to the valid part below it.
    {
      const block lacking_c = n.next_block({c}, &below_top, 8);
      // With the transfer, for templates on it to be made.
      hand(n, lacking_c, {c});
      const crypto::hash lacking_id = id_of(lacking_c);
      const block overtaking = n.next_block({}, &lacking_id, 1);
      hand(n, overtaking);
      const crypto::hash overtaking_id = id_of(overtaking);
      const block above = n.next_block({}, &overtaking_id, 1);
      n.reset();
      w.put("switch_waiting_for_a_transfer", blocks(0, {item(lacking_c), item(overtaking), item(lacking_c, {c})}));
      w.put("switch_to_the_heaviest_stored_tip",
            blocks(0, {item(lacking_c), item(overtaking), item(above), item(lacking_c, {c})}));
      const block overpaying = changed(above, [](block& x) { x.miner_tx.vout.at(0).amount += 1; });
      w.put("switch_past_an_invalid_block_above",
            blocks(0, {item(lacking_c), item(overtaking), item(overpaying), item(lacking_c, {c})}));
    }
    // What a block keeps that no peer could have put into the pool alone:
    // a low-fee transfer mined on the top, and transfers an alternative
    // block lists and the pool keeps as the block's. Unchecked, when the
    // rings reach above the fork (a fork at height 1) or a member is still
    // locked at the branch's first height; refused by the pool's policy
    // alone; and kept aside for the block that lists it once an ordinary
    // spender of the same output (`a`, sent along with a second branch
    // block) took its place in the pool.
    const crypto::hash above_genesis = n.core().get_block_id_by_height(1);
    const block unchecked = n.next_block({broken_clsag}, &above_genesis, 3);
    w.put("mined_low_fee", blocks(0, {item(n.next_block({fee_too_low}), {fee_too_low})}));
    w.put("alternative_unchecked_below_fork", blocks(0, {item(unchecked, {broken_clsag})}));
    w.put("alternative_policy_refused", blocks(0, {item(n.next_block({fee_too_low}, &below_top, 4), {fee_too_low})}));
    w.put("alternative_member_locked",
          blocks(0, {item(n.next_block({locked_member}, &below_top, 5), {locked_member})}));
    w.put("alternative_copy_kept_aside",
          blocks(0, {item(unchecked, {broken_clsag}), item(n.next_block({a}, &below_top, 6), {a})}));
    // A branch block spending one output twice, both transfers sent along:
    // the pool turns the second away as an ordinary transfer and keeps it
    // as the block's, until the block is refused and takes it back.
    w.put("alternative_double_spend_inside_block",
          blocks(0, {item(n.next_block({a, a2}, &below_top, 7), {a, a2})}));
    // A stored alternative block offered again: its branch is looked at
    // for a switch once more.
    w.put("alternative_offered_again", blocks(0, {item(alternative), item(alternative)}));
    w.put("orphan", blocks(0, {item(changed(next, [](block& x) { x.prev_id.data[0] ^= 0x55; }))}));
    w.put("coinbase_overpays", blocks(0, {item(changed(next, [](block& x) { x.miner_tx.vout.at(0).amount += 1; }))}));
    w.put("coinbase_wrong_height", blocks(0, {item(changed(next, [](block& x) {
            std::get<quillstone::txin_gen>(x.miner_tx.vin.at(0)).height += 1;
          }))}));
    w.put("timestamp_too_old", blocks(0, {item(changed(next, [](block& x) { x.timestamp = 1000; }))}));
    block known;
    if (!quillstone::parse_and_validate_block_from_blob(db.get_block_blob_from_height(chain_blocks - 1), known))
      throw std::runtime_error("the top block does not parse");
    w.put("known_block", blocks(0, {item(known)}));
    // A block listing its own coinbase as one of its transactions as well,
    // and sending it along.
    w.put("coinbase_among_transactions",
          blocks(0, {item(changed(next, [&](block& x) {
                            x.tx_hashes.push_back(quillstone::get_transaction_hash(next.miner_tx));
                          }),
                          {next.miner_tx})}));

    // --------------------------------------------------------------- batches
    const auto batch = [](std::uint8_t settings, std::vector<block_item> items) {
      batch_input in = read_batch_input(&settings, 1);
      in.blocks = std::move(items);
      return in;
    };
    {
      const block first = n.next_block();
      hand(n, first);
      const block second = n.next_block({a, b});
      hand(n, second, {a, b});
      const block third = n.next_block({c});
      n.reset();
      const block first_a = n.next_block({a});
      hand(n, first_a, {a});
      const block second_a = n.next_block({a});
      const block second_a2 = n.next_block({a2});
      const block second_beyond = n.next_block({member_beyond_chain});
      n.reset();
      w.put("run_of_three", batch(0, {item(first), item(second, {a, b}), item(third, {c})}));
      w.put("forced_sync_given_parsed", batch(3, {item(first), item(second, {a, b})}));
      w.put("same_transaction_twice", batch(0, {item(first_a, {a}), item(second_a, {a})}));
      w.put("double_spend_across_blocks", batch(0, {item(first_a, {a}), item(second_a2, {a2})}));
      w.put("ring_member_beyond_chain", batch(0, {item(first_a, {a}), item(second_beyond, {member_beyond_chain})}));
      w.put("known_block_first", batch(0, {item(known), item(first)}));
      w.put("unparsable_block", batch(0, {{blob_of(first).substr(0, 40), {}}, item(first)}));
      // A coinbase sent as one of a block's transactions: not a ring input
      // among its inputs.
      w.put("coinbase_among_transactions", batch(0, {item(first, {alternative.miner_tx})}));
    }
    {
      hand(n, alternative);
      const crypto::hash alt_id = id_of(alternative);
      const block overtaking = n.next_block({b}, &alt_id, 1);
      n.reset();
      w.put("not_on_the_top", batch(2, {item(alternative), item(overtaking, {b})}));
    }
  }
}

int main(int argc, char** argv)
{
  if (argc < 2)
  {
    std::fprintf(stderr, "usage: %s <source folder> [--list-only | seed name...]\n", argv[0]);
    return 2;
  }
  mlog_set_categories("*:FATAL");
  try
  {
    const bool list_only = argc == 3 && std::string(argv[2]) == "--list-only";
    node n;
    writer w(argv[1], n, std::set<std::string>(argv + 2, argv + argc));
    if (!list_only)
      write_seeds(n, w);
    w.put_lists();
    w.report();
  }
  catch (const std::exception& e)
  {
    std::fprintf(stderr, "intake_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
