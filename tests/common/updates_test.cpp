/*
 * Checks how update records are fetched, filtered and turned into a version, a hash and a download
 * address. Records read software:build:version:hash. The first tests hand the check a lookup
 * function, so parsing and choice are tested without DNS; the last two run the whole path against
 * a DNS test server, where mirrors must validate by DNSSEC and a majority must agree. Log lines
 * are captured because the warnings are part of the expected answer.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "common/dns_resolver.h"
#include "common/updates.h"
#include "dns_test_server.h"
#include "log_capture.h"

namespace
{
  // Two different strings of 64 hex digits, the length a hash must have. The number in b64 is that
  // length; the text is not Base64.
  const std::string a64(64, 'a');
  const std::string b64 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

  TEST(updates, records_come_from_seven_mirrors_led_by_the_dns_probe)
  {
    std::vector<std::string> asked;
    // The preset text shows that a failed lookup leaves both outputs untouched.
    std::string version = "keep", hash = "keep";
    const bool found = tools::detail::check_updates(
      "kavrel", "android-armv8", version, hash,
      [&](std::vector<std::string>&, const std::vector<std::string>& hosts) {
        // Returning false reports a failed lookup, so the check ends here and only the list of
        // hosts is of interest.
        asked = hosts;
        return false;
      });
    EXPECT_FALSE(found);
    EXPECT_EQ(version, "keep");
    EXPECT_EQ(hash, "keep");
    ASSERT_EQ(asked.size(), 7u);
    EXPECT_EQ(asked, tools::update_record_hosts());
    // The resolver's probe name and the first mirror must stay the same name; a change to the
    // order of the mirrors has to keep this.
    EXPECT_EQ(tools::dns_utils::detail::default_setup().probe_name, asked.front());
  }

  TEST(updates, highest_well_formed_version_for_the_build_wins)
  {
    const std::string k = "kavrel:android-armv8:";
    // Parts compare as numbers, so 1.10 beats 1.2 although it sorts lower as text, and swapped
    // records give the same winner. A record with a bad hash drops out before versions are
    // compared: 1.3 loses to 1.2. Of two equal versions with different hashes the later record
    // wins, and the warning names the version held before it.
    struct
    {
      const char* name;
      std::vector<std::string> records;
      bool found;
      std::string version, hash;
      std::vector<std::string> warnings;
    } cases[] = {
      {"other build ignored", {k + "1.2:" + a64, "kavrel:linux-x86_64:9.9:" + b64}, true, "1.2", a64, {}},
      {"other software ignored", {"kavrelx:android-armv8:9.9:" + b64, k + "1.2:" + a64}, true, "1.2", a64, {}},
      {"nothing for this build", {"kavrel:linux-x86_64:9.9:" + b64}, false, "", "", {}},
      {"1.10 above 1.2", {k + "1.10:" + b64, k + "1.2:" + a64}, true, "1.10", b64, {}},
      {"1.10 above 1.2, other order", {k + "1.2:" + a64, k + "1.10:" + b64}, true, "1.10", b64, {}},
      {"more parts is higher", {k + "1.2:" + a64, k + "1.2.0:" + b64}, true, "1.2.0", b64, {}},
      {"more parts is higher, other order", {k + "1.2.0:" + b64, k + "1.2:" + a64}, true, "1.2.0", b64, {}},
      {"five fields", {k + "1.2:" + a64 + ":"}, false, "", "",
       {"Updates record does not have 4 fields: " + k + "1.2:" + a64 + ":"}},
      {"three fields", {"kavrel:android-armv8:" + a64}, false, "", "",
       {"Updates record does not have 4 fields: kavrel:android-armv8:" + a64}},
      {"empty record", {""}, false, "", "", {"Updates record does not have 4 fields: "}},
      {"short hash", {k + "1.2:" + a64.substr(1)}, false, "", "", {"Invalid hash: " + a64.substr(1)}},
      {"hash with a dash", {k + "1.2:" + a64.substr(1) + "-"}, false, "", "", {"Invalid hash: " + a64.substr(1) + "-"}},
      {"bad record beside a good one", {k + "1.3:" + a64.substr(2), k + "1.2:" + b64}, true, "1.2", b64,
       {"Invalid hash: " + a64.substr(2)}},
      {"same version, two hashes", {k + "1.2:" + a64, k + "1.02:" + b64}, true, "1.02", b64,
       {"Two matches found for kavrel version 1.2 on android-armv8"}},
      {"same version, same hash", {k + "1.2:" + a64, k + "1.2:" + a64}, true, "1.2", a64, {}},
    };
    for (const auto& c : cases)
    {
      // TRACE lets the progress lines through as well; only the warnings are compared as a full
      // list.
      kavrel_test::log_capture logs("updates:TRACE");
      std::string version = "", hash = "";
      const bool found = tools::detail::check_updates(
        "kavrel", "android-armv8", version, hash,
        [&](std::vector<std::string>& records, const std::vector<std::string>&) {
          records = c.records;
          return true;
        });
      EXPECT_EQ(found, c.found) << c.name;
      EXPECT_EQ(version, c.version) << c.name;
      EXPECT_EQ(hash, c.hash) << c.name;
      std::vector<std::string> warnings;
      for (const auto& r : logs.records())
        if (r.level == el::Level::Warning)
          warnings.push_back(r.message);
      // The whole list is compared, so an unexpected extra warning fails the case too.
      EXPECT_EQ(warnings, c.warnings) << c.name;
      EXPECT_TRUE(logs.has("Checking updates for android-armv8 kavrel")) << c.name;
      if (c.found)
      {
        EXPECT_TRUE(logs.has("Found new version " + c.version + " with hash " + c.hash)) << c.name;
      }
    }
  }

  TEST(updates, download_addresses_name_server_subdirectory_and_release)
  {
    // The flag picks the host, and an empty subdirectory leaves no doubled slash in the path.
    struct
    {
      std::string subdir, version;
      bool user;
      std::string expected;
    } cases[] = {
      {"cli", "1.2", true, "https://downloads.kavrel.org/cli/kavrel-android-armv8-v1.2.tar.bz2"},
      {"cli", "1.2", false, "https://updates.kavrel.org/cli/kavrel-android-armv8-v1.2.tar.bz2"},
      {"", "0.18.3.1", true, "https://downloads.kavrel.org/kavrel-android-armv8-v0.18.3.1.tar.bz2"},
      {"", "1.2", false, "https://updates.kavrel.org/kavrel-android-armv8-v1.2.tar.bz2"},
    };
    for (const auto& c : cases)
      EXPECT_EQ(tools::get_update_url("kavrel", c.subdir, "android-armv8", c.version, c.user), c.expected);
  }

  // The seven mirrors in the test root: `valid_mirrors` of them answer
  // `records` from the signed root itself, the next one through a CNAME into
  // the bogus zone and the last one through a CNAME into the unsigned zone.
  // Mirrors before `other_from` answer `records`, the later valid ones
  // `other`.
  struct mirror_setup
  {
    // The zone records use the relative owner "mirror", which the CNAME targets below name inside
    // their zones.
    std::string root_records, zone_records;
  };

  // Writes one zone file line per record, so an empty list gives an owner without TXT records.
  // Records are quoted but not escaped: they must hold no double quote and stay within the 255
  // bytes of one TXT string.
  std::string txt_lines(const std::string& owner, const std::vector<std::string>& records)
  {
    std::string lines;
    for (const std::string& r : records)
      lines += owner + " IN TXT \"" + r + "\"\n";
    return lines;
  }

  // With other_from at 5 all five valid mirrors give the same records; with 3, hosts 0 to 2 give
  // `records` and hosts 3 and 4 give `other`.
  mirror_setup mirrors(const std::vector<std::string>& records, const std::vector<std::string>& other,
                       std::size_t other_from)
  {
    const std::vector<std::string>& hosts = tools::update_record_hosts();
    mirror_setup m;
    // The dot added to the host makes the owner an absolute name.
    for (std::size_t i = 0; i < 5; ++i)
      m.root_records += txt_lines(hosts[i] + ".", i < other_from ? records : other);
    m.root_records += hosts[5] + ". IN CNAME mirror.bogus.kvrtest.\n";
    m.root_records += hosts[6] + ". IN CNAME mirror.plain.kvrtest.\n";
    // The mirrors behind the CNAMEs answer with `records` too, so counting either of them by
    // mistake would add a vote for that side.
    m.zone_records = txt_lines("mirror", records);
    return m;
  }

// This has to be a macro: the failing assertions must return from the test itself, and the server
// and the resolver must live until the test ends. It expands to several statements and evaluates m
// twice, so pass an expression that gives the same text each time.
#define START_MIRRORS(server, m)                                              \
  if (!kavrel_test::dns_test_server::missing_tools().empty())               \
    GTEST_FAIL() << kavrel_test::dns_test_server::missing_tools();          \
  kavrel_test::dns_test_server server((m).zone_records, (m).root_records);  \
  ASSERT_EQ(server.error(), "");                                            \
  kavrel_test::shared_resolver_on shared_##server(server)

  TEST(updates, checks_run_against_signed_mirrors)
  {
    const std::string a = a64, b = b64;
    // The trailing colon makes an empty fifth field. Fields are counted before the software is
    // compared, so this record causes a warning in every case below.
    const std::string five = "five:b:1.2:" + a + ":";
    // One set of records serves all cases, since each looks only at its own software and build.
    // Bad hashes are reported just for the software asked about, so the "short" case gives no
    // warning about the "dash" record.
    const std::vector<std::string> records = {
      "kavrel:android-armv8:1.2:" + a,
      "kavrel:linux-x86_64:9.9:" + b,
      "kavrelx:android-armv8:9.9:" + b,
      "order:b:1.2:" + a, "order:b:1.10:" + b,
      "lower:b:1.2:" + a, "lower:b:1.3:" + b,
      "parts:b:1.2:" + a, "parts:b:1.2.0:" + b,
      "short:b:1.2:" + a.substr(1),
      "dash:b:1.2:" + a.substr(1) + "-",
      "twice:b:1.2:" + a, "twice:b:1.02:" + b,
      five,
    };
    // Five mirrors validate and agree; the bogus and the unsigned one do not
    // count.
    START_MIRRORS(server, mirrors(records, {}, 5));

    // The "twice" case ends the other way round than in the table without DNS: the warning names
    // 1.02 as the version held first, so the record with 1.2 came later and won.
    struct
    {
      std::string software, build;
      bool found;
      std::string version, hash;
      std::vector<std::string> warnings;  // besides the one for the five-field record
    } cases[] = {
      {"kavrel", "android-armv8", true, "1.2", a, {}},
      {"kavrel", "linux-x86_64", true, "9.9", b, {}},
      {"kavrel", "ios-arm64", false, "keep", "keep", {}},
      {"order", "b", true, "1.10", b, {}},
      {"lower", "b", true, "1.3", b, {}},
      {"parts", "b", true, "1.2.0", b, {}},
      {"short", "b", false, "keep", "keep", {"Invalid hash: " + a.substr(1)}},
      {"dash", "b", false, "keep", "keep", {"Invalid hash: " + a.substr(1) + "-"}},
      {"twice", "b", true, "1.2", a, {"Two matches found for twice version 1.02 on b"}},
      {"five", "b", false, "keep", "keep", {}},
    };
    for (const auto& c : cases)
    {
      const std::string what = c.software + " " + c.build;
      kavrel_test::log_capture logs("updates:TRACE,net.dns:DEBUG");
      std::string version = "keep", hash = "keep";
      EXPECT_EQ(tools::check_updates(c.software, c.build, version, hash), c.found) << what;
      EXPECT_EQ(version, c.version) << what;
      EXPECT_EQ(hash, c.hash) << what;
      // Two mirrors fall out of the valid records, but the majority is still taken of all seven.
      EXPECT_TRUE(logs.has("Found 5/7 matching records from 5 valid records")) << logs.all_text();
      std::vector<std::string> warnings;
      for (const auto& r : logs.records())
        if (r.category == "updates" && r.level == el::Level::Warning)
          warnings.push_back(r.message);
      std::vector<std::string> expected = c.warnings;
      expected.insert(expected.begin(), "Updates record does not have 4 fields: " + five);
      // The order of records in a DNS answer is not fixed, so both lists are sorted before they
      // are compared.
      std::sort(warnings.begin(), warnings.end());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(warnings, expected) << what;
    }
  }

  TEST(updates, mirrors_without_a_majority_announce_nothing)
  {
    // Three validated mirrors say 1.2, two say 1.3: 3 of 7 is no majority.
    START_MIRRORS(server, mirrors({"kavrel:android-armv8:1.2:" + a64}, {"kavrel:android-armv8:1.3:" + b64}, 3));
    // The bogus and the unsigned mirror also say 1.2. Were they counted, 1.2 would have 5 of 7
    // votes and be announced, so the test also shows that they are left out.
    kavrel_test::log_capture logs("updates:TRACE,net.dns:DEBUG");
    std::string version = "keep", hash = "keep";
    EXPECT_FALSE(tools::check_updates("kavrel", "android-armv8", version, hash));
    EXPECT_EQ(version, "keep");
    EXPECT_EQ(hash, "keep");
    EXPECT_TRUE(logs.has("WARNING: no majority of DNS TXT records matched (only 3/7)")) << logs.all_text();
    // Host 5 leads into the bogus zone and host 6 into the unsigned one, and the log tells these
    // two reasons apart.
    EXPECT_TRUE(logs.has("DNSSEC validation failed for hostname: " + tools::update_record_hosts()[5] + ", skipping."));
    EXPECT_TRUE(logs.has("DNSSEC not available for hostname: " + tools::update_record_hosts()[6] + ", skipping."));
  }
}
