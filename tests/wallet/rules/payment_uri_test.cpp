// Payment URIs and payment ids: the writer's known answers and refusals, the
// reader's acceptance rules, and that every request written reads back as
// it was, whatever bytes its texts hold.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "quillstone_basic/address_text.h"
#include "wallet/rules/payment_uri.h"

using namespace tools::rules;

namespace
{
  constexpr quillstone::network_type net = quillstone::MAINNET;

  struct addresses
  {
    // All three are built on the same pair of public keys, so they differ just in the kind of
    // address and in the id that the integrated one carries.
    std::string standard, subaddress, integrated;

    // The keys are generated when the test runs, so expected texts have to be put together from
    // these members and cannot be written out as literals. The secret keys are dropped because
    // nothing here spends.
    addresses()
    {
      quillstone::account_public_address a;
      crypto::secret_key ignored;
      crypto::generate_keys(a.m_spend_public_key, ignored);
      crypto::generate_keys(a.m_view_public_key, ignored);
      standard = quillstone::get_account_address_as_str(net, false, a);
      subaddress = quillstone::get_account_address_as_str(net, true, a);
      crypto::hash8 id{};
      std::memset(id.data, 0x42, sizeof(id.data));
      integrated = quillstone::get_account_integrated_address_as_str(net, a, id);
    }
  };

  const addresses& addr()
  {
    // Built once, on first use. Calls in one test must return the same addresses, since
    // expectations and inputs are both derived from them.
    static const addresses a;
    return a;
  }

  // What the reader gives back, from fields the test can tell apart from
  // the reader's output.
  struct parsed
  {
    bool ok = false;
    // A value that no URI below contains, so a field the reader leaves alone can be told from one
    // it sets to empty. The 77 and "earlier" below serve the same purpose.
    std::string address = "untouched", payment_id = "untouched", description = "untouched", name = "untouched";
    std::uint64_t amount = 77;
    std::vector<std::string> unknown{"earlier"};
    std::string error;
  };

  parsed read(const std::string& uri)
  {
    parsed p;
    p.ok = parse_payment_uri(net, uri, p.address, p.payment_id, p.amount, p.description, p.name, p.unknown, p.error);
    return p;
  }

  std::string make(const std::string& address, std::uint64_t amount, const std::string& description,
                   const std::string& name, const std::string& payment_id = "")
  {
    std::string error = "untouched";
    const std::string uri = make_payment_uri(net, address, payment_id, amount, description, name, error);
    // An empty URI is the writer's sign of failure, and the error text then says why. On success
    // the error must keep what the caller had in it, which the check below enforces.
    if (uri.empty())
      return "error: " + error;
    EXPECT_EQ(error, "untouched");
    return uri;
  }
}

TEST(payment_uri, the_writer_escapes_values_and_orders_parameters)
{
  const std::string base = "kavrel:" + addr().standard;
  // A parameter is left out when its amount is 0 or its text is empty. The order is fixed: amount,
  // name, description. Escaping works on bytes, so the two UTF-8 bytes of one accented letter
  // become %C3%A9.
  const struct
  {
    // The amount is in the smallest unit and is written with all twelve decimals: 1 becomes
    // 0.000000000001 and 1000000000000 becomes 1.000000000000.
    std::uint64_t amount;
    const char* description;
    const char* name;
    std::string expected;
  } cases[] = {
    {0, "", "", base},
    {1, "", "", base + "?tx_amount=0.000000000001"},
    {1000000000000, "", "Shop", base + "?tx_amount=1.000000000000&recipient_name=Shop"},
    {0, "", "A&B c", base + "?recipient_name=A%26B%20c"},
    {0, "line\nfeed", "", base + "?tx_description=line%0Afeed"},
    {0, "a=b#c?d%e+f", "", base + "?tx_description=a%3Db%23c?d%25e%2Bf"},
    {5, "d", "n", base + "?tx_amount=0.000000000005&recipient_name=n&tx_description=d"},
    {0, "caf\xc3\xa9 'ok'(*-./_)", "", base + "?tx_description=caf%C3%A9%20'ok'(*-./_)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(make(addr().standard, c.amount, c.description, c.name), c.expected);
  EXPECT_EQ(make(addr().subaddress, 0, "", ""), "kavrel:" + addr().subaddress);
  EXPECT_EQ(make(addr().integrated, 0, "", ""), "kavrel:" + addr().integrated);
}

TEST(payment_uri, the_writer_refuses_a_bad_address_and_any_standalone_payment_id)
{
  EXPECT_EQ(make("nonsense", 1, "", ""), "error: wrong address: nonsense");
  EXPECT_EQ(make(addr().integrated, 1, "", "", "0123456789abcdef"), "error: A single payment id is allowed");
  // An id of all zeros is refused like another one; it does not count as "no id". Just the empty
  // text does.
  EXPECT_EQ(make(addr().standard, 1, "", "", std::string(64, '0')),
            "error: Standalone payment id deprecated, use integrated address instead");
}

TEST(payment_uri, the_reader_accepts_and_refuses_parameters)
{
  const std::string base = "kavrel:" + addr().standard;
  {
    // A question mark with nothing after it counts as no parameters and is accepted.
    const parsed p = read(base + "?");
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.address, addr().standard);
    EXPECT_EQ(p.amount, 77u);  // absent parameters leave the outputs alone
    EXPECT_EQ(p.name, "untouched");
    EXPECT_EQ(p.unknown, std::vector<std::string>{"earlier"});
  }
  {
    // Known values are unescaped, and unknown parameters are kept exactly as they were written, so
    // foo=bar%20baz keeps its escape. Broken escapes such as %zz and %4 stay as text, and a plus
    // sign does not become a space.
    const parsed p = read(base + "?foo=bar%20baz&tx_description=bar%20baz&recipient_name=%zz+%4&x=1=2&=v");
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.description, "bar baz");
    EXPECT_EQ(p.name, "%zz+%4");
    // A raw "=" in a value (another writer's) stays part of the value.
    EXPECT_EQ(p.unknown, (std::vector<std::string>{"earlier", "foo=bar%20baz", "x=1=2", "=v"}));
  }
  {
    const std::string id(64, 'A');
    const parsed p = read(base + "?tx_payment_id=" + id + "&tx_amount=0.5");
    ASSERT_TRUE(p.ok) << p.error;
    // The id is handed back as the text given, with its letter case kept, and not as decoded
    // bytes.
    EXPECT_EQ(p.payment_id, id);
    EXPECT_EQ(p.amount, 500000000000u);
  }

  // The scheme is compared with its case, the rule against repeats covers unknown names too, and
  // an empty piece between two ampersands is an error. A 16-digit id is refused as a separate
  // parameter, since that place takes the long form.
  const struct
  {
    std::string uri;
    std::string error;
  } refused[] = {
    {"KAVREL:" + addr().standard, "URI has wrong scheme (expected \"kavrel:\"): KAVREL:" + addr().standard},
    {"kavrel:" + addr().standard.substr(1), "URI has wrong address: " + addr().standard.substr(1)},
    {base + "?tx_amount=1&tx_amount=2", "URI has more than one instance of tx_amount"},
    {base + "?foo=1&foo=2", "URI has more than one instance of foo"},
    {base + "?a=1&&b=2", "URI has wrong parameter: "},
    {base + "?novalue", "URI has wrong parameter: novalue"},
    {base + "?tx_amount=abc", "URI has invalid amount: abc"},
    {base + "?tx_payment_id=0123456789abcdef", "Invalid payment id: 0123456789abcdef"},
    {"kavrel:" + addr().integrated + "?tx_payment_id=" + std::string(64, '0'),
     "Separate payment id given with an integrated address"},
  };
  for (const auto& r : refused)
  {
    const parsed p = read(r.uri);
    EXPECT_FALSE(p.ok) << r.uri;
    EXPECT_EQ(p.error, r.error);
  }

  // What was read before the failing parameter stays read.
  const parsed p = read(base + "?recipient_name=Bob&tx_amount=x");
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.name, "Bob");
  // A failed amount leaves 0 in the output and not the earlier 77, so a caller has to check the
  // result before using any output.
  EXPECT_EQ(p.amount, 0u);
}

TEST(payment_uri, every_written_request_reads_back_as_it_was)
{
  // The seed is fixed and the sequence of this generator is set by the C++ standard, so each run
  // tries the same bytes and a failure can be repeated.
  std::mt19937_64 rng(20240611);
  const std::string specials = "=&?#%+ \n\t/:;@'\"\\\xc3\xa9\xe2\x82\xac\xf0\x9f\x92\xb0";
  // Gives 0 to 23 bytes, about a third of them drawn from the specials. Those are picked byte by
  // byte, so multi-byte characters get cut up, and the rest may be any value, zero bytes and
  // invalid UTF-8 included.
  const auto random_text = [&]() {
    std::string text;
    const std::size_t n = rng() % 24;
    for (std::size_t i = 0; i < n; ++i)
      text += (rng() % 3 == 0) ? specials[rng() % specials.size()] : static_cast<char>(rng() % 256);
    return text;
  };
  const std::vector<std::string> to = {addr().standard, addr().subaddress, addr().integrated};
  for (int i = 0; i < 2000; ++i)
  {
    const std::string& address = to[i % to.size()];
    // Every fifth amount is 0, which the writer leaves out. The others span the whole 64-bit
    // range, so amounts near 2^64 must survive the trip through decimal text.
    const std::uint64_t amount = i % 5 == 0 ? 0 : rng();
    const std::string description = random_text(), name = random_text();
    std::string error;
    const std::string uri = make_payment_uri(net, address, "", amount, description, name, error);
    ASSERT_FALSE(uri.empty()) << error;
    // A raw "#" would start the fragment of a URI, and a general URI parser would cut the request
    // there.
    ASSERT_EQ(uri.find('#'), std::string::npos);

    std::string got_address, payment_id, got_description, got_name;
    // Has to start at 0: for a zero amount the URI has no tx_amount, and the reader then leaves
    // this variable as it is.
    std::uint64_t got_amount = 0;
    std::vector<std::string> unknown;
    ASSERT_TRUE(parse_payment_uri(net, uri, got_address, payment_id, got_amount, got_description, got_name, unknown,
                                  error))
      << uri << ": " << error;
    EXPECT_EQ(got_address, address);
    EXPECT_EQ(got_amount, amount);
    EXPECT_EQ(got_description, description);
    EXPECT_EQ(got_name, name);
    EXPECT_TRUE(payment_id.empty());
    EXPECT_TRUE(unknown.empty());
  }
}

TEST(payment_uri, payment_ids_are_read_from_hex)
{
  crypto::hash id;
  // Filled with a nonzero byte first, so the loop below proves that the reader clears the 24 bytes
  // behind a short id and does not just leave them.
  std::memset(id.data, 0x11, sizeof(id.data));
  ASSERT_TRUE(parse_payment_id("00112233445566FF", id));
  const unsigned char expected_short[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xff};
  EXPECT_EQ(std::memcmp(id.data, expected_short, 8), 0);
  for (std::size_t i = 8; i < sizeof(id.data); ++i)
    EXPECT_EQ(id.data[i], 0) << i;

  // Zeros are a valid long id here and decode to the null hash, so success shows in the return
  // value and not in the hash.
  const std::string all_zero(64, '0');
  ASSERT_TRUE(parse_long_payment_id(all_zero, id));
  EXPECT_EQ(id, crypto::hash{});

  // A rejected text must leave the output as it was. The cases are one digit off either valid
  // length, the right length with two characters that are not hex, and the empty text.
  crypto::hash untouched;
  std::memset(untouched.data, 0x5a, sizeof(untouched.data));
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(62, 'a') + "zz",
                                 std::string(15, 'a'), std::string()})
  {
    crypto::hash out = untouched;
    EXPECT_FALSE(parse_payment_id(bad, out)) << bad;
    EXPECT_EQ(out, untouched);
  }
  // The short and long readers each take one length, 16 or 64 digits in either letter case, while
  // parse_payment_id above accepts both.
  crypto::hash8 short_id;
  EXPECT_TRUE(parse_short_payment_id("abcdefABCDEF0123", short_id));
  EXPECT_FALSE(parse_short_payment_id(std::string(64, 'a'), short_id));
  EXPECT_FALSE(parse_long_payment_id("abcdefABCDEF0123", id));
}
