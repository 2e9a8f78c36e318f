// Multisig transfers between wallets with files, against the loopback
// daemon (which verifies what it is sent as a node does): the key exchange,
// the info exchange and its rescan, a transfer carried as a multisig set
// file from the creating signer to the one that completes it, and what the
// set files and the signing refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "quillstone_core/key_conversions.h"
#include "ringct/rct_ops.h"
#include "serialization/container_fields.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/files/tx_set_format.h"
#include "wallet2_multisig_chain.h"
#include "wallet2_multisig_test_support.h"
#include "wallet2_test_access.h"

namespace
{
  using peek = tools::wallet2_test_access;

  constexpr std::size_t mixin = 15;
  const std::string password = "multisig password";

  std::string file_bytes(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The wallet as its files hold it, as a crash would leave it: a copy of
  // them opened by another wallet object (the first keeps its lock on the
  // originals).
  std::unique_ptr<tools::wallet2> reopened(tools::wallet2& w, const std::string& copy)
  {
    std::ofstream(copy, std::ios::binary) << file_bytes(w.get_wallet_file());
    std::ofstream(copy + ".keys", std::ios::binary) << file_bytes(peek::get_keys_file(w));
    auto r = kavrel_test::multisig_chain_wallet(0);
    peek::load(*r, copy, password);
    return r;
  }

  kavrel_test::multisig_chain& chain() { return kavrel_test::shared_multisig_chain(); }
  using kavrel_test::scan_old_blocks;
  constexpr std::uint64_t paid = kavrel_test::multisig_chain::paid;

  struct ready_state
  {
    bool multisig, ready;
    bool operator==(const ready_state& o) const { return multisig == o.multisig && ready == o.ready; }
  };
  ready_state state_of(tools::wallet2& w)
  {
    bool ready = false;
    const bool multisig = w.multisig(&ready);
    return {multisig, ready};
  }

  // Three signers of a 2-of-3 group, each with its files, connected to the
  // daemon; the key exchange checks the files are rewritten each round.
  struct group_of_three
  {
    kavrel_test::temp_dir dir;
    kavrel_test::wallets w;

    explicit group_of_three(std::uint64_t from_height)
    {
      for (int i = 0; i < 3; ++i)
      {
        w.push_back(kavrel_test::multisig_chain_wallet(from_height));
        w.back()->generate(dir.file("signer" + std::to_string(i)), password);
      }
      std::vector<std::string> keys_before;
      auto keys_rewritten = [&] {
        for (std::size_t i = 0; i < w.size(); ++i)
        {
          const std::string now = file_bytes(peek::get_keys_file(*w[i]));
          EXPECT_NE(now, keys_before[i]) << "signer " << i;
          keys_before[i] = now;
        }
      };
      for (auto& x : w)
        keys_before.push_back(file_bytes(peek::get_keys_file(*x)));

      kavrel_test::round_messages messages = kavrel_test::make_all(w, 2, password);
      keys_rewritten();
      for (auto& x : w)
        EXPECT_EQ(state_of(*x), (ready_state{true, false}));
      messages = kavrel_test::exchange_all(w, messages, password);
      keys_rewritten();
      for (auto& x : w)
        EXPECT_EQ(state_of(*x), (ready_state{true, false}));
      kavrel_test::exchange_all(w, messages, password);
      keys_rewritten();
      for (auto& x : w)
        EXPECT_EQ(state_of(*x), (ready_state{true, true}));
      for (auto& x : w)
        scan_old_blocks(*x);
    }

    tools::wallet2& operator[](std::size_t i) { return *w[i]; }
    quillstone::account_public_address address() { return peek::get_subaddress(*w[0], {0, 0}); }

    void refresh_all()
    {
      for (auto& x : w)
        x->refresh(true);
    }
    // Every signer exports, then imports the others' exports.
    void exchange_info()
    {
      std::vector<std::string> blobs;
      for (auto& x : w)
        blobs.push_back(x->export_multisig());
      for (std::size_t i = 0; i < w.size(); ++i)
        w[i]->import_multisig(kavrel_test::others(blobs, i));
    }
  };

  struct outputs_view
  {
    std::vector<std::pair<crypto::key_image, bool>> spent;  // per transfer: key image, spent
    std::uint64_t balance = 0;
    bool operator==(const outputs_view& o) const { return spent == o.spent && balance == o.balance; }
  };
  outputs_view view_of(tools::wallet2& w)
  {
    outputs_view v;
    for (const auto& td : peek::cache(w).m_transfers)
      v.spent.emplace_back(td.m_key_image, td.m_spent);
    v.balance = w.balance(0, false);
    return v;
  }
}

TEST(wallet2_multisig_tx, two_of_three_spend_through_set_files_is_mined_and_seen_by_all)
{
  const std::uint64_t start = chain().daemon->height();
  group_of_three g(start);
  const std::uint64_t paid_at = chain().pay(g.address(), 1);
  ASSERT_GT(paid_at, 0u);
  g.refresh_all();
  for (std::size_t i = 0; i < 3; ++i)
  {
    ASSERT_EQ(peek::cache(g[i]).m_transfers.size(), 1u);
    EXPECT_TRUE(peek::cache(g[i]).m_transfers[0].m_key_image_partial);
  }

  // The import scans the chain again from the output's block and leaves no
  // pending data behind.
  g.exchange_info();
  for (std::size_t i = 0; i < 3; ++i)
  {
    const auto& td = peek::cache(g[i]).m_transfers.at(0);
    EXPECT_FALSE(td.m_key_image_partial);
    EXPECT_EQ(td.m_key_image, peek::cache(g[0]).m_transfers.at(0).m_key_image);
    EXPECT_TRUE(peek::sync(g[i]).m_multisig_rescan_info.empty());
    EXPECT_TRUE(peek::sync(g[i]).m_multisig_rescan_k.empty());
  }
  g[0].refresh(true);  // a later refresh finds nothing pending to trip on

  auto recipient = kavrel_test::multisig_chain_wallet(start);
  recipient->generate("", password);
  scan_old_blocks(*recipient);
  constexpr std::uint64_t amount = 150000000000;
  std::vector<tools::wallet2::pending_tx> ptxs = g[0].create_transactions_2(
    {quillstone::tx_destination_entry(amount, peek::get_subaddress(*recipient, {0, 0}), false)}, mixin, 1, {}, 0, {});
  ASSERT_EQ(ptxs.size(), 1u);
  ASSERT_EQ(ptxs[0].multisig_sigs.size(), 2u);  // one attempt leaving out each co-signer
  const std::string set_file = g.dir.file("transfer.multisig");
  ASSERT_TRUE(g[0].save_multisig_tx(ptxs, set_file));
  EXPECT_TRUE(peek::cache(g[0]).m_transfers[0].m_multisig_k.empty());  // the creator's nonces are used up

  std::vector<crypto::hash> txids;
  ASSERT_TRUE(peek::sign_multisig_tx_from_file(g[1], set_file, txids));
  ASSERT_EQ(txids.size(), 1u);
  EXPECT_EQ(peek::cache(g[1]).m_tx_keys.count(txids[0]), 1u);

  tools::wallet2::multisig_tx_set signed_set;
  ASSERT_TRUE(peek::load_multisig_tx_from_file(g[2], set_file, signed_set));
  EXPECT_EQ(signed_set.m_signers.size(), 2u);
  EXPECT_EQ(peek::cache(g[2]).m_tx_keys.count(txids[0]), 1u);  // a complete set's keys are kept
  g[2].commit_tx(signed_set.m_ptx);
  ASSERT_EQ(chain().daemon->pool_ids(), txids);
  chain().mine(1);

  recipient->refresh(true);
  EXPECT_EQ(recipient->balance(0, false), amount);

  g.refresh_all();
  g.exchange_info();
  const outputs_view first = view_of(g[0]);
  ASSERT_EQ(first.spent.size(), 2u);  // the spent output and the change
  EXPECT_TRUE(first.spent[0].second);
  EXPECT_FALSE(first.spent[1].second);
  EXPECT_EQ(first.balance, paid - amount - ptxs[0].fee);
  EXPECT_EQ(view_of(g[1]), first);
  EXPECT_EQ(view_of(g[2]), first);
}

TEST(wallet2_multisig_tx, set_blobs_are_checked_and_each_nonce_signs_once)
{
  const std::uint64_t start = chain().daemon->height();
  group_of_three g(start);
  chain().pay(g.address(), 2);
  g.refresh_all();
  g.exchange_info();
  ASSERT_EQ(peek::cache(g[0]).m_transfers.size(), 2u);

  // An export is on disk before its blob leaves: the files hold the nonces
  // behind the commitments the others now have.
  {
    auto disk = reopened(g[2], g.dir.file("signer2 after export"));
    ASSERT_EQ(peek::cache(*disk).m_transfers.size(), 2u);
    for (std::size_t t = 0; t < 2; ++t)
    {
      EXPECT_FALSE(peek::cache(g[2]).m_transfers[t].m_multisig_k.empty());
      EXPECT_EQ(peek::cache(*disk).m_transfers[t].m_multisig_k, peek::cache(g[2]).m_transfers[t].m_multisig_k);
    }
  }

  // More than one output holds: both are spent, in one two-input set.
  std::vector<tools::wallet2::pending_tx> ptxs = g[0].create_transactions_2(
    {quillstone::tx_destination_entry(paid + paid / 2, chain().miner.address(), false)}, mixin, 1, {}, 0, {});
  ASSERT_EQ(ptxs.size(), 1u);
  ASSERT_EQ(ptxs[0].tx.vin.size(), 2u);

  // A set larger than an answer carries is refused, naming the group, and
  // the creator keeps the nonces a smaller set needs.
  const std::size_t set_limit = peek::settings(g[0]).m_max_multisig_set_size;
  peek::settings(g[0]).m_max_multisig_set_size = 4096;
  const std::string too_large =
    kavrel_test::what_of<tools::error::wallet_internal_error>([&] { g[0].save_multisig_tx(ptxs); });
  EXPECT_NE(too_large.find("this 2-of-3 group takes "), std::string::npos) << too_large;
  EXPECT_NE(too_large.find("more than the 4096 bytes"), std::string::npos) << too_large;
  EXPECT_FALSE(g[0].save_multisig_tx(ptxs, g.dir.file("too large.multisig")));
  for (std::size_t t = 0; t < 2; ++t)
    EXPECT_FALSE(peek::cache(g[0]).m_transfers[t].m_multisig_k.empty());
  peek::settings(g[0]).m_max_multisig_set_size = set_limit;

  const std::string blob = g[0].save_multisig_tx(ptxs);
  const std::string header("Kavrel multisig unsigned tx set\x01", 32);
  ASSERT_EQ(blob.compare(0, header.size(), header), 0);

  tools::wallet2::multisig_tx_set set;
  ASSERT_TRUE(g[1].parse_multisig_tx_from_str(blob, set));
  for (const auto& src : set.m_ptx.at(0).construction_data.sources)
    EXPECT_EQ(src.multisig_kLRki.k, rct::zero);  // no secret nonce travels

  // What a set blob must be: the header, a seal of this group, a body read
  // to its end, transfers this wallet holds.
  const crypto::secret_key& view_key = peek::identity(g[1]).m_account.get_keys().m_view_secret_key;
  const std::string body = peek::decrypt<std::string>(g[1], blob.substr(32), view_key);
  crypto::secret_key other_key;
  const rct::key random = rct::skGen();
  std::memcpy(other_key.data, random.bytes, sizeof(other_key.data));
  auto sealed = [&](const std::string& plaintext, const crypto::secret_key& key)
  { return header + peek::encrypt(g[1], plaintext.data(), plaintext.size(), key); };
  auto body_of = [](const tools::wallet2::multisig_tx_set& s) {
    std::string b;
    EXPECT_TRUE(serialization::write_to_blob(b, [&](serialization::binary_archive<true>& ar) {
      return tools::wallet2_records::serialize_pending_tx_vector(ar, s.m_ptx) &&
             serialization::write_public_key_unordered_set(ar, s.m_signers);
    }));
    return b;
  };
  tools::wallet2::multisig_tx_set out_of_range = set;
  out_of_range.m_ptx[0].selected_transfers[1] = peek::cache(g[1]).m_transfers.size();
  // A key that is no member's, counted as a signer, would make the set
  // look closer to complete than it is.
  tools::wallet2::multisig_tx_set stranger = set;
  stranger.m_signers.insert(quillstone::to_public_key(rct::pkGen()));
  std::string version_2 = blob, one_letter = blob;
  version_2[31] = 0x02;
  one_letter[0] = 'k';
  const struct
  {
    const char* name;
    std::string blob;
  } refused[] = {
    {"version 2", version_2},
    {"one letter", one_letter},
    {"31 bytes", blob.substr(0, 31)},
    {"sealed under another key", sealed(body, other_key)},
    {"a byte after the body", sealed(body + '\0', view_key)},
    {"transfer index out of range", sealed(body_of(out_of_range), view_key)},
    {"a signer outside the group", sealed(body_of(stranger), view_key)},
  };
  for (const auto& r : refused)
  {
    tools::wallet2::multisig_tx_set s;
    EXPECT_FALSE(g[1].load_multisig_tx(r.blob, s)) << r.name;
  }

  // The used nonces reach the files before any response leaves: a signer
  // whose files cannot be written hands back no signature, and its nonces
  // stay used. (They are put back here only so that the case below can
  // sign.)
  std::vector<crypto::hash> txids;
  g[1].store();  // the files as they are before signing
  const std::string wallet_file = peek::identity(g[1]).m_wallet_file;
  std::vector<std::vector<rct::key>> unused;
  for (const auto& td : peek::cache(g[1]).m_transfers)
    unused.push_back(td.m_multisig_k);
  peek::identity(g[1]).m_wallet_file = g.dir.file("no such folder") + "/signer1";
  tools::wallet2::multisig_tx_set not_stored = set;
  EXPECT_THROW(g[1].sign_multisig_tx(not_stored, txids), tools::error::file_save_error);
  EXPECT_TRUE(txids.empty());
  EXPECT_EQ(not_stored.m_signers, set.m_signers);
  for (std::size_t a = 0; a < set.m_ptx[0].multisig_sigs.size(); ++a)
    EXPECT_EQ(not_stored.m_ptx[0].multisig_sigs[a].signing_keys, set.m_ptx[0].multisig_sigs[a].signing_keys);
  EXPECT_TRUE(peek::cache(g[1]).m_transfers[0].m_multisig_k.empty());
  peek::identity(g[1]).m_wallet_file = wallet_file;
  for (std::size_t t = 0; t < unused.size(); ++t)
    peek::cache(g[1]).m_transfers[t].m_multisig_k = unused[t];

  // Signed once: the second signer completes the set; the same set signed
  // again finds its nonces used, in memory and in the files (opened without
  // a store since).
  tools::wallet2::multisig_tx_set first = set;
  ASSERT_TRUE(g[1].sign_multisig_tx(first, txids));
  EXPECT_EQ(txids.size(), 1u);
  EXPECT_TRUE(peek::cache(g[1]).m_transfers[0].m_multisig_k.empty());
  tools::wallet2::multisig_tx_set again = set;
  EXPECT_THROW(g[1].sign_multisig_tx(again, txids), tools::error::multisig_export_needed);
  {
    auto disk = reopened(g[1], g.dir.file("signer1 after signing"));
    tools::wallet2::multisig_tx_set after_crash = set;
    EXPECT_THROW(disk->sign_multisig_tx(after_crash, txids), tools::error::multisig_export_needed);
  }

  const struct
  {
    tools::wallet2* signer;
    const char* message;
  } signing_refused[] = {
    {&g[1], "Transaction already signed by this private key"},
    {&g[2], "Transaction is already fully signed"},
  };
  for (const auto& r : signing_refused)
  {
    tools::wallet2::multisig_tx_set s = first;
    try
    {
      r.signer->sign_multisig_tx(s, txids);
      ADD_FAILURE() << "no exception: " << r.message;
    }
    catch (const tools::error::wallet_internal_error& e)
    {
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
    }
  }

  // A zero entry is a used nonce, even when zero times G is asked for.
  auto& nonces = peek::cache(g[2]).m_transfers[0].m_multisig_k;
  const std::vector<rct::key> kept = nonces;
  nonces.assign(1, rct::zero);
  rct::key k;
  EXPECT_THROW(peek::get_multisig_k(g[2], 0, {rct::identity}, k), tools::error::multisig_export_needed);
  nonces = kept;

  // The third signer still holds its nonces and completes the same set;
  // the daemon takes the transaction.
  tools::wallet2::multisig_tx_set third = set;
  ASSERT_TRUE(g[2].sign_multisig_tx(third, txids));
  ASSERT_EQ(txids.size(), 1u);
  g[2].commit_tx(third.m_ptx);
  EXPECT_EQ(chain().daemon->pool_ids(), txids);
  chain().mine(1);
}
