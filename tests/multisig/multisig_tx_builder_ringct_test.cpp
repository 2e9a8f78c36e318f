/*
 * Takes multisig transactions through their whole life: a session pays outputs to a group and
 * gathers the construction data, the proposer's builder makes the transaction, the other signers
 * rebuild it from a copy of that data, shares are added up signer by signer, and finalizing writes
 * them into the signatures. One test walks this path for several group sizes and checks the result
 * as a node would; the others take single stages and check transaction keys, refusals, the
 * unsigned frame and what stays unchanged after a failure. The order is fixed: init sorts the
 * sources, and nonces, challenges and shares are then indexed by that sorted order.
 */
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "device/device_default.h"
#include "log_capture.h"
#include "multisig/multisig_tx_builder_ringct.h"
#include "multisig_fixtures.h"
#include "quillstone_basic/tx_hashing.h"
#include "ringct/rct_commitments.h"

// Multisig transactions are built by one signer, sent as a blob to the
// others, rebuilt by each of them from the construction data, partially
// signed in turn and finished; the result must verify as any transaction
// does on a node, pay its recipients, and give the group its change.

using namespace ms_test;
using kavrel_test::log_capture;
using multisig::signing::tx_builder_ringct_t;
using quillstone::subaddress_index;

namespace
{
  // The second number is the proof version: with 4 the signing cases expect
  // rct_type_bulletproof_plus, with 3 rct_type_clsag.
  const rct::RCTConfig bp_plus{3, 4};
  const rct::RCTConfig bp{3, 3};
  // Covers the minor indices of all outputs spent in this file: {0, 0}, {0, 1} and {0, 2}.
  const std::set<std::uint32_t> minors = {0, 1, 2};

  struct spend
  {
    subaddress_index index;
    std::uint64_t amount;
  };

  // Whom a transfer pays: -1 is the group itself (the change), otherwise
  // the subaddress of the outside wallet.
  struct payment
  {
    int to;
    subaddress_index index;
    std::uint64_t amount;
  };

  // What the proposer hands to the other signers, besides the transaction.
  struct construction_data
  {
    std::vector<quillstone::tx_source_entry> sources;
    std::vector<quillstone::tx_destination_entry> destinations;
    quillstone::tx_destination_entry change;
    std::vector<std::uint8_t> extra;
    // The sources, destinations, change, extra and config are set before the proposal. The keys
    // and the entropy below are filled in by the proposer's init and are inputs when a later
    // signer rebuilds.
    rct::RCTConfig config{};
    crypto::secret_key tx_key, entropy;
    std::vector<crypto::secret_key> aux_keys;
  };

  // Holds the group by reference, so the group must outlive the session. owned and owned_index
  // keep the order of the spends, while data.sources is sorted by propose: index i means the same
  // input in all three only until then.
  struct session
  {
    group& g;
    wallet outsider;
    chain c;
    std::vector<owned_output> owned;
    std::vector<subaddress_index> owned_index;
    construction_data data;
    std::size_t proposer = 0;

    session(group& grp, std::size_t first, const std::vector<spend>& spends, const std::vector<payment>& payments,
            const rct::RCTConfig& config, std::size_t ring_size = 4)
      : g(grp), proposer(first)
    {
      for (std::size_t i = 0; i < spends.size(); ++i)
      {
        // Alternates two settings of the paid output between even and odd inputs, so a session
        // with two or more spends mixes both kinds.
        const owned_output o = pay_to_address(g.address(spends[i].index), !spends[i].index.is_zero(),
                                              spends[i].amount, true, i % 2, i % 2 == 1);
        owned.push_back(o);
        owned_index.push_back(spends[i].index);
        // The last argument varies with the input and stays below ring_size: 2, 3, 0 for three
        // inputs in rings of 4, and 2, 0 for two inputs in rings of 3.
        quillstone::tx_source_entry src = c.source(o, ring_size, (i + 2) % ring_size);
        // The key image has to be in the source before init, which sorts the sources by it and
        // hashes it into the seed of the transaction keys.
        src.multisig_kLRki.ki = g.composite_key_image(o, proposer);
        data.sources.push_back(src);
      }
      for (const payment& p : payments)
      {
        // Change is stored twice, as data.change and as a normal destination, because init refuses
        // a change entry that is missing from the destinations. Without a negative payment
        // data.change stays default-constructed.
        if (p.to < 0)
        {
          data.change = quillstone::tx_destination_entry(p.amount, g.address(), false);
          data.destinations.push_back(data.change);
        }
        else
        {
          data.destinations.push_back(outsider.destination(p.amount, p.index));
        }
      }
      data.config = config;
    }

    // Passes the session's own fields, so init's results (sorted sources, transaction keys,
    // entropy) stay in data for the other signers. The two flags ask for RingCT and for a fresh
    // build, not a reconstruction.
    bool propose(tx_builder_ringct_t& builder, quillstone::transaction& tx)
    {
      return builder.init(g.keys(proposer), data.extra, 0, minors, data.sources, data.destinations, data.change,
                          data.config, true, false, data.tx_key, data.aux_keys, data.entropy, tx);
    }

    // A later signer's rebuild from the construction data and the received
    // transaction.
    bool rebuild(tx_builder_ringct_t& builder, std::size_t signer, construction_data d, quillstone::transaction& tx)
    {
      return builder.init(g.keys(signer), d.extra, 0, minors, d.sources, d.destinations, d.change, d.config, true,
                          true, d.tx_key, d.aux_keys, d.entropy, tx);
    }
  };

  // The software device, except that it cannot encrypt a payment id.
  struct payment_id_refusing_device : hw::core::device_default
  {
    bool encrypt_payment_id(crypto::hash8&, const crypto::public_key&, const crypto::secret_key&) override
    {
      return false;
    }
  };

  // The software device, except that it cannot multiply by a secret
  // scalar; what it leaves in the result is a point, but not the product.
  struct multiplication_refusing_device : hw::core::device_default
  {
    bool scalarmultKey(rct::key& aP, const rct::key&, const rct::key&) override
    {
      // G is a valid curve point, so a caller that ignored the false result would carry on with a
      // plausible key instead of failing later.
      aP = rct::G;
      return false;
    }
    bool scalarmultBase(rct::key& aG, const rct::key&) override
    {
      aG = rct::G;
      return false;
    }
  };

  // Serializes and parses again, so the receiver works only with what the blob carries and not
  // with values cached in the sender's object.
  quillstone::transaction over_the_wire(const quillstone::transaction& tx)
  {
    quillstone::transaction received;
    EXPECT_TRUE(quillstone::parse_and_validate_tx_from_blob(quillstone::tx_to_blob(tx), received));
    return received;
  }
}

TEST(multisig_tx_builder, signers_in_turn_make_a_transaction_that_verifies)
{
  struct signing_case
  {
    const char* name;
    std::uint32_t m, n;
    // Holds exactly m signers, as many as the threshold asks for, so a single missing share leaves
    // the signatures incomplete.
    std::vector<std::size_t> order;  // proposer first
    std::vector<spend> spends;
    std::vector<payment> payments;
    rct::RCTConfig config;
    std::uint8_t type;
  };
  // Each case leaves a positive fee. The first spends 9000 + 4000 = 13000 and pays 10000 + 2500 =
  // 12500, so the fee is 500; the third pays 8500 out of 9000 and has no change at all.
  const std::vector<signing_case> cases = {
    {"2-of-2, bulletproof+", 2, 2, {0, 1}, {{{0, 0}, 9000}, {{0, 1}, 4000}}, {{0, {0, 0}, 10000}, {-1, {}, 2500}},
     bp_plus, rct::rct_type_bulletproof_plus},
    {"2-of-3 without the second signer, bulletproof", 2, 3, {0, 2}, {{{0, 0}, 7000}},
     {{0, {0, 2}, 5000}, {-1, {}, 1000}},
     bp, rct::rct_type_clsag},
    {"2-of-3, the last signer proposes, two subaddress recipients", 2, 3, {2, 1},
     {{{0, 2}, 3000}, {{0, 0}, 3000}, {{0, 1}, 3000}}, {{0, {0, 1}, 4000}, {0, {1, 2}, 4500}}, bp_plus,
     rct::rct_type_bulletproof_plus},
    {"3-of-3", 3, 3, {1, 2, 0}, {{{0, 0}, 5000}}, {{0, {0, 0}, 3000}, {-1, {}, 1900}}, bp_plus,
     rct::rct_type_bulletproof_plus},
  };

  for (const signing_case& sc : cases)
  {
    SCOPED_TRACE(sc.name);
    group g(sc.m, sc.n);
    session s(g, sc.order[0], sc.spends, sc.payments, sc.config);

    // The key images the signers assemble are those of the full spend key.
    for (std::size_t i = 0; i < s.owned.size(); ++i)
    {
      crypto::key_image expected;
      crypto::generate_key_image(s.owned[i].out_key,
                                 one_time_secret(g.keys(0).m_view_secret_key, g.spend_secret(), s.owned[i],
                                                 s.owned_index[i]),
                                 expected);
      EXPECT_EQ(hex_of(expected), hex_of(s.data.sources[i].multisig_kLRki.ki)) << "input " << i;
    }

    tx_builder_ringct_t proposer;
    quillstone::transaction proposed;
    ASSERT_TRUE(s.propose(proposer, proposed));
    EXPECT_EQ(sc.type, proposed.rct_signatures.type);
    // init has put the sources in strictly descending order of key image, compared as bytes. A
    // repeated key image would give 0 and fail here too.
    for (std::size_t i = 1; i < s.data.sources.size(); ++i)
      EXPECT_GT(std::memcmp(s.data.sources[i - 1].multisig_kLRki.ki.bytes, s.data.sources[i].multisig_kLRki.ki.bytes,
                            32),
                0);

    // Made after propose on purpose. The H part of a nonce is a multiple of the hashed key of its
    // input, so the nonces have to follow the sorted order of the sources.
    const nonces nc(sc.order.size(), s.data.sources);
    const std::size_t n_in = s.data.sources.size();
    rct::keyV c_0(n_in), shares(n_in);
    for (std::size_t i = 0; i < n_in; ++i)
      ASSERT_TRUE(proposer.first_partial_sign(i, nc.total_G[i], nc.total_H[i], nc.alpha[0][i], c_0[i], shares[i]));
    // Keeps the proposer's own shares, because later signers add theirs to shares in place and the
    // first summand could not be read from it any more.
    const rct::keyV proposer_shares = shares;
    rct::key unused_c_0, unused_share;
    // Two shares made from the same nonces under different challenges would let others solve for
    // the secret key, so a builder signs each input only once.
    EXPECT_FALSE(proposer.first_partial_sign(0, nc.total_G[0], nc.total_H[0], nc.alpha[0][0], unused_c_0, unused_share))
      << "the same nonces a second time";

    // The key share each later signer signs with, and the public parts its
    // share is checked against.
    std::vector<rct::key> later_x;
    // later_x[k - 1] belongs to signer order[k] and leaves out the keys that earlier signers have
    // already signed with. In a 2-of-3 group with order {0, 2}, signer 0 uses both of its keys,
    // and signer 2 adds only the one it holds together with signer 1. A key used twice would count
    // twice in the sum.
    for (std::size_t k = 1; k < sc.order.size(); ++k)
      later_x.push_back(g.unused_share(sc.order[k], std::vector<std::size_t>(sc.order.begin(), sc.order.begin() + k)));
    // Computes what check_partial_sign needs for the signer at position k in the order: its nonces
    // times G and times the hashed output key H, and its key share times the same two points.
    const auto public_parts = [&](std::size_t k, std::size_t input, rct::keyV& alpha_G, rct::keyV& alpha_H,
                                  rct::key& key_G, rct::key& key_H) {
      const quillstone::tx_source_entry& src = s.data.sources[input];
      const rct::key P_l = src.outputs[src.real_output].second.dest;
      const rct::key H = hash_point(P_l);
      alpha_G.clear();
      alpha_H.clear();
      for (const rct::key& a : nc.alpha[k][input])
      {
        alpha_G.push_back(rct::scalarmultBase(a));
        alpha_H.push_back(rct::scalarmultKey(H, a));
      }
      if (k > 0)
      {
        key_G = rct::scalarmultBase(later_x[k - 1]);
        key_H = rct::scalarmultKey(H, later_x[k - 1]);
        return;
      }
      // The proposer's part of the spend key is what the others do not hold.
      key_G = P_l;
      key_H = src.multisig_kLRki.ki;
      for (const rct::key& x : later_x)
      {
        rct::subKeys(key_G, key_G, rct::scalarmultBase(x));
        rct::subKeys(key_H, key_H, rct::scalarmultKey(H, x));
      }
    };

    const std::string proposed_blob = quillstone::tx_to_blob(proposed);
    std::vector<std::size_t> before = {sc.order[0]};
    quillstone::transaction last;
    for (std::size_t k = 1; k < sc.order.size(); ++k)
    {
      const std::size_t signer = sc.order[k];
      tx_builder_ringct_t builder;
      quillstone::transaction rebuilt = over_the_wire(proposed);
      ASSERT_TRUE(s.rebuild(builder, signer, s.data, rebuilt));
      // Equal blobs prove that the signer derived the proposer's transaction from the construction
      // data itself and is about to sign exactly that one.
      EXPECT_EQ(proposed_blob, quillstone::tx_to_blob(rebuilt))
        << "signer " << signer << " rebuilt another transaction";
      // Copies taken before signing: the difference between shares and shares_before is later this
      // signer's own share, and c_0 must come out unchanged.
      const rct::keyV c_0_before = c_0;
      const rct::keyV shares_before = shares;
      ASSERT_TRUE(builder.next_partial_sign(nc.total_G, nc.total_H, nc.alpha[k], later_x[k - 1], c_0, shares));
      EXPECT_EQ(c_0_before, c_0) << "every signer walks the same ring";
      // Works on copies, so a wrongly accepted second signature would show up in again without
      // spoiling the shares that are passed on.
      rct::keyV again = shares_before, c_0_again = c_0_before;
      EXPECT_FALSE(builder.next_partial_sign(nc.total_G, nc.total_H, nc.alpha[k], later_x[k - 1], c_0_again, again))
        << "the same nonces a second time";
      EXPECT_EQ(shares_before, again);

      // Each share of the proposer and of this signer checks out against
      // its public parts; a changed one is refused, naming its signer.
      for (std::size_t i = 0; i < n_in; ++i)
      {
        // Checks the proposer's share again with every later builder, since each of them must come
        // to the same verdict from the public parts alone.
        for (std::size_t who : {std::size_t{0}, k})
        {
          rct::keyV alpha_G, alpha_H;
          rct::key key_G, key_H, share = proposer_shares[i];
          // shares[i] is the running sum over the signers so far, so subtracting the sum before
          // this turn leaves the share of signer k alone.
          if (who == k)
            sc_sub(share.bytes, shares[i].bytes, shares_before[i].bytes);
          public_parts(who, i, alpha_G, alpha_H, key_G, key_H);
          const crypto::public_key& name = g.accounts[sc.order[who]].get_base_pubkey();
          EXPECT_TRUE(builder.check_partial_sign(i, name, who == 0, nc.total_G[i], nc.total_H[i], alpha_G, alpha_H,
                                                 key_G, key_H, share))
            << "input " << i << " signer " << who;
          // The capture starts after the accepted check, so the single expected entry can only
          // come from the refusal below.
          log_capture logs("multisig:ERROR");
          // Flips one bit of the share; the nonces and key parts stay right, so the share itself
          // is the only cause of the refusal.
          share.bytes[3] ^= 0x10;
          EXPECT_FALSE(builder.check_partial_sign(i, name, who == 0, nc.total_G[i], nc.total_H[i], alpha_G, alpha_H,
                                                  key_G, key_H, share));
          EXPECT_EQ(1u, logs.count("multisig", hex_of(name))) << logs.all_text();
        }
      }
      before.push_back(signer);
      // Every rebuilt transaction has the same blob as the proposal, so it does not matter whose
      // copy is finished; this keeps the last signer's.
      last = rebuilt;
    }

    // verify returns an empty string for a valid transaction and a reason otherwise. All shares
    // exist by now, but none has been written into the transaction.
    EXPECT_NE("", s.c.verify(last)) << "an unfinished transaction verifies";
    const std::string unfinished = quillstone::tx_to_blob(last);
    // Spoils one input at a time. When the last one is bad, the earlier inputs have good shares,
    // and the unchanged blob shows that they were not written either.
    for (std::size_t i = 0; i < n_in; ++i)
    {
      rct::keyV bad = shares;
      bad[i].bytes[0] ^= 1;
      EXPECT_FALSE(tx_builder_ringct_t::finalize_tx(s.data.sources, c_0, bad, last)) << "input " << i;
      EXPECT_EQ(unfinished, quillstone::tx_to_blob(last));
    }
    ASSERT_TRUE(tx_builder_ringct_t::finalize_tx(s.data.sources, c_0, shares, last));
    EXPECT_EQ("", s.c.verify(last));

    std::vector<std::uint64_t> to_outsider, to_group;
    for (const payment& p : sc.payments)
      (p.to < 0 ? to_group : to_outsider).push_back(p.amount);
    // Only the outsider's amounts need sorting, because no case has more than one change payment.
    std::sort(to_outsider.begin(), to_outsider.end());
    EXPECT_EQ(to_outsider, sorted_amounts(scan(s.outsider, last)));
    // Scans with the keys of a signer other than the proposer, since each member must be able to
    // find the group's change.
    EXPECT_EQ(to_group, sorted_amounts(scan(g.keys(sc.order[1]), g.subaddresses, last)));
  }
}

namespace
{
  // A 2-of-2 group shared by the cases below: the exchange is not what they
  // test.
  group& shared_group()
  {
    static group g(2, 2);
    return g;
  }

  // Returns a complete extra field with a single nonce. Two such results placed one behind the
  // other form an extra field with two nonces, which two_nonces below relies on.
  std::vector<std::uint8_t> nonce_extra(const std::string& nonce)
  {
    std::vector<std::uint8_t> extra;
    EXPECT_TRUE(quillstone::add_extra_nonce_to_tx_extra(extra, nonce));
    return extra;
  }

  // Multiplies by the scalar without clamping, as the builder does. It serves as the independent
  // value for r * D, the public key used for a subaddress recipient.
  crypto::public_key sodium_mul(const crypto::secret_key& s, const crypto::public_key& P)
  {
    crypto::public_key out;
    EXPECT_EQ(0, crypto_scalarmult_ed25519_noclamp(reinterpret_cast<unsigned char*>(out.data),
                                                   reinterpret_cast<const unsigned char*>(s.data),
                                                   reinterpret_cast<const unsigned char*>(P.data)));
    return out;
  }

  crypto::public_key sodium_base(const crypto::secret_key& s)
  {
    crypto::public_key out;
    EXPECT_EQ(0, crypto_scalarmult_ed25519_base_noclamp(reinterpret_cast<unsigned char*>(out.data),
                                                        reinterpret_cast<const unsigned char*>(s.data)));
    return out;
  }
}

TEST(multisig_tx_builder, transaction_keys_follow_the_recipients)
{
  group& g = shared_group();
  struct key_case
  {
    const char* name;
    std::vector<payment> payments;
    // Set when the one address paid besides the change is a subaddress. The transaction public key
    // is then r * D with D its spend key, and no additional keys are needed.
    bool single_subaddress;
    // Set when a subaddress is paid alongside another recipient. There is then one additional key
    // for each destination, change included: three for the last case, two for the one without
    // change.
    bool additional;
  };
  const std::vector<key_case> cases = {
    {"standard recipient and change", {{0, {0, 0}, 500}, {-1, {}, 400}}, false, false},
    {"subaddress recipient and change", {{0, {0, 2}, 500}, {-1, {}, 400}}, true, false},
    {"two subaddress recipients", {{0, {0, 2}, 500}, {0, {1, 1}, 400}}, false, true},
    {"subaddress and standard recipients", {{0, {0, 2}, 500}, {0, {0, 0}, 400}, {-1, {}, 50}}, false, true},
  };
  for (const key_case& kc : cases)
  {
    SCOPED_TRACE(kc.name);
    session s(g, 0, {{{0, 0}, 1000}}, kc.payments, bp_plus, 3);
    tx_builder_ringct_t builder;
    quillstone::transaction tx;
    ASSERT_TRUE(s.propose(builder, tx));
    const crypto::public_key R = quillstone::get_tx_pub_key_from_extra(tx);
    // Gives end() in the first case, which pays no subaddress. It is dereferenced only if
    // single_subaddress is set, so that flag must stay false for such a case.
    const auto subaddress_paid = std::find_if(s.data.destinations.begin(), s.data.destinations.end(),
                                              [](const auto& d) { return d.is_subaddress; });
    EXPECT_EQ(hex_of(kc.single_subaddress ? sodium_mul(s.data.tx_key, subaddress_paid->addr.m_spend_public_key)
                                          : sodium_base(s.data.tx_key)),
              hex_of(R));
    const auto aux_pubs = quillstone::get_additional_tx_pub_keys_from_extra(tx);
    ASSERT_EQ(kc.additional ? s.data.destinations.size() : 0u, s.data.aux_keys.size());
    ASSERT_EQ(s.data.aux_keys.size(), aux_pubs.size());
    for (std::size_t i = 0; i < aux_pubs.size(); ++i)
    {
      // Additional keys are matched to destinations by position, so the list has to be the one
      // propose left behind. Each key is multiplied by its own recipient's spend key or by G,
      // independently of the others.
      const auto& d = s.data.destinations[i];
      EXPECT_EQ(hex_of(d.is_subaddress ? sodium_mul(s.data.aux_keys[i], d.addr.m_spend_public_key)
                                       : sodium_base(s.data.aux_keys[i])),
                hex_of(aux_pubs[i]));
    }
    // The keys come from the entropy and the key images alone.
    crypto::secret_key seed;
    // Uses the sorted sources, since the key images enter the hash in that order; any other order
    // would give another seed.
    multisig::signing::make_tx_secret_key_seed(s.data.entropy, s.data.sources, seed);
    std::vector<crypto::secret_key> keys;
    // The first key of the chain is the transaction key and the additional keys follow. With three
    // destinations that need them, four keys are asked for and keys[1] to keys[3] belong to the
    // destinations.
    multisig::signing::make_tx_secret_keys(seed, 1 + s.data.aux_keys.size(), keys);
    EXPECT_TRUE(keys[0] == s.data.tx_key);
    for (std::size_t i = 0; i < s.data.aux_keys.size(); ++i)
      EXPECT_TRUE(keys[i + 1] == s.data.aux_keys[i]);
  }
}

TEST(multisig_tx_builder, key_derivation_matches_keccak_in_python)
{
  // seed = Keccak(Keccak("multisig_tx_privkeys_seed") || entropy || key
  // images); key_j = Keccak(seed || previous) mod l, previous starting as
  // Keccak("multisig_tx_privkeys").
  const crypto::secret_key entropy = random_secret();
  std::vector<quillstone::tx_source_entry> sources(2);
  sources[0].multisig_kLRki.ki = random_point();
  sources[1].multisig_kLRki.ki = random_point();
  crypto::secret_key seed;
  multisig::signing::make_tx_secret_key_seed(entropy, sources, seed);
  std::vector<crypto::secret_key> keys;
  multisig::signing::make_tx_secret_keys(seed, 3, keys);

  // The seed is compared as the raw digest, while each key is reduced before it goes into the next
  // hash. Chaining the unreduced digests would agree on the first key and then differ.
  const auto result = kavrel_test::run_python(
    "import sys\n"
    "from Cryptodome.Hash import keccak\n"
    "def h(b):\n"
    "    k = keccak.new(digest_bits=256); k.update(b); return k.digest()\n"
    "l = 2**252 + 27742317777372353535851937790883648493\n"
    "e, k0, k1 = (bytes.fromhex(x) for x in sys.stdin.read().split())\n"
    "seed = h(h(b'multisig_tx_privkeys_seed') + e + k0 + k1)\n"
    "out = [seed.hex()]\n"
    "prev = h(b'multisig_tx_privkeys')\n"
    "for j in range(3):\n"
    "    prev = (int.from_bytes(h(seed + prev), 'little') % l).to_bytes(32, 'little')\n"
    "    out.append(prev.hex())\n"
    "print(' '.join(out))\n",
    hex_of(entropy) + " " + hex(sources[0].multisig_kLRki.ki.bytes) + " " + hex(sources[1].multisig_kLRki.ki.bytes));
  ASSERT_EQ(0, result.exit_code);
  EXPECT_EQ(hex_of(seed) + " " + hex_of(keys[0]) + " " + hex_of(keys[1]) + " " + hex_of(keys[2]) + "\n", result.out);
}

TEST(multisig_tx_builder, fresh_init_refusals_and_fee_rules)
{
  group& g = shared_group();
  struct init_case
  {
    const char* name;
    std::vector<std::uint64_t> inputs;
    // Besides -1 for the change, these cases use two markers: -2 stands for change to another
    // address of the group, -3 for change that is missing from the destinations.
    std::vector<payment> payments;
    rct::RCTConfig config;
    std::vector<std::uint8_t> extra;
    bool use_rct;
    bool built;
    std::uint64_t fee;
    // nullptr means that the log is not checked; a text must appear exactly once.
    const char* log;  // in "multisig", at Warning or above
  };
  quillstone::blobdata short_id_nonce;
  crypto::hash8 short_id{};
  short_id.data[0] = 1;
  quillstone::set_encrypted_payment_id_to_tx_extra_nonce(short_id_nonce, short_id);
  quillstone::blobdata long_id_nonce;
  quillstone::set_payment_id_to_tx_extra_nonce(long_id_nonce, crypto::hash{});
  const auto two_nonces = [](const std::string& first, const std::string& second) {
    std::vector<std::uint8_t> extra = nonce_extra(first);
    const std::vector<std::uint8_t> more = nonce_extra(second);
    extra.insert(extra.end(), more.begin(), more.end());
    return extra;
  };
  const std::uint64_t max = UINT64_MAX;
  // The overflow cases with max = 2^64 - 1: two inputs of max less outputs of max + 1 leave a fee
  // of max - 1, which fits although the input sum does not. With inputs max, max and 5 and an
  // output of 3 the fee would be 2^65, so the build is refused.
  const std::vector<init_case> cases = {
    {"fee 0", {1000}, {{0, {0, 0}, 1000}}, bp_plus, {}, true, true, 0, nullptr},
    {"outputs one above the inputs", {1000}, {{0, {0, 0}, 1001}}, bp_plus, {}, true, false, 0, nullptr},
    {"inputs past 2^64 in sum, fee fits", {max, max}, {{0, {0, 0}, max}, {-1, {}, 1}}, bp_plus, {}, true, true,
     max - 1, nullptr},
    {"fee past 2^64", {max, max, 5}, {{0, {0, 0}, 3}}, bp_plus, {}, true, false, 0, nullptr},
    {"not ringct", {1000}, {{0, {0, 0}, 900}}, bp_plus, {}, false, false, 0, nullptr},
    {"proof version 5", {1000}, {{0, {0, 0}, 900}}, {3, 5}, {}, true, false, 0, nullptr},
    {"range-proof kind 2", {1000}, {{0, {0, 0}, 900}}, {2, 4}, {}, true, false, 0, nullptr},
    {"change that is not the account's", {1000}, {{0, {0, 0}, 900}, {-2, {}, 50}}, bp_plus, {}, true, false, 0,
     nullptr},
    {"change not among the destinations", {1000}, {{0, {0, 0}, 900}, {-3, {}, 50}}, bp_plus, {}, true, false, 0,
     nullptr},
    {"short id with two paying addresses", {1000}, {{0, {0, 0}, 500}, {0, {0, 1}, 400}}, bp_plus,
     nonce_extra(short_id_nonce), true, false, 0,
     "Destinations have to have exactly one output to support encrypted payment ids"},
    {"extra that does not parse", {1000}, {{0, {0, 0}, 900}}, bp_plus, {0x01, 0x02}, true, false, 0,
     "Failed to parse tx extra"},
    // A short id behind another nonce would go on the chain in the clear,
    // beside a dummy.
    {"short id behind another nonce", {1000}, {{0, {0, 0}, 900}}, bp_plus, two_nonces("pool data", short_id_nonce),
     true, false, 0, "Payment id in tx extra is not in its first nonce"},
    {"two payment ids", {1000}, {{0, {0, 0}, 900}}, bp_plus, two_nonces(long_id_nonce, short_id_nonce), true, false,
     0, "Only one payment id is allowed in tx extra, found 2"},
  };
  for (const init_case& ic : cases)
  {
    SCOPED_TRACE(ic.name);
    std::vector<spend> spends;
    for (std::uint64_t a : ic.inputs)
      spends.push_back({{0, 0}, a});
    std::vector<payment> payments = ic.payments;
    bool foreign_change = false, unlisted_change = false;
    for (payment& p : payments)
    {
      foreign_change = foreign_change || p.to == -2;
      unlisted_change = unlisted_change || p.to == -3;
      // The session knows only negative and zero targets, so both markers become ordinary change
      // here and the flags bring the difference back afterwards. This relies on the change being
      // the last payment, since back() is replaced below.
      if (p.to < -1)
        p.to = -1;
    }
    session s(g, 0, spends, payments, ic.config, 3);
    s.data.extra = ic.extra;
    if (foreign_change)
    {
      // Change to a subaddress of the group, listed as a destination.
      s.data.change = quillstone::tx_destination_entry(50, g.address({0, 1}), true);
      s.data.destinations.back() = s.data.change;
    }
    if (unlisted_change)
      s.data.destinations.back() = s.outsider.destination(50);
    const auto sources_before = s.data.sources;
    log_capture logs("multisig:WARNING");
    tx_builder_ringct_t builder;
    quillstone::transaction tx;
    // Calls init directly, because propose always asks for RingCT and one case needs that switched
    // off.
    const bool built = builder.init(g.keys(0), s.data.extra, 0, minors, s.data.sources, s.data.destinations,
                                    s.data.change, s.data.config, ic.use_rct, false, s.data.tx_key, s.data.aux_keys,
                                    s.data.entropy, tx);
    EXPECT_EQ(ic.built, built);
    if (ic.log)
    {
      EXPECT_EQ(1u, logs.count("multisig", ic.log)) << logs.all_text();
    }
    if (!ic.use_rct)
    {
      EXPECT_EQ(sources_before.size(), s.data.sources.size());
    }
    if (built)
    {
      EXPECT_EQ(ic.fee, tx.rct_signatures.txnFee);
    }
    // Picks the two configuration cases by the start of their names; renaming one of them would
    // quietly drop this check.
    if (std::string(ic.name).rfind("proof version", 0) == 0 || std::string(ic.name).rfind("range-proof", 0) == 0)
    {
      EXPECT_EQ(1u, tx.vin.size()) << "the prefix is written before the configuration is refused";
    }
    rct::key c_0, share;
    // A builder can sign only after a successful init. The arguments have the right shape, two
    // nonces each, so the outcome depends on the builder's state alone.
    EXPECT_EQ(built, builder.first_partial_sign(0, rct::keyV(2, rct::G), rct::keyV(2, rct::G), rct::keyV(2, rct::zero),
                                                c_0, share));
  }

  // No sources at all.
  tx_builder_ringct_t builder;
  quillstone::transaction tx;
  std::vector<quillstone::tx_source_entry> none;
  std::vector<quillstone::tx_destination_entry> dsts = {quillstone::tx_destination_entry(5, g.address(), false)};
  crypto::secret_key tx_key, entropy;
  std::vector<crypto::secret_key> aux;
  EXPECT_FALSE(builder.init(g.keys(0), {}, 0, minors, none, dsts, {}, bp_plus, true, false, tx_key, aux, entropy, tx));
}

TEST(multisig_tx_builder, fresh_frame_and_payment_ids)
{
  group& g = shared_group();
  quillstone::blobdata short_id_nonce;
  crypto::hash8 short_id;
  std::memcpy(short_id.data, "8 bytes!", 8);
  quillstone::set_encrypted_payment_id_to_tx_extra_nonce(short_id_nonce, short_id);
  struct frame_case
  {
    const char* name;
    std::vector<payment> payments;
    rct::RCTConfig config;
    std::vector<std::uint8_t> extra;
    // The number of nonce fields expected in the finished extra: 1 with a real or a dummy payment
    // id, 0 where there are more than two destinations and no id was given.
    std::size_t nonces;
    bool tagged;
  };
  const std::vector<frame_case> cases = {
    {"one recipient and change: a dummy id, tagged outputs", {{0, {0, 0}, 700}, {-1, {}, 200}}, bp_plus, {}, 1, true},
    {"three destinations: no dummy, untagged outputs", {{0, {0, 0}, 300}, {0, {0, 1}, 300}, {-1, {}, 300}}, bp, {}, 0,
     false},
    {"short id encrypted for the recipient", {{0, {0, 0}, 700}, {-1, {}, 200}}, bp_plus, nonce_extra(short_id_nonce),
     1, true},
  };
  for (const frame_case& fc : cases)
  {
    SCOPED_TRACE(fc.name);
    session s(g, 0, {{{0, 0}, 1000}}, fc.payments, fc.config, 5);
    s.data.extra = fc.extra;
    tx_builder_ringct_t builder;
    quillstone::transaction tx;
    ASSERT_TRUE(s.propose(builder, tx));

    for (const auto& out : tx.vout)
    {
      EXPECT_EQ(fc.tagged, quillstone::get_output_view_tag(out).has_value());
      // Amounts are hidden in the commitments, so the plain amount field of every output has to be
      // zero.
      EXPECT_EQ(0u, out.amount);
    }
    std::vector<quillstone::tx_extra_field> fields;
    ASSERT_TRUE(quillstone::parse_tx_extra(tx.extra, fields));
    std::size_t nonces = 0;
    for (const auto& f : fields)
      nonces += std::holds_alternative<quillstone::tx_extra_nonce>(f);
    EXPECT_EQ(fc.nonces, nonces);
    if (nonces == 1)
    {
      quillstone::tx_extra_nonce n;
      ASSERT_TRUE(quillstone::find_tx_extra_field_by_type(fields, n));
      crypto::hash8 id;
      ASSERT_TRUE(quillstone::get_encrypted_payment_id_from_tx_extra_nonce(n.nonce, id));
      // The encryption is an XOR with a mask from the shared secret, so the same call also
      // decrypts. The recipient reaches that secret from its view key and the transaction public
      // key found in extra.
      ASSERT_TRUE(software_device().encrypt_payment_id(id, quillstone::get_tx_pub_key_from_extra(tx),
                                                       s.outsider.keys().m_view_secret_key));
      // With no id given, the decrypted value must be all zeros: the dummy is an encrypted zero id
      // and looks like any other from outside.
      EXPECT_EQ(hex_of(fc.extra.empty() ? crypto::hash8{} : short_id), hex_of(id));
    }

    // One input: its pseudo-output differs from the outputs' total only by
    // the fee. Decoy responses are random, the real one and c1 still zero.
    const rct::rctSig& rv = tx.rct_signatures;
    ASSERT_EQ(1u, rv.p.pseudoOuts.size());
    // Sums fee * H and all output commitments. In each case 1000 comes in and 900 goes out, so a
    // fee of 100 closes the balance; the masks must add up as well for the points to be equal.
    rct::key total = rct::scalarmultH(rct::d2h(rv.txnFee));
    for (const auto& o : rv.outPk)
      total = rct::addKeys(total, o.mask);
    EXPECT_EQ(hex(total.bytes), hex(rv.p.pseudoOuts[0].bytes));
    ASSERT_EQ(1u, rv.p.CLSAGs.size());
    const rct::clsag& frame = rv.p.CLSAGs[0];
    ASSERT_EQ(5u, frame.s.size());
    // The ring has five members: four random responses and the zero at the real position make five
    // distinct values, so a repeated response would leave fewer.
    std::set<std::string> distinct;
    for (std::size_t j = 0; j < frame.s.size(); ++j)
    {
      if (j == s.data.sources[0].real_output)
        EXPECT_EQ(rct::zero, frame.s[j]);
      else
        EXPECT_NE(rct::zero, frame.s[j]);
      distinct.insert(hex(frame.s[j].bytes));
    }
    EXPECT_EQ(5u, distinct.size());
    EXPECT_EQ(rct::zero, frame.c1);
  }
}

TEST(multisig_tx_builder, reconstruction_refuses_what_it_does_not_derive)
{
  group& g = shared_group();
  // Paying a subaddress next to a standard address makes the builder create additional keys, which
  // the case that removes one depends on. 8000 in and 7500 out leave a fee of 500.
  session s(g, 0, {{{0, 0}, 6000}, {{0, 1}, 2000}}, {{0, {0, 0}, 5000}, {0, {0, 1}, 1000}, {-1, {}, 1500}}, bp_plus, 3);
  tx_builder_ringct_t proposer;
  quillstone::transaction proposed;
  ASSERT_TRUE(s.propose(proposer, proposed));
  const quillstone::transaction received = over_the_wire(proposed);

  struct spoil_case
  {
    const char* name;
    // A plain function pointer, so the lambdas below cannot capture anything. They change copies
    // of the construction data and the received transaction, and each case starts fresh.
    void (*spoil)(construction_data&, quillstone::transaction&);
    bool rebuilt;
  };
  // Each case after the first changes one thing. Reversed sources are still accepted because init
  // sorts them again; every other change makes the rebuild fail.
  const std::vector<spoil_case> cases = {
    {"as sent", [](construction_data&, quillstone::transaction&) {}, true},
    {"sources in another order", [](construction_data& d, quillstone::transaction&) {
       std::reverse(d.sources.begin(), d.sources.end());
     }, true},
    {"zero entropy", [](construction_data& d, quillstone::transaction&) { d.entropy = crypto::null_skey; }, false},
    {"a transaction key one byte off", [](construction_data& d, quillstone::transaction&) { d.tx_key.data[5] ^= 1; },
     false},
    {"one additional key too few", [](construction_data& d, quillstone::transaction&) { d.aux_keys.pop_back(); },
     false},
    {"two range proofs", [](construction_data&, quillstone::transaction& tx) {
       tx.rct_signatures.p.bulletproofs_plus.push_back(tx.rct_signatures.p.bulletproofs_plus[0]);
     }, false},
    {"no range proof", [](construction_data&, quillstone::transaction& tx) {
       tx.rct_signatures.p.bulletproofs_plus.clear();
     }, false},
    {"a range proof that does not verify", [](construction_data&, quillstone::transaction& tx) {
       tx.rct_signatures.p.bulletproofs_plus[0].r1.bytes[0] ^= 1;
     }, false},
    {"pseudo-outputs that do not balance", [](construction_data&, quillstone::transaction& tx) {
       // Swapping two pseudo-outputs keeps their sum, so the swap alone would still balance.
       // Adding H raises the committed total by one unit, which no longer matches the outputs and
       // the fee.
       std::swap(tx.rct_signatures.p.pseudoOuts[0], tx.rct_signatures.p.pseudoOuts[1]);
       tx.rct_signatures.p.pseudoOuts[0] = rct::addKeys(tx.rct_signatures.p.pseudoOuts[0], rct::H);
     }, false},
    {"a pseudo-output missing", [](construction_data&, quillstone::transaction& tx) {
       tx.rct_signatures.p.pseudoOuts.pop_back();
     }, false},
    {"a CLSAG frame missing", [](construction_data&, quillstone::transaction& tx) {
       tx.rct_signatures.p.CLSAGs.pop_back();
     }, false},
    {"a frame with a response missing", [](construction_data&, quillstone::transaction& tx) {
       tx.rct_signatures.p.CLSAGs[1].s.pop_back();
     }, false},
    {"other amounts", [](construction_data& d, quillstone::transaction&) {
       // Moves one unit between two recipients. The total and the fee stay the same, so only the
       // commitments and encrypted amounts of the single outputs can give the change away.
       d.destinations[0].amount += 1;
       d.destinations[1].amount -= 1;
     }, false},
  };
  for (const spoil_case& sc : cases)
  {
    SCOPED_TRACE(sc.name);
    construction_data d = s.data;
    quillstone::transaction tx = received;
    sc.spoil(d, tx);
    tx_builder_ringct_t builder;
    EXPECT_EQ(sc.rebuilt, s.rebuild(builder, 1, d, tx));
    // Two inputs with two nonces each, the shape that signing expects. A refusal therefore means
    // that the failed rebuild left the builder unable to sign, and success in the accepted cases
    // shows that it is ready.
    rct::keyM one_each(2, rct::keyV(2, rct::G));
    rct::keyV c_0(2), shares(2);
    EXPECT_EQ(sc.rebuilt, builder.next_partial_sign(one_each, one_each, one_each, rct::zero, c_0, shares));
  }
}

TEST(multisig_tx_builder, signing_operations_check_their_state_and_shapes)
{
  group& g = shared_group();
  session s(g, 0, {{{0, 0}, 6000}, {{0, 1}, 2000}}, {{0, {0, 0}, 5000}, {-1, {}, 1500}}, bp_plus, 3);
  tx_builder_ringct_t proposer;
  quillstone::transaction proposed;
  // A nonce consists of two parts, so a list of two is well formed; G merely fills the places.
  const rct::keyV two(2, rct::G);
  rct::key c_0, share;
  EXPECT_FALSE(proposer.first_partial_sign(0, two, two, two, c_0, share)) << "before init";
  ASSERT_TRUE(s.propose(proposer, proposed));
  EXPECT_FALSE(proposer.first_partial_sign(2, two, two, two, c_0, share)) << "source = number of inputs";
  EXPECT_FALSE(proposer.first_partial_sign(0, rct::keyV(3, rct::G), two, two, c_0, share)) << "three nonces";
  rct::keyM per_input(2, two);
  rct::keyV c_0s(2), shares(2);
  // A builder is bound to one role by its init. One made for a proposal cannot add a later share,
  // and further down the rebuilt one cannot make the first share.
  EXPECT_FALSE(proposer.next_partial_sign(per_input, per_input, per_input, rct::zero, c_0s, shares))
    << "fresh builder";

  tx_builder_ringct_t signer;
  EXPECT_FALSE(signer.next_partial_sign(per_input, per_input, per_input, rct::zero, c_0s, shares)) << "before init";
  quillstone::transaction rebuilt = over_the_wire(proposed);
  ASSERT_TRUE(s.rebuild(signer, 1, s.data, rebuilt));
  EXPECT_FALSE(signer.first_partial_sign(0, two, two, two, c_0, share)) << "reconstruction builder";

  // Shapes are checked before any share changes.
  const rct::keyV marked = {rct::skGen(), rct::skGen()};
  rct::keyV short_c_0(1), kept = marked;
  EXPECT_FALSE(signer.next_partial_sign(per_input, per_input, per_input, rct::zero, short_c_0, kept));
  EXPECT_EQ(marked, kept);
  // A failure at the second input leaves the first one's share alone too.
  rct::keyM bad_second = per_input;
  // The first input is well formed and only the second lacks a nonce part, so a builder that
  // worked input by input would already have changed the first share when it noticed.
  bad_second[1].pop_back();
  rct::keyV c_0_kept = {rct::skGen(), rct::skGen()};
  const rct::keyV c_0_marked = c_0_kept;
  EXPECT_FALSE(signer.next_partial_sign(per_input, per_input, bad_second, rct::zero, c_0_kept, kept));
  EXPECT_EQ(marked, kept);
  EXPECT_EQ(c_0_marked, c_0_kept);
}

TEST(multisig_tx_builder, finalize_writes_every_input_or_none)
{
  group& g = shared_group();
  session s(g, 0, {{{0, 0}, 6000}, {{0, 1}, 2000}}, {{0, {0, 0}, 5000}, {-1, {}, 1500}}, bp_plus, 3);
  tx_builder_ringct_t proposer;
  quillstone::transaction proposed;
  ASSERT_TRUE(s.propose(proposer, proposed));

  // Both signers' shares of a 2-of-2 group.
  const nonces nc(2, s.data.sources);
  rct::keyV c_0(2), shares(2);
  for (std::size_t i = 0; i < 2; ++i)
    ASSERT_TRUE(proposer.first_partial_sign(i, nc.total_G[i], nc.total_H[i], nc.alpha[0][i], c_0[i], shares[i]));
  tx_builder_ringct_t signer;
  quillstone::transaction tx = over_the_wire(proposed);
  ASSERT_TRUE(s.rebuild(signer, 1, s.data, tx));
  // Afterwards shares holds the sums of both signers, and together with c_0 these are the complete
  // signatures. The cases below spoil copies of them and keep the good ones for the end.
  ASSERT_TRUE(signer.next_partial_sign(nc.total_G, nc.total_H, nc.alpha[1], g.unused_share(1, {0}), c_0, shares));
  const std::string before = quillstone::tx_to_blob(tx);

  struct finalize_case
  {
    const char* name;
    // How many entries of each list are passed on; the transaction has two inputs, so 2 is the
    // right number for all three.
    std::size_t sources, c_0s, shares;
    bool second_real_out_of_range;
    bool random_shares;
  };
  for (const finalize_case& fc : {finalize_case{"one c_0 too few", 2, 1, 2, false, false},
                                  finalize_case{"one share too many", 2, 2, 3, false, false},
                                  finalize_case{"one source too few", 1, 2, 2, false, false},
                                  finalize_case{"second real position beyond its frame", 2, 2, 2, true, false},
                                  finalize_case{"shares that make no signature", 2, 2, 2, false, true}})
  {
    SCOPED_TRACE(fc.name);
    std::vector<quillstone::tx_source_entry> sources(s.data.sources.begin(), s.data.sources.begin() + fc.sources);
    if (fc.second_real_out_of_range)
      sources[1].real_output = 3;
    // The minimum keeps the end iterator inside c_0, which has two entries. The extra share is
    // made by resize instead, which appends a zero.
    rct::keyV c(c_0.begin(), c_0.begin() + std::min<std::size_t>(fc.c_0s, 2)), sh(shares);
    sh.resize(fc.shares, rct::zero);
    if (fc.random_shares)
      sh = {rct::skGen(), rct::skGen()};
    EXPECT_FALSE(tx_builder_ringct_t::finalize_tx(sources, c, sh, tx));
    EXPECT_EQ(before, quillstone::tx_to_blob(tx));
  }
  // Sources whose rings are not the ones the inputs name.
  std::vector<quillstone::tx_source_entry> other_ring = s.data.sources;
  // Only the index of one ring member moves while its keys stay as they were, so a check of the
  // signature against those keys alone would not notice.
  other_ring[0].outputs[0].first += 1;
  EXPECT_FALSE(tx_builder_ringct_t::finalize_tx(other_ring, c_0, shares, tx));
  EXPECT_EQ(before, quillstone::tx_to_blob(tx));

  // Writing the shares changes the id: no stale cached hash survives.
  const crypto::hash unsigned_id = quillstone::get_transaction_hash(tx);
  ASSERT_TRUE(tx_builder_ringct_t::finalize_tx(s.data.sources, c_0, shares, tx));
  crypto::hash recomputed;
  ASSERT_TRUE(quillstone::calculate_transaction_hash(tx, recomputed));
  EXPECT_EQ(hex_of(recomputed), hex_of(quillstone::get_transaction_hash(tx)));
  EXPECT_NE(hex_of(unsigned_id), hex_of(recomputed));
  for (std::size_t i = 0; i < 2; ++i)
  {
    // The sum of the shares is the response at the real position, which the frame had left at
    // zero, and c_0 becomes the challenge the ring starts from.
    EXPECT_EQ(shares[i], tx.rct_signatures.p.CLSAGs[i].s[s.data.sources[i].real_output]);
    EXPECT_EQ(c_0[i], tx.rct_signatures.p.CLSAGs[i].c1);
  }
  EXPECT_EQ("", s.c.verify(tx));
  // With no inputs there is nothing to check or write, and that counts as success. The argument
  // replaces tx with an empty transaction, so this has to come last.
  EXPECT_TRUE(tx_builder_ringct_t::finalize_tx({}, {}, {}, tx = quillstone::transaction()));
}

TEST(multisig_tx_builder, a_dummy_payment_id_the_device_cannot_encrypt_is_left_out)
{
  // A clear zero id would set the transaction apart from every other one
  // with a dummy id: the frame carries no payment id at all instead.
  group g(2, 2);
  // One recipient and change is the layout that normally gets a dummy id, and no id is given here,
  // so only the device's refusal can explain its absence.
  session s(g, 0, {{{0, 0}, 1000}}, {{0, {0, 0}, 700}, {-1, {}, 200}}, bp_plus);
  payment_id_refusing_device refusing;
  // The refusing device is set on a copy of the keys. The session, with its outputs and key
  // images, has already been made without it.
  quillstone::account_keys keys = g.keys(0);
  keys.set_device(refusing);
  tx_builder_ringct_t builder;
  quillstone::transaction tx;
  kavrel_test::log_capture log;
  // init succeeds all the same: the dummy id is only there for uniformity, so going without it
  // costs a log entry and not the transaction.
  ASSERT_TRUE(builder.init(keys, s.data.extra, 0, minors, s.data.sources, s.data.destinations, s.data.change,
                           s.data.config, true, false, s.data.tx_key, s.data.aux_keys, s.data.entropy, tx));
  std::vector<quillstone::tx_extra_field> fields;
  ASSERT_TRUE(quillstone::parse_tx_extra(tx.extra, fields));
  for (const auto& f : fields)
    EXPECT_FALSE(std::holds_alternative<quillstone::tx_extra_nonce>(f));
  EXPECT_EQ(1u, log.count("Failed to encrypt dummy payment id, none added")) << log.all_text();
}

TEST(multisig_tx_builder, a_transaction_public_key_the_device_cannot_make_fails_init)
{
  // r*D for a lone subaddress recipient, r*G otherwise: either way a
  // refused multiplication must not leave its output in the extra field.
  group& g = shared_group();
  struct key_case
  {
    const char* name;
    std::vector<payment> payments;
  };
  // The two cases take the two ways of making the public key: one calls for a multiplication of G,
  // the other of the recipient's spend key, and the device refuses both.
  for (const key_case& kc : {key_case{"standard recipient: r*G", {{0, {0, 0}, 500}, {-1, {}, 400}}},
                             key_case{"subaddress recipient: r*D", {{0, {0, 2}, 500}, {-1, {}, 400}}}})
  {
    SCOPED_TRACE(kc.name);
    session s(g, 0, {{{0, 0}, 1000}}, kc.payments, bp_plus, 3);
    multiplication_refusing_device refusing;
    quillstone::account_keys keys = g.keys(0);
    keys.set_device(refusing);
    tx_builder_ringct_t builder;
    quillstone::transaction tx;
    log_capture logs("multisig:ERROR");
    EXPECT_FALSE(builder.init(keys, s.data.extra, 0, minors, s.data.sources, s.data.destinations, s.data.change,
                              s.data.config, true, false, s.data.tx_key, s.data.aux_keys, s.data.entropy, tx));
    // Checking the text as well as the false result ties the refusal to the public key; init could
    // otherwise have failed for another reason.
    EXPECT_EQ(1u, logs.count("multisig", "Device failed to make the transaction public key")) << logs.all_text();
    rct::key c_0, share;
    // The failed init must also leave the builder unable to sign, even though the arguments have
    // the right shape.
    EXPECT_FALSE(builder.first_partial_sign(0, rct::keyV(2, rct::G), rct::keyV(2, rct::G), rct::keyV(2, rct::zero),
                                            c_0, share));
  }
}
