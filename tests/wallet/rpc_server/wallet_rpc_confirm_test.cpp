// Alias names in place of addresses: the server's fixed rule (DNSSEC
// validated, first address only), on its own and through "verify" over
// HTTP with the DNS layer's alias look-up over a stub resolver.
#include <gtest/gtest.h>

#include <map>

#include "common/dns_utils.h"
#include "quillstone_basic/address_text.h"
#include "rpc_server_fixture.h"
#include "wallet/rpc_server/wallet_rpc_confirm.h"
#include "wallet2_proof_test_support.h"

using namespace rpc_server_test;
using kavrel_test::shared_proof_chain;

namespace
{
  // The DNS layer's alias look-up over fixed TXT answers while it lives.
  struct stub_alias_dns
  {
    struct answer
    {
      std::vector<std::string> records;
      bool dnssec_valid;
    };
    // By the host asked. Filled before the look-up is installed, so that
    // the server's thread reads them only after taking the look-up's lock.
    const std::map<std::string, answer> answers;

    explicit stub_alias_dns(std::map<std::string, answer> fixed) : answers(std::move(fixed))
    {
      quillstone::set_alias_lookup([this](const std::string& name, bool& dnssec_valid,
                                          const quillstone::alias_confirm_fn& confirm) {
        return tools::dns_utils::detail::get_account_address_as_str_from_url(
          name, dnssec_valid, confirm, [this](const std::string& host, bool& available, bool& valid) {
            const auto i = answers.find(host);
            available = valid = i != answers.end() && i->second.dnssec_valid;
            return i == answers.end() ? std::vector<std::string>() : i->second.records;
          });
      });
    }
    ~stub_alias_dns() { quillstone::set_alias_lookup({}); }
  };

  std::string record(const std::string& address) { return "oa1:kvr recipient_address=" + address + ";"; }
}

TEST(wallet_rpc_confirm, takes_the_first_address_of_a_validated_answer_only)
{
  const struct
  {
    std::vector<std::string> addresses;
    bool dnssec_valid;
    std::string result;
    std::string message;
  } cases[] = {
    {{"A", "B"}, true, "A", ""},
    {{"A"}, false, "", "Invalid DNSSEC for pay.example"},
    {{}, true, "", "No Kavrel address found at pay.example"},
    {{}, false, "", "Invalid DNSSEC for pay.example"},
  };
  for (const auto& c : cases)
  {
    quex::json_rpc::error er{};
    std::string chosen = "untouched";
    EXPECT_EQ(tools::rpc_alias_confirm(er, &chosen)("pay.example", c.addresses, c.dnssec_valid), c.result);
    EXPECT_EQ(er.message, c.message);
    EXPECT_EQ(er.code, 0);  // the handler's to set
    EXPECT_EQ(chosen, c.result.empty() ? "untouched" : c.result);
  }
}

TEST(wallet_rpc_confirm, verify_resolves_a_signer_alias_only_under_dnssec)
{
  auto& chain = shared_proof_chain();
  auto signer = kavrel_test::proof_owner_wallet();
  const std::string signature = signer->sign("hello", tools::wallet2::spend);
  const std::string owner = quillstone::get_account_address_as_str(quillstone::MAINNET, false, chain.owner.address());
  const std::string miner = quillstone::get_account_address_as_str(quillstone::MAINNET, false, chain.miner.address());

  stub_alias_dns dns({
    {"owner.example.org", {{record(owner), record(miner)}, true}},
    {"miner-first.example.org", {{record(miner), record(owner)}, true}},
    {"forged.example.org", {{record(owner)}, false}},
  });
  running_server s({}, kavrel_test::wallet_for(*chain.daemon));
  const auto verify = [&](const std::string& address) {
    return call("verify", R"({"data":"hello","address":")" + address + R"(","signature":")" + signature + "\"}");
  };
  expect_answers(s, {
    {verify("owner@example.org"), "ok", R"("good":true)"},
    // Only the first address counts, even when a later one would verify.
    {verify("miner-first@example.org"), "ok", R"("good":false)"},
    {verify("forged@example.org"), "-2", "Invalid DNSSEC for forged@example.org"},
    // No records at all: the DNS layer asks nobody, the message stays empty.
    {verify("nobody@example.org"), "-2", ""},
  });
}
