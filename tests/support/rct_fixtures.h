// Inputs, rings and small helpers shared by the RingCT signature tests. Ring
// members and secrets come from libsodium, so that the keys under test are
// not made by the code under test.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <sodium.h>

#include "device/device.h"
#include "device/device_default.h"
#include "log_capture.h"
#include "ringct/rct_ops.h"
#include "ringct/rct_types.h"
#include "test_support.h"

namespace rct_test
{
  using kavrel_test::log_capture;

  // Starts libsodium from a constructor, so that including this header is enough and no test has
  // to call an init function first.
  struct sodium_ready
  {
    sodium_ready()
    {
      // sodium_init returns 1 when the library is already initialised, so only a negative result
      // counts as failure.
      if (sodium_init() < 0)
        std::abort();
    }
  };
  // Being inline, this is one object for the whole program however many test files include the
  // header, and its constructor runs during static initialisation.
  inline const sodium_ready sodium_ready_once;

  inline std::string hex(const rct::key& k) { return kavrel_test::to_hex(k.bytes, 32); }

  inline rct::key key_from_hex(const std::string& h)
  {
    const std::vector<unsigned char> v = kavrel_test::from_hex(h);
    rct::key k{};
    // Input of another length is accepted: 5 decoded bytes leave the other 27 zero from the
    // initialiser above, and of 33 bytes the last is dropped.
    std::memcpy(k.bytes, v.data(), v.size() < 32 ? v.size() : 32);
    return k;
  }

  // The scalar is non-zero and already reduced modulo the group order, which base_mult relies on.
  inline rct::key random_scalar()
  {
    rct::key k;
    crypto_core_ed25519_scalar_random(k.bytes);
    return k;
  }

  inline rct::key base_mult(const rct::key& s)
  {
    rct::key r;
    // The unclamped variant multiplies by s exactly as given. Clamping would change bits of s, and
    // the result would no longer be the public key of that secret. A zero s makes the call fail
    // and ends the test program.
    if (crypto_scalarmult_ed25519_base_noclamp(r.bytes, s.bytes) != 0)
      std::abort();
    return r;
  }

  // The scalar is dropped, so nobody holds the secret of such a point; make_ring builds its decoys
  // from these.
  inline rct::key random_point() { return base_mult(random_scalar()); }

  // A point of order 8 (not in the prime-order subgroup).
  inline rct::key small_order_point()
  {
    return key_from_hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a");
  }

  inline rct::key add_points(const rct::key& a, const rct::key& b)
  {
    rct::key r;
    // Fails when either argument does not decode to a curve point, which aborts instead of handing
    // back an unset key.
    if (crypto_core_ed25519_add(r.bytes, a.bytes, b.bytes) != 0)
      std::abort();
    return r;
  }

  // An output the signer owns: secret key and mask, and their public key and
  // commitment mask*G + amount*H.
  struct owned_output
  {
    rct::ctkey sk;
    rct::ctkey pk;
    rct::kvr_amount amount = 0;
  };

  inline owned_output make_output(rct::kvr_amount amount)
  {
    owned_output o;
    o.amount = amount;
    o.sk.dest = random_scalar();
    o.sk.mask = random_scalar();
    o.pk.dest = base_mult(o.sk.dest);
    // For an amount of 5 this is mask*G + 5*H; for 0 the H term vanishes and mask*G is left.
    o.pk.mask = rct::addKeys(base_mult(o.sk.mask), rct::scalarmultH(rct::d2h(amount)));
    return o;
  }

  // A ring of `size` members with `real` at `index` and random decoys.
  inline rct::ctkeyV make_ring(const rct::ctkey& real, std::size_t size, std::size_t index)
  {
    rct::ctkeyV ring(size);
    // With size 4 and index 2, slots 0, 1 and 3 get a fresh key and commitment each. An index of
    // size or more matches no slot, so the ring is then all decoys.
    for (std::size_t i = 0; i < size; ++i)
      ring[i] = i == index ? real : rct::ctkey{random_point(), random_point()};
    return ring;
  }

  // Any 32 bytes will do as a message, so unlike random_scalar the result is not reduced.
  inline rct::key random_message()
  {
    rct::key m;
    randombytes_buf(m.bytes, 32);
    return m;
  }

  inline hw::device& software_device() { return hw::get_device("default"); }

  // The software device with one operation made to fail.
  class failing_device : public hw::core::device_default
  {
  public:
    // Each value is tested by exactly one override below, so an object breaks a single operation,
    // on every call to it, and the rest behave as in device_default.
    enum class step
    {
      clsag_prepare,
      clsag_hash,
      clsag_sign,
      mlsag_prepare,
      mlsag_hash,
      mlsag_sign,
      mlsag_prehash,
      ecdh_encode
    };
    explicit failing_device(step s) : m_step(s) {}

    bool clsag_prepare(const rct::key& p, const rct::key& z, rct::key& I, rct::key& D, const rct::key& H,
                       rct::key& a, rct::key& aG, rct::key& aH) override
    {
      // For the chosen step the && stops before the base call: the caller gets false and the
      // output arguments stay as they were passed in.
      return m_step != step::clsag_prepare && device_default::clsag_prepare(p, z, I, D, H, a, aG, aH);
    }
    bool clsag_hash(const rct::keyV& data, rct::key& hash) override
    {
      return m_step != step::clsag_hash && device_default::clsag_hash(data, hash);
    }
    bool mlsag_hash(const rct::keyV& long_message, rct::key& c) override
    {
      return m_step != step::mlsag_hash && device_default::mlsag_hash(long_message, c);
    }
    bool clsag_sign(const rct::key& c, const rct::key& a, const rct::key& p, const rct::key& z,
                    const rct::key& mu_P, const rct::key& mu_C, rct::key& s) override
    {
      return m_step != step::clsag_sign && device_default::clsag_sign(c, a, p, z, mu_P, mu_C, s);
    }
    bool mlsag_prepare(const rct::key& H, const rct::key& xx, rct::key& a, rct::key& aG, rct::key& aHP,
                       rct::key& II) override
    {
      return m_step != step::mlsag_prepare && device_default::mlsag_prepare(H, xx, a, aG, aHP, II);
    }
    bool mlsag_sign(const rct::key& c, const rct::keyV& xx, const rct::keyV& alpha, const std::size_t rows,
                    const std::size_t dsRows, rct::keyV& ss) override
    {
      return m_step != step::mlsag_sign && device_default::mlsag_sign(c, xx, alpha, rows, dsRows, ss);
    }
    bool mlsag_prehash(const std::string& blob, std::size_t inputs_size, std::size_t outputs_size,
                       const rct::keyV& hashes, const rct::ctkeyV& outPk, rct::key& prehash) override
    {
      return m_step != step::mlsag_prehash &&
             device_default::mlsag_prehash(blob, inputs_size, outputs_size, hashes, outPk, prehash);
    }
    // The tuple is both input and output, so when this step fails it still holds the values the
    // caller put in.
    bool ecdhEncode(rct::ecdhTuple& unmasked, const rct::key& sharedSec, bool short_amount) override
    {
      return m_step != step::ecdh_encode && device_default::ecdhEncode(unmasked, sharedSec, short_amount);
    }

  private:
    step m_step;
  };

  using kavrel_test::what_of;
}
