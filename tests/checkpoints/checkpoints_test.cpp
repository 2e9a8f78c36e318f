// The checkpoint list: what it stores and refuses, the block and fork
// checks, the points compiled in for each network, and those of a JSON
// file and of DNS records given by the test's own look-up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "checkpoints/checkpoints.h"
#include "log_capture.h"
#include "test_support.h"

using kavrel_test::log_capture;

namespace
{
  // An id is 64 hex digits. Repeating one digit makes every byte equal (0xaa or 0xbb), so a
  // mismatch in these tests can't come from byte order.
  const std::string id_a(64, 'a');
  const std::string id_b(64, 'b');

  // The copy takes sizeof(h.data) bytes without looking at the decoded length, so `hex` must
  // decode to at least that many.
  crypto::hash hash_of(const std::string& hex)
  {
    const auto bytes = kavrel_test::from_hex(hex);
    crypto::hash h;
    std::memcpy(h.data, bytes.data(), sizeof(h.data));
    return h;
  }
}

TEST(checkpoints, ids_and_difficulties_are_stored_once_and_never_changed)
{
  quillstone::checkpoints cp;
  // An empty list reports 0 as its highest point yet leaves height 0 outside the zone, so a result
  // of 0 alone doesn't show that a point exists.
  EXPECT_EQ(cp.get_max_height(), 0u);
  EXPECT_FALSE(cp.is_in_checkpoint_zone(0));

  // The capture lives to the end of the test, so each count below covers every call made since
  // here.
  log_capture logs("checkpoints:ERROR");
  // One digit short, one digit long, and the right length with a character that is not hex. Each
  // must log its own error and leave height 5 unused.
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"})
    EXPECT_FALSE(cp.add_checkpoint(5, bad));
  EXPECT_EQ(logs.count("Failed to parse checkpoint hash string into binary representation!"), 3u);
  EXPECT_TRUE(cp.get_points().empty());

  EXPECT_TRUE(cp.add_checkpoint(10, id_a, "0x1d73ba"));
  EXPECT_TRUE(cp.add_checkpoint(10, id_a, "1930170"));  // the same number in decimal
  // A repeat at a held height passes only when it agrees. Another id here, or another difficulty
  // below, returns false and the first values stay.
  EXPECT_FALSE(cp.add_checkpoint(10, id_b));
  EXPECT_EQ(logs.count("Checkpoint at given height already exists, and hash for new checkpoint was different!"), 1u);
  EXPECT_EQ(cp.get_points().at(10), hash_of(id_a));
  EXPECT_FALSE(cp.add_checkpoint(10, id_a, "0x2"));
  EXPECT_EQ(cp.get_difficulty_points().at(10), quillstone::difficulty_type(0x1d73ba));

  // A difficulty that is no number fails, keeping the id.
  EXPECT_FALSE(cp.add_checkpoint(20, id_b, "12a"));
  // Without the 0x prefix "12a" is not decimal. The id was stored before the difficulty failed, so
  // a false return doesn't mean the list is unchanged: height 20 now counts as the highest point.
  EXPECT_EQ(logs.count("Failed to parse difficulty checkpoint: 12a"), 1u);
  EXPECT_EQ(cp.get_points().at(20), hash_of(id_b));
  EXPECT_EQ(cp.get_difficulty_points().count(20), 0u);
  EXPECT_EQ(cp.get_max_height(), 20u);
  // The zone includes the highest point itself and ends right after it.
  EXPECT_TRUE(cp.is_in_checkpoint_zone(20));
  EXPECT_FALSE(cp.is_in_checkpoint_zone(21));
}

TEST(checkpoints, blocks_and_alternative_chains_are_judged_by_the_points)
{
  quillstone::checkpoints cp;
  ASSERT_TRUE(cp.add_checkpoint(100, id_a));
  ASSERT_TRUE(cp.add_checkpoint(200, id_b));

  // Starting from true shows that check_block writes the flag for a height without a point instead
  // of leaving it alone. Any hash passes at such a height.
  bool is_checkpoint = true;
  EXPECT_TRUE(cp.check_block(150, hash_of(id_b), is_checkpoint));
  EXPECT_FALSE(is_checkpoint);
  EXPECT_TRUE(cp.check_block(100, hash_of(id_a), is_checkpoint));
  EXPECT_TRUE(is_checkpoint);
  {
    log_capture logs("checkpoints:WARNING");
    EXPECT_FALSE(cp.check_block(100, hash_of(id_b)));
    EXPECT_EQ(logs.count("CHECKPOINT FAILED FOR HEIGHT 100. EXPECTED HASH: <" + id_a + ">, FETCHED HASH: <" + id_b +
                         ">"),
              1u)
      << logs.all_text();
  }

  // The highest point at or below the chain height sets the limit, and the block must lie above
  // it. For chain height 150 that point is 100, so 101 is allowed and 100 is not; the later point
  // at 200 plays no part. At 50 no point is reached yet, and only block 0 is refused.
  const struct
  {
    std::uint64_t chain_height, block_height;
    bool allowed;
  } cases[] = {{150, 101, true}, {150, 100, false}, {50, 1, true}, {50, 0, false}, {250, 200, false}, {250, 201, true}};
  for (const auto& c : cases)
    EXPECT_EQ(cp.is_alternative_block_allowed(c.chain_height, c.block_height), c.allowed)
      << c.chain_height << " " << c.block_height;

  // Only heights held by both lists can conflict: 100 agrees and 300 is unknown to `cp`. Adding
  // 200 with the other id creates the conflict.
  quillstone::checkpoints other;
  ASSERT_TRUE(other.add_checkpoint(100, id_a));
  ASSERT_TRUE(other.add_checkpoint(300, id_a));
  EXPECT_TRUE(cp.check_for_conflicts(other));
  ASSERT_TRUE(other.add_checkpoint(200, id_a));
  EXPECT_FALSE(cp.check_for_conflicts(other));
}

TEST(checkpoints, each_network_has_its_compiled_points)
{
  // `count` is the size of the network's whole list, while the other fields describe one point in
  // it. Adding a compiled point therefore changes the count in each row of that network, and a new
  // highest one also changes the maximum checked at the end.
  const struct
  {
    quillstone::network_type network;
    std::size_t count;
    std::uint64_t height;
    const char* hash;
    const char* difficulty;
  } cases[] = {
    {quillstone::MAINNET, 4, 3541000, "74c457bed9ceef40f31f43bb8fab804077519d45c910dcad2acf4dd8556195c7",
     "0x76ff158c682d218"},
    {quillstone::MAINNET, 4, 1, "771fbcd656ec1464d3a02ead5e18644030007a0fc664c0a964d30922821a8148", "0x2"},
    {quillstone::FAKECHAIN, 4, 1000000, "a886ef5149902d8342475fee9bb296341b891ac67c4842f47a833f23c00ed721",
     "0x2edd71370f0e5"},
    {quillstone::TESTNET, 4, 1450000, "87562ca6786f41556b8d5b48067303a57dc5ca77155b35199aedaeca1550f5a0",
     "0xa639e2930e"},
    {quillstone::STAGENET, 3, 10000, "1f8b0ce313f8b9ba9a46108bfd285c45ad7c2176871fd41c3a690d4830ce2fd5", "0x1d73ba"},
  };
  for (const auto& c : cases)
  {
    // A fresh list for each row keeps the points of one network out of the count of the next.
    quillstone::checkpoints cp;
    ASSERT_TRUE(cp.add_compiled_checkpoints(c.network));
    EXPECT_EQ(cp.get_points().size(), c.count);
    EXPECT_EQ(cp.get_points().at(c.height), hash_of(c.hash));
    EXPECT_EQ(cp.get_difficulty_points().at(c.height), quillstone::difficulty_type(c.difficulty));
  }
  quillstone::checkpoints mainnet;
  mainnet.add_compiled_checkpoints(quillstone::MAINNET);
  EXPECT_EQ(mainnet.get_max_height(), 3541000u);
  quillstone::checkpoints stagenet;
  stagenet.add_compiled_checkpoints(quillstone::STAGENET);
  EXPECT_EQ(stagenet.get_max_height(), 550000u);
}

// A JSON file of hash lines: a missing file is no failure and adds nothing,
// one that does not parse fails, lines at or below the highest checkpoint
// already held are ignored, and a line that conflicts stops the load with
// the lines before it kept.
TEST(checkpoints, json_file_lines_above_the_held_points_are_added)
{
  kavrel_test::temp_dir dir;
  const auto write = [&](const char* name, const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before its path is handed to the loader.
    std::ofstream(dir.file(name)) << text;
    return dir.file(name);
  };
  const auto line = [](std::uint64_t height, const std::string& hash) {
    return "{\"height\": " + std::to_string(height) + ", \"hash\": \"" + hash + "\"}";
  };

  quillstone::checkpoints cp;
  ASSERT_TRUE(cp.add_checkpoint(100, id_a));
  log_capture logs("checkpoints:INFO");
  EXPECT_TRUE(cp.load_checkpoints_from_json(dir.file("none.json")));
  EXPECT_EQ(logs.count("Blockchain checkpoints file not found"), 1u);
  EXPECT_FALSE(cp.load_checkpoints_from_json(write("broken.json", "{\"hashlines\": [")));
  EXPECT_EQ(logs.count("Error loading checkpoints from " + dir.file("broken.json")), 1u);
  // A height that is text, not a number, is refused, not thrown.
  const std::string text_height =
      write("text.json", "{\"hashlines\": [{\"height\": \"three\", \"hash\": \"" + id_a + "\"}]}");
  EXPECT_FALSE(cp.load_checkpoints_from_json(text_height));
  EXPECT_EQ(logs.count("Exception on unserializing: "), 1u);
  EXPECT_EQ(cp.get_points().size(), 1u);

  // The limit of 100 is taken once, before the lines are read. So 50 is ignored despite its id,
  // 200 and 300 are added, and the second 200 is still compared although 300 is held by then. It
  // conflicts, and 400 is never reached.
  const std::string conflicting =
      "{\"hashlines\": [" + line(50, id_b) + ", " + line(200, id_b) + ", " + line(300, id_a) + ", " + line(200, id_a) +
      ", " + line(400, id_a) + "]}";
  EXPECT_FALSE(cp.load_checkpoints_from_json(write("lines.json", conflicting)));
  EXPECT_EQ(logs.count("ignoring checkpoint height 50"), 1u);
  // The message comes before parsing, once for each of the three files that exist; the missing one
  // returns earlier.
  EXPECT_EQ(logs.count("Hard-coded max checkpoint height is 100"), 3u);  // the refused files too
  EXPECT_EQ(cp.get_points().size(), 3u);
  EXPECT_TRUE(cp.check_block(200, hash_of(id_b)));
  EXPECT_TRUE(cp.check_block(300, hash_of(id_a)));
  EXPECT_EQ(cp.get_points().count(400), 0u);
}

// DNS records "height:hash" from four mirrors: only a set that validated
// with DNSSEC and on which most mirrors agree is used; malformed records are
// skipped, a conflicting one fails the load.
TEST(checkpoints, dns_records_are_used_only_when_validated_and_agreed)
{
  struct row
  {
    const char* name;
    std::vector<std::string> records;
    bool dnssec_valid;
    // Two of four is no majority, three is.
    int agreeing;  // mirrors answering `records`; the others answer nothing
    bool result;
    std::map<std::uint64_t, std::string> expected;
  };
  // Unvalidated or disputed records still give true, with nothing added. Among the malformed ones,
  // "12ab" is accepted as height 12, since the digits at its start are read and the rest dropped.
  // In the last row the record for 10 contradicts the held id, and 30 is not added either.
  const std::vector<row> rows = {
      {"well formed", {"7:" + id_b, "20:" + id_a}, true, 4, true, {{7, id_b}, {10, id_a}, {20, id_a}}},
      {"not validated", {"7:" + id_b}, false, 4, true, {{10, id_a}}},
      {"no majority", {"7:" + id_b}, true, 2, true, {{10, id_a}}},
      {"malformed skipped",
       {"", "no colon " + id_b, "x:" + id_b, "8:" + std::string(63, 'b'), "9:" + id_b + "b", "12ab:" + id_b},
       true, 3, true, {{10, id_a}, {12, id_b}}},
      {"conflicting", {"10:" + id_b, "30:" + id_a}, true, 4, false, {{10, id_a}}},
  };
  for (const row& r : rows)
  {
    SCOPED_TRACE(r.name);
    quillstone::checkpoints cp;
    ASSERT_TRUE(cp.add_checkpoint(10, id_a));
    // Atomic, so the count stays right even if look-ups run on several threads. Calls are numbered
    // from 0: with `agreeing` at 3, calls 0 to 2 return the records and call 3 returns none.
    std::atomic<int> asked{0};
    const auto lookup = [&](const std::string& host, bool& available, bool& valid) {
      const int n = asked++;
      EXPECT_NE(host.find("checkpoints.kavrelpulse."), std::string::npos) << host;
      available = valid = r.dnssec_valid;
      return n < r.agreeing ? r.records : std::vector<std::string>{};
    };
    EXPECT_EQ(cp.add_dns_checkpoints(quillstone::MAINNET, lookup), r.result);
    // All four mirrors are asked in every row, even when the answers don't validate.
    EXPECT_EQ(asked.load(), 4);
    std::map<std::uint64_t, std::string> held;
    for (const auto& point : cp.get_points())
      held[point.first] = kavrel_test::hex_of(point.second);
    // Comparing whole maps also catches a point that should not have been added.
    EXPECT_EQ(held, r.expected);
  }
  EXPECT_EQ(quillstone::checkpoints::dns_checkpoint_domains(quillstone::TESTNET).front(), "testpoints.kavrelpulse.org");
  EXPECT_EQ(quillstone::checkpoints::dns_checkpoint_domains(quillstone::STAGENET).size(), 4u);
}
