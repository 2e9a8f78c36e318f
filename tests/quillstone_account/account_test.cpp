/*
 * Exercises quillstone::account_base through its life: generation, creation from keys or a device,
 * in-memory encryption, and parting with the spend key. Expected values are worked out beside the
 * account with the hash, scalar and ChaCha helpers, many of them compared as hex so that a
 * mismatch can be read. Creation times depend on the process time zone, which scoped_tz sets and
 * puts back. A scripted_device stands in where start-up or disconnect must fail, and log_capture
 * shows that the errors were logged too. get_keys() refers to the live keys, so tests copy them
 * before a call that changes them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/chacha.h"
#include "crypto/slow_hash.h"
#include "device/device_default.h"
#include "key_fixtures.h"
#include "log_capture.h"
#include "quillstone_account/account.h"
#include "test_support.h"

using namespace device_test;

namespace
{
  // Creation times are local midnights: every test here fixes the zone.
  class scoped_tz
  {
  public:
    // m_env is initialised before the body runs, so tzset() already sees the new TZ.
    explicit scoped_tz(const char* tz) : m_env("TZ", tz) { tzset(); }
    ~scoped_tz()
    {
      // Restored by hand, because member destructors run only after this body: tzset() would
      // otherwise read the test's zone again and leave it in force for later tests.
      m_env.restore();
      tzset();
    }

  private:
    kavrel_test::scoped_env m_env;
  };

  crypto::chacha_key chacha_key_of(unsigned char fill)
  {
    crypto::chacha_key key;
    std::memset(key.data, fill, sizeof(key.data));
    return key;
  }

  // The key stream as the account defines it: the slow hash of the ChaCha key
  // and the domain byte 'k' keys ChaCha20 under the stored IV.
  std::string key_stream(const crypto::chacha_key& key, const crypto::chacha_iv& iv, std::size_t size)
  {
    unsigned char input[33];
    std::memcpy(input, key.data, 32);
    input[32] = 'k';
    crypto::chacha_key derived;
    qs_slow_hash(input, sizeof(input), reinterpret_cast<char*>(derived.data), 0, 0, 0);
    // ChaCha20 XORs its stream onto the input, so encrypting zeros in place yields the bare
    // stream.
    std::string stream(size, '\0');
    crypto::chacha20(stream.data(), stream.size(), derived, iv, &stream[0]);
    return stream;
  }

  bytes32 xor32(const bytes32& a, const char* stream)
  {
    bytes32 r;
    for (int i = 0; i < 32; ++i)
      r[i] = a[i] ^ static_cast<unsigned char>(stream[i]);
    return r;
  }

  // Makes an account with the given number of random multisig keys. The public spend key passed in
  // is random as well and matches none of the secrets, so the result suits tests of storage and
  // encryption but not of set_spend_key.
  quillstone::account_base multisig_account(std::size_t shares)
  {
    quillstone::account_base acc;
    acc.generate();
    std::vector<crypto::secret_key> keys;
    for (std::size_t i = 0; i < shares; ++i)
      keys.push_back(secret_of(random_scalar()));
    EXPECT_TRUE(acc.make_multisig(acc.get_keys().m_view_secret_key, acc.get_keys().m_spend_secret_key,
                                  pk_of(base_mult(random_scalar())), keys));
    return acc;
  }

  // A device whose start-up steps can be made to fail.
  class scripted_device : public hw::core::device_default
  {
  public:
    // Each _ok flag is what one start-up step returns, and the defaults let them all succeed; a
    // test turns off just the step it is about.
    bool init_ok = true, connect_ok = true, address_ok = true, secrets_ok = true, disconnect_throws = false;
    int disconnects = 0;
    quillstone::account_public_address address{};

    bool init() override { return init_ok; }
    bool connect() override { return connect_ok; }
    bool disconnect() override
    {
      // Counted before the throw, so a failed attempt shows up as well.
      ++disconnects;
      if (disconnect_throws)
        throw std::runtime_error("cable pulled");
      return true;
    }
    bool get_public_address(quillstone::account_public_address& out) override
    {
      out = address;
      return address_ok;
    }
    bool get_secret_keys(crypto::secret_key& view, crypto::secret_key& spend) override
    {
      // 7 for the view key and 9 for the spend key; a test that expects success has to set address
      // to the matching public pair.
      view = secret_of(small_scalar(7));
      spend = secret_of(small_scalar(9));
      return secrets_ok;
    }
  };
}

TEST(account, fresh_account_is_empty)
{
  quillstone::account_base acc;
  EXPECT_EQ(acc.get_createtime(), 0u);
  const quillstone::account_keys& keys = acc.get_keys();
  EXPECT_EQ(keys.m_spend_secret_key, crypto::secret_key());
  EXPECT_EQ(keys.m_view_secret_key, crypto::secret_key());
  EXPECT_TRUE(keys.m_multisig_keys.empty());
  const crypto::chacha_iv zero_iv{};
  EXPECT_EQ(0, std::memcmp(&keys.m_encryption_iv, &zero_iv, sizeof(zero_iv)));
  EXPECT_EQ(&acc.get_device(), &hw::get_device("default"));
}

TEST(account, generate_derives_the_view_key_from_the_spend_key)
{
  scoped_tz tz("UTC0");
  // Larger than the group order, so reducing it gives a different scalar and the returned key can
  // be told from the stored one.
  const bytes32 recovery = hex32("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
  quillstone::account_base a, b, c;
  const crypto::secret_key returned = a.generate(secret_of(recovery), true, false);
  b.generate(secret_of(recovery), true, false);
  c.generate(secret_of(recovery), true, true);

  // The recovery key comes back as given, not reduced.
  EXPECT_EQ(hex(b32(returned)), hex(recovery));
  const bytes32 spend = reduce(recovery);
  EXPECT_EQ(hex(b32(a.get_keys().m_spend_secret_key)), hex(spend));
  EXPECT_EQ(hex(b32(a.get_keys().m_account_address.m_spend_public_key)), hex(base_mult(spend)));
  bytes32 digest;
  // The view key is the hash of the reduced spend key, reduced in turn; hashing the unreduced
  // recovery key would give another one.
  qs_fast_hash(spend.data(), 32, reinterpret_cast<char*>(digest.data()));
  EXPECT_EQ(hex(b32(a.get_keys().m_view_secret_key)), hex(reduce(digest)));
  EXPECT_EQ(hex(b32(a.get_keys().m_account_address.m_view_public_key)), hex(base_mult(reduce(digest))));

  EXPECT_EQ(a.get_keys().m_account_address, b.get_keys().m_account_address);
  EXPECT_EQ(a.get_createtime(), 1402185600u);  // 2014-06-08 00:00 UTC

  // Two random keys: same spend key, a view key of its own.
  EXPECT_EQ(c.get_keys().m_spend_secret_key, a.get_keys().m_spend_secret_key);
  EXPECT_NE(c.get_keys().m_view_secret_key, a.get_keys().m_view_secret_key);

  quillstone::account_base fresh;
  // Taken before generate(), so the creation time can equal it or be later, but not earlier.
  const std::time_t before = std::time(nullptr);
  const crypto::secret_key random_spend = fresh.generate();
  EXPECT_EQ(random_spend, fresh.get_keys().m_spend_secret_key);
  EXPECT_GE(fresh.get_createtime(), static_cast<uint64_t>(before));
}

TEST(account, creation_times_are_local_midnights)
{
  struct tz_case
  {
    const char* tz;
    // In a POSIX TZ string the sign is positive west of Greenwich: JST-9 is nine hours ahead, so
    // its midnight comes 32400 s before that of UTC (1402185600 becomes 1402153200), while EST5
    // falls 18000 s after it.
    uint64_t seed_time, keys_time;
  };
  // 2014-06-08 and 2014-04-15 at midnight; Japan is nine hours ahead of UTC.
  const std::vector<tz_case> cases = {
    {"UTC0", 1402185600, 1397520000},
    {"JST-9", 1402185600 - 9 * 3600, 1397520000 - 9 * 3600},
    {"EST5", 1402185600 + 5 * 3600, 1397520000 + 5 * 3600},
  };
  // Spend key first, then view key: 3 and 4 are the secrets handed to the two creation calls in
  // the loop.
  const quillstone::account_public_address adr{pk_of(base_mult(small_scalar(3))), pk_of(base_mult(small_scalar(4)))};
  for (const tz_case& c : cases)
  {
    SCOPED_TRACE(c.tz);
    scoped_tz tz(c.tz);
    quillstone::account_base seed, keys, view_only;
    seed.generate(secret_of(small_scalar(5)), true);
    keys.create_from_keys(adr, secret_of(small_scalar(3)), secret_of(small_scalar(4)));
    view_only.create_from_viewkey(adr, secret_of(small_scalar(4)));
    EXPECT_EQ(seed.get_createtime(), c.seed_time);
    EXPECT_EQ(keys.get_createtime(), c.keys_time);
    EXPECT_EQ(view_only.get_createtime(), c.keys_time);
    EXPECT_EQ(view_only.get_keys().m_spend_secret_key, crypto::secret_key());
    EXPECT_EQ(view_only.get_keys().m_view_secret_key, secret_of(small_scalar(4)));
  }
}

TEST(account, in_memory_encryption_follows_the_key_stream_layout)
{
  const crypto::chacha_key key = chacha_key_of(0x42);
  for (const std::size_t shares : {std::size_t(0), std::size_t(3)})
  {
    SCOPED_TRACE(shares);
    quillstone::account_base acc = shares ? multisig_account(shares) : quillstone::account_base();
    if (!shares)
      acc.generate();
    // A copy, because encrypt_keys changes the keys in place.
    const quillstone::account_keys plain = acc.get_keys();

    acc.encrypt_keys(key);
    // Read after encrypt_keys, which draws the IV that the expected stream needs.
    const quillstone::account_keys& enc = acc.get_keys();
    // 64 bytes plus 32 per multisig key: 160 for three keys.
    const std::string stream = key_stream(key, enc.m_encryption_iv, 64 + 32 * shares);
    // The spend key takes stream bytes 0 to 31, the view key 32 to 63 and multisig key i those
    // from 64 + 32 * i, so the third ends at 159.
    EXPECT_EQ(hex(b32(enc.m_spend_secret_key)), hex(xor32(b32(plain.m_spend_secret_key), stream.data())));
    EXPECT_EQ(hex(b32(enc.m_view_secret_key)), hex(xor32(b32(plain.m_view_secret_key), stream.data() + 32)));
    for (std::size_t i = 0; i < shares; ++i)
      EXPECT_EQ(hex(b32(enc.m_multisig_keys[i])),
                hex(xor32(b32(plain.m_multisig_keys[i]), stream.data() + 64 + 32 * i)));

    acc.decrypt_keys(key);
    EXPECT_EQ(acc.get_keys().m_spend_secret_key, plain.m_spend_secret_key);
    EXPECT_EQ(acc.get_keys().m_view_secret_key, plain.m_view_secret_key);
    for (std::size_t i = 0; i < shares; ++i)
      EXPECT_EQ(acc.get_keys().m_multisig_keys[i], plain.m_multisig_keys[i]);
  }
}

TEST(account, encryption_draws_a_new_iv_and_the_view_key_opens_alone)
{
  const crypto::chacha_key key = chacha_key_of(0x17);
  quillstone::account_base acc;
  acc.generate();
  const quillstone::account_keys plain = acc.get_keys();

  acc.encrypt_keys(key);
  const crypto::chacha_iv first_iv = acc.get_keys().m_encryption_iv;
  const quillstone::account_keys encrypted = acc.get_keys();
  acc.decrypt_keys(key);
  acc.encrypt_keys(key);
  EXPECT_NE(0, std::memcmp(&first_iv, &acc.get_keys().m_encryption_iv, sizeof(first_iv)));
  EXPECT_NE(acc.get_keys().m_spend_secret_key, encrypted.m_spend_secret_key);

  const quillstone::account_keys encrypted_again = acc.get_keys();
  // Opens only the view key with its own part of the stream; the spend key must stay encrypted
  // byte for byte.
  acc.decrypt_viewkey(key);
  EXPECT_EQ(acc.get_keys().m_view_secret_key, plain.m_view_secret_key);
  EXPECT_EQ(acc.get_keys().m_spend_secret_key, encrypted_again.m_spend_secret_key);
  // Must reuse the stored IV. A new one would change the view key's ciphertext and leave the spend
  // key, encrypted under the earlier IV, impossible to decrypt.
  acc.encrypt_viewkey(key);
  EXPECT_EQ(acc.get_keys().m_view_secret_key, encrypted_again.m_view_secret_key);
  acc.decrypt_keys(key);
  EXPECT_EQ(acc.get_keys().m_spend_secret_key, plain.m_spend_secret_key);
  EXPECT_EQ(acc.get_keys().m_view_secret_key, plain.m_view_secret_key);
}

TEST(account, spend_key_can_be_forgotten_and_given_back)
{
  quillstone::account_base acc = multisig_account(2);
  // Gives the account a matching spend pair, 11 and 11 * G. The helper's random public key would
  // make set_spend_key refuse every secret below, the right one included.
  acc.make_multisig(acc.get_keys().m_view_secret_key, secret_of(small_scalar(11)),
                    pk_of(base_mult(small_scalar(11))), acc.get_keys().m_multisig_keys);
  const quillstone::account_keys before = acc.get_keys();
  EXPECT_EQ(hex(b32(before.m_account_address.m_view_public_key)), hex(base_mult(b32(before.m_view_secret_key))));

  acc.forget_spend_key();
  EXPECT_EQ(acc.get_keys().m_spend_secret_key, crypto::secret_key());
  EXPECT_TRUE(acc.get_keys().m_multisig_keys.empty());

  log_capture capture;
  for (const bytes32& wrong : {small_scalar(12), hex32("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010")})
  {
    try
    {
      acc.set_spend_key(secret_of(wrong));
      FAIL() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
      EXPECT_STREQ(e.what(), "Unexpected derived public spend key");
    }
    // A refused key must not stay behind in the account.
    EXPECT_EQ(acc.get_keys().m_spend_secret_key, crypto::secret_key());
  }
  EXPECT_EQ(capture.count("Unexpected derived public spend key"), 2u);

  acc.set_spend_key(secret_of(small_scalar(11)));
  EXPECT_EQ(acc.get_keys().m_spend_secret_key, before.m_spend_secret_key);
}

TEST(account, passphrase_offsets_the_key)
{
  const crypto::secret_key key = secret_of(random_scalar());
  for (const char* passphrase : {"", "correct horse battery staple"})
  {
    SCOPED_TRACE(passphrase);
    const quex::wipeable_string pass(passphrase);
    const crypto::secret_key encrypted = quillstone::encrypt_key(key, pass);
    // The offset is the slow hash of the passphrase, even of no bytes.
    bytes32 offset;
    qs_slow_hash(passphrase, std::strlen(passphrase), reinterpret_cast<char*>(offset.data()), 0, 0, 0);
    // The stored form is key + H(passphrase) modulo the group order, and decrypt_key takes the
    // same offset off again. An empty passphrase still has a non-zero offset, hence the inequality
    // for both rows.
    EXPECT_EQ(hex(b32(encrypted)), hex(sc_add_s(b32(key), reduce(offset))));
    EXPECT_NE(encrypted, key);
    EXPECT_EQ(quillstone::decrypt_key(encrypted, pass), key);
  }
}

TEST(account, device_start_failures)
{
  struct start_case
  {
    const char* name;
    bool init_ok, connect_ok, address_ok, secrets_ok;
    const char* error;
    // How often the account must disconnect by itself: not at all when init or connect failed,
    // once when a step after connecting failed, and not at all on success, where the device stays
    // in use.
    int disconnects;
  };
  const std::vector<start_case> cases = {
    {"init fails", false, true, true, true, "Device init failed", 0},
    {"connect fails", true, false, true, true, "Device connect failed", 0},
    {"no address", true, true, false, true, "Cannot get a device address", 1},
    {"no secrets", true, true, true, false, "Cannot get device secret", 1},
    {"works", true, true, true, true, nullptr, 0},
  };
  scoped_tz tz("UTC0");
  for (const start_case& c : cases)
  {
    SCOPED_TRACE(c.name);
    scripted_device dev;
    dev.init_ok = c.init_ok;
    dev.connect_ok = c.connect_ok;
    dev.address_ok = c.address_ok;
    dev.secrets_ok = c.secrets_ok;
    dev.address = {pk_of(base_mult(small_scalar(9))), pk_of(base_mult(small_scalar(7)))};
    quillstone::account_base acc;
    log_capture capture;
    if (c.error)
    {
      try
      {
        acc.create_from_device(dev);
        FAIL() << "no exception";
      }
      catch (const std::runtime_error& e)
      {
        EXPECT_STREQ(e.what(), c.error);
      }
      EXPECT_TRUE(capture.has(c.error));
    }
    else
    {
      acc.create_from_device(dev);
      EXPECT_EQ(acc.get_keys().m_account_address, dev.address);
      EXPECT_EQ(acc.get_keys().m_view_secret_key, secret_of(small_scalar(7)));
      EXPECT_EQ(acc.get_keys().m_spend_secret_key, secret_of(small_scalar(9)));
      EXPECT_EQ(acc.get_createtime(), 1397520000u);
    }
    EXPECT_EQ(dev.disconnects, c.disconnects);
    // The device is kept even when creation fails, so the account still refers to dev, a local of
    // this pass, and is pointed elsewhere before dev goes away.
    EXPECT_EQ(&acc.get_device(), &dev);
    acc.set_device(hw::get_device("default"));
  }

  // The software device has no keys to give: its refusal passes through.
  quillstone::account_base acc;
  try
  {
    acc.create_from_device("default");
    FAIL() << "no exception";
  }
  catch (const std::runtime_error& e)
  {
    EXPECT_STREQ(e.what(), "device function not supported: get_public_address (device line 114).");
  }
  EXPECT_THROW(acc.create_from_device("no such device"), std::runtime_error);
}

TEST(account, deinit_never_throws)
{
  scripted_device dev;
  dev.disconnect_throws = true;
  quillstone::account_base acc;
  acc.set_device(dev);
  log_capture capture;
  // The device's exception must end inside deinit and survive only as a log record carrying its
  // text.
  EXPECT_NO_THROW(acc.deinit());
  EXPECT_EQ(dev.disconnects, 1);
  EXPECT_TRUE(capture.has("Device disconnect exception: cable pulled"));
  acc.set_device(hw::get_device("default"));
}
