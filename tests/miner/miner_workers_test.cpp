/*
 * Runs a real miner with its worker threads against a fake node, a clock that moves only when told
 * to, and substitute proof-of-work functions, so the test decides which nonces count as a block.
 * Most tests follow one path: set up the node, start the miner, wait until the workers have left
 * the expected trace, stop, then compare. What workers write is read under a lock, through atomics
 * or after stop() has ended them. The node, clock and hash function are declared before the miner,
 * because its workers use them by reference until it is destroyed. Two tests add a folder holding
 * a message list and a state file, to follow the message index across blocks and restarts.
 */
#include <algorithm>
#include <boost/program_options/parsers.hpp>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "allocation_probe.h"
#include "file_io_utils.h"
#include "hex.h"
#include "log_capture.h"
#include "miner_test_support.h"
#include "string_encoding.h"
#include "test_support.h"

using quillstone::miner;
using quillstone::miner_test_access;
using namespace miner_testing;

namespace
{
  // A proof-of-work hash that meets every difficulty for the first
  // `passes` calls (across all workers) and none after, and counts calls.
  struct budget_pow
  {
    // Signed, because workers go on subtracting after the budget is spent and the count runs below
    // zero. Storing a new value starts a fresh budget.
    std::atomic<std::int64_t> passes{0};
    std::atomic<std::uint64_t> calls{0};

    quillstone::get_pow_hash_t function()
    {
      // The function holds a pointer to this object, so the object must outlive any miner it is
      // given to.
      return [this](const block&, std::uint64_t, const crypto::hash*, unsigned int, crypto::hash& out) {
        ++calls;
        // fetch_sub gives the value before the subtraction: with passes at 1, one caller sees 1
        // and gets the all-zero hash, the next sees 0 and gets the hardest one. As one atomic
        // step, it cannot let two workers spend the same pass.
        out = passes.fetch_sub(1) > 0 ? crypto::hash{} : hardest_hash();
        return true;
      };
    }
  };

  // Replaces just the two clocks and leaves the other platform members at their defaults. The
  // clock is captured by reference and must outlive the miner.
  quillstone::miner_platform manual_platform(manual_clock& c)
  {
    quillstone::miner_platform p;
    p.monotonic_ns = [&c] { return c.ns.load(); };
    p.wall_us = [&c] { return c.us.load(); };
    return p;
  }

  // A messages file of `count` lines "message <i>" and its state file at
  // index 0, in a folder of their own.
  struct messages_folder
  {
    kavrel_test::temp_dir dir;

    explicit messages_folder(std::size_t count)
    {
      // Each message is base64 on a line of its own, the form in which the miner is given its
      // extra messages.
      std::ostringstream text;
      for (std::size_t i = 0; i < count; ++i)
      {
        const std::string m = "message " + std::to_string(i);
        text << quex::string_encoding::base64_encode(reinterpret_cast<const unsigned char*>(m.data()), m.size())
             << "\n";
      }
      // Both streams are temporaries, so each file is flushed and closed at the end of its
      // statement, before a miner can open it.
      std::ofstream(dir.file("messages.txt")) << text.str();
      std::ofstream(dir.file("miner_conf.json")) << "{\"current_extra_message_index\": 0}";
    }

    // Goes through the real option parser, so the option's name and type are tested as well. The
    // miner finds miner_conf.json without being told its path, since it lies in the same folder as
    // the messages file.
    bool init(miner& m) const
    {
      boost::program_options::options_description desc;
      miner::init_options(desc);
      const std::string arg = "--extra-messages-file=" + dir.file("messages.txt");
      // The parser skips the first entry as the program name; only the second is read as an
      // option.
      const char* argv[] = {"kavreld", arg.c_str()};
      boost::program_options::variables_map vm;
      boost::program_options::store(boost::program_options::parse_command_line(2, argv, desc), vm);
      return m.init(vm, quillstone::network_type::MAINNET);
    }

    std::string state() const
    {
      std::string s;
      quex::file_io_utils::load_file_to_string(dir.file("miner_conf.json"), s);
      return s;
    }

    // Must match the state file's spelling to the character, the single space after the colon
    // included, because the tests look for it as a substring.
    static std::string index_text(std::uint64_t i)
    {
      return "\"current_extra_message_index\": " + std::to_string(i);
    }
  };
}

TEST(miner_workers, workers_interleave_their_nonces_from_the_start_nonce)
{
  // Guards `tried`, which both workers fill while the waiting test thread reads it.
  std::mutex lock;
  std::map<std::thread::id, std::vector<std::uint32_t>> tried;
  fake_node node;
  manual_clock clock;
  miner m(
    &node,
    [&](const block& b, std::uint64_t, const crypto::hash*, unsigned int, crypto::hash& out) {
      std::lock_guard<std::mutex> l(lock);
      std::vector<std::uint32_t>& mine = tried[std::this_thread::get_id()];
      // Workers hash on until stop(), so only the first four nonces of each are kept, enough to
      // show the start and the step.
      if (mine.size() < 4)
        mine.push_back(b.nonce);
      out = hardest_hash();
      return true;
    },
    manual_platform(clock));
  node.difficulty = 2;
  // Pausing before the start keeps the workers from hashing until the start nonce is in place;
  // otherwise the first recorded nonces could come from another start.
  m.pause();
  ASSERT_TRUE(m.start(random_address(), 2));
  miner_test_access::set_start_nonce(m, 0xffffffffu);
  m.resume();
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> l(lock);
    return tried.size() == 2 &&
           std::all_of(tried.begin(), tried.end(), [](const auto& t) { return t.second.size() == 4; });
  }));
  m.stop();
  std::vector<std::vector<std::uint32_t>> sequences;
  for (const auto& t : tried)
    sequences.push_back(t.second);
  // The map is ordered by thread id, which says nothing about worker order. Sorting puts the
  // sequence that begins with 0 first, whichever thread made it.
  std::sort(sequences.begin(), sequences.end());
  // Worker 0 starts at the start nonce, worker 1 one further (which wraps
  // to 0); each then steps by the thread count.
  const std::vector<std::vector<std::uint32_t>> expected = {{0, 2, 4, 6}, {0xffffffffu, 1, 3, 5}};
  // With two threads the step is 2: worker 0 goes 0xffffffff, then 0xffffffff + 2 = 1 modulo 2^32,
  // then 3 and 5.
  EXPECT_EQ(expected, sequences);
}

// Before its first RandomX block each worker runs the platform's
// preparation once, with its own index; blocks of older versions need none.
TEST(miner_workers, each_worker_prepares_randomx_once_before_its_first_randomx_block)
{
  // 11 and 12 stand on either side of the first version that needs the preparation; 16 shows that
  // later ones need it too.
  for (const std::uint8_t version : {std::uint8_t(11), std::uint8_t(12), std::uint8_t(16)})
  {
    SCOPED_TRACE(int(version));
    fake_node node;
    manual_clock clock;
    std::mutex lock;
    std::vector<std::uint32_t> prepared;
    quillstone::miner_platform platform = manual_platform(clock);
    // Called on the worker threads, perhaps by both at once, hence the lock around the list.
    platform.prepare_randomx = [&](std::uint32_t index, std::size_t threads) {
      EXPECT_GE(threads, 1u);
      std::lock_guard<std::mutex> l(lock);
      prepared.push_back(index);
    };
    miner m(&node, keccak_pow, platform);
    node.difficulty = unreachable_difficulty();
    node.major_version = version;
    ASSERT_TRUE(m.start(random_address(), 2));
    const std::size_t workers = version >= 12 ? 2 : 0;
    // More than 20 hashes from two workers means at least one has hashed over ten times, so a
    // preparation repeated per hash would show as extra entries. For version 11 the hashes show
    // that mining runs with no preparation at all.
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard<std::mutex> l(lock);
      return miner_test_access::total_hashes(m) > 20 && prepared.size() == workers;
    }));
    m.stop();
    // The workers may prepare in either order.
    std::sort(prepared.begin(), prepared.end());
    const std::vector<std::uint32_t> indices = workers ? std::vector<std::uint32_t>{0, 1} : std::vector<std::uint32_t>{};
    EXPECT_EQ(prepared, indices);
  }
}

TEST(miner_workers, a_worker_started_before_any_template_waits_for_the_first)
{
  fake_node node;
  manual_clock clock;
  miner m(&node, keccak_pow, manual_platform(clock));
  node.difficulty = unreachable_difficulty();
  node.refuse_templates = true;
  // Set up before the start, so that the worker's first message cannot be missed.
  kavrel_test::log_capture logs("miner:DEBUG");
  ASSERT_TRUE(m.start(random_address(), 1));
  // The message shows that the worker is alive and looking for a template. Only then do a hash
  // count and template version of 0 mean that it is waiting, not that it has yet to run.
  ASSERT_TRUE(wait_until([&] { return logs.count("Block template not set yet") > 0; }));
  EXPECT_EQ(0u, miner_test_access::total_hashes(m));
  EXPECT_EQ(0u, miner_test_access::template_version(m));

  node.refuse_templates = false;
  // The test fetches the template itself; the worker, already running, has to notice it without a
  // new start.
  ASSERT_TRUE(m.request_block_template());
  // Looked for once a second.
  EXPECT_TRUE(wait_until([&] { return miner_test_access::total_hashes(m) > 0; }));
  m.stop();
}

TEST(miner_workers, a_found_block_carries_its_own_id_when_the_template_came_with_one)
{
  // The template arrives with its id cached; the block found at a later
  // nonce must be logged and handed on under its own id.
  fake_node node;
  manual_clock clock;
  std::atomic<std::uint64_t> calls{0};
  miner m(
    &node,
    [&](const block& b, std::uint64_t h, const crypto::hash* s, unsigned int t, crypto::hash& out) {
      keccak_pow(b, h, s, t, out);
      // Only the third hash is turned into a success, so the winning nonce is not the first one
      // tried. The all-zero hash meets even the unreachable difficulty, which keeps the ordinary
      // Keccak hashes from winning.
      if (++calls == 3)
        out = crypto::hash{};
      return true;
    },
    manual_platform(clock));
  node.miner = &m;
  node.difficulty = unreachable_difficulty();
  node.cache_template_id = true;
  kavrel_test::log_capture logs("global:INFO");
  ASSERT_TRUE(m.start(random_address(), 1));
  ASSERT_TRUE(wait_until([&] { return !node.found().empty(); }));
  m.stop();

  const found_record r = node.found().front();
  // The id computed afresh from the block is compared with the one cached in it; a cache kept from
  // the template's nonce would differ.
  EXPECT_EQ(quex::hex_of(r.computed_id), quex::hex_of(r.cached_id));
  EXPECT_EQ(1u, logs.count("Found block " + quex::hex_for_log(r.computed_id) + " at height 10 for difficulty: "))
    << logs.all_text();
}

TEST(miner_workers, the_message_index_counts_the_blocks_the_chain_accepted)
{
  // Two workers find 30 blocks between them; every third is refused. The
  // index moves once per accepted block, and the state file ends with it.
  messages_folder folder(100);
  fake_node node;
  manual_clock clock;
  budget_pow pow;
  miner m(&node, pow.function(), manual_platform(clock));
  node.miner = &m;
  node.difficulty = 2;
  node.refuse_every = 3;
  ASSERT_TRUE(folder.init(m));
  // The workers are held until the budget is set, so hashing begins with all 30 passes available.
  m.pause();
  ASSERT_TRUE(m.start(random_address(), 2));
  pow.passes = 30;
  m.resume();
  // found() holds refused blocks as well as accepted ones: 30 found, of which 30 / 3 = 10 are
  // refused and 20 accepted.
  ASSERT_TRUE(wait_until([&] { return node.found().size() == 30; }));
  m.stop();  // the last handler calls have returned

  EXPECT_EQ(20u, node.accepted());
  EXPECT_EQ(20u, miner_test_access::extra_message_index(m));
  EXPECT_NE(std::string::npos, folder.state().find(messages_folder::index_text(20))) << folder.state();
}

TEST(miner_workers, the_state_file_keeps_the_message_index_across_a_restart)
{
  messages_folder folder(3);
  fake_node node;
  manual_clock clock;
  budget_pow pow;
  {
    miner m(&node, pow.function(), manual_platform(clock));
    node.miner = &m;
    node.difficulty = 2;
    ASSERT_TRUE(folder.init(m));
    pow.passes = 2;
    ASSERT_TRUE(m.start(random_address(), 1));
    ASSERT_TRUE(wait_until([&] { return node.accepted() == 2; }));
    // Waited for separately, since the count of accepted blocks does not show that the next
    // template has been recorded. Three are due: one for the start and one after each of the two
    // blocks.
    ASSERT_TRUE(wait_until([&] { return node.template_extras().size() == 3; }));
    m.stop();
    // The node outlives this miner, so its pointer is cleared before the miner goes.
    node.miner = nullptr;
  }
  EXPECT_NE(std::string::npos, folder.state().find(messages_folder::index_text(2))) << folder.state();
  {
    miner m(&node, pow.function(), manual_platform(clock));
    node.miner = &m;
    ASSERT_TRUE(folder.init(m));
    // Checked before the start, so the 2 can only have come from the state file.
    EXPECT_EQ(2u, miner_test_access::extra_message_index(m));
    pow.passes = 1;
    ASSERT_TRUE(m.start(random_address(), 1));
    ASSERT_TRUE(wait_until([&] { return node.accepted() == 3; }));
    // This run adds two templates to the earlier three: one for its start and one after its block.
    ASSERT_TRUE(wait_until([&] { return node.template_extras().size() == 5; }));
    m.stop();
    node.miner = nullptr;
  }
  EXPECT_NE(std::string::npos, folder.state().find(messages_folder::index_text(3))) << folder.state();

  // Blocks carry the messages in turn; past the last line templates carry
  // none (the file's final line break makes an empty fourth entry).
  std::vector<std::string> mined;
  for (const found_record& r : node.found())
    mined.push_back(r.extra);
  EXPECT_EQ((std::vector<std::string>{"message 0", "message 1", "message 2"}), mined);
  // "message 2" appears twice because the first run received a template with it but stopped before
  // finding that block; the second run asks for it again.
  EXPECT_EQ((std::vector<blobdata>{"message 0", "message 1", "message 2", "message 2", ""}), node.template_extras());
}

TEST(miner_workers, a_block_the_chain_did_not_take_leaves_the_index)
{
  struct outcome_case
  {
    const char* name;
    bool accept;
    bool alternative;
    bool throws;
  };
  // In the second case the node accepts the block, yet not on its main chain, so acceptance alone
  // must not move the index.
  const std::vector<outcome_case> cases = {
    {"refused", false, false, false},
    {"added to an alternative chain", true, true, false},
    {"the node threw", true, false, true},
  };
  for (const outcome_case& c : cases)
  {
    SCOPED_TRACE(c.name);
    messages_folder folder(3);
    fake_node node;
    manual_clock clock;
    budget_pow pow;
    miner m(&node, pow.function(), manual_platform(clock));
    node.difficulty = 2;
    node.accept = c.accept;
    node.alternative = c.alternative;
    node.throw_on_found = c.throws;
    ASSERT_TRUE(folder.init(m));
    pow.passes = 1;
    ASSERT_TRUE(m.start(random_address(), 1));
    ASSERT_TRUE(wait_until([&] { return node.found().size() == 1; }));
    // The worker goes on hashing.
    const std::uint64_t calls = pow.calls.load();
    // At least three more hashes after the snapshot show that the single worker outlived the
    // handler call, also when the node threw.
    ASSERT_TRUE(wait_until([&] { return pow.calls.load() > calls + 2; }));
    m.stop();
    EXPECT_EQ(0u, miner_test_access::extra_message_index(m));
    EXPECT_NE(std::string::npos, folder.state().find(messages_folder::index_text(0))) << folder.state();
  }
}

TEST(miner_workers, the_hash_rate_covers_the_time_between_two_updates)
{
  fake_node node;
  manual_clock clock;
  miner m(&node, keccak_pow, manual_platform(clock));
  node.difficulty = unreachable_difficulty();

  // Not mining: only the time is taken.
  miner_test_access::set_hashes(m, 1000);
  // A first update has no earlier time to measure from, so it must yield no rate even though 1000
  // hashes are on the counter.
  miner_test_access::update_hash_rate(m);
  EXPECT_TRUE(miner_test_access::recent_hash_rates(m).empty());

  // Paused, the worker adds nothing to the hash counts that the test sets by hand.
  m.pause();
  ASSERT_TRUE(m.start(random_address(), 1));
  miner_test_access::set_hashes(m, 1000);
  clock.advance_ms(1999);
  miner_test_access::update_hash_rate(m);
  EXPECT_EQ(500u, m.get_hash_rate());  // 1000 * 1000 / (1999 + 1)

  // 24 more rates of i thousand hashes over 999 ms: the list keeps the
  // last 19.
  std::vector<std::uint64_t> rates = {500};
  for (std::uint64_t i = 2; i <= 25; ++i)
  {
    miner_test_access::set_hashes(m, i * 1000);
    // One millisecond is added to the elapsed time, so 999 makes the divisor 1000 and the rate
    // equals the hashes set: i * 1000 * 1000 / 1000.
    clock.advance_ms(999);
    miner_test_access::update_hash_rate(m);
    rates.push_back(i * 1000);
  }
  // Of the 25 rates, 500 and 2,000 to 25,000, the first six drop out, leaving 7,000 to 25,000.
  EXPECT_EQ(std::vector<std::uint64_t>(rates.end() - 19, rates.end()), miner_test_access::recent_hash_rates(m));

  m.set_print_hash_rate(true);
  // The new rate pushes out 7,000, and the mean of the evenly spaced rest is (8,000 + 26,000) / 2
  // = 17,000.
  miner_test_access::set_hashes(m, 26000);
  clock.advance_ms(999);
  testing::internal::CaptureStdout();
  miner_test_access::update_hash_rate(m);
  const std::string printed = testing::internal::GetCapturedStdout();
  // The average of 8,000 ... 26,000.
  EXPECT_EQ("hashrate: 17000.0000\n", printed);
  m.resume();
}

TEST(miner_workers, start_stop_start_and_destroy_join_every_worker)
{
  fake_node node;
  manual_clock clock;
  std::atomic<std::uint64_t> calls{0};
  const quillstone::get_pow_hash_t pow = [&](const block&, std::uint64_t, const crypto::hash*, unsigned int,
                                             crypto::hash& out) {
    ++calls;
    out = hardest_hash();
    return true;
  };
  node.difficulty = 2;
  for (int i = 0; i < 100; ++i)
  {
    miner m(&node, pow, manual_platform(clock));
    ASSERT_TRUE(m.start(random_address(), 2));
    // Stopping right after the start may reach workers that have not hashed yet; stop() has to end
    // those too.
    ASSERT_TRUE(m.stop());
    EXPECT_EQ(0u, miner_test_access::active_threads(m));
    // Left running on purpose, so that the destructor has workers to stop and join.
    ASSERT_TRUE(m.start(random_address(), 2));
  }
  // Every worker was joined by the destructor: nothing hashes any more.
  const std::uint64_t after = calls.load();
  // Time for a leftover worker to show itself by raising the count.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(after, calls.load());
}

// A worker that cannot get the memory for its scratchpad leaves before it
// hashes. With room for one scratchpad of two, mining goes on with one
// thread, the count lowered to it and said so; with room for none, the
// start answers false, mining is stopped and that is said. The process
// lives, and with memory back a start mines on both threads.
TEST(miner_workers, workers_without_memory_to_hash_leave_and_the_start_says_so)
{
  KAVREL_NEEDS_ALLOCATION_CEILING();
  if (kavrel_test::huge_pages_free())
    GTEST_SKIP() << "scratchpads may come from huge pages, which the heap's ceiling does not bound";
  const struct
  {
    const char* room;
    // The ceiling in bytes: 3 << 20 is 3 MiB, which holds one scratchpad but not two, and 1 << 20
    // is 1 MiB, which holds none.
    std::size_t ceiling;
    bool starts;
    const char* said;
  } cases[] = {
      {"one scratchpad of two", std::size_t(3) << 20, true,
       "Only 1 of 2 miner threads could get the memory to hash: mining goes on with 1"},
      {"no scratchpad", std::size_t(1) << 20, false,
       "Mining has not started: no miner thread could get the memory to hash"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.room);
    fake_node node;
    manual_clock clock;
    miner m(&node, keccak_pow, manual_platform(clock));
    node.miner = &m;
    kavrel_test::log_capture logs("miner:ERROR");
    bool started = false;
    {
      // The ceiling lasts only for this inner scope. The checks and the second start run with
      // ordinary memory again.
      kavrel_test::allocation_probe probe(c.ceiling);
      started = m.start(random_address(), 2);
      // Without a refused allocation the case would prove nothing about lack of memory.
      EXPECT_TRUE(probe.refused());
    }
    EXPECT_EQ(logs.count(c.said), 1u) << logs.all_text();
    // One line for each worker that leaves: one of two in the first case, both in the second.
    EXPECT_EQ(logs.count("A miner thread cannot get the memory to hash and leaves: std::bad_alloc"), c.starts ? 1u : 2u)
        << logs.all_text();
    EXPECT_EQ(started, c.starts);
    EXPECT_EQ(m.is_mining(), c.starts);
    if (c.starts)
    {
      // Read without waiting: when start() returns, it must already know which workers got their
      // memory and have lowered the count.
      EXPECT_EQ(m.get_thread_count(), 1u);
      EXPECT_TRUE(wait_until([&] { return node.accepted() >= 3; }));
    }
    else
    {
      // Workers that left must also have been joined, with no thread handle kept for the next
      // start to trip over.
      EXPECT_EQ(miner_test_access::thread_handles(m), 0u);
    }
    EXPECT_TRUE(m.stop());

    // Blocks from the first part are still counted, so the second part has to find three more than
    // this.
    const std::uint64_t before = node.accepted();
    ASSERT_TRUE(m.start(random_address(), 2));
    EXPECT_EQ(m.get_thread_count(), 2u);
    EXPECT_TRUE(wait_until([&] { return miner_test_access::active_threads(m) == 2u && node.accepted() >= before + 3; }));
    EXPECT_TRUE(m.stop());
  }
}
