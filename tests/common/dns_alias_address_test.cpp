// The address text's alias look-up served by the DNS layer: the address text
// takes tools::dns_utils::get_account_address_as_str_from_url from above and
// resolves alias names through the shared resolver, here against the local
// DNSSEC test server.
#include <gtest/gtest.h>

#include <cstring>

#include "common/dns_utils.h"
#include "crypto/crypto.h"
#include "dns_test_server.h"
#include "log_capture.h"
#include "quillstone_basic/address_text.h"

namespace
{
  quillstone::account_public_address new_address()
  {
    quillstone::account_public_address adr;
    crypto::secret_key spend, view;
    crypto::generate_keys(adr.m_spend_public_key, spend);
    crypto::generate_keys(adr.m_view_public_key, view);
    return adr;
  }

  bool same_keys(const quillstone::account_public_address& a, const quillstone::account_public_address& b)
  {
    return std::memcmp(&a.m_spend_public_key, &b.m_spend_public_key, 32) == 0 &&
           std::memcmp(&a.m_view_public_key, &b.m_view_public_key, 32) == 0;
  }

  // Hands the DNS layer's look-up to the address text while it lives.
  struct alias_lookup_installed
  {
    alias_lookup_installed()
    {
      // The DNS layer's function fits the address text's look-up as it is.
      const quillstone::detail::alias_lookup_fn lookup = tools::dns_utils::get_account_address_as_str_from_url;
      quillstone::set_alias_lookup(lookup);
    }
    ~alias_lookup_installed() { quillstone::set_alias_lookup({}); }
  };

  TEST(dns_alias_address, alias_names_resolve_to_addresses_only_when_dnssec_validates)
  {
    if (!kavrel_test::dns_test_server::missing_tools().empty())
      GTEST_FAIL() << kavrel_test::dns_test_server::missing_tools();
    const quillstone::account_public_address adr = new_address();
    const std::string text = quillstone::get_account_address_as_str(quillstone::MAINNET, false, adr);
    ASSERT_EQ(text.size(), 95u);
    kavrel_test::dns_test_server server("donate IN TXT \"oa1:kvr recipient_address=" + text +
                                        "; recipient_name=Donations;\"\n");
    ASSERT_EQ(server.error(), "");
    kavrel_test::shared_resolver_on shared(server);
    alias_lookup_installed installed;

    struct
    {
      std::string alias;
      bool parsed_by_default;  // with the default confirmation
      bool seen;               // addresses reached the confirmation
      bool dnssec_valid;       // the flag they came with
    } cases[] = {
      {"donate@valid.kvrtest", true, true, true},
      {"donate@bogus.kvrtest", false, true, false},
      {"donate@plain.kvrtest", false, true, false},
      {"nobody@valid.kvrtest", false, false, false},
    };
    for (const auto& c : cases)
    {
      kavrel_test::log_capture logs("*:INFO");
      quillstone::address_parse_info info{};
      EXPECT_EQ(quillstone::get_account_address_from_str_or_url(info, quillstone::MAINNET, c.alias,
                                                                 tools::dns_utils::default_alias_confirm),
                c.parsed_by_default)
        << c.alias;
      if (c.parsed_by_default)
      {
        EXPECT_TRUE(same_keys(info.address, adr));
        EXPECT_FALSE(info.is_subaddress || info.has_payment_id);
      }

      // A confirmation of the caller's own sees the flag and may still take
      // an address that did not validate.
      int seen = 0;
      bool flag = !c.dnssec_valid;
      quillstone::address_parse_info taken{};
      const bool parsed = quillstone::get_account_address_from_str_or_url(
        taken, quillstone::MAINNET, c.alias,
        [&](const std::string& name, const std::vector<std::string>& addresses, bool dnssec_valid) {
          ++seen;
          EXPECT_EQ(name, c.alias);
          EXPECT_EQ(addresses, std::vector<std::string>{text});
          flag = dnssec_valid;
          return addresses.front();
        });
      EXPECT_EQ(seen, c.seen ? 1 : 0) << c.alias;
      EXPECT_EQ(parsed, c.seen) << c.alias;
      if (c.seen)
      {
        EXPECT_EQ(flag, c.dnssec_valid) << c.alias;
        EXPECT_TRUE(same_keys(taken.address, adr));
      }
      else
      {
        EXPECT_EQ(logs.count("net.dns", "wrong address: " + c.alias), 2u) << logs.all_text();
      }
    }

    // An address of another network found under an alias does not parse.
    quillstone::address_parse_info info{};
    EXPECT_FALSE(quillstone::get_account_address_from_str_or_url(info, quillstone::TESTNET, "donate@valid.kvrtest",
                                                                  tools::dns_utils::default_alias_confirm));
  }
}
