/*
 * Runs the software device through the device interface and compares its keys, hashes and
 * signature scalars with values worked out separately from the formulas. The small helpers rebuild
 * the hash inputs byte by byte, while point and scalar arithmetic comes from the fixture
 * functions. Inputs are mostly random, so expected values are recomputed in each run and compared
 * as hex to make a mismatch readable. Most tests share one registered device, so a mode set on it
 * must be put back, while mode isolation is tried on local instances. Failure cases also capture
 * the log and check its text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crypto/chacha.h"
#include "crypto/crypto.h"
#include "device/device_default.h"
#include "key_fixtures.h"
#include "log_capture.h"
#include "quillstone_account/account.h"
#include "quillstone_account/keypair.h"
#include "quillstone_basic/tx_destination_entry.h"
#include "ringct/rct_commitments.h"
#include "ringct/rct_ops.h"

using namespace device_test;

namespace
{
  hw::device& software_device() { return hw::get_device("default"); }

  quillstone::account_base new_account()
  {
    quillstone::account_base acc;
    acc.generate();
    return acc;
  }

  // Hashes exactly data.size() bytes, so zero bytes inside the string count. The cast is needed
  // because the output parameter is a char pointer.
  bytes32 keccak(const std::string& data)
  {
    bytes32 h;
    qs_fast_hash(data.data(), data.size(), reinterpret_cast<char*>(h.data()));
    return h;
  }

  // The explicit length of 32 keeps zero bytes, so results can be joined with + to build an exact
  // hash input.
  std::string bytes_of(const bytes32& b) { return std::string(reinterpret_cast<const char*>(b.data()), 32); }

  // 8 * a * R, the derivation, computed with libsodium.
  bytes32 derivation_of(const bytes32& a, const bytes32& R)
  {
    // The factor 8 is folded into the scalar, so one point multiplication is enough. The tests
    // pass multiples of the base point as R.
    return point_mult(sc_mul_s(small_scalar(8), a), R);
  }

  // Writes seven bits per byte, lowest group first, with the top bit set on all but the last byte.
  // For 300 the loop writes 0xac and the last push writes 0x02. Zero still gives one byte, because
  // that last push is outside the loop.
  std::string varint(uint64_t v)
  {
    std::string out;
    while (v >= 0x80)
    {
      out.push_back(static_cast<char>((v & 0x7f) | 0x80));
      v >>= 7;
    }
    out.push_back(static_cast<char>(v));
    return out;
  }

  // Hash to scalar: the Keccak digest reduced modulo the group order. Comments below write it as
  // Hs.
  bytes32 hs(const std::string& data) { return reduce(keccak(data)); }
}

TEST(device_default, identity_and_mode)
{
  hw::device& dev = software_device();
  EXPECT_EQ(dev.get_type(), hw::device::software);
  // Pins the numeric value as well, so renumbering the enum fails here.
  EXPECT_EQ(static_cast<int>(dev.get_type()), 0);
  EXPECT_EQ(dev.get_protocol(), hw::device::default_protocol);
  // The software device converts to false even though it works, so this conversion cannot serve as
  // a check that a device is usable.
  EXPECT_FALSE(static_cast<bool>(dev));
  EXPECT_FALSE(dev.has_cold_key_image_sync());
  EXPECT_FALSE(dev.has_cold_tx_signing());
  EXPECT_TRUE(dev.reserved_capability());
  EXPECT_EQ(dev.get_name(), "default_core_device");
  EXPECT_TRUE(dev.init() && dev.connect() && dev.disconnect() && dev.release() && dev.try_lock());
  EXPECT_EQ(dynamic_cast<hw::device_cold*>(&dev), nullptr);

  // Each instance keeps its own mode: a shape-only device beside the real
  // one leaves the real one as it was.
  hw::core::device_default fresh;
  EXPECT_EQ(fresh.get_mode(), hw::device::none);
  EXPECT_TRUE(fresh.set_mode(hw::device::create_dummy));
  EXPECT_EQ(fresh.get_mode(), hw::device::create_dummy);
  EXPECT_EQ(dev.get_mode(), hw::device::none);
  {
    hw::core::device_default other;
    EXPECT_EQ(other.get_mode(), hw::device::none);
    other.set_mode(hw::device::parse);  // left set as the instance ends
  }
  // Built after `other` ended in parse mode, possibly at the same stack address, so a mode
  // remembered by address alone would show up here.
  hw::core::device_default later;
  EXPECT_EQ(later.get_mode(), hw::device::none);
  EXPECT_TRUE(fresh.set_mode(hw::device::none));
  EXPECT_EQ(fresh.get_mode(), hw::device::none);
  EXPECT_TRUE(fresh.set_name("x"));
  EXPECT_EQ(fresh.get_name(), "x");

  quillstone::account_base acc = new_account();
  quillstone::keypair pair;
  crypto::key_image ki;
  EXPECT_FALSE(dev.compute_key_image(acc.get_keys(), crypto::null_pkey, crypto::key_derivation{}, 0, {0, 0}, pair, ki));
}

// One software device serves every wallet in the process: a wallet scanning
// on one thread must not flip the mode a build on another thread reads, or a
// real build would come out with shape-only proofs.
TEST(device_default, each_thread_keeps_its_own_mode)
{
  hw::device& dev = software_device();
  std::atomic<bool> wrong{false};
  // Sets a mode and reads it straight back, starting with `other` at i = 0 and `mine` at i = 1.
  // The two threads use separate pairs of modes, so a value leaking from one can't match what the
  // other expects. Results go to an atomic flag that is checked after both joins.
  auto worker = [&](hw::device::device_mode mine, hw::device::device_mode other) {
    for (int i = 0; i < 20000; ++i)
    {
      dev.set_mode(i % 2 ? mine : other);
      if (dev.get_mode() != (i % 2 ? mine : other))
        wrong = true;
    }
    dev.set_mode(mine);
  };
  std::thread scanner(worker, hw::device::parse, hw::device::none);
  std::thread builder(worker, hw::device::create_real, hw::device::create_dummy);
  // The main thread sets its own mode while the workers run. They finish in parse and create_real,
  // so reading none at the end shows that neither reached this thread.
  dev.set_mode(hw::device::none);
  scanner.join();
  builder.join();
  EXPECT_FALSE(wrong);
  EXPECT_EQ(dev.get_mode(), hw::device::none);
}

TEST(device_default, refuses_to_show_keys_it_does_not_hold)
{
  hw::device& dev = software_device();
  quillstone::account_public_address address;
  crypto::secret_key a, b;
  try
  {
    dev.get_public_address(address);
    // FAIL() returns from the test, so the second call is not tried when the first one does not
    // throw.
    FAIL() << "no exception";
  }
  catch (const std::runtime_error& e)
  {
    // The whole message is compared, number included, so a change to either in the device code
    // must be repeated here.
    EXPECT_STREQ(e.what(), "device function not supported: get_public_address (device line 114).");
  }
  try
  {
    dev.get_secret_keys(a, b);
    FAIL() << "no exception";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "device function not supported: get_secret_keys (device line 117).");
  }
}

TEST(device_default, subaddress_keys_follow_the_subaddress_rule)
{
  hw::device& dev = software_device();
  const quillstone::account_base acc = new_account();
  const quillstone::account_keys& keys = acc.get_keys();
  const bytes32 a = b32(keys.m_view_secret_key);
  const bytes32 B = b32(keys.m_account_address.m_spend_public_key);

  struct index_case
  {
    uint32_t major, minor;
  };
  // {0, 1} and {1, 0} have one zero half and must still count as subaddresses; {0, 0} alone is the
  // main address. The large pair has different bytes in each position, so a wrong byte order or
  // swapped halves changes the hash.
  for (const index_case c : std::vector<index_case>{{0, 1}, {1, 0}, {1, 2}, {0x01020304, 0xa0b0c0d0}, {0, 0}})
  {
    SCOPED_TRACE(std::to_string(c.major) + "," + std::to_string(c.minor));
    const quillstone::subaddress_index index{c.major, c.minor};
    // Hs("SubAddr\0" || a || major || minor), indices little-endian.
    std::string data("SubAddr", 8);
    // The 8 prefix bytes include the literal's terminating zero. With 32 key bytes and two 4-byte
    // indices, 48 bytes are hashed.
    data += bytes_of(a);
    // Major goes first, then minor, each from its lowest byte: 0x01020304 is appended as 04 03 02
    // 01.
    for (uint32_t v : {c.major, c.minor})
      for (int i = 0; i < 4; ++i)
        data.push_back(static_cast<char>(v >> (8 * i)));
    const bytes32 m = hs(data);
    // This holds for {0, 0} too: the secret part has no special case for the main address, unlike
    // the public keys below.
    EXPECT_EQ(hex(b32(dev.get_subaddress_secret_key(keys.m_view_secret_key, index))), hex(m));

    // The spend key is D = B + m*G, except that the zero index gives back the account's own B with
    // nothing added.
    const bytes32 D = index.is_zero() ? B : point_add(B, base_mult(m));
    EXPECT_EQ(hex(b32(dev.get_subaddress_spend_public_key(keys, index))), hex(D));
    const quillstone::account_public_address sub = dev.get_subaddress(keys, index);
    EXPECT_EQ(hex(b32(sub.m_spend_public_key)), hex(D));
    // A subaddress view key is a*D, not a*G. The zero index must give the stored main view key
    // instead, since a*B would be a different point.
    const bytes32 C = index.is_zero() ? b32(keys.m_account_address.m_view_public_key) : point_mult(a, D);
    EXPECT_EQ(hex(b32(sub.m_view_public_key)), hex(C));
  }
}

TEST(device_default, batch_subaddress_keys_match_the_single_form)
{
  hw::device& dev = software_device();
  const quillstone::account_base acc = new_account();
  const quillstone::account_keys& keys = acc.get_keys();

  // The range is half open, so begin == end means no keys and is not an error.
  EXPECT_TRUE(dev.get_subaddress_spend_public_keys(keys, 0, 5, 5).empty());

  const std::vector<crypto::public_key> first = dev.get_subaddress_spend_public_keys(keys, 0, 0, 4);
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[0], keys.m_account_address.m_spend_public_key);
  // Minor indices 7, 8 and 9 come back, with 10 left out, so other[i] belongs to minor 7 + i.
  const std::vector<crypto::public_key> other = dev.get_subaddress_spend_public_keys(keys, 3, 7, 10);
  ASSERT_EQ(other.size(), 3u);
  for (uint32_t i = 0; i < 4; ++i)
    EXPECT_EQ(first[i], dev.get_subaddress_spend_public_key(keys, {0, i}));
  for (uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(other[i], dev.get_subaddress_spend_public_key(keys, {3, 7 + i}));

  log_capture capture;
  // The inner catch checks the text and rethrows, so that EXPECT_THROW still sees the exception
  // and its type.
  EXPECT_THROW(
    {
      try
      {
        dev.get_subaddress_spend_public_keys(keys, 0, 2, 1);
      }
      catch (const std::runtime_error& e)
      {
        EXPECT_STREQ(e.what(), "begin > end");
        throw;
      }
    },
    std::runtime_error);

  // An undecodable spend key fails before the loop, so an empty range too.
  quillstone::account_keys broken = keys;
  // `broken` is a copy, so the account's own keys stay valid.
  broken.m_account_address.m_spend_public_key = pk_of(not_a_point());
  try
  {
    dev.get_subaddress_spend_public_keys(broken, 0, 3, 3);
    FAIL() << "no exception";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "ge_frombytes_vartime failed to convert spend public key");
  }
  // Both errors are logged with the same text that is thrown. The capture was opened before the
  // first call so that it holds both.
  EXPECT_TRUE(capture.has("begin > end"));
  EXPECT_TRUE(capture.has("ge_frombytes_vartime failed to convert spend public key"));
}

TEST(device_default, verify_keys_needs_the_matching_reduced_secret)
{
  hw::device& dev = software_device();
  const bytes32 s = random_scalar();
  const crypto::public_key P = pk_of(base_mult(s));
  EXPECT_TRUE(dev.verify_keys(secret_of(s), P));
  // s + 1 is a well-formed scalar but belongs to another point, so this fails on the match and not
  // on the range.
  EXPECT_FALSE(dev.verify_keys(secret_of(sc_add_s(s, small_scalar(1))), P));
  // s + l is the same scalar but not reduced.
  bytes32 unreduced = s;
  const bytes32 l = hex32("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  // Adds the two little-endian numbers byte by byte. For example 0xf0 + 0xed is 0x1dd, which
  // stores 0xdd and carries 1 into the next byte.
  for (int i = 0; i < 32; ++i)
  {
    carry += unreduced[i] + l[i];
    unreduced[i] = static_cast<unsigned char>(carry);
    carry >>= 8;
  }
  // Both s and l are below 2^253, so the sum fits in 32 bytes and nothing is carried out of the
  // top.
  ASSERT_EQ(carry, 0u);
  // s + l multiplies the base point to the same P, so comparing points alone would accept it. The
  // refusal has to come from a range check on the secret.
  EXPECT_FALSE(dev.verify_keys(secret_of(unreduced), P));
}

TEST(device_default, payment_id_encryption_is_its_own_inverse)
{
  hw::device& dev = software_device();
  const bytes32 r = random_scalar();
  const bytes32 a = random_scalar();
  const bytes32 A = base_mult(a);
  const bytes32 R = base_mult(r);

  crypto::hash8 pid;
  std::memcpy(pid.data, "\x01\x23\x45\x67\x89\xab\xcd\xef", 8);
  const crypto::hash8 original = pid;

  // Sender: r with the receiver's view key A.
  ASSERT_TRUE(dev.encrypt_payment_id(pid, pk_of(A), secret_of(r)));
  // The pad is the hash of the 32-byte derivation followed by the byte 0x8d. The first 8 of its 32
  // bytes are XORed into the payment id.
  const bytes32 pad = keccak(bytes_of(derivation_of(r, A)) + std::string(1, '\x8d'));
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(static_cast<unsigned char>(pid.data[i]), static_cast<unsigned char>(original.data[i]) ^ pad[i]);

  // Receiver: a with the transaction key R gives the same derivation.
  ASSERT_TRUE(dev.encrypt_payment_id(pid, pk_of(R), secret_of(a)));
  // With A = a*G and R = r*G, both 8*r*A and 8*a*R are 8*a*r*G. The pad is therefore the same, and
  // the second XOR removes the first.
  EXPECT_EQ(pid, original);

  crypto::hash8 untouched = original;
  // When the public key can't be decoded, the call returns false and must leave the payment id as
  // it was.
  EXPECT_FALSE(dev.encrypt_payment_id(untouched, pk_of(not_a_point()), secret_of(a)));
  EXPECT_EQ(untouched, original);
}

TEST(device_default, chacha_key_covers_view_key_spend_key_and_domain)
{
  hw::device& dev = software_device();
  const quillstone::account_base acc = new_account();
  const quillstone::account_keys& keys = acc.get_keys();

  crypto::chacha_key from_device;
  ASSERT_TRUE(dev.generate_chacha_key(keys, from_device, 1));

  // 32 bytes of view secret, 32 of spend secret and one domain byte make 65. The order is part of
  // the result: swapping the two secrets would give another key.
  unsigned char data[65];
  std::memcpy(data, keys.m_view_secret_key.data, 32);
  std::memcpy(data + 32, keys.m_spend_secret_key.data, 32);
  data[64] = 0x8c;
  crypto::chacha_key expected;
  crypto::generate_chacha_key(data, sizeof(data), expected, 1);
  EXPECT_EQ(0, std::memcmp(from_device.data, expected.data, sizeof(expected.data)));
}

TEST(device_default, open_tx_gives_fresh_reduced_keys)
{
  hw::device& dev = software_device();
  crypto::secret_key k1, k2;
  ASSERT_TRUE(dev.open_tx(k1));
  ASSERT_TRUE(dev.open_tx(k2));
  // The second open follows the first with no close between them and must still draw a new key.
  EXPECT_NE(k1, k2);
  EXPECT_EQ(sc_check(reinterpret_cast<const unsigned char*>(k1.data)), 0);
  EXPECT_NE(k1, crypto::secret_key());
  EXPECT_TRUE(dev.close_tx());
}

TEST(device_default, output_ephemeral_keys_cases)
{
  hw::device& dev = software_device();
  const quillstone::account_base sender = new_account();
  const quillstone::account_base receiver = new_account();
  const quillstone::account_keys& rk = receiver.get_keys();

  const bytes32 r = random_scalar();
  const bytes32 R = base_mult(r);
  const quillstone::account_public_address sub = dev.get_subaddress(rk, {1, 2});
  const bytes32 r_add = random_scalar();

  struct ephemeral_case
  {
    const char* name;
    std::size_t tx_version;
    bool to_subaddress;
    bool change;          // the destination is the sender's own change address
    bool need_additional;
    std::size_t additional_keys;  // how many the caller supplies
    bool view_tags;
    bool ok;
  };
  const std::vector<ephemeral_case> cases = {
    {"plain v2 with tag", 2, false, false, false, 0, true, true},
    {"v1 appends no amount key", 1, false, false, false, 0, true, true},
    {"no view tags leaves the tag alone", 2, false, false, false, 0, false, true},
    {"change derives from the sender view key", 2, false, true, false, 0, true, true},
    {"subaddress with additional keys", 2, true, false, true, 3, true, true},
    {"standard address with additional keys", 2, false, false, true, 3, true, true},
    {"change with additional keys", 2, false, true, true, 3, true, true},
    {"additional key list too short", 2, true, false, true, 2, true, false},
    {"additional key list empty", 2, false, false, true, 0, true, false},
  };
  // Three additional keys are just enough for index 2, while a list of two has no entry there and
  // must be refused.
  const std::size_t output_index = 2;

  for (const ephemeral_case& c : cases)
  {
    SCOPED_TRACE(c.name);
    quillstone::tx_destination_entry dst;
    dst.amount = 1000;
    if (c.change)
      dst.addr = sender.get_keys().m_account_address;
    else
      dst.addr = c.to_subaddress ? sub : rk.m_account_address;
    dst.is_subaddress = c.to_subaddress;

    std::vector<crypto::secret_key> additional_keys;
    // Only the entry at output_index is r_add. The others are unrelated random scalars, so picking
    // a wrong position gives keys that fail the checks below.
    for (std::size_t i = 0; i < c.additional_keys; ++i)
      additional_keys.push_back(secret_of(i == output_index ? r_add : random_scalar()));
    std::vector<crypto::public_key> additional_pubs;
    std::vector<rct::key> amount_keys;
    crypto::public_key out_key{};
    // A preset value makes it visible whether the call wrote the tag when view tags are off.
    crypto::view_tag tag{0x5a};
    const std::optional<quillstone::account_public_address> change_addr = sender.get_keys().m_account_address;

    log_capture capture;
    // For change, the secret passed in is unrelated to R. The expected keys can then be reached
    // only through the sender's view secret and R, which shows that the passed secret is not used
    // for the derivation.
    const bool ok = dev.generate_output_ephemeral_keys(
      c.tx_version, sender.get_keys(), pk_of(R), secret_of(c.change ? random_scalar() : r), dst, change_addr,
      output_index, c.need_additional, additional_keys, additional_pubs, amount_keys, out_key, c.view_tags, tag);
    ASSERT_EQ(ok, c.ok);
    if (!c.ok)
    {
      // The refusal must come before anything is appended, so the caller's lists stay empty.
      EXPECT_TRUE(additional_pubs.empty() && amount_keys.empty());
      EXPECT_EQ(capture.count("at creation outs: no additional tx key for output 2"), 1u);
      continue;
    }

    // What the derivation must be, by the rule the receiver relies on.
    bytes32 D;
    // Change is tested first and wins even when additional keys are needed. The additional secret
    // enters the derivation just for subaddresses; a standard address keeps using r even when
    // additional keys are supplied.
    if (c.change)
      D = derivation_of(b32(sender.get_keys().m_view_secret_key), R);
    else if (c.to_subaddress && c.need_additional)
      D = derivation_of(r_add, b32(dst.addr.m_view_public_key));
    else
      D = derivation_of(r, b32(dst.addr.m_view_public_key));
    // Hashes 33 bytes here: the derivation and the single byte 0x02 for output index 2.
    const bytes32 scalar = hs(bytes_of(D) + varint(output_index));
    EXPECT_EQ(hex(b32(out_key)), hex(point_add(base_mult(scalar), b32(dst.addr.m_spend_public_key))));

    // One additional public key is appended per output, even where the derivation did not use the
    // additional secret. Skipping it would shift the keys of later outputs.
    if (c.need_additional)
    {
      ASSERT_EQ(additional_pubs.size(), 1u);
      // The additional key is r_add times the subaddress spend key, so that the receiver's view
      // secret times it matches r_add times the subaddress view key. A standard address gets
      // r_add*G.
      const bytes32 expected =
        c.to_subaddress ? point_mult(r_add, b32(dst.addr.m_spend_public_key)) : base_mult(r_add);
      EXPECT_EQ(hex(b32(additional_pubs[0])), hex(expected));
    }
    else
      EXPECT_TRUE(additional_pubs.empty());

    // From version 2 on, the amount key is the same scalar that built the output key, before it is
    // multiplied by the base point.
    if (c.tx_version > 1)
    {
      ASSERT_EQ(amount_keys.size(), 1u);
      EXPECT_EQ(hex(b32(amount_keys[0])), hex(scalar));
    }
    else
      EXPECT_TRUE(amount_keys.empty());

    if (c.view_tags)
    {
      // The prefix is 8 letters with no terminating zero, unlike the one for subaddresses. The tag
      // is the first byte of the plain hash, not of the reduced scalar.
      EXPECT_EQ(tag.data, keccak(std::string("view_tag", 8) + bytes_of(D) + varint(output_index))[0]);
    }
    else
      EXPECT_EQ(tag.data, 0x5a);
  }
}

TEST(device_default, ephemeral_keys_report_failed_derivations)
{
  hw::device& dev = software_device();
  const quillstone::account_base sender = new_account();
  quillstone::tx_destination_entry dst;
  dst.addr.m_view_public_key = pk_of(not_a_point());
  dst.addr.m_spend_public_key = pk_of(base_mult(random_scalar()));
  std::vector<crypto::public_key> pubs;
  std::vector<rct::key> amount_keys;
  crypto::public_key out_key;
  crypto::view_tag tag;

  log_capture capture;
  EXPECT_FALSE(dev.generate_output_ephemeral_keys(2, sender.get_keys(), pk_of(base_mult(random_scalar())),
                                                  secret_of(random_scalar()), dst, std::nullopt, 0, false, {}, pubs,
                                                  amount_keys, out_key, true, tag));
  EXPECT_EQ(capture.count("at creation outs: failed to generate_key_derivation(<" + hex(not_a_point()) + ">)"), 1u);

  // With a valid view key the derivation now succeeds, so the bad spend key is met in the next
  // step. Index 7 is there to be seen in the message.
  dst.addr.m_view_public_key = pk_of(base_mult(random_scalar()));
  dst.addr.m_spend_public_key = pk_of(not_a_point());
  EXPECT_FALSE(dev.generate_output_ephemeral_keys(2, sender.get_keys(), pk_of(base_mult(random_scalar())),
                                                  secret_of(random_scalar()), dst, std::nullopt, 7, false, {}, pubs,
                                                  amount_keys, out_key, true, tag));
  EXPECT_EQ(capture.count("at creation outs: failed to derive_public_key(7, <" + hex(not_a_point()) + ">)"), 1u);
}

TEST(device_default, mlsag_sign_checks_sizes_then_signs)
{
  hw::device& dev = software_device();
  const rct::key c = rk_of(random_scalar());
  struct size_case
  {
    std::size_t rows, ds_rows, xx, alpha, ss;
    const char* error;  // null: signs
  };
  // Each failing row breaks one size alone, so the message shows which check caught it: in the
  // first, 3 dsRows exceed 2 rows. Zero rows are valid and sign nothing.
  const std::vector<size_case> cases = {
    {2, 3, 2, 2, 2, "dsRows greater than rows"},
    {2, 1, 1, 2, 2, "xx size does not match rows"},
    {2, 1, 2, 3, 2, "alpha size does not match rows"},
    {2, 1, 2, 2, 1, "ss size does not match rows"},
    {0, 0, 0, 0, 0, nullptr},
    {3, 1, 3, 3, 3, nullptr},
  };
  for (const size_case& sc : cases)
  {
    SCOPED_TRACE(sc.error ? sc.error : "signs");
    rct::keyV xx(sc.xx), alpha(sc.alpha), ss(sc.ss);
    for (auto& k : xx)
      k = rk_of(random_scalar());
    for (auto& k : alpha)
      k = rk_of(random_scalar());
    log_capture capture;
    if (sc.error)
    {
      try
      {
        dev.mlsag_sign(c, xx, alpha, sc.rows, sc.ds_rows, ss);
        FAIL() << "no exception";
      }
      catch (const std::runtime_error& e)
      {
        EXPECT_STREQ(e.what(), sc.error);
      }
      EXPECT_TRUE(capture.has(sc.error));
      continue;
    }
    ASSERT_TRUE(dev.mlsag_sign(c, xx, alpha, sc.rows, sc.ds_rows, ss));
    // ss[j] = alpha[j] - c*xx[j] modulo the group order. The case with 3 rows and ds_rows of 1
    // shows that all rows get a value, not just the first ds_rows.
    for (std::size_t j = 0; j < sc.rows; ++j)
      EXPECT_EQ(hex(b32(ss[j])), hex(sc_sub_s(b32(alpha[j]), sc_mul_s(b32(c), b32(xx[j])))));
  }
}

TEST(device_default, ring_signature_steps_match_independent_arithmetic)
{
  hw::device& dev = software_device();
  const bytes32 p = random_scalar(), z = random_scalar();
  const bytes32 H = base_mult(random_scalar());

  rct::key I, D, a, aG, aH;
  // The device picks the nonce a itself and returns it with a*G and a*H, so the test checks the
  // points against whatever nonce came back.
  ASSERT_TRUE(dev.clsag_prepare(rk_of(p), rk_of(z), I, D, rk_of(H), a, aG, aH));
  EXPECT_EQ(hex(b32(I)), hex(point_mult(p, H)));
  EXPECT_EQ(hex(b32(D)), hex(point_mult(z, H)));
  EXPECT_EQ(hex(b32(aG)), hex(base_mult(b32(a))));
  EXPECT_EQ(hex(b32(aH)), hex(point_mult(b32(a), H)));

  const bytes32 c = random_scalar(), mu_P = random_scalar(), mu_C = random_scalar();
  rct::key s;
  ASSERT_TRUE(dev.clsag_sign(rk_of(c), a, rk_of(p), rk_of(z), rk_of(mu_P), rk_of(mu_C), s));
  // Both secrets are first merged into t = mu_P*p + mu_C*z, and then a single response s = a - c*t
  // covers them.
  const bytes32 t = sc_add_s(sc_mul_s(mu_P, p), sc_mul_s(mu_C, z));
  EXPECT_EQ(hex(b32(s)), hex(sc_sub_s(b32(a), sc_mul_s(c, t))));

  rct::key a2, a2G, aHP, II;
  ASSERT_TRUE(dev.mlsag_prepare(rk_of(H), rk_of(p), a2, a2G, aHP, II));
  EXPECT_EQ(hex(b32(a2G)), hex(base_mult(b32(a2))));
  EXPECT_EQ(hex(b32(aHP)), hex(point_mult(b32(a2), H)));
  EXPECT_EQ(hex(b32(II)), hex(point_mult(p, H)));
  // Each prepare call must draw a new nonce. Two responses made with one nonce and different
  // challenges can be solved for the secret key.
  EXPECT_NE(hex(b32(a2)), hex(b32(a)));

  const rct::keyV list = {rk_of(p), rk_of(z)};
  rct::key prehash, h1, h2;
  // The first three arguments and the empty list leave no trace in the result: the prehash is the
  // plain Keccak of the listed keys, not reduced. The two hash calls below reduce the same digest
  // to a scalar.
  ASSERT_TRUE(dev.mlsag_prehash("ignored", 1, 1, list, {}, prehash));
  EXPECT_EQ(hex(b32(prehash)), hex(keccak(bytes_of(p) + bytes_of(z))));
  ASSERT_TRUE(dev.mlsag_hash(list, h1));
  ASSERT_TRUE(dev.clsag_hash(list, h2));
  EXPECT_EQ(hex(b32(h1)), hex(reduce(keccak(bytes_of(p) + bytes_of(z)))));
  EXPECT_EQ(hex(b32(h2)), hex(b32(h1)));
}

TEST(device_default, forwards_hidden_amounts_and_commitment_masks)
{
  hw::device& dev = software_device();
  const rct::key k = rk_of(random_scalar());
  EXPECT_EQ(dev.genCommitmentMask(k), rct::genCommitmentMask(k));
  for (const bool short_amount : {false, true})
  {
    rct::ecdhTuple t{rk_of(random_scalar()), rct::d2h(123456789)};
    // ecdhEncode works in place, so the copy must be taken before the call to give both encoders
    // the same input.
    rct::ecdhTuple expected = t;
    ASSERT_TRUE(dev.ecdhEncode(t, k, short_amount));
    rct::ecdhEncode(expected, k, short_amount);
    EXPECT_EQ(t.mask, expected.mask);
    EXPECT_EQ(t.amount, expected.amount);
    ASSERT_TRUE(dev.ecdhDecode(t, k, short_amount));
    EXPECT_EQ(rct::h2d(t.amount), 123456789u);
  }
}
