// The node core's entry for incoming transactions, its relay to the peer
// protocol and its chain queries, on a core started from options whose
// chain is a fresh copy of the 200-block transfer chain (real LMDB, built
// once per program) with an empty pool, a clock and random source of the
// test's, and a peer protocol that records what it is handed. Transfers over
// the chain's outputs are signed once per program; forged variants (each
// breaking one rule) are made from them with the sender's secrets.
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>
#include <boost/uuid/nil_generator.hpp>

#include "blockchain_db/txpool_tx_meta.h"
#include "hex.h"
#include "log_capture.h"
#include "node_core/block_sync_size.h"
#include "node_core/core.h"
#include "quillstone_basic/block_reward.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "rct_sigs/range_proof_wrappers.h"
#include "rct_sigs/rct_build.h"
#include "transfer_chain.h"

// The chain's init hands the seed block to the RandomX code, which builds
// its cache in a detached thread: a program that ends while that thread
// allocates is not a leak of the core. (One definition for the program.)
extern "C" __attribute__((used)) const char* __lsan_default_suppressions()
{
  return "leak:randomx_alloc_cache\n";
}

namespace core_incoming_tx_test
{
  using namespace quillstone;
  using kavrel_test::built_transfer;
  using kavrel_test::log_capture;
  using kavrel_test::transfer_chain;
  using kavrel_test::transfer_secrets;
  namespace fs = std::filesystem;

  hw::device& device() { return hw::get_device("default"); }

  std::string flags_of(const tx_verification_context& t)
  {
    std::string out;
    const struct
    {
      bool set;
      const char* name;
    } all[] = {{t.m_verification_failed, "failed"},
               {t.m_verification_impossible, "impossible"},
               {t.m_added_to_pool, "added"},
               {t.m_soft_failure, "soft"},
               {t.m_low_mixin, "low_mixin"},
               {t.m_double_spend, "double_spend"},
               {t.m_invalid_input, "invalid_input"},
               {t.m_invalid_output, "invalid_output"},
               {t.m_too_big, "too_big"},
               {t.m_overspend, "overspend"},
               {t.m_fee_too_low, "fee_too_low"},
               {t.m_too_few_outputs, "too_few_outputs"},
               {t.m_tx_extra_too_big, "extra_too_big"},
               {t.m_nonzero_unlock_time, "unlock_time"}};
    for (const auto& f : all)
      if (f.set)
        out += out.empty() ? f.name : std::string(" ") + f.name;
    return out;
  }

  std::string id_of(const blobdata& blob)
  {
    transaction tx;
    crypto::hash id;
    if (!parse_and_validate_tx_from_blob(blob, tx, id))
      throw std::runtime_error("a test blob that does not parse");
    return quex::hex_for_log(id);
  }

  crypto::hash hash_of(const blobdata& blob)
  {
    transaction tx;
    crypto::hash id;
    if (!parse_and_validate_tx_from_blob(blob, tx, id))
      throw std::runtime_error("a test blob that does not parse");
    return id;
  }

  // The transfers every test draws on, signed once (the fixture cache keeps
  // them for the transfer chain they spend from), and the transfer chain's
  // database copied once.
  struct incoming_world
  {
    transfer_chain& source = transfer_chain::shared();
    kavrel_test::lmdb_dir master;
    // Two inputs (coinbase outputs of heights 20 and 21): the forged
    // variants are made from it.
    built_transfer base;
    transaction again, young, ring_15, type_5;
    // One input each, from the coinbase outputs of heights 30 on.
    std::vector<built_transfer> singles;

    static incoming_world& shared()
    {
      static incoming_world w;
      return w;
    }

    const blobdata& single(std::size_t i) const { return m_single_blobs.at(i); }

  private:
    std::vector<blobdata> m_single_blobs;

    incoming_world()
    {
      const std::string key = kavrel_test::fixture_key(
          [] {
            std::vector<std::string> paths = kavrel_test::chain_fixture_sources();
            paths.push_back(__FILE__);
            return paths;
          }(),
          "spending from " + quex::hex_of(source.chain().get_tail_id()));
      kavrel_test::fixture_reader in(kavrel_test::cached_fixture("incoming-transfers", key, [this](const fs::path& f) {
                                       build(f / "transfers.bin");
                                     }) /
                                     "transfers.bin");
      base = built_transfer::load(in);
      for (transaction* t : {&again, &young, &ring_15, &type_5})
        *t = built_transfer::load(in).tx;
      for (std::uint64_t n = in.u64(); n > 0; --n)
      {
        singles.push_back(built_transfer::load(in));
        m_single_blobs.push_back(tx_to_blob(singles.back().tx));
      }
      source.chain().get_db().sync();
      fs::copy_file(fs::path(source.node().folder()) / "data.mdb", fs::path(master.path()) / "data.mdb");
    }

    void build(const fs::path& file)
    {
      const std::uint64_t h = source.height();
      // The wallet's rate for 3,000 bytes: above what these transfers need.
      const std::uint64_t fee = source.chain().get_dynamic_base_fee_estimate(0) * 3000;
      kavrel_test::fixture_writer out(file);
      source.transfer({source.coinbase_output(20), source.coinbase_output(21)}, 16, {3, 4}, fee).save(out);
      source.transfer({source.spent()[0], source.coinbase_output(22)}, 16, {3, 4}, fee).save(out);
      source.transfer({source.transfer_outputs(h - 9)[0], source.coinbase_output(23)}, 16, {3, 4}, fee).save(out);
      source.transfer({source.coinbase_output(24)}, 15, {3, 4}, fee).save(out);
      source.transfer({source.coinbase_output(25)}, 16, {3, 3}, fee).save(out);
      out.u64(70 - 30);
      for (std::uint64_t height = 30; height < 70; ++height)
        source.transfer({source.coinbase_output(height)}, 16, {3, 4}, fee).save(out);
      out.finish();
    }
  };

  // A peer protocol that keeps every relay request.
  class recording_protocol final : public i_quillstone_protocol
  {
  public:
    struct relay
    {
      std::vector<blobdata> txs;
      boost::uuids::uuid source;
      network_zone zone;
      relay_method method;
    };
    std::vector<relay> relays;

    bool is_synchronized() override { return true; }
    bool relay_block(block_relay_request&, peer_connection_context&) override { return true; }
    bool relay_transactions(tx_relay_request& arg, const boost::uuids::uuid& source, network_zone zone,
                            relay_method tx_relay) override
    {
      EXPECT_TRUE(arg._.empty());
      EXPECT_FALSE(arg.dandelionpp_fluff);
      relays.push_back({arg.txs, source, zone, tx_relay});
      return true;
    }
  };

  // A core started from options (regression-test network, difficulty 1,
  // offline, no DNS, the fake chain kept) over a fresh copy of the chain,
  // so its pool starts empty. Pool events are collected.
  class core_on_copy
  {
  public:
    std::int64_t clock = 1800000000;  // seconds
    recording_protocol protocol;
    std::vector<txpool_event> events;

    core_on_copy()
    {
      const fs::path lmdb = fs::path(m_dir.path()) / "fake" / "lmdb";
      fs::create_directories(lmdb);
      fs::copy_file(fs::path(incoming_world::shared().master.path()) / "data.mdb", lmdb / "data.mdb");
      core_services services;
      services.clock_us = [this] { return std::uint64_t(clock) * 1000000; };
      services.random = [this] { return next_random(); };
      m_core = std::make_unique<core>(&protocol, services);
      boost::program_options::options_description desc;
      core::init_options(desc);
      const std::vector<std::string> args = {"--regtest",       "--fixed-difficulty=1",
                                             "--offline",       "--keep-fakechain",
                                             "--check-updates=disabled", "--data-dir=" + m_dir.path()};
      boost::program_options::variables_map vm;
      boost::program_options::store(boost::program_options::command_line_parser(args).options(desc).run(), vm);
      boost::program_options::notify(vm);
      if (!m_core->init(vm, nullptr, nullptr, false))
        throw std::runtime_error("the core did not start on the copied chain");
      if (m_core->get_current_blockchain_height() != incoming_world::shared().source.height())
        throw std::runtime_error("the core did not keep the copied chain");
      m_core->get_blockchain_storage().set_txpool_notify([this](std::vector<txpool_event> e) {
        events.insert(events.end(), e.begin(), e.end());
      });
    }
    ~core_on_copy() { m_core->deinit(); }

    core& operator*() { return *m_core; }
    core* operator->() { return m_core.get(); }

    // Pool records in the chain's table, every relay method counted.
    std::uint64_t stored() const
    {
      return m_core->get_blockchain_storage().get_pool_table().count(true);
    }
    txpool_tx_meta_t meta(const crypto::hash& id) const
    {
      txpool_tx_meta_t m{};
      if (!m_core->get_blockchain_storage().get_pool_table().get_meta(id, m))
        throw std::runtime_error("no pool record");
      return m;
    }

  private:
    std::uint64_t next_random()
    {
      // splitmix64: a varied, repeatable sequence.
      std::uint64_t z = (m_random_state += 0x9e3779b97f4a7c15ull);
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
      return z ^ (z >> 31);
    }

    kavrel_test::lmdb_dir m_dir;
    std::uint64_t m_random_state = 1;
    std::unique_ptr<core> m_core;  // closes the database before the folder goes
  };

  // `tx` with its extra padded so that its blob is exactly `size` bytes.
  blobdata padded_to(transaction t, std::size_t size)
  {
    while (tx_to_blob(t).size() < size)
      t.extra.resize(t.extra.size() + std::max<std::size_t>(1, (size - tx_to_blob(t).size()) / 2), 0);
    blobdata blob = tx_to_blob(t);
    if (blob.size() != size)
      throw std::runtime_error("padding overshot");
    return blob;
  }

  TEST(core_incoming_tx, forged_transactions_are_refused_with_their_flags_and_nothing_is_stored)
  {
    incoming_world& w = incoming_world::shared();
    const transaction& tx = w.base.tx;
    const auto edit = [&tx](const std::function<void(transaction&)>& f) {
      transaction t = tx;
      f(t);
      t.invalidate_hashes();
      return tx_to_blob(t);
    };
    // Only the range proof wrong: the proof of other commitments of the
    // same amounts, the signatures made again over it.
    const blobdata other_proof = edit([&](transaction& t) {
      rct::keyV C, masks;
      rct::keyV sk(w.base.secrets.out_amounts.size());
      for (auto& k : sk)
        crypto_core_ed25519_scalar_random(k.bytes);
      rct::BulletproofPlus proof =
          rct::proveRangeBulletproofPlus(C, masks, w.base.secrets.out_amounts, quex::to_span(sk), device());
      proof.V = t.rct_signatures.p.bulletproofs_plus[0].V;
      t.rct_signatures.p.bulletproofs_plus = {proof};
      transfer_chain::sign_again(t, w.base.secrets);
    });
    // Only the balance wrong: output 0 worth one more, everything signed again.
    const blobdata unbalanced = edit([&](transaction& t) {
      const transfer_secrets& s = w.base.secrets;
      std::vector<rct::kvr_amount> amounts = s.out_amounts;
      ++amounts[0];
      rct::ctkeyV out_sk;
      t.rct_signatures =
          rct::genRctSimple(quillstone::to_rct(get_transaction_prefix_hash(t)), s.in_sk, s.destinations, s.in_amounts,
                            amounts, t.rct_signatures.txnFee, s.rings, s.amount_keys, s.real, out_sk, {3, 4}, device());
    });
    // Version 1 with the old ring signatures' room: the RingCT outputs
    // carry no clear amounts.
    const blobdata version_1 = edit([](transaction& t) {
      t.version = 1;
      t.rct_signatures = rct::rctSig{};
      t.signatures.assign(t.vin.size(), {});
      for (std::size_t i = 0; i < t.vin.size(); ++i)
        t.signatures[i].resize(std::get<txin_to_key>(t.vin[i]).key_offsets.size());
    });
    std::string spent_image;
    for (const auto& in : w.again.vin)
      if (w.source.chain().have_tx_keyimg_as_spent(std::get<txin_to_key>(in).k_image))
        spent_image = quex::hex_of(std::get<txin_to_key>(in).k_image);
    ASSERT_FALSE(spent_image.empty());
    const blobdata whole = tx_to_blob(tx);

    const std::string id = quex::hex_for_log(get_transaction_hash(tx));
    const std::string semantics = "rct signature semantics check failed: simple-style batch verification failed";
    const struct
    {
      const char* name;
      blobdata blob;
      std::string flags;
      std::string category;
      std::string message;
    } cases[] = {
        {"a CLSAG response byte", edit([](transaction& t) { t.rct_signatures.p.CLSAGs[1].s[7].bytes[0] ^= 0x04; }),
         "failed invalid_input", "verify", "Failed to check ringct signatures!"},
        {"the range proof of other commitments", other_proof, "failed invalid_input", "blockchain", semantics},
        {"one more in an output", unbalanced, "failed invalid_input", "blockchain", semantics},
        {"an output spent on the chain", tx_to_blob(w.again), "failed double_spend invalid_input", "verify",
         "Key image already spent in blockchain: " + spent_image},
        {"one key image twice",
         edit([](transaction& t) {
           std::get<txin_to_key>(t.vin[1]).k_image = std::get<txin_to_key>(t.vin[0]).k_image;
         }),
         "failed invalid_input", "verify", "tx uses a single key image more than once"},
        {"version 1", version_1, "failed invalid_output", "verify", "tx with invalid outputs, rejected for tx id= "},
        {"RingCT type 5", tx_to_blob(w.type_5), "failed invalid_output", "verify",
         "Bulletproof range proofs are not allowed after v15"},
        {"a ring member in block h - 9", tx_to_blob(w.young), "failed invalid_input", "blockchain",
         "Transaction spends at least one output which is too young"},
        {"rings of 15", tx_to_blob(w.ring_15), "failed low_mixin invalid_input", "verify",
         " has too low ring size (15), and no unmixable inputs"},
        {"a key image of order 4",
         edit([](transaction& t) { std::get<txin_to_key>(t.vin[1]).k_image = crypto::key_image{}; }),
         "failed invalid_input", "verify", "tx uses key image not in the valid domain"},
        {"1,000,001 bytes", padded_to(tx, get_max_tx_size() + 1), "failed too_big", "qs",
         "WRONG TRANSACTION BLOB, too big size 1000001, rejected"},
        {"cut short", whole.substr(0, whole.size() - 1), "failed", "qs",
         "Incoming transactions failed to parse, rejected"},
    };

    core_on_copy c;
    log_capture log("*:TRACE");
    for (const auto& k : cases)
    {
      log.clear();
      tx_verification_context tvc;
      tvc.m_added_to_pool = true;  // reset by the entry
      EXPECT_FALSE(c->handle_incoming_tx(k.blob, tvc, relay_method::broadcast, false, tx_source::peer)) << k.name;
      EXPECT_EQ(flags_of(tvc), k.flags) << k.name << "\n" << log.all_text();
      EXPECT_EQ(log.count(k.category, k.message), 1u) << k.name << ": " << k.message << "\n" << log.all_text();
      EXPECT_EQ(c.stored(), 0u) << k.name;
      EXPECT_EQ(c->get_pool_transactions_count(true), 0u) << k.name;
    }
    EXPECT_TRUE(c.events.empty());

    // The transfer as built goes in, and is answered once.
    log.clear();
    tx_verification_context tvc;
    EXPECT_TRUE(c->handle_incoming_tx(whole, tvc, relay_method::broadcast, false, tx_source::peer)) << log.all_text();
    EXPECT_EQ(flags_of(tvc), "added");
    EXPECT_EQ(log.count("qs", "tx added to pool: " + id), 1u);
    EXPECT_EQ(c.stored(), 1u);
    EXPECT_TRUE(c->pool_has_tx(get_transaction_hash(tx)));
  }

  // A ring whose offsets wrap so that a young output (block h - 9) comes
  // first and the older members after it, signed over the ring the chain
  // resolves: neither the pool nor a block carrying it lets it in.
  TEST(core_incoming_tx, a_ring_with_a_young_member_first_stays_out_of_the_pool_and_the_chain)
  {
    incoming_world& w = incoming_world::shared();
    const std::uint64_t h = w.source.height();
    const std::vector<std::uint64_t> old_members =
        relative_output_offsets_to_absolute(std::get<txin_to_key>(w.base.tx.vin[0]).key_offsets);
    const std::size_t dropped = w.base.secrets.real[0] == 0 ? 1 : 0;  // a decoy makes room
    std::vector<std::uint64_t> members = {w.source.transfer_outputs(h - 9)[0].global_index};
    for (std::size_t i = 0; i < old_members.size(); ++i)
      if (i != dropped)
        members.push_back(old_members[i]);
    const built_transfer forged = w.source.with_ring(w.base, 0, members);
    const crypto::hash id = get_transaction_hash(forged.tx);

    core_on_copy c;
    log_capture log("verify:ERROR");
    tx_verification_context tvc;
    EXPECT_FALSE(c->handle_incoming_tx(tx_to_blob(forged.tx), tvc, relay_method::broadcast, false, tx_source::peer));
    EXPECT_EQ(flags_of(tvc), "failed invalid_input");
    EXPECT_EQ(log.count("verify", "tx uses ring members out of order"), 1u) << log.all_text();
    EXPECT_EQ(c.stored(), 0u);

    // The core's own template with the transaction added (its fee left
    // unclaimed), handed in as a peer's block with it as the supplement.
    c->get_blockchain_storage().set_pow_hash_function([](const block&, std::uint64_t) { return crypto::hash{}; });
    block b;
    difficulty_type difficulty;
    std::uint64_t height = 0, reward = 0, seed_height = 0;
    crypto::hash seed{};
    ASSERT_TRUE(c->create_block_template(b, w.source.node().miner().address(), difficulty, height, reward, {},
                                         seed_height, seed));
    ASSERT_TRUE(b.tx_hashes.empty());
    b.tx_hashes.push_back(id);
    b.invalidate_hashes();
    pool_supplement supplement;
    supplement.txs_by_txid[id] = {forged.tx, tx_to_blob(forged.tx)};
    log.clear();
    block_verification_context bvc;
    EXPECT_TRUE(c->handle_single_incoming_block(block_to_blob(b), nullptr, bvc, supplement, true));
    EXPECT_TRUE(bvc.m_verification_failed);
    EXPECT_FALSE(bvc.m_added_to_main_chain);
    EXPECT_EQ(log.count("verify", "tx uses ring members out of order"), 1u) << log.all_text();
    EXPECT_EQ(c->get_current_blockchain_height(), h);
    EXPECT_FALSE(c->get_blockchain_storage().have_tx(id));
  }

  // Who may hand in which relay method: refused combinations store nothing
  // and run no check; allowed ones go through every check.
  TEST(core_incoming_tx, relay_method_follows_the_source_and_block_comes_from_nobody)
  {
    incoming_world& w = incoming_world::shared();
    const blobdata& good = w.single(0);
    const transaction& t = w.singles[0].tx;
    transaction bad = t;
    bad.rct_signatures.p.CLSAGs[0].s[3].bytes[0] ^= 1;
    bad.invalidate_hashes();
    const blobdata forged = tx_to_blob(bad);

    const struct
    {
      tx_source source;
      relay_method method;
    } refused[] = {
        {tx_source::peer, relay_method::block},        {tx_source::peer, relay_method::none},
        {tx_source::peer, relay_method::local},        {tx_source::local, relay_method::block},
        {tx_source::local, relay_method::none},        {tx_source::local, relay_method::delayed},
        {tx_source::local, relay_method::private_hop},
    };
    core_on_copy c;
    log_capture log("*:TRACE");
    for (const auto& r : refused)
    {
      const std::string name = std::to_string(unsigned(r.source)) + "/" + std::to_string(unsigned(r.method));
      log.clear();
      tx_verification_context tvc;
      EXPECT_FALSE(c->handle_incoming_tx(good, tvc, r.method, false, r.source)) << name;
      EXPECT_EQ(flags_of(tvc), "failed") << name;
      EXPECT_EQ(log.count("qs", ", rejected"), 1u) << name << "\n" << log.all_text();
      EXPECT_EQ(log.count("verify", ""), 0u) << name << ": no check ran\n" << log.all_text();
      // The batch form refuses the same, every verdict.
      std::vector<tx_verification_context> tvcs;
      EXPECT_FALSE(c->handle_incoming_txs({good, w.single(1)}, tvcs, r.method, false, r.source)) << name;
      ASSERT_EQ(tvcs.size(), 2u);
      EXPECT_EQ(flags_of(tvcs[0]), "failed") << name;
      EXPECT_EQ(flags_of(tvcs[1]), "failed") << name;
      EXPECT_EQ(c.stored(), 0u) << name;
    }
    EXPECT_TRUE(c.events.empty());

    // From a peer as fluff the checks run: the forged copy fails the ring
    // signature check, the good one enters the pool.
    log.clear();
    tx_verification_context tvc;
    EXPECT_FALSE(c->handle_incoming_tx(forged, tvc, relay_method::broadcast, false, tx_source::peer));
    EXPECT_EQ(flags_of(tvc), "failed invalid_input");
    EXPECT_EQ(log.count("verify", "Failed to check ringct signatures!"), 1u) << log.all_text();
    EXPECT_TRUE(c->handle_incoming_tx(good, tvc, relay_method::broadcast, false, tx_source::peer));
    EXPECT_EQ(flags_of(tvc), "added");
    EXPECT_EQ(c.stored(), 1u);
    // Forward and stem from peers, local and fluff from a local submitter.
    const struct
    {
      tx_source source;
      relay_method method;
      std::size_t tx;
    } allowed[] = {{tx_source::peer, relay_method::delayed, 2},
                   {tx_source::peer, relay_method::private_hop, 3},
                   {tx_source::local, relay_method::local, 4},
                   {tx_source::local, relay_method::broadcast, 5}};
    for (const auto& a : allowed)
    {
      EXPECT_TRUE(c->handle_incoming_tx(w.single(a.tx), tvc, a.method, false, a.source)) << a.tx;
      EXPECT_EQ(flags_of(tvc), "added") << a.tx;
      EXPECT_EQ(c.meta(hash_of(w.single(a.tx))).get_relay_method(), a.method) << a.tx;
    }
    EXPECT_EQ(c.stored(), 5u);
  }

  // A core whose chain is not initialised has no fork version to judge
  // by: every transaction of either form is impossible to verify, said
  // once per call, and nothing is parsed into the pool.
  TEST(core_incoming_tx, before_the_chain_is_initialised_nothing_can_be_verified)
  {
    incoming_world& w = incoming_world::shared();
    core c(nullptr);
    log_capture log("qs:ERROR");
    tx_verification_context tvc;
    EXPECT_FALSE(c.handle_incoming_tx(w.single(0), tvc, relay_method::broadcast, false, tx_source::peer));
    EXPECT_EQ(flags_of(tvc), "impossible");
    EXPECT_EQ(log.count("qs", " before the chain is initialised, rejected"), 1u) << log.all_text();
    log.clear();
    std::vector<tx_verification_context> tvcs;
    EXPECT_FALSE(c.handle_incoming_txs({w.single(0), w.single(1), "garbage"}, tvcs, relay_method::broadcast, false,
                                       tx_source::peer));
    ASSERT_EQ(tvcs.size(), 3u);
    for (const auto& v : tvcs)
      EXPECT_EQ(flags_of(v), "impossible");
    EXPECT_EQ(log.count("qs", "Incoming transactions before the chain is initialised, rejected"), 1u)
        << log.all_text();
    EXPECT_EQ(log.count("qs", ""), 1u) << "no admission ran\n" << log.all_text();
    EXPECT_TRUE(c.handle_incoming_txs({}, tvcs, relay_method::broadcast, false, tx_source::peer));
    EXPECT_TRUE(tvcs.empty());
  }

  // The known answers of the entry, in order on one core: the size edge,
  // a version-1 transaction without fee, transactions already held by
  // relay method, and which additions raise a pool event.
  TEST(core_incoming_tx, known_answers_in_sequence)
  {
    incoming_world& w = incoming_world::shared();
    // A version-1 transaction whose inputs equal its outputs.
    transaction v1 = w.base.tx;
    v1.version = 1;
    v1.rct_signatures = rct::rctSig{};
    v1.signatures.assign(v1.vin.size(), {});
    for (std::size_t i = 0; i < v1.vin.size(); ++i)
    {
      auto& in = std::get<txin_to_key>(v1.vin[i]);
      in.amount = 1000;
      v1.signatures[i].resize(in.key_offsets.size());
    }
    for (auto& out : v1.vout)
      out.amount = 1000;
    v1.invalidate_hashes();
    const blobdata v1_blob = tx_to_blob(v1);
    const blobdata& a = w.single(6);
    const blobdata& b = w.single(7);
    const blobdata& d = w.single(8);
    // A stored transfer of the chain.
    const blobdata on_chain = w.source.node().block(transfer_chain::first_transfer).txs.at(0).second;
    const std::string stored_message = "already have transaction in blockchain";

    const struct
    {
      const char* name;
      blobdata blob;
      relay_method method;
      tx_source source;
      bool answer;
      std::string flags;
      std::string message;  // a record of any category
      std::size_t events;   // pool events so far
    } steps[] = {
        {"1,000,000 bytes are parsed (and weigh too much)", padded_to(w.base.tx, get_max_tx_size()),
         relay_method::broadcast, tx_source::peer, false, "failed too_big", "failed non-input consensus rule checks",
         0},
        {"1,000,001 bytes are not", padded_to(w.base.tx, get_max_tx_size() + 1), relay_method::broadcast,
         tx_source::peer, false, "failed too_big", "WRONG TRANSACTION BLOB, too big size 1000001, rejected", 0},
        {"version 1 without fee", v1_blob, relay_method::broadcast, tx_source::peer, false, "failed overspend",
         "tx with wrong amounts: ins 2000, outs 2000, rejected for tx id= " + id_of(v1_blob), 0},
        {"a local transaction", a, relay_method::local, tx_source::local, true, "added",
         "tx added to pool: " + id_of(a), 0},
        {"the same, now fluffed: to the pool again", a, relay_method::broadcast, tx_source::local, true, "",
         "Transaction " + id_of(a) + " not added to pool", 0},
        {"and once more: already held as public", a, relay_method::broadcast, tx_source::peer, true, "",
         "tx " + id_of(a) + "already have transaction in tx_pool", 0},
        {"a stem transaction raises no event", b, relay_method::private_hop, tx_source::peer, true, "added",
         "tx added to pool: " + id_of(b), 0},
        {"a fluff one does", d, relay_method::broadcast, tx_source::peer, true, "added",
         "tx added to pool: " + id_of(d), 1},
        {"a transaction of the chain", on_chain, relay_method::broadcast, tx_source::peer, true, "",
         "tx " + id_of(on_chain) + " " + stored_message, 1},
    };

    core_on_copy c;
    log_capture log("*:TRACE");
    for (const auto& s : steps)
    {
      log.clear();
      tx_verification_context tvc;
      EXPECT_EQ(c->handle_incoming_tx(s.blob, tvc, s.method, false, s.source), s.answer) << s.name;
      EXPECT_EQ(flags_of(tvc), s.flags) << s.name << "\n" << log.all_text();
      EXPECT_EQ(log.count(s.message), 1u) << s.name << ": " << s.message << "\n" << log.all_text();
      // Only a blob over the limit is refused unparsed.
      EXPECT_EQ(log.count("qs", "WRONG TRANSACTION BLOB"), s.blob.size() > get_max_tx_size() ? 1u : 0u) << s.name;
      EXPECT_EQ(c.events.size(), s.events) << s.name;
    }
    // The one event: the fluff transaction, entered.
    ASSERT_EQ(c.events.size(), 1u);
    EXPECT_EQ(c.events[0].hash, hash_of(d));
    EXPECT_EQ(c.events[0].blob_size, d.size());
    transaction parsed;
    ASSERT_TRUE(parse_and_validate_tx_from_blob(d, parsed));
    EXPECT_EQ(c.events[0].weight, get_transaction_weight(parsed, d.size()));
    EXPECT_TRUE(c.events[0].res);
    // The re-admission raised the local transaction to public.
    EXPECT_EQ(c.meta(hash_of(a)).get_relay_method(), relay_method::broadcast);
    EXPECT_EQ(c.stored(), 3u);
  }

  // Twenty transfers in one call, one of them with a range proof of other
  // commitments: the batch's one check fails, each is then checked alone
  // and only that one is refused.
  TEST(core_incoming_tx, a_batch_of_twenty_with_one_bad_refuses_only_that_one)
  {
    incoming_world& w = incoming_world::shared();
    std::vector<blobdata> blobs;
    for (std::size_t i = 10; i < 30; ++i)
      blobs.push_back(w.single(i));
    const std::size_t bad_at = 7;
    {
      const built_transfer& b = w.singles.at(10 + bad_at);
      transaction t = b.tx;
      rct::keyV C, masks;
      rct::keyV sk(b.secrets.out_amounts.size());
      for (auto& k : sk)
        crypto_core_ed25519_scalar_random(k.bytes);
      rct::BulletproofPlus proof =
          rct::proveRangeBulletproofPlus(C, masks, b.secrets.out_amounts, quex::to_span(sk), device());
      proof.V = t.rct_signatures.p.bulletproofs_plus[0].V;
      t.rct_signatures.p.bulletproofs_plus = {proof};
      transfer_chain::sign_again(t, b.secrets);
      blobs[bad_at] = tx_to_blob(t);
    }

    core_on_copy c;
    log_capture log("*:TRACE");
    std::vector<tx_verification_context> tvcs;
    EXPECT_FALSE(c->handle_incoming_txs(blobs, tvcs, relay_method::broadcast, false, tx_source::local));
    ASSERT_EQ(tvcs.size(), blobs.size());
    for (std::size_t i = 0; i < blobs.size(); ++i)
      EXPECT_EQ(flags_of(tvcs[i]), i == bad_at ? "failed invalid_input" : "added") << i;
    EXPECT_EQ(log.count("qs", "A batch of 20 incoming transactions failed its checks"), 1u) << log.all_text();
    EXPECT_EQ(log.count("transaction " + id_of(blobs[bad_at]) + " failed non-input consensus rule checks"), 1u);
    EXPECT_EQ(c.stored(), 19u);
    EXPECT_FALSE(c->pool_has_tx(hash_of(blobs[bad_at])));
    EXPECT_EQ(c.events.size(), 19u);

    // A good batch passes its one check; what the node holds (a pooled
    // transfer, one of the chain's, one listed twice) is answered without
    // checks, an unparsable blob refused.
    const blobdata on_chain = w.source.node().block(transfer_chain::first_transfer + 1).txs.at(0).second;
    const std::vector<blobdata> second = {w.single(30), blobs[0], on_chain, w.single(31), w.single(30), "garbage"};
    log.clear();
    EXPECT_FALSE(c->handle_incoming_txs(second, tvcs, relay_method::broadcast, false, tx_source::peer));
    ASSERT_EQ(tvcs.size(), second.size());
    const char* expected[] = {"added", "", "", "added", "", "failed"};
    for (std::size_t i = 0; i < second.size(); ++i)
      EXPECT_EQ(flags_of(tvcs[i]), expected[i]) << i << "\n" << log.all_text();
    EXPECT_EQ(log.count("qs", "A batch of"), 0u) << log.all_text();
    EXPECT_EQ(log.count("qs", "Incoming transactions failed to parse, rejected"), 1u);
    EXPECT_EQ(c.stored(), 21u);

    // The bad one offered again, alone and with two new ones: the pool
    // judged its range proof already, so it gets the same verdict without
    // a second verification, and stays out of the batch's one check,
    // which passes.
    const std::vector<blobdata> third = {blobs[bad_at], w.single(33), w.single(34)};
    log.clear();
    tx_verification_context alone;
    EXPECT_FALSE(c->handle_incoming_tx(blobs[bad_at], alone, relay_method::broadcast, false, tx_source::peer));
    EXPECT_EQ(flags_of(alone), "failed invalid_input");
    EXPECT_FALSE(c->handle_incoming_txs(third, tvcs, relay_method::broadcast, false, tx_source::peer));
    ASSERT_EQ(tvcs.size(), third.size());
    const char* third_expected[] = {"failed invalid_input", "added", "added"};
    for (std::size_t i = 0; i < third.size(); ++i)
      EXPECT_EQ(flags_of(tvcs[i]), third_expected[i]) << i << "\n" << log.all_text();
    EXPECT_EQ(log.count("qs", "A batch of"), 0u) << log.all_text();
    EXPECT_EQ(log.count("rct signature semantics check failed"), 0u) << log.all_text();
    EXPECT_EQ(c.stored(), 23u);

    // All acceptable: true; an empty batch too.
    EXPECT_TRUE(c->handle_incoming_txs({w.single(32), w.single(31)}, tvcs, relay_method::broadcast, false,
                                       tx_source::peer));
    EXPECT_TRUE(c->handle_incoming_txs({}, tvcs, relay_method::broadcast, false, tx_source::peer));
    EXPECT_TRUE(tvcs.empty());
  }

  // What the pool finds due goes to the protocol grouped by method, from
  // the nil source; the protocol's reports move the pool on and publish
  // events for what became public. The clock is the test's.
  TEST(core_relay, due_transactions_go_out_by_method_and_reports_publish_what_became_public)
  {
    incoming_world& w = incoming_world::shared();
    const blobdata& local = w.single(33);
    const blobdata& fluff = w.single(34);
    const blobdata& forward = w.single(35);
    const blobdata& stem = w.single(36);
    core_on_copy c;
    tx_verification_context tvc;
    ASSERT_TRUE(c->handle_incoming_tx(local, tvc, relay_method::local, false, tx_source::local));
    ASSERT_TRUE(c->handle_incoming_tx(fluff, tvc, relay_method::broadcast, false, tx_source::peer));
    ASSERT_TRUE(c->handle_incoming_tx(forward, tvc, relay_method::delayed, false, tx_source::peer));
    ASSERT_TRUE(c->handle_incoming_tx(stem, tvc, relay_method::private_hop, false, tx_source::peer));
    // One with no relay method, as only the pool's own entry can store it.
    transaction none_tx = w.singles.at(37).tx;
    tx_verification_context none_tvc{};
    ASSERT_TRUE(c->get_pool().add_tx(none_tx, none_tvc, relay_method::none, false, 16, 0));
    ASSERT_EQ(c.stored(), 5u);
    c.events.clear();

    using request = recording_protocol::relay;
    const auto as_set = [](const std::vector<blobdata>& v) { return std::multiset<blobdata>(v.begin(), v.end()); };
    const auto check = [&](const request& r, std::vector<blobdata> txs, network_zone zone, relay_method method) {
      EXPECT_EQ(as_set(r.txs), as_set(txs));
      EXPECT_TRUE(r.source == boost::uuids::nil_uuid());
      EXPECT_EQ(r.zone, zone);
      EXPECT_EQ(r.method, method);
    };

    // Nothing is due at once: the forward delay runs, and what arrived
    // local, fluff or stem waits for its first relay report.
    EXPECT_TRUE(c->relay_due_pool_transactions());
    EXPECT_TRUE(c.protocol.relays.empty());

    // Past the forward delay: the forwarded one takes its stem hop.
    c.clock += 200;
    EXPECT_TRUE(c->relay_due_pool_transactions());
    ASSERT_EQ(c.protocol.relays.size(), 1u);
    check(c.protocol.relays[0], {forward}, network_zone::public_zone, relay_method::private_hop);
    EXPECT_EQ(c.meta(hash_of(forward)).get_relay_method(), relay_method::delayed) << "only a report marks it";

    // The protocol reports each relay: nothing became public, no event.
    log_capture log("*:TRACE");
    c->on_transactions_relayed(quex::to_span(std::vector<blobdata>{forward, stem}), relay_method::private_hop);
    c->on_transactions_relayed(quex::to_span(std::vector<blobdata>{local}), relay_method::local);
    c->on_transactions_relayed(quex::to_span(std::vector<blobdata>{fluff}), relay_method::broadcast);
    EXPECT_TRUE(c.events.empty());
    EXPECT_EQ(c.meta(hash_of(forward)).get_relay_method(), relay_method::private_hop);
    EXPECT_TRUE(c.meta(hash_of(local)).was_relayed);

    // Once the embargoes and the re-relay gap have passed: the local one
    // privately, the stem ones and the fluff one publicly.
    c.clock += 400;
    c.protocol.relays.clear();
    EXPECT_TRUE(c->relay_due_pool_transactions());
    ASSERT_EQ(c.protocol.relays.size(), 2u);
    check(c.protocol.relays[0], {fluff, forward, stem}, network_zone::public_zone, relay_method::broadcast);
    check(c.protocol.relays[1], {local}, network_zone::invalid, relay_method::local);
    for (const auto& r : c.protocol.relays)
      for (const auto& blob : r.txs)
        EXPECT_NE(hash_of(blob), get_transaction_hash(none_tx)) << "a transaction of no method is never relayed";

    // The public report: two became public now; every one of the report
    // gets an event with its own flag.
    const std::vector<blobdata> report = {fluff, forward, stem};
    c->on_transactions_relayed(quex::to_span(report), relay_method::broadcast);
    ASSERT_EQ(c.events.size(), 3u);
    for (std::size_t i = 0; i < report.size(); ++i)
    {
      EXPECT_EQ(c.events[i].hash, hash_of(report[i])) << i;
      EXPECT_EQ(c.events[i].blob_size, report[i].size()) << i;
      EXPECT_EQ(c.events[i].res, i != 0) << i;
    }
    EXPECT_TRUE(c->pool_has_tx(hash_of(stem)));
  }

  TEST(core_relay, a_report_with_an_unparsable_blob_marks_nothing_and_events_need_equal_lists)
  {
    incoming_world& w = incoming_world::shared();
    const blobdata& a = w.single(38);
    core_on_copy c;
    tx_verification_context tvc;
    ASSERT_TRUE(c->handle_incoming_tx(a, tvc, relay_method::private_hop, false, tx_source::peer));
    c.events.clear();
    log_capture log("*:TRACE");
    c->on_transactions_relayed(quex::to_span(std::vector<blobdata>{a, "junk"}), relay_method::broadcast);
    EXPECT_EQ(log.count("qs", "Failed to parse relayed transaction"), 1u);
    EXPECT_FALSE(c.meta(hash_of(a)).was_relayed);
    EXPECT_EQ(c.meta(hash_of(a)).get_relay_method(), relay_method::private_hop);
    EXPECT_TRUE(c.events.empty());

    transaction tx;
    crypto::hash id;
    ASSERT_TRUE(parse_and_validate_tx_from_blob(a, tx, id));
    const std::vector<blobdata> blobs = {a};
    const std::vector<crypto::hash> ids = {id};
    const std::vector<transaction> txs = {tx};
    EXPECT_FALSE(c->publish_relayed_txpool_events(quex::to_span(blobs), quex::to_span(ids), quex::to_span(txs), {}));
    EXPECT_TRUE(
        c->publish_relayed_txpool_events(quex::to_span(blobs), quex::to_span(ids), quex::to_span(txs), {false}));
    EXPECT_TRUE(c.events.empty());
    EXPECT_TRUE(c->publish_relayed_txpool_events(quex::to_span(blobs), quex::to_span(ids), quex::to_span(txs), {true}));
    ASSERT_EQ(c.events.size(), 1u);
    EXPECT_EQ(c.events[0].weight, get_transaction_weight(tx, a.size()));
  }

  // The pool's view on the road to a wallet ("/getblocks.bin"'s pool part):
  // each answer's time is the mark of the next. A transfer submitted
  // locally and reported fluffed after the node's clock stepped back
  // reaches the next answers all the same; a mark ahead of the pool's time
  // gets the whole pool.
  TEST(core_pool_view, a_transfer_made_public_after_the_clock_stepped_back_reaches_the_next_answers)
  {
    incoming_world& w = incoming_world::shared();
    core_on_copy c;
    const crypto::hash sent = hash_of(w.single(1));
    struct answer
    {
      std::vector<std::pair<crypto::hash, tx_memory_pool::tx_details>> added;
      std::vector<crypto::hash> remaining, removed;
      bool incremental = false;
      std::int64_t pool_time = -1;
      bool lists(const crypto::hash& id) const
      {
        return std::any_of(added.begin(), added.end(), [&](const auto& a) { return a.first == id; }) ||
               std::count(remaining.begin(), remaining.end(), id) != 0;
      }
    };
    const auto ask = [&](std::int64_t since) {
      answer a;
      EXPECT_TRUE(c->get_pool_info(since, false, 100, a.added, a.remaining, a.removed, a.incremental, a.pool_time));
      return a;
    };

    // One in and one out start both lists, as on a node that has run a
    // while; the wallet copies the pool and follows it a minute on.
    tx_verification_context tvc;
    ASSERT_TRUE(c->handle_incoming_tx(w.single(0), tvc, relay_method::broadcast, false, tx_source::peer));
    ASSERT_TRUE(c->handle_incoming_tx(w.single(2), tvc, relay_method::broadcast, false, tx_source::peer));
    tx_memory_pool::tx_details gone;
    ASSERT_TRUE(c->get_pool().take_tx(hash_of(w.single(2)), gone));
    c.clock += 10;
    const answer first = ask(0);
    EXPECT_FALSE(first.incremental);
    EXPECT_EQ(first.pool_time, c.clock) << "the wall clock while it has not gone back";
    c.clock += 60;
    std::int64_t mark = ask(first.pool_time).pool_time;

    // 30 s back; the wallet's transfer, handed in and fluffed a second
    // apart, then two answers from the marks they give.
    c.clock -= 30;
    ASSERT_TRUE(c->handle_incoming_tx(w.single(1), tvc, relay_method::local, false, tx_source::local));
    EXPECT_FALSE(ask(mark).lists(sent)) << "private until relayed";
    c.clock += 1;
    c->on_transactions_relayed(quex::to_span(std::vector<blobdata>{w.single(1)}), relay_method::broadcast);
    bool seen = false;
    for (int n = 0; n < 2; ++n)
    {
      c.clock += 5;
      const answer a = ask(mark);
      EXPECT_TRUE(a.incremental) << n;
      EXPECT_GE(a.pool_time, mark) << n;
      seen = seen || a.lists(sent);
      mark = a.pool_time;
    }
    EXPECT_TRUE(seen) << "the transfer never reached the wallet";

    const answer ahead = ask(mark + 1);
    EXPECT_FALSE(ahead.incremental);
    EXPECT_TRUE(ahead.lists(sent));
    EXPECT_TRUE(ahead.lists(hash_of(w.single(0))));
    EXPECT_TRUE(ahead.removed.empty());
  }

  // Coins emitted and fees paid, in 128 bits: a block whose fees exceed
  // what its miner took counts as emitting nothing.
  TEST(core_queries, coinbase_sums_over_ranges_and_a_block_paying_less_than_its_fees)
  {
    incoming_world& w = incoming_world::shared();
    core_on_copy c;
    using sums = std::pair<difficulty_type, difficulty_type>;
    EXPECT_EQ(c->get_coinbase_tx_sum(0, 0), sums(0, 0));
    EXPECT_EQ(c->get_coinbase_tx_sum(150, 0), sums(0, 0));

    // The blocks with the stored transfers, beside the fixture's own record.
    const std::uint64_t first = transfer_chain::first_transfer;
    const std::size_t n = transfer_chain::last_transfer - first + 1;
    difficulty_type coinbase = 0;
    for (std::uint64_t h = first; h < first + n; ++h)
      for (const auto& out : w.source.node().block(h).blk.miner_tx.vout)
        coinbase += out.amount;
    const difficulty_type fees = difficulty_type(transfer_chain::fee) * n;
    EXPECT_EQ(c->get_coinbase_tx_sum(first, n), sums(coinbase - fees, fees));

    // A block on top whose miner takes 1 unit of a transfer's fee, written
    // straight to the database (the block addition would refuse nothing
    // about it, but needs its proof of work).
    Blockchain& chain = c->get_blockchain_storage();
    const std::uint64_t top = chain.get_current_blockchain_height();
    const transaction& spend = w.singles.at(39).tx;
    const kavrel_test::built_block& last = w.source.node().block(top - 1);
    kavrel_test::built_block b =
        kavrel_test::coinbase_block(top, last.hash, last.blk.timestamp + 120, 16,
                                    chain.get_current_cumulative_block_weight_median(), last.coins,
                                    w.source.node().miner().address(), {{spend, tx_to_blob(spend)}},
                                    spend.rct_signatures.txnFee);
    for (auto& out : b.blk.miner_tx.vout)
      out.amount = 0;
    b.blk.miner_tx.vout.at(0).amount = 1;
    b.blk.miner_tx.invalidate_hashes();
    b.blk.invalidate_hashes();
    b.blob = block_to_blob(b.blk);
    {
      BlockchainDB& db = chain.get_db();
      std::lock_guard<tx_memory_pool> pool_lock(c->get_pool());
      std::lock_guard<Blockchain> chain_lock(chain);
      db.batch_start(0, 0);
      db.add_block(std::make_pair(b.blk, b.blob), b.weight, b.long_term_weight, last.cumulative_difficulty + 1,
                   last.coins + 1, b.txs);
      db.batch_stop();
    }
    ASSERT_EQ(chain.get_current_blockchain_height(), top + 1);
    EXPECT_EQ(c->get_coinbase_tx_sum(top, 1), sums(0, spend.rct_signatures.txnFee));
    // A count past the top (to the end of the 64-bit heights) stops there.
    EXPECT_EQ(c->get_coinbase_tx_sum(top, std::size_t(-1)), sums(0, spend.rct_signatures.txnFee));
    const sums both = c->get_coinbase_tx_sum(first, top + 1 - first);
    EXPECT_EQ(both.second, fees + spend.rct_signatures.txnFee);
  }

  TEST(core_queries, key_images_spent_on_the_chain_in_order)
  {
    incoming_world& w = incoming_world::shared();
    core_on_copy c;
    std::vector<crypto::key_image> images;
    for (const auto& in : w.again.vin)
      images.push_back(std::get<txin_to_key>(in).k_image);
    std::vector<bool> expected;
    for (const auto& ki : images)
      expected.push_back(w.source.chain().have_tx_keyimg_as_spent(ki));
    ASSERT_EQ(std::count(expected.begin(), expected.end(), true), 1);
    images.push_back(images[0]);
    expected.push_back(expected[0]);
    std::vector<bool> spent = {true, true, true, true, true, true};
    EXPECT_TRUE(c->are_key_images_spent(images, spent));
    EXPECT_EQ(spent, expected);
    EXPECT_TRUE(c->are_key_images_spent({}, spent));
    EXPECT_TRUE(spent.empty());
  }

  // The block count of one synchronisation request, by network, setting,
  // height and SEEDHASH_EPOCH_BLOCKS.
  TEST(core_relay_rules, block_sync_size_known_answers)
  {
    const struct
    {
      const char* text;
      std::uint64_t limit;
    } limits[] = {{nullptr, 2048}, {"3", 4},        {"0", 2048},    {"-5", 2048},        {"4096", 4096},
                  {"1", 1},        {"4097", 8192}, {"abc", 2048},  {"12abc", 2048},     {"", 2048},
                  {"9223372036854775807", std::uint64_t(1) << 62}, {"99999999999999999999", 2048}};
    for (const auto& l : limits)
      EXPECT_EQ(block_sync_batch_limit(l.text), l.limit) << (l.text ? l.text : "unset");

    EXPECT_EQ(block_sync_quick_height(MAINNET), 1220516u);
    EXPECT_EQ(block_sync_quick_height(TESTNET), 801219u);
    EXPECT_EQ(block_sync_quick_height(STAGENET), 0u);
    EXPECT_EQ(block_sync_quick_height(FAKECHAIN), 0u);
    const struct
    {
      std::uint64_t setting;
      network_type net;
      std::uint64_t height;
      std::uint64_t count;
    } counts[] = {{0, MAINNET, 1220515, 100}, {0, MAINNET, 1220516, 20}, {0, TESTNET, 801218, 100},
                  {0, TESTNET, 801219, 20},   {0, STAGENET, 0, 20},      {0, STAGENET, 5000000, 20},
                  {7, MAINNET, 0, 7},         {5000, MAINNET, 0, 5000}};
    for (const auto& k : counts)
      EXPECT_EQ(block_sync_size_for(k.setting, k.height, block_sync_quick_height(k.net)), k.count)
          << k.setting << " " << k.height;
    // 5000 against the default limit: 2048.
    EXPECT_EQ(std::min(block_sync_size_for(5000, 0, 0), block_sync_batch_limit(nullptr)), 2048u);
  }
}
