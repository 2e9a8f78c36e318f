// The node core started from options alone over real LMDB in temporary
// folders: the option table and what reading it changes, the database
// sync modes, the regression-test chain, the fake chain kept or started
// afresh across a stop, the notification commands, and the forwarding
// operations whose answers the core shapes itself.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>

#include "blockchain_db/hardfork.h"
#include "hex.h"
#include "lmdb_dir.h"
#include "log_capture.h"
#include "node_core/core.h"
#include "crypto/rx_slow_hash.h"
#include "quillstone_basic/block_hashing.h"
#include "quillstone_basic/hard_forks.h"
#include "quillstone_basic/nonce_search.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "quillstone_core/block_pow.h"
#include "test_support.h"
#include "transfer_chain.h"

namespace po = boost::program_options;
using quillstone::core;
using kavrel_test::lmdb_dir;

namespace
{
  // Builds a fresh description at each call, so the table test reads exactly what
  // `core::init_options` registers and `parse` works from the same table.
  po::options_description core_options()
  {
    po::options_description desc("core");
    core::init_options(desc);
    return desc;
  }

  // Turns a list of switches into the map that `core::init` and `handle_command_line` read. The
  // map is new at each call, so nothing carries over between parses, and options left out appear
  // with their registered defaults. An unknown switch makes boost throw, which fails the test at
  // once.
  po::variables_map parse(const std::vector<std::string>& args)
  {
    static const po::options_description desc = core_options();
    po::variables_map vm;
    po::store(po::command_line_parser(args).options(desc).run(), vm);
    po::notify(vm);
    return vm;
  }

  // A regression-test node in `dir`, offline and without DNS.
  std::vector<std::string> regtest_args(const std::string& dir, std::vector<std::string> more = {})
  {
    std::vector<std::string> args = {"--regtest", "--fixed-difficulty=1", "--offline", "--data-dir=" + dir,
                                     "--check-updates=disabled"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  crypto::hash block_id(const quillstone::block& b)
  {
    crypto::hash h{};
    EXPECT_TRUE(quillstone::get_block_hash(b, h));
    return h;
  }

  // A core whose chain runs RandomX starts its main seed on a thread of
  // its own; waiting for it keeps a start from racing the program's end. A
  // chain with a proof-of-work hash of the test's starts none.
  void wait_for_seed(core& c)
  {
    // The height is a count of blocks, so it is also the height of the next block, and the seed
    // looked up below is the one that block needs.
    const std::uint64_t h = c.get_current_blockchain_height();
    // Leaves at once when no seed is being prepared: below hard fork version 12, or when the test
    // has put its own hash function in place. Without this test the loop below would wait out its
    // whole deadline for nothing.
    if (c.get_blockchain_storage().get_hard_fork()->get_current_version() < 12 ||
        c.get_blockchain_storage().has_pow_hash_function())
      return;
    const crypto::hash seed = c.get_block_id_by_height(rx_seedheight(h));
    // The steady clock does not jump with the system time. After 120 seconds the wait ends without
    // an error, so a slow machine delays the test but cannot hang it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!crypto::rx_detail::main_seed_ready(seed.data) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // Parses, initialises and then waits for the RandomX seed. The last argument of `init` tells
  // whether DNS may be used, and it is false here. When `init` fails the wait is skipped, since
  // there may be no open chain to ask for its height.
  bool start(core& c, const std::vector<std::string>& args)
  {
    if (!c.init(parse(args), nullptr, nullptr, false))
      return false;
    wait_for_seed(c);
    return true;
  }

  // Blocks on top made from the core's own template and solved by the
  // nonce search; the chain's proof of work is cheap here (any hash meets
  // difficulty 1 anyway). Set before a start, it also spares the genesis
  // block's slow hash and the RandomX seed thread.
  void cheap_pow(core& c)
  {
    c.get_blockchain_storage().set_pow_hash_function([](const quillstone::block&, std::uint64_t) {
      return crypto::hash{};
    });
  }

  // Carries one block the whole way: template from the core, nonce search, then back in through
  // `add_new_block`, and returns its id. The checks are EXPECT because gtest's ASSERT cannot be
  // used in a function that returns a value, so after a failure the remaining steps still run.
  crypto::hash mine_block(core& c, const quillstone::account_public_address& to)
  {
    quillstone::block b;
    quillstone::difficulty_type diff;
    std::uint64_t height = 0, reward = 0, seed_height = 0;
    crypto::hash seed{};
    EXPECT_TRUE(c.create_block_template(b, to, diff, height, reward, {}, seed_height, seed));
    // The search sees this constant hash whatever the chain itself uses. On a core without
    // `cheap_pow` the chain computes the real hash of the same block and still accepts it, because
    // the regtest difficulty is fixed at 1. With a higher difficulty such a nonce could be
    // refused.
    const quillstone::get_pow_hash_t zero = [](const quillstone::block&, std::uint64_t, const crypto::hash*,
                                               unsigned int, crypto::hash& h) {
      h = crypto::hash{};
      return true;
    };
    EXPECT_TRUE(quillstone::find_nonce_for_given_block(zero, b, diff, height));
    quillstone::block_verification_context bvc;
    quillstone::pool_supplement none;
    EXPECT_TRUE(c.add_new_block(b, bvc, none));
    // The return value and this flag are checked separately, because the callers count on the
    // block having become the new top of the main chain.
    EXPECT_TRUE(bvc.m_added_to_main_chain);
    return block_id(b);
  }

  const quillstone::account_public_address& miner_address()
  {
    // One wallet is made on first use and kept until the program ends, so the returned reference
    // stays valid and the blocks mined through it pay the same address.
    static const tx_test::wallet w;
    static const quillstone::account_public_address a = w.address();
    return a;
  }

  // The shared 200-block transfer chain copied (compacted) into a core's
  // fake-chain folder, so that a core opens it with keep-fakechain.
  void copy_transfer_chain_into(const std::string& data_dir)
  {
    // Must run before the core starts, since the core opens whatever it finds in this folder. The
    // core also needs --keep-fakechain, or it begins a new chain instead of opening the copy.
    kavrel_test::transfer_chain& tc = kavrel_test::transfer_chain::shared();
    const std::string target = data_dir + "/fake/lmdb";
    // The mdb_copy tool does not create its target folder, so it has to exist first.
    std::filesystem::create_directories(target);
    kavrel_test::lmdb_tool({"mdb_copy", "-c", tc.node().folder(), target});
  }
}

namespace quillstone
{
  // ------------------------------------------------------------ options

  TEST(node_core_options, registers_the_table_in_order_with_defaults_then_the_miners_and_the_databases)
  {
    const po::options_description desc = core_options();
    const std::vector<std::string> names = {
        "data-dir", "test-drop-download", "test-drop-download-height", "testnet", "stagenet", "regtest",
        "keep-fakechain", "fixed-difficulty", "enforce-dns-checkpointing", "prep-blocks-threads",
        "fast-block-sync", "show-time-stats", "block-sync-size", "check-updates", "fluffy-blocks",
        "test-dbg-lock-sleep", "offline", "disable-dns-checkpoints", "block-download-max-size",
        "sync-pruned-blocks", "max-txpool-weight", "block-notify", "prune-blockchain", "reorg-notify",
        "block-rate-notify", "keep-alt-blocks", "extra-messages-file", "start-mining", "mining-threads",
        "bg-mining-enable", "bg-mining-ignore-battery", "bg-mining-min-idle-interval", "bg-mining-idle-threshold",
        "bg-mining-miner-target", "db-sync-mode", "db-salvage"};
    // A fatal check, because the loop below indexes the registered options by the length of the
    // expected list and would run past the end of a shorter table.
    ASSERT_EQ(desc.options().size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(desc.options()[i]->long_name(), names[i]) << i;

    // With no switches given, the values read here are the registered defaults.
    const po::variables_map vm = parse({});
    EXPECT_EQ(vm["prep-blocks-threads"].as<std::uint64_t>(), 4u);
    EXPECT_EQ(vm["fast-block-sync"].as<std::uint64_t>(), 1u);
    EXPECT_EQ(vm["max-txpool-weight"].as<std::uint64_t>(), 648000000u);
    EXPECT_EQ(vm["check-updates"].as<std::string>(), "notify");
    EXPECT_EQ(vm["block-sync-size"].as<std::uint64_t>(), 0u);
    EXPECT_EQ(vm["fixed-difficulty"].as<difficulty_type>(), 0);
    EXPECT_EQ(vm["db-sync-mode"].as<std::string>(), "fast:async:250000000bytes");
    EXPECT_EQ(desc.find("check-updates", false).description(),
              "Check for new versions of kavrel: [disabled|notify|download|update]");

    // A name registered twice keeps the first and says so.
    kavrel_test::log_capture log("*:ERROR");
    // The second registration must leave the table at its first size. The error is logged for each
    // name, and data-dir is taken as the sample to count.
    po::options_description twice;
    core::init_options(twice);
    core::init_options(twice);
    EXPECT_EQ(twice.options().size(), names.size());
    EXPECT_EQ(log.count("Argument already exists: data-dir"), 1u) << log.all_text();
  }

  TEST(node_core_options, network_and_data_directory_follow_the_switches)
  {
    struct row
    {
      const char* name;
      std::vector<std::string> args;
      network_type net;
      std::string dir;  // relative to the temporary folder
    } rows[] = {
        {"mainnet", {}, MAINNET, ""},
        {"testnet and stagenet: testnet", {"--testnet", "--stagenet"}, TESTNET, "testnet"},
        {"stagenet with a given folder", {"--stagenet"}, STAGENET, "stagenet"},
    };
    lmdb_dir dir;
    for (const row& r : rows)
    {
      std::vector<std::string> args = r.args;
      args.push_back("--data-dir=" + dir.path());
      // The switches are read without `init`, so no database is opened and the rows can share one
      // temporary folder.
      core c(nullptr);
      c.handle_command_line(parse(args));
      EXPECT_EQ(c.get_nettype(), r.net) << r.name;
      // An empty name is handled apart because joining a path with an empty one appends a trailing
      // slash, and the comparison below is made on plain strings.
      const std::filesystem::path want =
          r.dir.empty() ? std::filesystem::path(dir.path()) : std::filesystem::path(dir.path()) / r.dir;
      EXPECT_EQ(c.get_config_folder(), want.string()) << r.name;
    }
  }

  TEST(node_core_options, regtest_with_testnet_keeps_the_fake_chain_under_testnet_fake)
  {
    lmdb_dir dir;
    core c(nullptr);
    ASSERT_TRUE(start(c, regtest_args(dir.path(), {"--testnet"})));
    // Regtest overrides the network type but not the folder: --testnet still adds its own level,
    // and the fake chain goes below that, giving testnet/fake/lmdb.
    EXPECT_EQ(c.get_nettype(), FAKECHAIN);
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/testnet/fake/lmdb/data.mdb"));
    c.deinit();
  }

  TEST(node_core_options, settings_that_fail_init_and_those_that_do_not)
  {
    struct row
    {
      const char* name;
      std::vector<std::string> args;
      // Passed as the last argument of `init`. It decides whether --check-updates is looked at:
      // the value Notify, with a capital letter, fails with DNS allowed and passes unnoticed
      // without it.
      bool allow_dns;
      bool ok;
      const char* message;  // logged when init fails
    } rows[] = {
        {"block-sync-size 2048", {"--block-sync-size=2048"}, false, true, nullptr},
        {"block-sync-size 2049", {"--block-sync-size=2049"}, false, false,
         "Error --block-sync-size cannot be greater than 2048"},
        {"check-updates Notify", {"--check-updates=Notify"}, true, false, "Invalid argument to --check-updates: Notify"},
        {"check-updates Notify without DNS", {"--check-updates=Notify"}, false, true, nullptr},
        {"db-sync-mode with a bad unit", {"--db-sync-mode=fast:async:10kb"}, false, false,
         "Invalid db sync mode: 10kb"},
        {"db-salvage", {"--db-salvage", "--keep-fakechain"}, false, false, "MDB_PREVSNAPSHOT"},
    };
    for (const row& r : rows)
    {
      lmdb_dir dir;
      kavrel_test::log_capture log("qs:ERROR");
      core c(nullptr);
      // The list is written out here instead of taken from `regtest_args`, because that one
      // already holds --check-updates and two of the rows give their own.
      std::vector<std::string> args = {"--regtest", "--offline", "--data-dir=" + dir.path()};
      args.insert(args.end(), r.args.begin(), r.args.end());
      EXPECT_EQ(c.init(parse(args), nullptr, nullptr, r.allow_dns), r.ok) << r.name << "\n" << log.all_text();
      if (r.message)
        EXPECT_EQ(log.count(r.message), 1u) << r.name << "\n" << log.all_text();
      // The rows that succeed run without DNS, so the level reads disabled even where the switch
      // was left at its default of notify.
      if (r.ok)
        EXPECT_EQ(c.get_check_updates_level(), core::UPDATES_DISABLED) << r.name;
      // Called after a failed `init` too, so it has to cope with a core that never finished
      // starting.
      c.deinit();
    }
  }

  TEST(node_core_options, fluffy_blocks_given_is_only_a_warning)
  {
    lmdb_dir dir;
    kavrel_test::log_capture log("qs:WARNING");
    core c(nullptr);
    // Reading the switches is enough to bring the warning, so no chain is started.
    c.handle_command_line(parse({"--fluffy-blocks", "--data-dir=" + dir.path()}));
    EXPECT_EQ(log.count("fluffy-blocks is obsolete, it is now default"), 1u) << log.all_text();
  }

  // ------------------------------------------------------------ db-sync-mode

  TEST(node_core_sync_mode, fields_give_flags_threshold_and_mode)
  {
    // The text has up to three fields, split by colons or spaces: safety, sync or async, and a
    // threshold. In "  fast sync 010blocks " the outer spaces are dropped and 010 is read as
    // octal, giving 8 blocks. In "fast:async:0x100bytes" the count is hexadecimal, giving 256
    // bytes.
    struct row
    {
      const char* text;
      // Tells whether the text is the option's default or was typed by the user. The same kind of
      // setting gives `sync_default` in the first case and `sync_async` in the second.
      bool defaulted;
      // Safe gives 1, fast gives 2 and fastest gives 4. An unknown first word, as in "other:sync",
      // gets the same 2 as fast.
      int flags;
      // With no third field the threshold is 1000 for "fastest" and 1 for "other:sync". Under safe
      // a given count is set aside: "safe:sync:5" yields 1, not 5, and the mode `sync_none`.
      std::uint64_t threshold;
      // True when the threshold counts blocks, which is also the meaning of a number without a
      // unit. The ending "bytes" makes it false.
      bool on_blocks;
      db_sync_mode mode;
    } rows[] = {
        {"fastest", false, 4, 1000, true, sync_async},
        {"safe:sync:5", false, 1, 1, true, sync_none},
        {"fast:async:0x100bytes", false, 2, 256, false, sync_async},
        {"fast::5", false, 2, 5, true, sync_async},
        {"fast:async:250000000bytes", true, 2, 250000000, false, sync_default},
        {"  fast sync 010blocks ", false, 2, 8, true, sync_blocking},
        {"other:sync", false, 2, 1, true, sync_blocking},
    };
    for (const row& r : rows)
    {
      std::string bad;
      const std::optional<db_sync_settings> s = parse_db_sync_mode(r.text, r.defaulted, bad);
      // Fatal, because the lines below read through the optional and it is empty when the text was
      // refused.
      ASSERT_TRUE(s) << r.text;
      EXPECT_EQ(s->db_flags, r.flags) << r.text;
      EXPECT_EQ(s->threshold, r.threshold) << r.text;
      EXPECT_EQ(s->sync_on_blocks, r.on_blocks) << r.text;
      EXPECT_EQ(s->mode, r.mode) << r.text;
    }
  }

  TEST(node_core_sync_mode, refuses_a_threshold_that_is_not_a_plain_count)
  {
    // The refused thresholds cover an unknown unit, both signs, a missing number, a number too
    // large for 64 bits, a hexadecimal prefix without digits and a unit without a count.
    for (const char* text : {"fast:async:10kb", "fast:async:-5", "fast:async:", "fast:async:+5",
                             "fast:async:99999999999999999999999", "fast:async:0x", "fast:async:bytes"})
    {
      // The marker shows whether the parser wrote its rejected text at all. Comparing with the
      // marker also works for the row that ends in a colon, where there is no text to report.
      std::string bad = "unset";
      EXPECT_FALSE(parse_db_sync_mode(text, false, bad)) << text;
      EXPECT_NE(bad, "unset") << text;
    }
  }

  // ------------------------------------------------------------ fake chain

  TEST(node_core_init, regtest_forks_version_one_at_genesis_then_the_newest_mainnet_version)
  {
    lmdb_dir dir;
    core c(nullptr);
    ASSERT_TRUE(start(c, regtest_args(dir.path())));
    // Version 1 covers the genesis block alone. From height 1 the last entry of the mainnet table
    // applies, so the expected value follows that table when a fork is added.
    EXPECT_EQ(c.get_ideal_hard_fork_version(0), 1);
    EXPECT_EQ(c.get_ideal_hard_fork_version(1), mainnet_hard_forks[num_mainnet_hard_forks - 1].version);
    EXPECT_EQ(c.get_ideal_hard_fork_version(), mainnet_hard_forks[num_mainnet_hard_forks - 1].version);
    // The height counts blocks, so a chain holding just its genesis block reports 1.
    EXPECT_EQ(c.get_current_blockchain_height(), 1u);
    EXPECT_EQ(c.get_block_sync_size_setting(), 0u);
    c.deinit();
  }

  // A peer protocol that keeps what it is asked to relay.
  struct recording_protocol final : i_quillstone_protocol
  {
    struct relay
    {
      std::vector<blobdata> txs;
      network_zone zone;
      relay_method method;
    };
    std::vector<relay> relays;
    std::size_t blocks = 0;

    bool is_synchronized() override { return true; }
    bool relay_block(block_relay_request&, peer_connection_context&) override { return ++blocks, true; }
    bool relay_transactions(tx_relay_request& arg, const boost::uuids::uuid&, network_zone zone,
                            relay_method tx_relay) override
    {
      // The transactions are copied out, because the request belongs to the caller and the test
      // compares them after the call has returned.
      relays.push_back({arg.txs, zone, tx_relay});
      return true;
    }
  };

  // End to end on a core started from options alone (regression-test
  // network, difficulty 1, offline, no DNS) over a copy of the transfer
  // chain: five transfers submitted locally enter the pool and go to the
  // peers as fluff when due on the core's clock; a block from the core's
  // template, solved by the nonce search, takes them out of the pool; a
  // sixth, kept back by its submitter, waits in the pool across a restart
  // with keep-fakechain, while a seventh, handed to the peers just before
  // the stop and never reported relayed, goes out again after the start
  // and is mined; a start without keep-fakechain begins a new chain.
  TEST(node_core_init, transfers_flow_through_pool_relay_and_a_mined_block_and_survive_a_restart)
  {
    kavrel_test::transfer_chain& tc = kavrel_test::transfer_chain::shared();
    const std::uint64_t fee = tc.chain().get_dynamic_base_fee_estimate(0) * 3000;
    std::vector<blobdata> blobs;
    // Seven transfers, for heights 80 to 86, each spend a different coinbase output, so no two of
    // them conflict in the pool. They are built on the shared chain and are valid on its copy,
    // which holds the same outputs.
    for (std::uint64_t h = 80; h < 87; ++h)
      blobs.push_back(tx_to_blob(tc.transfer({tc.coinbase_output(h)}, 16, {3, 4}, fee).tx));
    const std::vector<blobdata> five(blobs.begin(), blobs.begin() + 5);
    std::vector<crypto::hash> ids(blobs.size());
    for (std::size_t i = 0; i < blobs.size(); ++i)
    {
      transaction t;
      ASSERT_TRUE(parse_and_validate_tx_from_blob(blobs[i], t, ids[i]));
    }
    const std::vector<crypto::hash> five_ids(ids.begin(), ids.begin() + 5);
    const crypto::hash sixth = ids[5];
    const crypto::hash seventh = ids[6];

    lmdb_dir dir;
    copy_transfer_chain_into(dir.path());
    std::uint64_t clock_s = 1800000000;
    core_services services;
    // The core asks for microseconds while the test counts seconds. The variable is captured by
    // reference, so adding to `clock_s` moves the time for the cores given these services, without
    // real waiting.
    services.clock_us = [&] { return clock_s * 1000000; };
    // Declared before the cores that hold a pointer to it, so it is destroyed after them.
    recording_protocol protocol;
    const std::vector<std::string> kept = regtest_args(dir.path(), {"--keep-fakechain"});

    core c(&protocol, services);
    ASSERT_TRUE(start(c, kept));
    const std::uint64_t chain_height = c.get_current_blockchain_height();
    // Equal heights show that the core opened the copied chain. A newly begun one would report 1.
    ASSERT_EQ(chain_height, tc.height());

    for (const blobdata& blob : five)
    {
      tx_verification_context tvc;
      ASSERT_TRUE(c.handle_incoming_tx(blob, tvc, relay_method::broadcast, false, tx_source::local));
      ASSERT_TRUE(tvc.m_added_to_pool);
    }
    EXPECT_EQ(c.get_pool_transactions_count(false), 5u);

    // A new transaction is first broadcast by the protocol itself, which
    // reports it; the idle relay then sends it again whenever it is due:
    // not at once, later all five together, publicly, as fluff.
    c.on_transactions_relayed(quex::to_span(five), relay_method::broadcast);
    for (const crypto::hash& id : five_ids)
      EXPECT_TRUE(c.pool_has_tx(id));
    EXPECT_TRUE(c.relay_due_pool_transactions());
    EXPECT_TRUE(protocol.relays.empty());
    // Moves the clock in steps of 30 seconds, at most 60 times or half an hour, and stops at the
    // first relay. The exact delay is therefore left open.
    for (int i = 0; i < 60 && protocol.relays.empty(); ++i)
    {
      clock_s += 30;
      c.relay_due_pool_transactions();
    }
    ASSERT_EQ(protocol.relays.size(), 1u);
    // The order inside the request does not matter, but a multiset, unlike a set, would still show
    // a transaction sent twice.
    EXPECT_EQ(std::multiset<blobdata>(protocol.relays[0].txs.begin(), protocol.relays[0].txs.end()),
              std::multiset<blobdata>(five.begin(), five.end()));
    EXPECT_EQ(protocol.relays[0].zone, network_zone::public_zone);
    EXPECT_EQ(protocol.relays[0].method, relay_method::broadcast);

    // The block: the core's template, the nonce search over the chain's
    // proof of work, added through the chain.
    block b;
    difficulty_type diff;
    std::uint64_t height = 0, reward = 0, seed_height = 0;
    crypto::hash seed{};
    ASSERT_TRUE(c.create_block_template(b, miner_address(), diff, height, reward, {}, seed_height, seed));
    // The top block stands at one less than the block count, so the template's height equals the
    // count.
    EXPECT_EQ(height, chain_height);
    EXPECT_EQ(b.tx_hashes.size(), 5u);
    Blockchain& chain = c.get_blockchain_storage();
    // Unlike `mine_block`, this search uses the chain's own proof-of-work function, with the seed
    // that came with the template, so the nonce is tested against the same hash the chain
    // computes.
    const get_pow_hash_t pow = [&chain](const block& bl, std::uint64_t h, const crypto::hash* s, unsigned int,
                                        crypto::hash& out) { return get_block_longhash(&chain, bl, out, h, s); };
    ASSERT_TRUE(find_nonce_for_given_block(pow, b, diff, height, &seed));
    block_verification_context bvc;
    pool_supplement none;
    ASSERT_TRUE(c.add_new_block(b, bvc, none));
    ASSERT_TRUE(bvc.m_added_to_main_chain);
    EXPECT_EQ(c.get_current_blockchain_height(), chain_height + 1);
    // Passing true also counts transactions hidden from the public views, so zero means the pool
    // is really empty.
    EXPECT_EQ(c.get_pool_transactions_count(true), 0u);
    for (const crypto::hash& id : five_ids)
      EXPECT_FALSE(c.pool_has_tx(id));

    tx_verification_context tvc;
    // The fourth argument is the difference between the two: false leaves the sixth with its
    // submitter, true records the seventh as already handed to the peers. That record is what
    // makes the relay after the restart pick the seventh alone.
    ASSERT_TRUE(c.handle_incoming_tx(blobs[5], tvc, relay_method::local, false, tx_source::local));
    ASSERT_TRUE(c.handle_incoming_tx(blobs[6], tvc, relay_method::local, true, tx_source::local));
    const crypto::hash top = c.get_tail_id();
    // The first core must let go of the database before a second one opens the same folder, so a
    // failed stop ends the test here.
    ASSERT_TRUE(c.deinit());

    core again(&protocol, services);
    ASSERT_TRUE(start(again, kept));
    EXPECT_EQ(again.get_current_blockchain_height(), chain_height + 1);
    EXPECT_EQ(again.get_tail_id(), top);
    std::vector<crypto::hash> pooled;
    again.get_pool_transaction_hashes(pooled, true);
    // Compared as sets, because the order in which the pool lists its hashes is not part of what
    // is tested.
    EXPECT_EQ(std::unordered_set<crypto::hash>(pooled.begin(), pooled.end()),
              (std::unordered_set<crypto::hash>{sixth, seventh}));
    // A local transaction stays out of the public views.
    EXPECT_FALSE(again.pool_has_tx(sixth));
    EXPECT_FALSE(again.pool_has_tx(seventh));

    // The first relay after the start hands the seventh out privately,
    // as its submitter did; the peers' public relay makes it visible, and
    // the next block holds it. The sixth stays where its submitter left it.
    protocol.relays.clear();
    // The clock has not moved since the seventh was submitted, so it goes out because of the
    // restart and not because a waiting time has passed.
    EXPECT_TRUE(again.relay_due_pool_transactions());
    ASSERT_EQ(protocol.relays.size(), 1u);
    EXPECT_EQ(protocol.relays[0].txs, std::vector<blobdata>{blobs[6]});
    EXPECT_EQ(protocol.relays[0].zone, network_zone::invalid);
    EXPECT_EQ(protocol.relays[0].method, relay_method::local);
    // Reporting the relay as a broadcast is what changes the seventh from hidden to public. The
    // sixth is not in the report and stays hidden.
    again.on_transactions_relayed(quex::to_span(protocol.relays[0].txs), relay_method::broadcast);
    EXPECT_TRUE(again.pool_has_tx(seventh));
    EXPECT_FALSE(again.pool_has_tx(sixth));
    mine_block(again, miner_address());
    EXPECT_TRUE(again.get_blockchain_storage().have_tx(seventh));
    pooled.clear();
    again.get_pool_transaction_hashes(pooled, true);
    EXPECT_EQ(pooled, std::vector<crypto::hash>{sixth});
    again.deinit();

    core fresh(nullptr, services);
    // Without --keep-fakechain the old chain and its pool go together: the height falls back to 1,
    // and the sixth is gone even from the full count.
    ASSERT_TRUE(start(fresh, regtest_args(dir.path())));
    EXPECT_EQ(fresh.get_current_blockchain_height(), 1u);
    EXPECT_EQ(fresh.get_pool_transactions_count(true), 0u);
    fresh.deinit();
  }

  TEST(node_core_init, the_same_core_restarts_on_its_kept_chain)
  {
    lmdb_dir dir;
    core c(nullptr);
    cheap_pow(c);
    ASSERT_TRUE(start(c, regtest_args(dir.path())));
    mine_block(c, miner_address());
    mine_block(c, miner_address());
    const crypto::hash top = c.get_tail_id();
    ASSERT_TRUE(c.deinit());

    ASSERT_TRUE(start(c, regtest_args(dir.path(), {"--keep-fakechain"})));
    // Genesis and the two mined blocks make 3, and the equal top id shows they are the same
    // blocks.
    EXPECT_EQ(c.get_current_blockchain_height(), 3u);
    EXPECT_EQ(c.get_tail_id(), top);
    ASSERT_TRUE(c.deinit());

    // The same object and folder once more, now without the switch, so the chain starts again from
    // its genesis block.
    ASSERT_TRUE(start(c, regtest_args(dir.path())));
    EXPECT_EQ(c.get_current_blockchain_height(), 1u);
    c.deinit();
  }

  TEST(node_core_init, salvage_is_refused_before_the_fake_chain_is_removed)
  {
    lmdb_dir dir;
    {
      // The inner blocks destroy each core before the next one opens the folder.
      core c(nullptr);
      cheap_pow(c);
      ASSERT_TRUE(start(c, regtest_args(dir.path())));
      mine_block(c, miner_address());
      c.deinit();
    }
    {
      core c(nullptr);
      // --keep-fakechain is left out on purpose: a start that got far enough would delete the
      // chain. The refusal has to come earlier than that step.
      EXPECT_FALSE(start(c, regtest_args(dir.path(), {"--db-salvage"})));
    }
    core c(nullptr);
    ASSERT_TRUE(start(c, regtest_args(dir.path(), {"--keep-fakechain"})));
    // Genesis plus the one mined block, which proves the refused start removed nothing.
    EXPECT_EQ(c.get_current_blockchain_height(), 2u);
    c.deinit();
  }

  TEST(node_core_init, an_old_style_chain_file_stops_init)
  {
    lmdb_dir dir;
    std::filesystem::create_directories(dir.path() + "/fake");
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before the core looks for it.
    std::ofstream(dir.path() + "/fake/blockchain.bin") << "old";
    kavrel_test::log_capture log("qs:WARNING");
    core c(nullptr);
    EXPECT_FALSE(start(c, regtest_args(dir.path())));
    EXPECT_EQ(log.count("Found old-style blockchain.bin in "), 1u) << log.all_text();
    // The database folder was not created beforehand, so its absence shows that `init` stopped
    // before opening a database.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/fake/lmdb"));
  }

  // ------------------------------------------------------------ notifications

  TEST(node_core_init, block_notify_runs_its_program_with_the_hash_and_a_bad_one_does_not_stop_init)
  {
    lmdb_dir dir;
    const std::string marks = dir.sub("marks");
    std::filesystem::create_directories(marks);
    {
      kavrel_test::log_capture log("qs:ERROR");
      core c(nullptr);
      // Three unusable commands are given together: a program that does not exist, a value of one
      // space, and another missing program. Each must log its own error while `init` still
      // succeeds.
      ASSERT_TRUE(c.init(parse(regtest_args(dir.path(), {"--block-notify=/nonexistent/program %s",
                                                         "--reorg-notify= ", "--block-rate-notify=/nonexistent"})),
                         nullptr, nullptr, false))
          << log.all_text();
      EXPECT_EQ(log.count("Failed to parse block notify spec: "), 1u) << log.all_text();
      EXPECT_EQ(log.count("Failed to parse reorg notify spec: "), 1u) << log.all_text();
      EXPECT_EQ(log.count("Failed to parse block rate notify spec: "), 1u) << log.all_text();
      c.deinit();
    }

    // The program gets the hash as its own argument: no shell sees it.
    core c(nullptr);
    cheap_pow(c);
    // The %s is replaced by the block's hash in hex, so touch leaves a file whose name tells which
    // block was announced.
    ASSERT_TRUE(c.init(parse(regtest_args(dir.path(), {"--block-notify=/usr/bin/touch " + marks + "/%s"})), nullptr,
                       nullptr, false));
    const crypto::hash h = mine_block(c, miner_address());
    const std::string mark = marks + "/" + quex::hex_of(h);
    // The program runs on its own: it is waited for, not its pace.
    EXPECT_TRUE(kavrel_test::poll_until([&] { return std::filesystem::exists(mark); }));
    c.deinit();
  }

  // ------------------------------------------------------------ forwarding

  TEST(node_core_forwarding, a_core_without_protocol_answers_through_its_stub)
  {
    core c(nullptr);
    EXPECT_FALSE(c.is_synchronized());
    quillstone_protocol_stub stub;
    tx_relay_request req;
    // The stub reports that nothing was relayed, so a caller cannot take a core without peers for
    // one that has sent its transactions.
    EXPECT_FALSE(stub.relay_transactions(req, boost::uuids::uuid{}, network_zone::public_zone, relay_method::broadcast));

    struct synced final : i_quillstone_protocol
    {
      bool is_synchronized() override { return true; }
      bool relay_block(block_relay_request&, peer_connection_context&) override { return true; }
      bool relay_transactions(tx_relay_request&, const boost::uuids::uuid&, network_zone, relay_method) override
      {
        return true;
      }
    } p;
    c.set_quillstone_protocol(&p);
    EXPECT_TRUE(c.is_synchronized());
    // A null pointer brings the stub back instead of leaving the core without a protocol. It also
    // detaches `p`, which is destroyed before the core because it was declared later.
    c.set_quillstone_protocol(nullptr);
    EXPECT_FALSE(c.is_synchronized());
  }

  TEST(node_core_forwarding, chain_answers_the_core_shapes)
  {
    lmdb_dir dir;
    core c(nullptr);
    cheap_pow(c);
    ASSERT_TRUE(start(c, regtest_args(dir.path())));
    for (int i = 0; i < 3; ++i)
      mine_block(c, miner_address());

    // The drop-download limit: none while 0, kept up to the chain height.
    EXPECT_TRUE(c.get_test_drop_download_height());
    // Three mined blocks and genesis make a height of 4. A limit of 4 is still allowed, and a
    // limit of 3 is already passed.
    c.test_drop_download_height(4);
    EXPECT_TRUE(c.get_test_drop_download_height());
    c.test_drop_download_height(3);
    EXPECT_FALSE(c.get_test_drop_download_height());

    // Blocks are appended to what the caller's list held.
    std::vector<block> blocks(1);
    EXPECT_TRUE(c.get_blocks(1, 2, blocks));
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(block_id(blocks[2]), c.get_block_id_by_height(2));

    std::uint64_t height = 0;
    crypto::hash top{};
    c.get_blockchain_top(height, top);
    // This is the height of the top block itself, one less than the count of 4 blocks.
    EXPECT_EQ(height, 3u);
    EXPECT_EQ(top, c.get_tail_id());

    // Here the caller's list is replaced, in contrast to `get_blocks`: three old entries go in,
    // and one answer comes out for the one key image asked about.
    std::vector<bool> spent = {true, true, true};
    EXPECT_TRUE(c.are_key_images_spent_in_pool({crypto::key_image{}}, spent));
    EXPECT_EQ(spent, std::vector<bool>{false});

    EXPECT_DOUBLE_EQ(core::factorial(0), 1.0);
    EXPECT_DOUBLE_EQ(core::factorial(1), 1.0);
    EXPECT_DOUBLE_EQ(core::factorial(10), 3628800.0);
    c.deinit();
  }

  TEST(node_core_forwarding, the_chains_own_checkpoints_handed_back_change_nothing)
  {
    lmdb_dir dir;
    core c(nullptr);
    ASSERT_TRUE(start(c, regtest_args(dir.path())));
    checkpoints points;
    // The checkpoint names the chain's own genesis hash, so it agrees with the block already
    // stored.
    ASSERT_TRUE(points.add_checkpoint(0, quex::hex_of(c.get_block_id_by_height(0))));
    c.set_checkpoints(std::move(points));
    ASSERT_EQ(c.get_checkpoints().get_points().size(), 1u);

    // The core receives a reference to its own member, so source and target are one object. A move
    // that cleared its target first would lose the points, and the count of 1 guards against that.
    c.set_checkpoints(std::move(const_cast<checkpoints&>(c.get_checkpoints())));
    EXPECT_EQ(c.get_checkpoints().get_points().size(), 1u);
    c.deinit();
  }

  TEST(node_core_init, checkpoint_reload_is_skipped_off_mainnet_and_with_dns_checkpoints_disabled)
  {
    lmdb_dir dir;
    int sigterms = 0;
    core_services services;
    // Counts the request instead of sending a real signal, which would end the test program. The
    // comma expression makes the hook return 0.
    services.raise_sigterm = [&] { return ++sigterms, 0; };

    core c(nullptr, services);
    c.handle_command_line(parse({"--disable-dns-checkpoints", "--data-dir=" + dir.path()}));
    ASSERT_EQ(c.get_nettype(), MAINNET);
    // A file that cannot be read would fail a load; none is attempted.
    std::ofstream(dir.path() + "/checkpoints.json") << "{";
    EXPECT_TRUE(c.update_checkpoints(false));
    EXPECT_TRUE(c.update_checkpoints(true));

    // The DNS switch is not given here, so the skip comes from the network type alone.
    core t(nullptr, services);
    t.handle_command_line(parse({"--testnet", "--data-dir=" + dir.path()}));
    EXPECT_TRUE(t.update_checkpoints(false));
    EXPECT_EQ(sigterms, 0);
    // The exit goes through the hook once and passes on its return value.
    EXPECT_EQ(c.graceful_exit(), 0);
    EXPECT_EQ(sigterms, 1);
  }

  TEST(node_core_init, stop_may_come_twice)
  {
    lmdb_dir dir;
    core c(nullptr);
    ASSERT_TRUE(start(c, regtest_args(dir.path())));
    // The second call finds the core already stopping and must change nothing, and `deinit` must
    // still succeed afterwards.
    c.stop();
    c.stop();
    EXPECT_TRUE(c.deinit());
  }
}
