#include <unistd.h>

#include <boost/program_options/parsers.hpp>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file_io_utils.h"
#include "log_capture.h"
#include "miner_test_support.h"
#include "quillstone_basic/address_text.h"
#include "string_encoding.h"
#include "test_support.h"

namespace po = boost::program_options;
using quillstone::miner;
using quillstone::miner_test_access;
using namespace miner_testing;

namespace
{
  po::variables_map parse_options(const std::vector<std::string>& args)
  {
    po::options_description desc;
    miner::init_options(desc);
    std::vector<const char*> argv{"kavreld"};
    for (const std::string& a : args)
      argv.push_back(a.c_str());
    po::variables_map vm;
    po::store(po::parse_command_line(static_cast<int>(argv.size()), argv.data(), desc), vm);
    po::notify(vm);
    return vm;
  }

  std::string b64(const std::string& s)
  {
    return quex::string_encoding::base64_encode(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  }

  void write_file(const std::string& path, const std::string& content)
  {
    std::ofstream(path, std::ios::binary) << content;
  }

  std::string read_file(const std::string& path)
  {
    std::string s;
    quex::file_io_utils::load_file_to_string(path, s);
    return s;
  }

  // Restores the working folder when it goes out of scope.
  struct scoped_chdir
  {
    explicit scoped_chdir(const std::string& to)
    {
      char* here = getcwd(nullptr, 0);
      old = here != nullptr ? here : "";
      std::free(here);
      EXPECT_EQ(0, chdir(to.c_str()));
    }
    ~scoped_chdir()
    {
      EXPECT_EQ(0, chdir(old.c_str()));
    }
    std::string old;
  };

  // A node and a miner over it that hashes with Keccak at the node's
  // difficulty, on clocks the test moves.
  struct control_bench
  {
    fake_node node;
    manual_clock clock;
    miner m;

    explicit control_bench(quillstone::get_pow_hash_t pow = keccak_pow)
      : m(&node, pow, platform_of(clock))
    {
      node.miner = &m;
    }
    ~control_bench()
    {
      m.stop();
    }

    static quillstone::miner_platform platform_of(manual_clock& c)
    {
      quillstone::miner_platform p;
      p.monotonic_ns = [&c] { return c.ns.load(); };
      p.wall_us = [&c] { return c.us.load(); };
      return p;
    }
  };
}

TEST(miner_control, options_have_no_defaults_and_switches_are_off_unless_given)
{
  po::options_description desc;
  miner::init_options(desc);
  for (const char* name : {"extra-messages-file", "start-mining", "mining-threads", "bg-mining-min-idle-interval",
                           "bg-mining-idle-threshold", "bg-mining-miner-target"})
  {
    SCOPED_TRACE(name);
    const po::option_description* d = desc.find_nothrow(name, false);
    ASSERT_NE(nullptr, d);
    boost::any value;
    EXPECT_FALSE(d->semantic()->apply_default(value));
  }
  const po::variables_map vm = parse_options({});
  EXPECT_EQ(0u, vm.count("bg-mining-idle-threshold"));
  EXPECT_FALSE(vm["bg-mining-enable"].as<bool>());

  control_bench b;
  ASSERT_TRUE(b.m.init(vm, quillstone::network_type::MAINNET));
  EXPECT_FALSE(b.m.is_background_enabled());
  EXPECT_FALSE(b.m.get_ignore_battery());
  EXPECT_FALSE(miner_test_access::start_on_sync(b.m));
}

TEST(miner_control, background_settings_out_of_range_are_ignored)
{
  struct setting_case
  {
    std::vector<std::string> args;
    std::uint64_t interval;
    unsigned threshold;
    unsigned target;
  };
  // 300 would be 44 if it were cut to 8 bits.
  const std::vector<setting_case> cases = {
    {{}, 10, 90, 40},
    {{"--bg-mining-min-idle-interval=9"}, 10, 90, 40},
    {{"--bg-mining-min-idle-interval=3601"}, 10, 90, 40},
    {{"--bg-mining-min-idle-interval=3600"}, 3600, 90, 40},
    {{"--bg-mining-min-idle-interval=11"}, 11, 90, 40},
    {{"--bg-mining-idle-threshold=100"}, 10, 90, 40},
    {{"--bg-mining-idle-threshold=300"}, 10, 90, 40},
    {{"--bg-mining-idle-threshold=99"}, 10, 99, 40},
    {{"--bg-mining-idle-threshold=0"}, 10, 0, 40},
    {{"--bg-mining-miner-target=0"}, 10, 90, 40},
    {{"--bg-mining-miner-target=300"}, 10, 90, 40},
    {{"--bg-mining-miner-target=100"}, 10, 90, 100},
    {{"--bg-mining-miner-target=1"}, 10, 90, 1},
  };
  for (const setting_case& c : cases)
  {
    SCOPED_TRACE(c.args.empty() ? std::string("no option") : c.args[0]);
    control_bench b;
    ASSERT_TRUE(b.m.init(parse_options(c.args), quillstone::network_type::MAINNET));
    EXPECT_EQ(c.interval, b.m.get_idle_interval());
    EXPECT_EQ(c.threshold, b.m.get_idle_threshold());
    EXPECT_EQ(c.target, b.m.get_miner_target());
  }

  control_bench b;
  ASSERT_TRUE(b.m.init(parse_options({"--bg-mining-enable", "--bg-mining-ignore-battery"}),
                       quillstone::network_type::MAINNET));
  EXPECT_TRUE(b.m.is_background_enabled());
  EXPECT_TRUE(b.m.get_ignore_battery());
}

TEST(miner_control, mining_address_is_checked_and_mining_starts_once_synchronised)
{
  const account_public_address adr = random_address();
  const std::string standard = quillstone::get_account_address_as_str(quillstone::network_type::MAINNET, false, adr);
  const std::string subaddress = quillstone::get_account_address_as_str(quillstone::network_type::MAINNET, true, adr);
  const std::string testnet = quillstone::get_account_address_as_str(quillstone::network_type::TESTNET, false, adr);
  for (const std::string& bad : {subaddress, testnet, std::string("not an address")})
  {
    kavrel_test::log_capture logs("miner:ERROR");
    control_bench b;
    EXPECT_FALSE(b.m.init(parse_options({"--start-mining=" + bad}), quillstone::network_type::MAINNET));
    EXPECT_TRUE(logs.has("Target account address " + bad + " has wrong format, starting daemon canceled"))
      << logs.all_text();
    EXPECT_FALSE(miner_test_access::start_on_sync(b.m));
  }

  control_bench b;
  b.node.difficulty = unreachable_difficulty();
  ASSERT_TRUE(b.m.init(parse_options({"--start-mining=" + standard, "--mining-threads=3"}),
                       quillstone::network_type::MAINNET));
  EXPECT_EQ(3u, b.m.get_thread_count());
  EXPECT_FALSE(b.m.is_mining());
  b.m.on_synchronized();
  EXPECT_TRUE(b.m.is_mining());
  EXPECT_EQ(3u, miner_test_access::thread_handles(b.m));
  ASSERT_FALSE(b.node.template_addresses().empty());
  EXPECT_EQ(adr, b.node.template_addresses().back());

  control_bench one;
  ASSERT_TRUE(one.m.init(parse_options({"--start-mining=" + standard}), quillstone::network_type::MAINNET));
  EXPECT_EQ(1u, one.m.get_thread_count());
}

TEST(miner_control, extra_messages_are_one_per_line_with_the_index_from_the_state_file)
{
  struct messages_case
  {
    const char* name;
    std::string content;
    std::vector<std::string> messages;
  };
  const std::vector<messages_case> cases = {
    // A decoded "0" stands for no message; the final line break gives a
    // last, empty entry.
    {"three lines and a final break", b64("ABC") + "\n\n" + b64("0") + "\n", {"ABC", "", "", ""}},
    {"white space around a line", " \t" + b64("hello") + "\r\n" + b64("x") + " ", {"hello", "x"}},
    {"an empty file", "", {""}},
  };
  for (const messages_case& c : cases)
  {
    SCOPED_TRACE(c.name);
    kavrel_test::temp_dir dir;
    write_file(dir.file("messages.txt"), c.content);
    write_file(dir.file("miner_conf.json"), "{\"current_extra_message_index\": 2}");
    kavrel_test::log_capture logs("miner:INFO");
    control_bench b;
    ASSERT_TRUE(b.m.init(parse_options({"--extra-messages-file=" + dir.file("messages.txt")}),
                         quillstone::network_type::MAINNET));
    std::vector<std::string> got;
    for (const blobdata& m : miner_test_access::extra_messages(b.m))
      got.emplace_back(m);
    EXPECT_EQ(c.messages, got);
    EXPECT_EQ(2u, miner_test_access::extra_message_index(b.m));
    EXPECT_TRUE(logs.has("Loaded " + std::to_string(c.messages.size()) + " extra messages, current index 2"))
      << logs.all_text();
  }
}

TEST(miner_control, a_missing_messages_file_or_an_unreadable_state_file_fails_init)
{
  kavrel_test::temp_dir dir;
  const std::string messages = dir.file("messages.txt");
  const std::string state = dir.file("miner_conf.json");
  struct failing_case
  {
    const char* name;
    bool write_messages;
    const char* state_content;  // null: no state file
    const char* logged;
  };
  const std::vector<failing_case> cases = {
    {"no messages file", false, "{}", "Failed to load file with extra messages: "},
    {"state file not JSON", true, "current_extra_message_index = 1", "Failed to load data from "},
    {"index not a number", true, "{\"current_extra_message_index\": \"many\"}", "Failed to load data from "},
  };
  for (const failing_case& c : cases)
  {
    SCOPED_TRACE(c.name);
    ::unlink(messages.c_str());
    ::unlink(state.c_str());
    if (c.write_messages)
      write_file(messages, b64("m") + "\n");
    if (c.state_content != nullptr)
      write_file(state, c.state_content);
    kavrel_test::log_capture logs("miner:ERROR");
    control_bench b;
    EXPECT_FALSE(b.m.init(parse_options({"--extra-messages-file=" + messages}), quillstone::network_type::MAINNET));
    EXPECT_EQ(1u, logs.count(c.logged)) << logs.all_text();
  }

  // A state file without the key starts at message 0, and so does a first
  // run, before any block wrote the state file.
  write_file(messages, b64("m") + "\n");
  for (const char* content : {"{}", static_cast<const char*>(nullptr)})
  {
    SCOPED_TRACE(content ? content : "no state file");
    ::unlink(state.c_str());
    if (content != nullptr)
      write_file(state, content);
    control_bench b;
    EXPECT_TRUE(b.m.init(parse_options({"--extra-messages-file=" + messages}), quillstone::network_type::MAINNET));
    EXPECT_EQ(0u, miner_test_access::extra_message_index(b.m));
  }
}

TEST(miner_control, a_bare_messages_file_name_keeps_its_state_file_in_the_working_folder)
{
  kavrel_test::temp_dir dir;
  write_file(dir.file("messages.txt"), b64("first") + "\n" + b64("second") + "\n");
  write_file(dir.file("miner_conf.json"), "{\"current_extra_message_index\": 1}");
  scoped_chdir in_dir(dir.path());

  std::atomic<int> budget{1};
  control_bench b([&](const block&, std::uint64_t, const crypto::hash*, unsigned int, crypto::hash& out) {
    out = budget.fetch_sub(1) > 0 ? crypto::hash{} : hardest_hash();
    return true;
  });
  b.node.difficulty = 2;
  ASSERT_TRUE(b.m.init(parse_options({"--extra-messages-file=messages.txt"}), quillstone::network_type::MAINNET));
  EXPECT_EQ(".", miner_test_access::config_dir(b.m));
  ASSERT_TRUE(b.m.start(random_address(), 1));
  ASSERT_TRUE(wait_until([&] { return b.node.accepted() == 1; }));
  b.m.stop();
  ASSERT_EQ(1u, b.node.found().size());
  EXPECT_EQ("second", b.node.found()[0].extra);
  EXPECT_NE(std::string::npos, read_file(dir.file("miner_conf.json")).find("\"current_extra_message_index\": 2"));
}

TEST(miner_control, a_refused_start_keeps_the_running_address_and_thread_count)
{
  control_bench b;
  b.node.difficulty = unreachable_difficulty();
  const account_public_address first = random_address();
  const account_public_address second = random_address();
  ASSERT_TRUE(b.m.start(first, 2));
  kavrel_test::log_capture logs("miner:ERROR");
  EXPECT_FALSE(b.m.start(second, 5));
  EXPECT_TRUE(logs.has("Starting miner but it's already started")) << logs.all_text();
  EXPECT_EQ(first, b.m.get_mining_address());
  EXPECT_EQ(2u, b.m.get_thread_count());
  EXPECT_EQ(2u, miner_test_access::thread_handles(b.m));

  // Workers of a requested stop still run: refused until stop joins them.
  b.m.request_stop();
  logs.clear();
  EXPECT_FALSE(b.m.start(second, 1));
  EXPECT_TRUE(logs.has("Unable to start miner because there are active mining threads")) << logs.all_text();
  EXPECT_EQ(first, b.m.get_mining_address());
  EXPECT_TRUE(b.m.stop());
  EXPECT_TRUE(b.m.start(second, 1));
  EXPECT_EQ(second, b.m.get_mining_address());
}

TEST(miner_control, start_with_zero_threads_runs_one_worker_and_measures)
{
  control_bench b;
  b.node.difficulty = unreachable_difficulty();
  kavrel_test::log_capture logs("miner:INFO");
  ASSERT_TRUE(b.m.start(random_address(), 0));
  EXPECT_EQ(1u, b.m.get_thread_count());
  EXPECT_EQ(1u, miner_test_access::thread_handles(b.m));
  EXPECT_EQ(1u, miner_test_access::autodetect_samples(b.m));
  EXPECT_TRUE(logs.has("Mining has started, autodetecting optimal number of threads, good luck!")) << logs.all_text();
  b.m.stop();
  EXPECT_EQ(0u, miner_test_access::autodetect_samples(b.m));

  logs.clear();
  ASSERT_TRUE(b.m.start(random_address(), 2));
  EXPECT_TRUE(logs.has("Mining has started with 2 threads, good luck!")) << logs.all_text();
  EXPECT_EQ(0u, miner_test_access::autodetect_samples(b.m));
}

TEST(miner_control, stop_joins_every_worker_and_a_stop_when_idle_only_traces)
{
  control_bench b;
  b.node.difficulty = unreachable_difficulty();
  {
    kavrel_test::log_capture logs("miner:TRACE");
    EXPECT_TRUE(b.m.stop());
    for (const kavrel_test::captured_record& r : logs.records())
      EXPECT_EQ(el::Level::Trace, r.level) << r.message;
    EXPECT_TRUE(logs.has("Not mining - nothing to stop"));
  }
  ASSERT_TRUE(b.m.start(random_address(), 3));
  ASSERT_TRUE(wait_until([&] { return miner_test_access::total_hashes(b.m) > 10; }));
  kavrel_test::log_capture logs("miner:INFO");
  EXPECT_TRUE(b.m.stop());
  EXPECT_FALSE(b.m.is_mining());
  EXPECT_EQ(0u, miner_test_access::active_threads(b.m));
  EXPECT_EQ(0u, miner_test_access::thread_handles(b.m));
  EXPECT_TRUE(logs.has("Mining has been stopped, 3 finished")) << logs.all_text();
  EXPECT_EQ(0u, b.m.get_hash_rate());
}

TEST(miner_control, pause_nests_and_a_resume_without_pause_is_reported)
{
  control_bench b;
  b.node.difficulty = unreachable_difficulty();
  {
    kavrel_test::log_capture logs("miner:DEBUG");
    b.m.resume();
    EXPECT_TRUE(logs.has("Unexpected miner::resume() called")) << logs.all_text();
  }
  b.m.pause();
  b.m.pause();
  ASSERT_TRUE(b.m.start(random_address(), 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(0u, miner_test_access::total_hashes(b.m));
  b.m.resume();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(0u, miner_test_access::total_hashes(b.m));
  kavrel_test::log_capture logs("miner:DEBUG");
  b.m.resume();
  EXPECT_TRUE(logs.has("MINING RESUMED")) << logs.all_text();
  EXPECT_TRUE(wait_until([&] { return miner_test_access::total_hashes(b.m) > 0; }));
  // The count never goes below 0: one pause is enough again.
  b.m.resume();
  b.m.pause();
  const std::uint64_t before = miner_test_access::total_hashes(b.m);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const std::uint64_t paused = miner_test_access::total_hashes(b.m);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(paused, miner_test_access::total_hashes(b.m));
  EXPECT_GE(paused, before);
  b.m.resume();
}

TEST(miner_control, periodic_work_runs_each_task_when_its_interval_passed)
{
  control_bench b;
  b.node.difficulty = unreachable_difficulty();
  // Not mining: the first call runs all three timers, but asks no template.
  b.m.on_idle();
  EXPECT_TRUE(b.node.template_addresses().empty());

  b.m.pause();
  ASSERT_TRUE(b.m.start(random_address(), 1));
  const std::size_t after_start = b.node.template_addresses().size();
  EXPECT_EQ(1u, after_start);
  b.clock.advance_ms(5000);
  b.m.on_idle();
  // Exactly 5 s: the template is not due yet; the hash rate (2 s) is, and
  // nothing was hashed while paused.
  EXPECT_EQ(after_start, b.node.template_addresses().size());
  EXPECT_EQ(std::vector<std::uint64_t>{0}, miner_test_access::recent_hash_rates(b.m));
  b.clock.advance_ms(1);
  b.m.on_idle();
  EXPECT_EQ(after_start + 1, b.node.template_addresses().size());
  EXPECT_EQ(2u, miner_test_access::template_version(b.m));
  miner_test_access::set_hashes(b.m, 2000);
  b.clock.advance_ms(2000);
  b.m.on_idle();
  EXPECT_EQ((std::vector<std::uint64_t>{0, 2000u * 1000 / 2002}), miner_test_access::recent_hash_rates(b.m));
  EXPECT_EQ(2000u * 1000 / 2002, b.m.get_hash_rate());
  b.m.resume();
}

TEST(miner_control, a_refused_template_request_keeps_the_previous_template)
{
  control_bench b;
  b.node.difficulty = unreachable_difficulty();
  ASSERT_TRUE(b.m.start(random_address(), 1));
  ASSERT_TRUE(wait_until([&] { return miner_test_access::total_hashes(b.m) > 0; }));
  const std::uint32_t version = miner_test_access::template_version(b.m);
  b.node.refuse_templates = true;
  kavrel_test::log_capture logs("miner:ERROR");
  EXPECT_FALSE(b.m.on_block_chain_update());
  EXPECT_TRUE(logs.has("Failed to get_block_template(), stopping mining"));
  EXPECT_EQ(version, miner_test_access::template_version(b.m));
  EXPECT_TRUE(b.m.is_mining());
  const std::uint64_t hashes = miner_test_access::total_hashes(b.m);
  EXPECT_TRUE(wait_until([&] { return miner_test_access::total_hashes(b.m) > hashes; }));

  b.m.stop();
  EXPECT_TRUE(b.m.on_block_chain_update());  // not mining: nothing asked
}

TEST(miner_control, the_static_nonce_search_is_the_basic_one)
{
  block bl;
  bl.nonce = 0xffffffffu;
  int calls = 0;
  EXPECT_FALSE(miner::find_nonce_for_given_block(
    [&](const block&, std::uint64_t, const crypto::hash*, unsigned int, crypto::hash& out) {
      ++calls;
      out = crypto::hash{};
      return true;
    },
    bl, 1, 0));
  EXPECT_EQ(0, calls);
  bl.nonce = 7;
  EXPECT_TRUE(miner::find_nonce_for_given_block(keccak_pow, bl, 1, 0));
  EXPECT_EQ(7u, bl.nonce);
}
