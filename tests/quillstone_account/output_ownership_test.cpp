/*
 * Plays sender and receiver of the same transaction and checks that the ownership functions find
 * just the outputs that pay the receiver. send() builds outputs with view tags and, on request,
 * one additional key each; receiver holds the account and the table from spend public key to
 * subaddress index; derive() turns a transaction key and the view secret into the derivation the
 * look-ups start from. A look-up tries the main derivation first and then the additional one at
 * the output's own position. counting_device shows how much work that costs, and log_capture which
 * failure was reported.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "device/device_default.h"
#include "key_fixtures.h"
#include "log_capture.h"
#include "quillstone_account/account.h"
#include "quillstone_account/output_ownership.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_destination_entry.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "test_support.h"

using namespace device_test;

namespace
{
  hw::device& software_device() { return hw::get_device("default"); }

  struct destination
  {
    quillstone::account_public_address addr;
    bool is_subaddress;
    uint64_t amount;
  };

  // A transaction as a sender builds it: one-time keys, view tags and (when
  // asked) one additional key per output, all through the software device.
  struct sent_tx
  {
    quillstone::transaction tx;
    // R = r * G is the transaction key, and additional_pubs[i] belongs to output i; the look-ups
    // rely on that position.
    crypto::secret_key r;
    crypto::public_key R;
    std::vector<crypto::secret_key> additional_secrets;
    std::vector<crypto::public_key> additional_pubs;
  };

  sent_tx send(const quillstone::account_keys& sender, const std::vector<destination>& dests, bool additional)
  {
    hw::device& dev = software_device();
    sent_tx s;
    s.r = secret_of(random_scalar());
    s.R = pk_of(base_mult(b32(s.r)));
    s.tx.version = 2;
    // The secrets must exist before the loop, which passes the whole list for each output; the
    // public counterparts are filled in by the device call.
    if (additional)
      for (std::size_t i = 0; i < dests.size(); ++i)
        s.additional_secrets.push_back(secret_of(random_scalar()));
    std::vector<rct::key> amount_keys;
    for (std::size_t i = 0; i < dests.size(); ++i)
    {
      quillstone::tx_destination_entry dst(dests[i].amount, dests[i].addr, dests[i].is_subaddress);
      crypto::public_key out_key;
      crypto::view_tag tag;
      // The index i enters both the one-time key and the view tag, so it has to be the position
      // the output gets in vout. With additional set, the call also adds one key to
      // additional_pubs, which keeps that list in output order.
      EXPECT_TRUE(dev.generate_output_ephemeral_keys(2, sender, s.R, s.r, dst, std::nullopt, i, additional,
                                                     s.additional_secrets, s.additional_pubs, amount_keys, out_key,
                                                     true, tag));
      quillstone::tx_out out;
      quillstone::set_tx_out(dests[i].amount, out_key, true, tag, out);
      s.tx.vout.push_back(out);
    }
    // The look-up form that takes no keys reads them from extra, so both kinds have to be written
    // there.
    quillstone::add_tx_pub_key_to_extra(s.tx, s.R);
    if (additional)
      quillstone::add_additional_tx_pub_keys_to_extra(s.tx.extra, s.additional_pubs);
    return s;
  }

  crypto::public_key out_key(const sent_tx& s, std::size_t i)
  {
    crypto::public_key k;
    EXPECT_TRUE(quillstone::get_output_public_key(s.tx.vout[i], k));
    return k;
  }

  crypto::key_derivation derive(const crypto::public_key& R, const crypto::secret_key& a)
  {
    // Zeroed, so a failed derivation, which only records a test failure here, still returns a
    // defined value.
    crypto::key_derivation d{};
    EXPECT_TRUE(crypto::generate_key_derivation(R, a, d));
    return d;
  }

  // Keeps the order, so entry i of the result still belongs to output i.
  std::vector<crypto::key_derivation> derive_all(const std::vector<crypto::public_key>& keys,
                                                 const crypto::secret_key& a)
  {
    std::vector<crypto::key_derivation> out;
    for (const auto& k : keys)
      out.push_back(derive(k, a));
    return out;
  }

  struct receiver
  {
    quillstone::account_base acc;
    quillstone::subaddress_map table;
    quillstone::account_public_address sub12, sub01;

    // Table entries are the spend public keys an output can be traced back to. The main address
    // needs its own entry under {0, 0}: without it, the precomputed look-up would not recognise
    // outputs to it.
    receiver()
    {
      acc.generate();
      hw::device& dev = software_device();
      table[acc.get_keys().m_account_address.m_spend_public_key] = {0, 0};
      sub12 = dev.get_subaddress(acc.get_keys(), {1, 2});
      sub01 = dev.get_subaddress(acc.get_keys(), {0, 1});
      table[sub12.m_spend_public_key] = {1, 2};
      table[sub01.m_spend_public_key] = {0, 1};
    }
    const quillstone::account_keys& keys() const { return acc.get_keys(); }
    const quillstone::account_public_address& main() const { return acc.get_keys().m_account_address; }
  };

  // Counts the device operations the ownership code asks for.
  class counting_device : public hw::core::device_default
  {
  public:
    // Counts calls arriving through the hw::device interface and passes them on to device_default,
    // so results stay real. The class never resets the counters; a test that measures several
    // calls sets them back itself.
    int derive_public_keys = 0, subaddress_secrets = 0, derivations = 0;
    bool fail_view_tag = false;

    bool generate_key_derivation(const crypto::public_key& R, const crypto::secret_key& a,
                                 crypto::key_derivation& d) override
    {
      ++derivations;
      return device_default::generate_key_derivation(R, a, d);
    }

    bool derive_public_key(const crypto::key_derivation& d, const std::size_t i, const crypto::public_key& pub,
                           crypto::public_key& out) override
    {
      ++derive_public_keys;
      return device_default::derive_public_key(d, i, pub, out);
    }
    crypto::secret_key get_subaddress_secret_key(const crypto::secret_key& a,
                                                 const quillstone::subaddress_index& index) override
    {
      ++subaddress_secrets;
      return device_default::get_subaddress_secret_key(a, index);
    }
    bool derive_view_tag(const crypto::key_derivation& d, const std::size_t i, crypto::view_tag& tag) override
    {
      if (fail_view_tag)
        return false;
      return device_default::derive_view_tag(d, i, tag);
    }
  };

  std::vector<std::string> lines_of(const std::string& text)
  {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  std::string hexk(const void* p) { return kavrel_test::to_hex(p, 32); }
}

TEST(output_ownership, self_send_is_found_by_view_tag_and_matches_libsodium)
{
  receiver rcv;
  const std::vector<destination> dests = {
    {rcv.main(), false, 1000}, {rcv.sub12, true, 2000}, {rcv.sub01, true, 3000}};
  const sent_tx s = send(rcv.keys(), dests, true);
  hw::device& dev = software_device();

  const crypto::key_derivation D = derive(s.R, rcv.keys().m_view_secret_key);
  const std::vector<crypto::key_derivation> additional = derive_all(s.additional_pubs, rcv.keys().m_view_secret_key);
  const quillstone::subaddress_index expected_index[] = {{0, 0}, {1, 2}, {0, 1}};

  std::ostringstream input;
  // Input for the script: view secret, spend secret and R on a line each, then one line per output
  // with additional key, output key, Hp(P), view tag and subaddress index.
  input << hexk(rcv.keys().m_view_secret_key.data) << "\n" << hexk(rcv.keys().m_spend_secret_key.data) << "\n"
        << hexk(s.R.data) << "\n";
  std::vector<quillstone::keypair> pairs(dests.size());
  std::vector<crypto::key_image> images(dests.size());
  for (std::size_t i = 0; i < dests.size(); ++i)
  {
    SCOPED_TRACE(i);
    const crypto::public_key P = out_key(s, i);
    const auto found = quillstone::is_out_to_acc_precomp(rcv.table, P, D, additional, i, dev,
                                                         quillstone::get_output_view_tag(s.tx.vout[i]));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->index, expected_index[i]);
    // found->derivation is the one that matched, which is what a caller needs to derive the
    // output's secret: D for output 0, additional[i] for the others.
    EXPECT_EQ(found->derivation, i == 0 ? D : additional[i]);

    ASSERT_TRUE(quillstone::generate_key_image_helper(rcv.keys(), rcv.table, P, s.R, s.additional_pubs, i, pairs[i],
                                                      images[i], dev));
    EXPECT_EQ(pairs[i].pub, P);

    ge_p3 hp;
    // The script is given Hp(P) instead of computing it, so the comparison covers the product x *
    // Hp(P) and leaves hash_to_ec itself unchecked.
    crypto::hash_to_ec(P, hp);
    bytes32 hp_bytes;
    ge_p3_tobytes(hp_bytes.data(), &hp);
    input << hexk(s.additional_pubs[i].data) << " " << hexk(P.data) << " " << hex(hp_bytes) << " "
          << int(quillstone::get_output_view_tag(s.tx.vout[i])->data) << " " << expected_index[i].major << " "
          << expected_index[i].minor << "\n";
  }

  // The receiver's side again, with libsodium and Keccak only: try the
  // main and the additional derivation, keep the one whose secret opens the
  // output, and compute its key image from Hp(P) given above.
  const char* script = R"PY(
import sys
import nacl.bindings as b
from Cryptodome.Hash import keccak
def k256(d):
    h = keccak.new(digest_bits=256); h.update(d); return h.digest()
def reduce32(x):
    return b.crypto_core_ed25519_scalar_reduce(x + bytes(32))
def varint(v):
    out = b""
    while v >= 0x80:
        out += bytes([(v & 0x7f) | 0x80]); v >>= 7
    return out + bytes([v])
lines = sys.stdin.read().split("\n")
a, spend, R = (bytes.fromhex(x) for x in lines[:3])
eight_a = b.crypto_core_ed25519_scalar_mul(a, (8).to_bytes(32, "little"))
for i, line in enumerate(l for l in lines[3:] if l):
    Ri, P, Hp, tag, major, minor = line.split()
    Ri, P, Hp = bytes.fromhex(Ri), bytes.fromhex(P), bytes.fromhex(Hp)
    m = bytes(32)
    if (int(major), int(minor)) != (0, 0):
        m = reduce32(k256(b"SubAddr\0" + a + int(major).to_bytes(4, "little") + int(minor).to_bytes(4, "little")))
    for which, key in (("main", R), ("additional", Ri)):
        D = b.crypto_scalarmult_ed25519_noclamp(eight_a, key)
        x = b.crypto_core_ed25519_scalar_add(b.crypto_core_ed25519_scalar_add(reduce32(k256(D + varint(i))), spend), m)
        if b.crypto_scalarmult_ed25519_base_noclamp(x) == P:
            view_tag = k256(b"view_tag" + D + varint(i))[0]
            ki = b.crypto_scalarmult_ed25519_noclamp(x, Hp)
            print(which, x.hex(), ki.hex(), int(view_tag == int(tag)))
            break
    else:
        print("none")
)PY";
  // The script rebuilds D = 8 * a * key, then x = Hs(D, i) + spend + m, where m is zero for index
  // (0, 0) and the subaddress secret otherwise. It accepts x only if x * G equals the output key,
  // so agreement here does not rest on the project's own curve code.
  const kavrel_test::command_result r = kavrel_test::run_python(script, input.str());
  ASSERT_EQ(r.exit_code, 0);
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), dests.size());
  for (std::size_t i = 0; i < dests.size(); ++i)
  {
    SCOPED_TRACE(i);
    std::istringstream line(lines[i]);
    std::string which, x, ki, tag_ok;
    // A row of "none" leaves the other three strings empty, so the comparisons of secret, key
    // image and tag fail as well.
    line >> which >> x >> ki >> tag_ok;
    EXPECT_EQ(which, i == 0 ? "main" : "additional");
    EXPECT_EQ(x, hexk(pairs[i].sec.data));
    EXPECT_EQ(ki, hexk(images[i].data));
    EXPECT_EQ(tag_ok, "1");
  }

  // The main-address form finds the first output only.
  std::vector<std::size_t> outs;
  uint64_t money = 0;
  // Subaddress outputs are not looked for here, so 2000 and 3000 stay out of the sum.
  ASSERT_TRUE(quillstone::lookup_acc_outs(rcv.keys(), s.tx, outs, money));
  EXPECT_EQ(outs, std::vector<std::size_t>{0});
  EXPECT_EQ(money, 1000u);
}

TEST(output_ownership, view_tag_filter)
{
  const crypto::key_derivation D = derive(pk_of(base_mult(random_scalar())), secret_of(random_scalar()));
  crypto::view_tag tag;
  crypto::derive_view_tag(D, 5, tag);
  const crypto::view_tag other{static_cast<uint8_t>(tag.data ^ 1)};

  counting_device dev;
  struct tag_case
  {
    std::optional<crypto::view_tag> tag;
    hw::device* device;
    // Without a tag the answer is always yes, since nothing can be ruled out; with one, it must
    // equal the tag derived for index 5. With a null device the tag is derived without any device,
    // and the answers must be the same.
    bool can_be;
  };
  const std::vector<tag_case> cases = {
    {std::nullopt, nullptr, true}, {tag, nullptr, true},  {other, nullptr, false},
    {std::nullopt, &dev, true},    {tag, &dev, true},     {other, &dev, false},
  };
  for (const tag_case& c : cases)
    EXPECT_EQ(quillstone::out_can_be_to_acc(c.tag, D, 5, c.device), c.can_be);

  dev.fail_view_tag = true;
  log_capture capture;
  // When the device cannot derive a tag, an output carrying one is rejected and the failure
  // logged. An output with no tag does not need the derivation and passes.
  EXPECT_FALSE(quillstone::out_can_be_to_acc(tag, D, 5, &dev));
  EXPECT_TRUE(quillstone::out_can_be_to_acc(std::nullopt, D, 5, &dev));
  EXPECT_TRUE(capture.has("Failed to derive view tag"));
}

TEST(output_ownership, a_wrong_view_tag_costs_no_public_key_derivation)
{
  receiver rcv;
  counting_device dev;
  quillstone::account_base acc = rcv.acc;
  // is_out_to_acc takes no device argument and uses the one belonging to the keys, so the counting
  // device is set on a copy of the account.
  acc.set_device(dev);
  const sent_tx s = send(rcv.keys(), {{rcv.main(), false, 1}}, false);
  const crypto::public_key P = out_key(s, 0);
  const crypto::view_tag tag = *quillstone::get_output_view_tag(s.tx.vout[0]);

  // Adding 1 wraps from 255 to 0 and so still gives a wrong tag. The filter must reject it before
  // the costlier public key derivation, leaving the count at 0.
  EXPECT_FALSE(quillstone::is_out_to_acc(acc.get_keys(), P, s.R, {}, 0, crypto::view_tag{uint8_t(tag.data + 1)}));
  EXPECT_EQ(dev.derive_public_keys, 0);
  EXPECT_TRUE(quillstone::is_out_to_acc(acc.get_keys(), P, s.R, {}, 0, tag));
  EXPECT_TRUE(quillstone::is_out_to_acc(acc.get_keys(), P, s.R, {}, 0));
  // One derivation for the right tag and one for the call with no tag, which cannot be filtered.
  EXPECT_EQ(dev.derive_public_keys, 2);
  // dev is a local, so the account is taken off it before the test ends.
  acc.set_device(hw::get_device("default"));
}

TEST(output_ownership, additional_key_matches_when_the_main_tag_collides)
{
  receiver rcv;
  const crypto::secret_key& a = rcv.keys().m_view_secret_key;
  // A main key whose derivation happens to give output i the tag it carries.
  auto colliding_main_key = [&](const crypto::view_tag& tag, std::size_t i) {
    // A tag is one byte, so a random key matches about once in 256 tries; 100000 tries make a miss
    // practically impossible.
    for (int tries = 0; tries < 100000; ++tries)
    {
      const crypto::public_key R = pk_of(base_mult(random_scalar()));
      crypto::view_tag t;
      crypto::derive_view_tag(derive(R, a), i, t);
      if (t == tag)
        return R;
    }
    // FAIL() expands to a return without a value and cannot be used in a lambda that returns a
    // key.
    ADD_FAILURE() << "no colliding key";
    return crypto::public_key{};
  };

  // To a subaddress through additional key 1.
  const sent_tx s = send(rcv.keys(), {{rcv.main(), false, 1}, {rcv.sub12, true, 2}}, true);
  const crypto::view_tag tag = *quillstone::get_output_view_tag(s.tx.vout[1]);
  // The tag check passes for this derivation, but the spend key it leads to is not in the table.
  // The search must then go on to additional[1] instead of giving up after the main key.
  const crypto::key_derivation D = derive(colliding_main_key(tag, 1), a);
  const auto additional = derive_all(s.additional_pubs, a);
  const auto found = quillstone::is_out_to_acc_precomp(rcv.table, out_key(s, 1), D, additional, 1, software_device(), tag);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->index, (quillstone::subaddress_index{1, 2}));
  EXPECT_EQ(found->derivation, additional[1]);

  // To the main address through additional key 1 (r_i * G).
  hw::device& dev = software_device();
  const crypto::secret_key r_i = secret_of(random_scalar());
  const crypto::public_key R_i = pk_of(base_mult(b32(r_i)));
  quillstone::tx_destination_entry dst(1, rcv.main(), false);
  std::vector<crypto::public_key> unused_pubs;
  std::vector<rct::key> amount_keys;
  crypto::public_key P;
  crypto::view_tag tag_i;
  // R_i and r_i stand in the place of the main pair and additional is off, so the output is built
  // as if R_i were the transaction key. Filed as entry 1 of pubs, it then acts as the additional
  // key of output 1.
  ASSERT_TRUE(dev.generate_output_ephemeral_keys(2, rcv.keys(), R_i, r_i, dst, std::nullopt, 1, false, {}, unused_pubs,
                                                 amount_keys, P, true, tag_i));
  const std::vector<crypto::public_key> pubs = {pk_of(base_mult(random_scalar())), R_i};
  EXPECT_TRUE(quillstone::is_out_to_acc(rcv.keys(), P, colliding_main_key(tag_i, 1), pubs, 1, tag_i));
  // With R_i gone from the list, the same output must be refused: a matching main tag alone proves
  // nothing.
  EXPECT_FALSE(quillstone::is_out_to_acc(rcv.keys(), P, colliding_main_key(tag_i, 1), {pubs[0], pubs[0]}, 1, tag_i));
}

TEST(output_ownership, additional_list_too_short)
{
  receiver rcv;
  const sent_tx s = send(rcv.keys(), {{rcv.sub12, true, 1}, {rcv.sub01, true, 1}, {rcv.main(), false, 1}}, true);
  const auto additional = derive_all(s.additional_pubs, rcv.keys().m_view_secret_key);
  const crypto::key_derivation D = derive(s.R, rcv.keys().m_view_secret_key);
  const std::vector<crypto::public_key> short_pubs(s.additional_pubs.begin(), s.additional_pubs.begin() + 1);
  const std::vector<crypto::key_derivation> short_derivations(additional.begin(), additional.begin() + 1);

  log_capture capture;
  // Output 2 pays the main key: found before the list is looked at.
  EXPECT_TRUE(quillstone::is_out_to_acc(rcv.keys(), out_key(s, 2), s.R, short_pubs, 2));
  EXPECT_TRUE(quillstone::is_out_to_acc_precomp(rcv.table, out_key(s, 2), D, short_derivations, 2,
                                                software_device()).has_value());
  EXPECT_TRUE(capture.records().empty());

  // Output 1 needs additional key 1, which the one-entry list does not have. The look-up must
  // report that and fail rather than read past the end.
  EXPECT_FALSE(quillstone::is_out_to_acc(rcv.keys(), out_key(s, 1), s.R, short_pubs, 1));
  EXPECT_TRUE(capture.has("wrong number of additional tx pubkeys"));
  EXPECT_FALSE(quillstone::is_out_to_acc_precomp(rcv.table, out_key(s, 1), D, short_derivations, 1,
                                                 software_device()).has_value());
  EXPECT_TRUE(capture.has("wrong number of additional derivations"));
}

TEST(output_ownership, lookup_of_outputs_paying_the_main_address)
{
  receiver rcv;
  const quillstone::account_base stranger = [] {
    quillstone::account_base a;
    a.generate();
    return a;
  }();
  sent_tx s = send(rcv.keys(), {{rcv.main(), false, 5}, {stranger.get_keys().m_account_address, false, 7},
                                {rcv.main(), false, 11}, {rcv.sub12, true, 13}},
                   true);

  std::vector<std::size_t> outs;
  // Starts at 1 to show that the look-up sets the sum itself: 5 + 11 = 16, not 17. The 13 sent to
  // a subaddress is left out, as the main key does not match it.
  uint64_t money = 1;
  ASSERT_TRUE(quillstone::lookup_acc_outs(rcv.keys(), s.tx, s.R, s.additional_pubs, outs, money));
  EXPECT_EQ(outs, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(money, 16u);

  outs.clear();
  // An empty additional list is accepted, and both hits come from the main key alone.
  ASSERT_TRUE(quillstone::lookup_acc_outs(rcv.keys(), s.tx, s.R, {}, outs, money));
  EXPECT_EQ(outs, (std::vector<std::size_t>{0, 2}));

  // A count that does not fit fails before any output is looked at (the
  // script output below would log if it were).
  quillstone::tx_out script_out;
  script_out.target = quillstone::txout_to_script{};
  // Now five outputs face four additional keys, so the count check fails first. With an empty list
  // that check is passed, and the look-up fails at the script output, which has no public key.
  s.tx.vout.insert(s.tx.vout.begin(), script_out);
  log_capture capture;
  outs.clear();
  EXPECT_FALSE(quillstone::lookup_acc_outs(rcv.keys(), s.tx, s.R, s.additional_pubs, outs, money));
  EXPECT_TRUE(capture.has("wrong number of additional pubkeys"));
  EXPECT_EQ(capture.count("Unexpected output target type"), 0u);
  EXPECT_FALSE(quillstone::lookup_acc_outs(rcv.keys(), s.tx, s.R, {}, outs, money));
  EXPECT_TRUE(capture.has("unable to get output public key from transaction out"));

  quillstone::transaction no_key;
  // Index 1 is the first output to the main address, moved up by the insertion. It is ours, but
  // extra holds no transaction key to derive from, so the look-up fails.
  no_key.vout = {s.tx.vout[1]};
  EXPECT_FALSE(quillstone::lookup_acc_outs(rcv.keys(), no_key, outs, money));
}

TEST(output_ownership, key_image_helper_cases)
{
  receiver rcv;
  const sent_tx s = send(rcv.keys(), {{rcv.main(), false, 1}, {rcv.sub12, true, 2}}, true);
  struct helper_case
  {
    const char* name;
    std::size_t output;
    // An output to the main address needs no subaddress secret, so asking the device for one would
    // be wasted work; the subaddress output needs exactly one.
    int subaddress_secrets;  // asked of the device
  };
  for (const helper_case& c : std::vector<helper_case>{{"main address", 0, 0}, {"subaddress", 1, 1}})
  {
    SCOPED_TRACE(c.name);
    counting_device dev;
    quillstone::keypair pair;
    crypto::key_image ki;
    ASSERT_TRUE(quillstone::generate_key_image_helper(rcv.keys(), rcv.table, out_key(s, c.output), s.R,
                                                      s.additional_pubs, c.output, pair, ki, dev));
    EXPECT_EQ(dev.subaddress_secrets, c.subaddress_secrets);
    crypto::key_image expected;
    crypto::generate_key_image(pair.pub, pair.sec, expected);
    EXPECT_EQ(ki, expected);
  }

  // View-only: the output key with a zero secret.
  quillstone::account_base view_only;
  // Without a spend secret the output can still be recognised, but its one-time secret cannot be
  // computed. The helper succeeds and signals this by the zero secret, so callers must not take
  // success as proof that pair.sec is usable.
  view_only.create_from_viewkey(rcv.main(), rcv.keys().m_view_secret_key);
  quillstone::keypair pair;
  crypto::key_image ki;
  ASSERT_TRUE(quillstone::generate_key_image_helper(view_only.get_keys(), rcv.table, out_key(s, 1), s.R,
                                                    s.additional_pubs, 1, pair, ki, software_device()));
  EXPECT_EQ(pair.pub, out_key(s, 1));
  EXPECT_EQ(pair.sec, crypto::secret_key());

  // Someone else's output, and the right view key with a wrong spend key.
  const quillstone::account_public_address elsewhere{pk_of(base_mult(random_scalar())),
                                                     pk_of(base_mult(random_scalar()))};
  const sent_tx foreign = send(rcv.keys(), {{elsewhere, false, 1}}, false);
  quillstone::account_base wrong_spend;
  // The right view key lets the output be recognised, but the secret built from the wrong spend
  // key does not give its public key. The helper has to notice that as a separate failure, with
  // its own message.
  wrong_spend.create_from_keys(rcv.main(), secret_of(random_scalar()), rcv.keys().m_view_secret_key);
  log_capture capture;
  EXPECT_FALSE(quillstone::generate_key_image_helper(rcv.keys(), rcv.table, out_key(foreign, 0), foreign.R, {}, 0,
                                                     pair, ki, software_device()));
  EXPECT_TRUE(capture.has("key image helper: given output pubkey doesn't seem to belong to this address"));
  EXPECT_FALSE(quillstone::generate_key_image_helper(wrong_spend.get_keys(), rcv.table, out_key(s, 0), s.R,
                                                     s.additional_pubs, 0, pair, ki, software_device()));
  EXPECT_TRUE(capture.has("key image helper precomp: given output pubkey doesn't match the derived one"));
}

TEST(output_ownership, multisig_share_is_the_sum_of_the_key_shares)
{
  const bytes32 k1 = random_scalar(), k2 = random_scalar();
  quillstone::account_base acc;
  acc.generate();
  // The public spend key, and with it the address and the table, comes from k1 + k2, while the
  // stored spend secret is random. A helper that used the stored secret in place of the shares
  // would derive a key that does not match the output.
  const bytes32 group_spend = sc_add_s(k1, k2);
  // The stored spend key plays no part.
  ASSERT_TRUE(acc.make_multisig(acc.get_keys().m_view_secret_key, secret_of(random_scalar()),
                                pk_of(base_mult(group_spend)), {secret_of(k1), secret_of(k2)}));
  hw::device& dev = software_device();
  quillstone::subaddress_map table;
  table[acc.get_keys().m_account_address.m_spend_public_key] = {0, 0};
  const quillstone::account_public_address sub = dev.get_subaddress(acc.get_keys(), {1, 2});
  table[sub.m_spend_public_key] = {1, 2};

  quillstone::account_base sender;
  sender.generate();
  const sent_tx s = send(sender.get_keys(), {{acc.get_keys().m_account_address, false, 1}, {sub, true, 2}}, true);
  for (std::size_t i = 0; i < 2; ++i)
  {
    SCOPED_TRACE(i);
    quillstone::keypair pair;
    crypto::key_image ki;
    ASSERT_TRUE(quillstone::generate_key_image_helper(acc.get_keys(), table, out_key(s, i), s.R, s.additional_pubs, i,
                                                      pair, ki, dev));
    EXPECT_EQ(pair.pub, out_key(s, i));
    // The one-time secret of the whole group: Hs(D, i) + k1 + k2 (+ m).
    EXPECT_EQ(hex(base_mult(b32(pair.sec))), hex(b32(out_key(s, i))));
  }
}

TEST(output_ownership, undecodable_keys_keep_the_others_in_place)
{
  receiver rcv;
  const sent_tx s = send(rcv.keys(), {{rcv.sub01, true, 1}, {rcv.sub12, true, 2}}, true);
  std::vector<crypto::public_key> additional = s.additional_pubs;
  // A key that does not decode stays in the list, since removing it would shift output 1's key to
  // position 0.
  additional[0] = pk_of(not_a_point());

  log_capture capture;
  quillstone::keypair pair;
  crypto::key_image ki;
  // Another output's key is never derived, so its fault goes unnoticed.
  ASSERT_TRUE(quillstone::generate_key_image_helper(rcv.keys(), rcv.table, out_key(s, 1), s.R, additional, 1, pair,
                                                    ki, software_device()));
  EXPECT_EQ(pair.pub, out_key(s, 1));
  EXPECT_TRUE(capture.records().empty());
  // The output's own key is, and is logged without the view key.
  EXPECT_FALSE(quillstone::generate_key_image_helper(rcv.keys(), rcv.table, out_key(s, 0), s.R, additional, 0, pair,
                                                     ki, software_device()));
  EXPECT_TRUE(capture.has("key image helper: failed to generate_key_derivation(<" + hex(not_a_point()) +
                          ">, <viewkey>)"));

  // An undecodable main key is logged the same way, never with the view
  // key; additional outputs are still found.
  capture.clear();
  ASSERT_TRUE(quillstone::generate_key_image_helper(rcv.keys(), rcv.table, out_key(s, 1), pk_of(not_a_point()),
                                                    s.additional_pubs, 1, pair, ki, software_device()));
  EXPECT_TRUE(capture.has("key image helper: failed to generate_key_derivation(<" + hex(not_a_point()) +
                          ">, <viewkey>)"));
  const std::string view_hex = hexk(rcv.keys().m_view_secret_key.data);
  for (const auto& rec : capture.records())
    EXPECT_EQ(rec.message.find(view_hex), std::string::npos);
}

TEST(output_ownership, whole_transactions_derive_once_per_transaction_key)
{
  receiver rcv;
  counting_device dev;
  quillstone::account_base acc = rcv.acc;
  acc.set_device(dev);
  const quillstone::account_base stranger = [] {
    quillstone::account_base a;
    a.generate();
    return a;
  }();
  // 16 outputs, two of them ours: one derivation for the transaction key,
  // whatever the number of outputs; with additional keys, one more for each
  // output that the main key did not find, each key derived once.
  std::vector<destination> dests(16, destination{stranger.get_keys().m_account_address, false, 1});
  dests[3] = {rcv.main(), false, 30};
  dests[9] = {rcv.main(), false, 90};
  struct derivation_case
  {
    bool additional;
    // With additional keys, the 2 outputs found by the main key need nothing more and the other 14
    // take one derivation each: 1 + 14 = 15.
    int derivations;
  };
  for (const derivation_case c : {derivation_case{false, 1}, derivation_case{true, 1 + 14}})
  {
    SCOPED_TRACE(c.additional);
    const sent_tx s = send(rcv.keys(), dests, c.additional);
    dev.derivations = 0;
    std::vector<std::size_t> outs;
    uint64_t money = 0;
    ASSERT_TRUE(quillstone::lookup_acc_outs(acc.get_keys(), s.tx, outs, money));
    EXPECT_EQ(outs, (std::vector<std::size_t>{3, 9}));
    EXPECT_EQ(money, 120u);
    EXPECT_EQ(dev.derivations, c.derivations);
  }

  // One output's key image: the main key and that output's own additional
  // key, not all sixteen.
  dests[5] = {rcv.sub12, true, 50};
  const sent_tx s = send(rcv.keys(), dests, true);
  dev.derivations = 0;
  quillstone::keypair pair;
  crypto::key_image ki;
  ASSERT_TRUE(quillstone::generate_key_image_helper(rcv.keys(), rcv.table, out_key(s, 5), s.R, s.additional_pubs, 5,
                                                    pair, ki, dev));
  EXPECT_EQ(pair.pub, out_key(s, 5));
  // One for R, which does not find the subaddress output, and one for additional key 5.
  EXPECT_EQ(dev.derivations, 2);
  acc.set_device(hw::get_device("default"));
}

TEST(output_ownership, transaction_lookup_without_a_main_derivation_finds_nothing)
{
  // A transaction key that is not a point: every output is reported and
  // skipped, additional keys are not tried, and the look-up still succeeds.
  receiver rcv;
  const sent_tx s = send(rcv.keys(), {{rcv.sub12, true, 1}, {rcv.main(), false, 2}}, true);
  log_capture capture;
  std::vector<std::size_t> outs;
  uint64_t money = 7;
  // Unlike the key image helper, which goes on to the additional keys, this look-up treats a
  // failed main derivation as no match for each output. It still returns true, so a caller sees an
  // empty result and a sum reset from 7 to 0, not an error.
  ASSERT_TRUE(quillstone::lookup_acc_outs(rcv.keys(), s.tx, pk_of(not_a_point()), s.additional_pubs, outs, money));
  EXPECT_TRUE(outs.empty());
  EXPECT_EQ(money, 0u);
  EXPECT_EQ(capture.count("Failed to generate key derivation"), 2u);
}
