// The store's signers: set-up, the addresses it accepts, the signer
// configuration and its checksum (against pycryptodome's Keccak), and the
// auto-config tokens (known answers computed by pycryptodome).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mms_store_fixtures.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"

using kavrel_test::what_of;
using mms::message_store;
using mms_fixture::address_a;
using mms_fixture::address_b;
using mms_fixture::address_c;
using mms_fixture::wallet_identity;

namespace
{

  // Gives each caller a store of its own, with its own client, so one test can hold the stores of
  // several wallets side by side.
  std::unique_ptr<message_store> offline_store()
  {
    return std::make_unique<message_store>(std::make_unique<mms_fixture::plain_client>());
  }

  // A 2-of-3 store of `me` with two known co-signers.
  std::unique_ptr<message_store> group_store(const wallet_identity& me, const wallet_identity& one,
                                             const wallet_identity& two)
  {
    // setup_store has to come first: it creates the N entries that set_signer then fills in by
    // index. Entry 0 is `me`, which leaves 1 and 2 for the co-signers.
    auto s = offline_store();
    s->setup_store(me.state, "me", address_a, 3, 2);
    s->set_signer(me.state, 1, std::string("one"), address_b, one.state.address);
    s->set_signer(me.state, 2, std::string("two"), address_c, two.state.address);
    return s;
  }

  // Hostile transport addresses: each is refused and changes nothing.
  const std::vector<std::string> hostile_addresses = {
    "BM-2cTux3PGRqHTEH6wyUP2sWeT4Lrs</string><string>x",
    "BM-2cTux3PGRqHTEH6wyUP2sWeT4LrsGgy63z&amp;",
    "BM-2cTux3PGRqHTEH6wyUP2sWeT4LrsGgy63z\"",
    "BM-2cTux3PGRqHTEH6wyUP2sWeT4Lrs'Ggy63z",
    "2cTux3PGRqHTEH6wyUP2sWeT4LrsGgy63z",
    "BM-" + std::string(120, 'a'),
    "BM-2cTux3PGRqHTEH6wyUP2sWeT4LrsGgy63z " + address_b,
  };
}

TEST(message_store_signers, setup_gives_n_signers_with_only_the_first_as_this_wallet)
{
  wallet_identity me;
  auto s = offline_store();
  // The label is ten characters over the limit of 50, to show that set-up cuts it and does not
  // refuse it.
  s->setup_store(me.state, std::string(60, 'L'), address_a, 3, 2);
  const auto& r = s->record();
  ASSERT_EQ(r.m_signers.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i)
  {
    // The stored index equals the position in the list, and other code may look signers up by it;
    // entry 0 alone is this wallet.
    EXPECT_EQ(r.m_signers[i].index, i);
    EXPECT_EQ(r.m_signers[i].is_me, i == 0);
  }
  EXPECT_EQ(r.m_signers[0].label, std::string(50, 'L'));
  EXPECT_EQ(r.m_signers[0].transport_address, address_a);
  // Set-up takes this wallet's own address from the wallet state, so it is known without a
  // set_signer call.
  EXPECT_TRUE(r.m_signers[0].kavrel_address_known);
  EXPECT_TRUE(r.m_messages.empty());
  EXPECT_EQ(r.m_next_message_id, 1u);
  EXPECT_TRUE(s->get_active());
  // Signers 1 and 2 exist but have no addresses yet, which keeps the configuration incomplete
  // although the store is active.
  EXPECT_FALSE(s->signer_config_is_complete());

  // With N = 3 the valid indices are 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(what_of([&] { s->set_signer(me.state, 3, std::string("x"), boost::none, boost::none); }),
            "Invalid signer index 3");
  EXPECT_EQ(what_of([&] { s->get_signer(3); }), "Invalid signer index 3");
}

TEST(message_store_signers, refuses_transport_addresses_that_are_no_bitmessage_address)
{
  wallet_identity me, one, two;
  auto s = group_store(me, one, two);
  std::string config;
  s->get_signer_config(config);

  // Each entry breaks the address form in one way: markup, an entity, a double or single quote, a
  // missing "BM-", too many characters, or two addresses joined by a space. The long one has 123
  // characters, below the 200 at which address text is cut, so it must be refused for its length
  // and not shortened.
  for (const std::string& hostile : hostile_addresses)
  {
    // A new label travels with the bad address. Since the old label must survive, the address has
    // to be checked before either field is written.
    EXPECT_THROW(s->set_signer(me.state, 1, std::string("new"), hostile, boost::none),
                 tools::error::wallet_internal_error)
      << hostile;
    EXPECT_EQ(s->get_signer(1).transport_address, address_b);
    EXPECT_EQ(s->get_signer(1).label, "one");

    // The same address inside a signer configuration from another wallet.
    auto other = group_store(one, me, two);
    other->set_signer(one.state, 2, boost::none, std::string(), boost::none);
    // A copy of the list, edited directly: set_signer would refuse this address, so the bytes have
    // to be built around it.
    auto signers = other->record().m_signers;
    signers[2].transport_address = hostile;
    std::string bytes;
    ASSERT_TRUE(mms::signers_to_bytes(signers, bytes));
    // Here the check has to sit on the receiving side, because the serialised bytes carry whatever
    // the sender put in. `two` is signer 2 in both stores, so that entry must keep its address.
    EXPECT_THROW(s->apply_signer_config(me.state, bytes), tools::error::wallet_internal_error) << hostile;
    EXPECT_EQ(s->get_signer(2).transport_address, address_c);

    // And as the address in auto-config data that signer 1 sent.
    mms::auto_config_data data;
    data.label = "one";
    data.transport_address = hostile;
    data.kavrel_address = one.state.address;
    ASSERT_TRUE(mms::auto_config_data_to_bytes(data, bytes));
    // The loop keeps adding messages to the same store, so the position is taken from the return
    // value on each pass and then turned into an id.
    const std::size_t index =
      s->add_message(me.state, 1, mms::message_type::auto_config_data, mms::message_direction::in, bytes);
    EXPECT_THROW(s->process_auto_config_data_message(s->record().m_messages[index].id),
                 tools::error::wallet_internal_error)
      << hostile;
    EXPECT_EQ(s->get_signer(1).transport_address, address_b);
  }
  // A good address in auto-config data is taken, cleaned like any other.
  {
    mms::auto_config_data data;
    data.transport_address = address_c;
    data.kavrel_address = two.state.address;
    std::string bytes;
    ASSERT_TRUE(mms::auto_config_data_to_bytes(data, bytes));
    const std::size_t index =
      s->add_message(me.state, 1, mms::message_type::auto_config_data, mms::message_direction::in, bytes);
    s->process_auto_config_data_message(s->record().m_messages[index].id);
    // Signer 1 had address_b until now, so this shows that the data from the message really was
    // taken over.
    EXPECT_EQ(s->get_signer(1).transport_address, address_c);
  }
  // Clearing an address stays possible.
  s->set_signer(me.state, 1, boost::none, std::string(), boost::none);
  // An empty string clears the address, while boost::none leaves a field as it is; the two must
  // not be confused.
  EXPECT_EQ(s->get_signer(1).transport_address, "");
}

TEST(message_store_signers, signer_config_moves_between_wallets)
{
  wallet_identity me, one, two;
  // In the source store the order is one, me, two, while the receiving store below starts with me.
  // The import therefore has to find this wallet's entry by its address and not by its position.
  auto source = offline_store();
  source->setup_store(one.state, "one", address_b, 3, 2);
  source->set_signer(one.state, 1, std::string("me as one sees me"), address_a, me.state.address);
  source->set_signer(one.state, 2, std::string("two"), address_c, two.state.address);
  std::string config;
  source->get_signer_config(config);

  // This wallet knows nothing but itself; its entry keeps its own address.
  auto s = offline_store();
  s->setup_store(me.state, "me", address_a, 3, 2);
  s->apply_signer_config(me.state, config);
  EXPECT_TRUE(s->signer_config_is_complete());
  // The own label is taken from the configuration, even though the own entry stays at index 0.
  EXPECT_EQ(s->get_signer(0).label, "me as one sees me");
  EXPECT_EQ(s->get_signer(0).transport_address, address_a);
  EXPECT_EQ(s->get_signer(1).label, "one");  // the source's own entry, in record order
  EXPECT_EQ(s->get_signer(1).transport_address, address_b);
  EXPECT_EQ(s->get_signer(2).label, "two");
  // The stores list the signers in different orders, yet the checksums agree, because the
  // per-signer digests are added up and a sum does not depend on order.
  EXPECT_EQ(s->signer_config_checksum(), source->signer_config_checksum());

  // The number of signers must match: a configuration with 3 entries does not fit a store set up
  // for 4.
  auto four = offline_store();
  four->setup_store(me.state, "me", address_a, 4, 2);
  EXPECT_EQ(what_of([&] { four->apply_signer_config(me.state, config); }), "Wrong number of signers in config: 3");
  // One byte too few and one byte too many give the same error, so the reader must use up its
  // input exactly.
  EXPECT_EQ(what_of([&] { s->apply_signer_config(me.state, config.substr(0, config.size() - 1)); }),
            "Invalid structure of signer config");
  EXPECT_EQ(what_of([&] { s->apply_signer_config(me.state, config + "x"); }), "Invalid structure of signer config");
}

TEST(message_store_signers, checksum_sums_the_keccak_of_counts_addresses_and_keys)
{
  wallet_identity me, one, two;
  auto s = group_store(me, one, two);
  const std::string checksum = s->signer_config_checksum();
  // Four bytes written as hex give eight characters.
  ASSERT_EQ(checksum.size(), 8u);

  std::string input = address_a + "\n" + address_b + "\n" + address_c + "\n";
  for (const wallet_identity* w : {&me, &one, &two})
    input += kavrel_test::hex_of(w->state.address.m_spend_public_key) + " " +
             kavrel_test::hex_of(w->state.address.m_view_public_key) + "\n";
  // Recomputes the checksum independently. N and M are hashed as 4-byte little-endian numbers,
  // then for each signer the address text and the two raw keys, which makes 2 + 3 * 3 = 11
  // digests. The first four bytes of the digests are added position by position, modulo 256.
  const auto r = kavrel_test::run_python(R"(
import sys
from Cryptodome.Hash import keccak
lines = sys.stdin.read().split('\n')
k = lambda b: keccak.new(digest_bits=256, data=b).digest()
parts = [k((3).to_bytes(4, 'little')), k((2).to_bytes(4, 'little'))]
for i in range(3):
    spend, view = lines[3 + i].split(' ')
    parts += [k(lines[i].encode()), k(bytes.fromhex(spend)), k(bytes.fromhex(view))]
print(bytes(sum(p[j] for p in parts) % 256 for j in range(4)).hex())
)",
                                         input);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, checksum + "\n");

  s->set_signer(me.state, 1, std::string("another label"), boost::none, boost::none);
  // Labels are not part of the checksum, so wallets that name their co-signers differently still
  // agree. A changed transport address, as below, does alter it.
  EXPECT_EQ(s->signer_config_checksum(), checksum);
  s->set_signer(me.state, 1, boost::none, address_c, boost::none);
  EXPECT_NE(s->signer_config_checksum(), checksum);
}

TEST(message_store_signers, tokens_carry_a_keccak_check_byte)
{
  // Known answers: "mms", the 4 bytes and the first byte of their Keccak.
  const auto r = kavrel_test::run_python(R"(
from Cryptodome.Hash import keccak
for b in [bytes.fromhex('00011011'), bytes.fromhex('deadbeef'), bytes.fromhex('11111111')]:
    print('mms' + (b + keccak.new(digest_bits=256, data=b).digest()[:1]).hex())
)");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> tokens;
  // A printed line has 3 + 8 + 2 = 13 characters and a newline, so the tokens begin at 0, 14 and
  // 28.
  for (std::size_t at = 0; at < r.out.size(); at += 14)
    tokens.push_back(r.out.substr(at, 13));
  ASSERT_EQ(tokens.size(), 3u);

  struct row
  {
    std::string raw;
    bool valid;
    std::string canonical;
  };
  // This token's first eight digits are just zeros and ones, which lets letters that look like
  // them stand in: "oOo1loiI" has to be read as 00011011.
  const std::string t = tokens[0];  // hex part begins 00011011
  std::string upper = t.substr(3);
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Changes the last digit of the check byte to one that surely differs, so the length and the
  // digits stay valid and only the check fails.
  std::string broken = t;
  broken[12] = broken[12] == '0' ? '1' : '0';
  // The prefix may be missing or in mixed case, and the digits may be upper case; the canonical
  // form is lower case with "mms". Refused are 12 and 14 characters, a wrong check byte, a wrong
  // prefix, and a letter that is neither a hex digit nor a look-alike.
  const std::vector<row> rows = {
    {t, true, t},
    {tokens[1], true, tokens[1]},
    {tokens[2], true, tokens[2]},
    {t.substr(3), true, t},
    {"MMS" + t.substr(3), true, t},
    {"mMs" + upper, true, t},
    {"mmsoOo1loiI" + t.substr(11), true, t},
    {t.substr(0, 12), false, ""},
    {t + "0", false, ""},
    {broken, false, ""},
    {"mmx" + t.substr(3), false, ""},
    {"mmszz011011" + t.substr(11), false, ""},
  };
  for (const row& c : rows)
  {
    // A refused token must leave the output argument alone, which a recognisable start value makes
    // visible.
    std::string canonical = "untouched";
    EXPECT_EQ(message_store::validate_auto_config_token(c.raw, canonical), c.valid) << c.raw;
    EXPECT_EQ(canonical, c.valid ? c.canonical : "untouched") << c.raw;
  }

  for (int i = 0; i < 8; ++i)
  {
    const std::string made = message_store::make_auto_config_token();
    std::string canonical;
    EXPECT_EQ(made.size(), 13u);
    EXPECT_TRUE(message_store::validate_auto_config_token(made, canonical)) << made;
    // A made token is already canonical, so validating it must give back the same text.
    EXPECT_EQ(canonical, made);
  }
}
