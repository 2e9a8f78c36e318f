// The checks the pool and the chain share: the RingCT cache over resolved
// rings, the batched RingCT semantics, the rules that need no inputs by fork
// version, and a block's supplement. Transactions are built by the project's
// construction code over the pretend chain of tx_fixtures.h and parsed back
// as a node receives them; pycryptodome's Keccak and libsodium's point test
// are the independent references.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sodium.h>

#include "hex.h"
#include "log_capture.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_weight.h"
#include "quillstone_core/tx_construction.h"
#include "rct_fixtures.h"
#include "tx_fixtures.h"
#include "blockchain/tx_verification_utils.h"

namespace
{
  using namespace quillstone;
  using kavrel_test::log_capture;
  using rings_t = std::vector<std::vector<rct::ctkey>>;

  // The round trip through a blob drops what construction leaves in memory but does not serialise,
  // such as the expanded mixRing that the cache tests expect to find empty.
  transaction parsed(const transaction& tx)
  {
    transaction out;
    // A function that returns a value cannot use ASSERT_TRUE, so a failed parse is recorded and
    // `out` is still returned.
    EXPECT_TRUE(parse_and_validate_tx_from_blob(tx_to_blob(tx), out));
    return out;
  }

  // Transactions built once for the whole program, as a node receives them.
  struct world
  {
    // build() spends from the sender's wallet and adds each paid output through `chain`, so these
    // have to stand before the constructor body runs. The chain is kept afterwards because rings()
    // resolves the ring members from it.
    tx_test::wallet sender, recipient;
    tx_test::chain chain;
    // CLSAG with Bulletproofs+ (two of them), CLSAG with Bulletproofs,
    // MLSAG with Borromean proofs (simple, and full for one input).
    transaction plus_a, plus_b, clsag_bp, simple, full;

    world()
    {
      plus_a = build(2, 16, {3, 4}, true);
      plus_b = build(2, 16, {3, 4}, true);
      clsag_bp = build(2, 11, {3, 3}, true);
      simple = build(2, 11, {0, 0}, false);
      // One input instead of two is what turns the same configuration from type 2 (simple) into
      // type 1 (full).
      full = build(1, 11, {0, 0}, false);
      // The type numbers are pinned here because the tests pick a transaction for its signature
      // type. If construction chose another type, later cases would test the wrong branch.
      const std::pair<const transaction*, std::uint8_t> types[] = {
          {&plus_a, 6}, {&plus_b, 6}, {&clsag_bp, 5}, {&simple, 2}, {&full, 1}};
      for (const auto& [tx, type] : types)
        EXPECT_EQ(tx->rct_signatures.type, type);
    }

    // Builds a signed transaction with two outputs, one to the recipient and one back to the
    // sender, and returns its parsed form. Every call pays new outputs into the chain, so two
    // calls with equal arguments still give different transactions.
    transaction build(std::size_t inputs, std::size_t ring_size, rct::RCTConfig config, bool view_tags)
    {
      std::vector<tx_source_entry> sources;
      std::uint64_t in_sum = 0;
      for (std::size_t i = 0; i < inputs; ++i)
      {
        // Each input gets its own amount: 3000000000000 for input 0 and 3000001000000 for input 1.
        const std::uint64_t amount = 3000000000000 + 1000000 * i;
        // The last argument differs by input, so that the inputs do not share one position: 1 for
        // input 0 and 6 for input 1, in rings of 11 and of 16 alike.
        sources.push_back(chain.source(tx_test::pay_to(sender, {0, 0}, amount, true, i), ring_size, (5 * i + 1) % ring_size));
        in_sum += amount;
      }
      // With two inputs in_sum is 6000001000000. Less the fee that leaves 5999911000000, of which
      // a third rounds down to 1999970333333. The sender's output takes the rest, 3999940666667,
      // so no unit is lost to the division and inputs equal outputs plus fee.
      const std::uint64_t fee = 90000000, paid = (in_sum - fee) / 3;
      std::vector<tx_destination_entry> dsts = {recipient.destination(paid), sender.destination(in_sum - fee - paid)};
      transaction tx;
      crypto::secret_key tx_key;
      std::vector<crypto::secret_key> additional;
      EXPECT_TRUE(construct_tx_and_get_tx_key(sender.keys(), sender.subaddresses, sources, dsts, sender.address(), {},
                                              tx, tx_key, additional, true, config, view_tags));
      return parsed(tx);
    }

    // Resolves the ring members of every input as a node would from its database. An empty `why`
    // is the sign of success, so a failed lookup shows up here and not as a puzzling signature
    // failure later.
    rings_t rings(const transaction& tx) const
    {
      std::string why;
      rings_t r = chain.rings(tx, why);
      EXPECT_EQ(why, "");
      return r;
    }
  };

  const world& built()
  {
    // A static local is built on the first call and shared by every test after it, which pays for
    // the slow proofs once. It is const, so a test that wants to alter a transaction has to copy
    // it first.
    static const world w;
    return w;
  }

  // Turns the flags that are set into one string, so that a single comparison also catches a flag
  // that should not be set. A context with m_verification_failed and m_too_big gives "failed
  // too_big", and one with none of the listed flags gives "".
  std::string flags_of(const tx_verification_context& t)
  {
    // The order of this table is the order of the words in the result. The expected strings in the
    // tests depend on it, so moving a row breaks them.
    const std::pair<bool tx_verification_context::*, const char*> all[] = {
        {&tx_verification_context::m_verification_failed, "failed"},
        {&tx_verification_context::m_soft_failure, "soft"},
        {&tx_verification_context::m_verification_impossible, "impossible"},
        {&tx_verification_context::m_added_to_pool, "added"},
        {&tx_verification_context::m_low_mixin, "low_mixin"},
        {&tx_verification_context::m_double_spend, "double_spend"},
        {&tx_verification_context::m_invalid_input, "invalid_input"},
        {&tx_verification_context::m_invalid_output, "invalid_output"},
        {&tx_verification_context::m_too_big, "too_big"},
        {&tx_verification_context::m_overspend, "overspend"},
        {&tx_verification_context::m_fee_too_low, "fee_too_low"},
        {&tx_verification_context::m_too_few_outputs, "too_few_outputs"},
        {&tx_verification_context::m_tx_extra_too_big, "extra_too_big"},
        {&tx_verification_context::m_nonzero_unlock_time, "nonzero_unlock_time"},
        {&tx_verification_context::m_time_locked_input, "time_locked_input"},
    };
    std::string text;
    for (const auto& [flag, name] : all)
      if (t.*flag)
        text += std::string(text.empty() ? "" : " ") + name;
    return text;
  }

  // The exact log line for one transaction and one outcome: "hit", "missed" or "skipped". The
  // tests read the cache's behaviour from these lines, because the return value alone does not
  // tell a hit from a fresh verification.
  std::string cache_line(const transaction& tx, const char* what)
  {
    return "RCT cache: tx " + quex::hex_for_log(get_transaction_hash(tx)) + " " + what;
  }

  // 2^255 - 1: y not reduced, so no point at all.
  rct::key not_a_point()
  {
    // The encoding is little-endian with the sign of x in the top bit of byte 31. Writing 0x7f
    // there leaves the sign clear and sets all 255 bits of y, which is 18 above the prime 2^255 -
    // 19.
    rct::key k;
    std::memset(k.bytes, 0xff, 32);
    k.bytes[31] = 0x7f;
    return k;
  }

  // Copies the bytes without any check, so that encodings which are no valid point can be placed
  // in an input too.
  crypto::key_image image_of(const rct::key& k)
  {
    crypto::key_image image;
    std::memcpy(image.data, k.bytes, 32);
    return image;
  }

  // The same transaction with `size` bytes of blob, by the length of its
  // extra field (the weight of a transaction of two outputs is its size).
  transaction padded_to(transaction tx, std::size_t size)
  {
    // One resize may miss the target, because the length written before the extra field can itself
    // take more bytes as the field grows. The next round corrects the small overshoot. The sum
    // also works for shrinking, since the unsigned arithmetic wraps back to the right value.
    for (int round = 0; round < 3; ++round)
    {
      // A transaction may carry its hash and blob size from an earlier computation. Without this
      // the size read below could be that of the transaction before the resize.
      tx.invalidate_hashes();
      const std::size_t now = get_transaction_blob_size(tx);
      if (now == size)
        break;
      tx.extra.resize(tx.extra.size() + size - now);
    }
    tx.invalidate_hashes();
    EXPECT_EQ(get_transaction_blob_size(tx), size);
    EXPECT_EQ(get_transaction_weight(tx), size);
    return tx;
  }

  // A version-1 transaction of one input worth `in` and outputs of `outs`;
  // nothing here checks its ring signature.
  transaction clear_tx(std::uint64_t in, const std::vector<std::uint64_t>& outs)
  {
    transaction tx;
    tx.version = 1;
    txin_to_key key;
    key.amount = in;
    // Offsets are relative, so {7, 3} names the members 7 and 10.
    key.key_offsets = {7, 3};
    key.k_image = image_of(rct_test::random_point());
    tx.vin.push_back(key);
    for (std::uint64_t amount : outs)
      tx.vout.push_back({amount, txout_to_key{tx_test::to_public_key(rct_test::random_point())}});
    // One row for the single input and one signature for each of its two ring members, which is
    // the shape that serialising a version-1 transaction needs.
    tx.signatures.assign(1, std::vector<crypto::signature>(2));
    return tx;
  }

  TEST(tx_verification_cache, keeps_the_last_8192_keys_first_in_first_out)
  {
    // Makes distinct keys from a counter, which is written to bytes 8 to 11 while the rest stays
    // zero.
    const auto key = [](std::uint32_t n) {
      crypto::hash h{};
      std::memcpy(h.data + 8, &n, sizeof(n));
      return h;
    };
    rct_ver_cache_t cache;
    EXPECT_FALSE(cache.contains(crypto::hash{})) << "an unwritten slot holds no key";
    // Keys 0 to 8191 fill the cache exactly. Both ends are checked next, since one slot too few
    // would already have pushed key 0 out.
    for (std::uint32_t n = 0; n < rct_ver_cache_t::slots; ++n)
      cache.insert(key(n));
    EXPECT_TRUE(cache.contains(key(0)));
    EXPECT_TRUE(cache.contains(key(8191)));
    // Present already: nothing moves, so the next new key still evicts key 0.
    cache.insert(key(5));
    // The first new key after the cache is full takes the place of the oldest, key 0. Had the
    // repeated insert of key 5 used up a slot, key 1 would be gone as well.
    cache.insert(key(9000));
    EXPECT_FALSE(cache.contains(key(0)));
    EXPECT_TRUE(cache.contains(key(1)));
    EXPECT_TRUE(cache.contains(key(5)));
    EXPECT_TRUE(cache.contains(key(9000)));
    cache.insert(key(9001));
    EXPECT_FALSE(cache.contains(key(1)));
    EXPECT_TRUE(cache.contains(key(2)));
    // The all-zero key is a key like any other.
    cache.insert(crypto::hash{});
    // This insert is the third new key since the cache filled, so it pushes out key 2, the next in
    // order of age.
    EXPECT_TRUE(cache.contains(crypto::hash{}));
    EXPECT_FALSE(cache.contains(key(2)));
  }

  // Computes the cache key a second time in Python, so that a change to the byte layout is noticed
  // even if the C++ code stays consistent with itself.
  TEST(tx_verification_cache, key_is_keccak_of_the_hash_and_the_ring_in_archive_form)
  {
    const world& w = built();
    const rings_t rings = w.rings(w.plus_a);
    const crypto::hash tx_hash = get_transaction_hash(w.plus_a);
    // The script gets the transaction hash on the first line and then one line for each ring, with
    // every member as 64 bytes: the key followed by the commitment.
    std::string input = kavrel_test::hex_of(tx_hash) + "\n";
    for (const auto& row : rings)
    {
      for (const auto& m : row)
        input += kavrel_test::hex_of(m.dest) + kavrel_test::hex_of(m.mask);
      input += "\n";
    }
    // The hashed data is the prefix, the hash, the number of rings as a varint, and for each ring
    // its member count as a varint followed by the members. For this transaction the counts are 2
    // and 16, a single byte each, and the whole is 18 + 32 + 1 + 2 * (1 + 16 * 64) = 2101 bytes.
    const auto r = kavrel_test::run_python(
        "import sys\n"
        "from Cryptodome.Hash import keccak\n"
        "def varint(n):\n"
        "  out=b''\n"
        "  while n>=0x80: out+=bytes([n&0x7f|0x80]); n>>=7\n"
        "  return out+bytes([n])\n"
        "lines=sys.stdin.read().split()\n"
        "data=b'txhash_and_mixring'+bytes.fromhex(lines[0])+varint(len(lines)-1)\n"
        "for row in lines[1:]:\n"
        "  b=bytes.fromhex(row); data+=varint(len(b)//64)+b\n"
        "print(keccak.new(digest_bits=256,data=data).hexdigest())\n",
        input);
    // Stops here if Python or its module is not available, since comparing against empty output
    // would only hide the real cause.
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(kavrel_test::hex_of(rct_ver_cache_key(tx_hash, rings)) + "\n", r.out);
  }

  // The same transaction over a ring resolved otherwise (after a pop, say)
  // is verified again, and a failed verification is not remembered.
  TEST(tx_verification_cache, hit_only_for_the_same_transaction_over_the_same_ring)
  {
    const world& w = built();
    const rings_t rings = w.rings(w.plus_a);
    rct_ver_cache_t cache;
    log_capture log("*:TRACE");
    // A fresh copy is taken before each call, because a verification fills mixRing in the
    // transaction it is given. A used copy could not show whether the next call did any work.
    transaction tx = w.plus_a;
    EXPECT_TRUE(ver_rct_non_semantics_simple_cached(tx, rings, cache, 6));
    EXPECT_EQ(log.count("blockchain", cache_line(tx, "missed")), 1u) << log.all_text();
    EXPECT_EQ(tx.rct_signatures.mixRing.size(), 2u) << "expanded in place";
    tx = w.plus_a;
    EXPECT_TRUE(ver_rct_non_semantics_simple_cached(tx, rings, cache, 6));
    EXPECT_EQ(log.count("blockchain", cache_line(tx, "hit")), 1u);
    EXPECT_TRUE(tx.rct_signatures.mixRing.empty()) << "a hit verifies nothing";

    // Each change has to alter the cache key and also make the signatures fail, since a CLSAG
    // covers the whole ring and not just the member that is spent. The last row also covers a ring
    // of the wrong length.
    const struct
    {
      const char* name;
      void (*change)(rings_t&);
    } other_rings[] = {
        {"one member's key", [](rings_t& r) { r[1][7].dest = rct_test::random_point(); }},
        {"one member's commitment", [](rings_t& r) { r[0][3].mask = rct_test::random_point(); }},
        {"the rows swapped", [](rings_t& r) { std::swap(r[0], r[1]); }},
        {"a member fewer", [](rings_t& r) { r[1].pop_back(); }},
    };
    for (const auto& k : other_rings)
    {
      rings_t other = rings;
      k.change(other);
      EXPECT_NE(rct_ver_cache_key(get_transaction_hash(w.plus_a), other),
                rct_ver_cache_key(get_transaction_hash(w.plus_a), rings))
          << k.name;
      log.clear();
      tx = w.plus_a;
      EXPECT_FALSE(ver_rct_non_semantics_simple_cached(tx, other, cache, 6)) << k.name;
      EXPECT_EQ(log.count("blockchain", cache_line(tx, "missed")), 1u) << k.name;
      log.clear();
      tx = w.plus_a;
      // The second call with the same altered ring must log "missed" again. A "hit" would mean
      // that the failure had been stored and was now being accepted.
      EXPECT_FALSE(ver_rct_non_semantics_simple_cached(tx, other, cache, 6)) << k.name << ": not remembered";
      EXPECT_EQ(log.count("blockchain", cache_line(tx, "missed")), 1u) << k.name;
    }
    // The entry for the right rings must have survived the eight failed calls in between.
    tx = w.plus_a;
    log.clear();
    EXPECT_TRUE(ver_rct_non_semantics_simple_cached(tx, rings, cache, 6));
    EXPECT_EQ(log.count("blockchain", cache_line(tx, "hit")), 1u);

    // The cache is asked before the pruned test.
    transaction pruned;
    ASSERT_TRUE(parse_and_validate_tx_base_from_blob(tx_to_blob(w.plus_a), pruned));
    // The returned hash is dropped, so the call is made for what it leaves in `pruned`. The
    // prunable part is not there to be hashed, and the lookup below can only hit if the hash
    // equals that of the full transaction.
    get_pruned_transaction_hash(pruned, get_transaction_prunable_hash(w.plus_a));
    ASSERT_TRUE(pruned.pruned);
    EXPECT_TRUE(ver_rct_non_semantics_simple_cached(pruned, rings, cache, 6)) << "remembered";
    // With nothing remembered the call gets past the lookup, and the pruned transaction is refused
    // because its signatures are not there to verify.
    rct_ver_cache_t empty;
    log.clear();
    EXPECT_FALSE(ver_rct_non_semantics_simple_cached(pruned, rings, empty, 6));
    EXPECT_EQ(log.count("blockchain", "Pruned transaction will not pass verRctNonSemanticsSimple"), 1u);
  }

  TEST(tx_verification_cache, other_types_and_versions_bypass_the_cache)
  {
    const world& w = built();
    rct_ver_cache_t cache;
    log_capture log("*:TRACE");
    const rings_t rings = w.rings(w.clsag_bp);
    // The second round is the one that matters: if the first had stored its result, it would log
    // "hit" in place of "skipped".
    for (int round = 0; round < 2; ++round)
    {
      transaction tx = w.clsag_bp;
      EXPECT_TRUE(ver_rct_non_semantics_simple_cached(tx, rings, cache, 6)) << round;
    }
    EXPECT_EQ(log.count("blockchain", cache_line(w.clsag_bp, "skipped")), 2u) << log.all_text();
    // This prefix matches a cache line with any outcome, so a total of two leaves room only for
    // the two "skipped" lines counted above.
    EXPECT_EQ(log.count("blockchain", "RCT cache: tx <" ), 2u) << "neither hit nor missed";

    // Still carries a type 6 signature, so the version alone sends it to the refusal. The hash is
    // invalidated because the version is part of what is hashed.
    transaction v3 = w.plus_a;
    v3.version = 3;
    v3.invalidate_hashes();
    log.clear();
    EXPECT_FALSE(ver_rct_non_semantics_simple_cached(v3, w.rings(w.plus_a), cache, 6));
    EXPECT_TRUE(log.has("Unknown TX type. Make sure RCT cache works correctly with this type and then enable it in "
                        "the code here."));
    // A version-1 transaction has no RingCT signature to expand. It goes round the cache and then
    // fails at the expansion.
    transaction v1 = clear_tx(10, {5});
    log.clear();
    EXPECT_FALSE(ver_rct_non_semantics_simple_cached(v1, {{}}, cache, 6));
    EXPECT_EQ(log.count("blockchain", cache_line(v1, "skipped")), 1u);
    EXPECT_TRUE(log.has("Failed to expand rct signatures!"));
    // A non-key input is refused, not thrown.
    transaction gen = w.clsag_bp;
    gen.vin[1] = txin_gen{5};
    gen.invalidate_hashes();
    log.clear();
    EXPECT_FALSE(ver_rct_non_semantics_simple_cached(gen, rings, cache, 6));
    EXPECT_TRUE(log.has("Failed to check ringct signatures: an input is not a key input"));
  }

  TEST(tx_verification_semantics, range_proofs_batched_and_cheap_checks_first)
  {
    const world& w = built();
    // The borrowed proof gets this transaction's own commitments back, so its shape is right and
    // the amounts still balance. Only the range proof itself can fail, and it does so in the
    // batch.
    transaction bad_proof = w.plus_b;  // another transaction's proof over this one's commitments
    bad_proof.rct_signatures.p.bulletproofs_plus[0] = w.plus_a.rct_signatures.p.bulletproofs_plus[0];
    bad_proof.rct_signatures.p.bulletproofs_plus[0].V = w.plus_b.rct_signatures.p.bulletproofs_plus[0].V;
    transaction unbalanced = w.plus_b;
    // One unit more in the fee upsets the sum of commitments and leaves the range proof valid, so
    // this case fails for the other of the two reasons.
    unbalanced.rct_signatures.txnFee += 1;
    transaction bad_simple = w.simple;
    bad_simple.rct_signatures.p.rangeSigs[1].asig.ee = rct_test::random_scalar();
    rct::rctSig null_sig;

    const rct::rctSig* a = &w.plus_a.rct_signatures;
    const rct::rctSig* b = &w.plus_b.rct_signatures;
    const struct
    {
      const char* name;
      std::vector<const rct::rctSig*> list;
      bool ok;
      std::string message, reason;  // the refusal, and what ringct says failed
      // For the simple family this counts runs, whether for one Borromean signature or for a whole
      // batch. The null case expects 0, so the batch had not started. The bad Borromean case
      // expects 1, the check of that signature alone, since the batch would have made it 2.
      std::size_t batches;          // verifications of the simple family
    } cases[] = {
        {"nothing", {}, true, "", "", 0},
        {"a good batch of three", {a, b, &w.clsag_bp.rct_signatures}, true, "", "", 1},
        {"only full and simple: no batch", {&w.full.rct_signatures, &w.simple.rct_signatures}, true, "", "", 1},
        {"one bad range proof", {a, &bad_proof.rct_signatures}, false,
         "rct signature semantics check failed: simple-style batch verification failed",
         "Aggregate range proof verified failed", 1},
        {"one unbalanced", {&unbalanced.rct_signatures, a}, false,
         "rct signature semantics check failed: simple-style batch verification failed", "Sum check failed", 1},
        {"a null signature after a bad proof", {&bad_proof.rct_signatures, &null_sig}, false,
         "Unexpected Null rctSig type", "", 0},
        {"a bad Borromean proof after a bad proof", {&bad_proof.rct_signatures, &bad_simple.rct_signatures}, false,
         "rct signature semantics check failed: type simple", "Range proof verified failed for proof 1", 1},
    };
    log_capture log("*:TRACE");
    for (const auto& k : cases)
    {
      log.clear();
      EXPECT_EQ(ver_mixed_rct_semantics(k.list), k.ok) << k.name;
      if (!k.message.empty())
        EXPECT_EQ(log.count("blockchain", k.message), 1u) << k.name << "\n" << log.all_text();
      // The refusal is logged under "blockchain" and the cause under "ringct". Checking both shows
      // that the case failed for the intended reason and not merely that it failed.
      if (!k.reason.empty())
        EXPECT_EQ(log.count("ringct", k.reason), 1u) << k.name << "\n" << log.all_text();
      EXPECT_EQ(log.count("perf.ringct", "verRctSemanticsSimple"), k.batches) << k.name << "\n" << log.all_text();
    }
  }

  // Tells a refusal for shape from a refusal by the proof. Counts of 0 and 17 must be stopped as
  // not canonical, while 1 and 16 must get as far as the batch and fail only there, which fixes
  // both ends of the range as allowed.
  TEST(tx_verification_semantics, one_range_proof_of_1_to_16_commitments)
  {
    const world& w = built();
    const struct
    {
      const char* name;
      const transaction& base;
      std::size_t proofs, commitments;
      const char* message;
    } cases[] = {
        {"BP+, no commitment", w.plus_a, 1, 0, "Bulletproof_plus does not have canonical form"},
        {"BP+, 17 commitments", w.plus_a, 1, 17, "Bulletproof_plus does not have canonical form"},
        {"BP+, two proofs", w.plus_a, 2, 2, "Bulletproof_plus does not have canonical form"},
        {"BP+, 1 commitment", w.plus_a, 1, 1, "simple-style batch verification failed"},
        {"BP+, 16 commitments", w.plus_a, 1, 16, "simple-style batch verification failed"},
        {"BP, no commitment", w.clsag_bp, 1, 0, "Bulletproof does not have canonical form"},
        {"BP, 17 commitments", w.clsag_bp, 1, 17, "Bulletproof does not have canonical form"},
        {"BP, two proofs", w.clsag_bp, 2, 2, "Bulletproof does not have canonical form"},
        {"BP, 1 commitment", w.clsag_bp, 1, 1, "simple-style batch verification failed"},
        {"BP, 16 commitments", w.clsag_bp, 1, 16, "simple-style batch verification failed"},
    };
    log_capture log("blockchain:TRACE");
    for (const auto& k : cases)
    {
      rct::rctSig rv = k.base.rct_signatures;
      // The lambda is generic because the two kinds of proof are held in vectors of different
      // types.
      const auto shape = [&](auto& proofs) {
        proofs.resize(k.proofs, proofs[0]);
        // The built proofs have two commitments. Sizes 0 and 1 cut that list, 2 leaves it alone,
        // and 16 and 17 fill it up with copies of one random point, so the proof no longer matches
        // in the cases that reach the batch.
        proofs[0].V.resize(k.commitments, rct_test::random_point());
      };
      if (rv.type == rct::rct_type_bulletproof_plus)
        shape(rv.p.bulletproofs_plus);
      else
        shape(rv.p.bulletproofs);
      log.clear();
      EXPECT_FALSE(ver_mixed_rct_semantics({&rv})) << k.name;
      EXPECT_EQ(log.count("blockchain", k.message), 1u) << k.name << "\n" << log.all_text();
    }
    rct::rctSig seven = w.plus_a.rct_signatures;
    seven.type = 7;
    log.clear();
    EXPECT_FALSE(ver_mixed_rct_semantics({&seven}));
    EXPECT_TRUE(log.has("Unknown rct type: 7"));
  }

  // Puts `relative` as the ring offsets of input `n`.
  std::function<void(transaction&)> ring_of(std::size_t n, std::vector<std::uint64_t> relative)
  {
    // The offsets are captured by value, so the returned function can outlive the caller's list.
    // An input index out of range, or an input that is not a key input, throws here.
    return [n, relative](transaction& t) { std::get<txin_to_key>(t.vin.at(n)).key_offsets = relative; };
  }

  // Each row changes a good transaction in one respect and gives the fork version, the exact flags
  // and the log message expected. Pairs of rows on either side of a limit, such as 149400 and
  // 149401 at version 8, fix where and from which version a rule applies.
  TEST(tx_verification_rules, non_input_rules_by_fork_version)
  {
    const world& w = built();
    // Adding `top` steps back by one, as sums wrap at 2^64. So {5, top, 1, ...} names 5, 4, 5 and
    // repeats a member, while {200, top - 149, 10, ...} names 200, 50, 60 and on to 140, with no
    // repeat but out of order. Starting at top - 10, ten steps of 1 end exactly on the last index.
    // Starting at top - 5, the sixth step wraps to 0.
    const std::uint64_t top = ~std::uint64_t(0);
    // Input 10 against outputs 4 and 5 leaves a fee of 1. Lowering the input to 9 removes the fee,
    // and raising the first output to 2^64 - 1 makes the sum of outputs overflow.
    const transaction one_point = clear_tx(10, {4, 5});
    const rct::key torsion = rct_test::small_order_point();
    const struct
    {
      const char* name;
      const transaction* base;
      std::function<void(transaction&)> change;
      std::uint8_t fork;
      // A refusal does not always set "failed": the two rows for range proofs no longer allowed by
      // version expect "invalid_output" alone. Callers therefore have to go by the return value as
      // well as the flags.
      const char* flags;  // "" for a pass
      std::string message;
    } cases[] = {
        {"CLSAG and BP+ at 16", &w.plus_a, nullptr, 16, "", ""},
        {"CLSAG and BP+ at 15", &w.plus_a, nullptr, 15, "", ""},
        {"tagged outputs at 14", &w.plus_a, nullptr, 14, "failed invalid_output", "tx does not use valid output type(s)"},
        {"CLSAG and BP at 16", &w.clsag_bp, nullptr, 16, "invalid_output",
         "Bulletproof range proofs are not allowed after v15"},
        {"version 2 at 3", &w.simple, nullptr, 3, "failed", ""},
        {"version 2 at 4", &w.simple, nullptr, 4, "", ""},
        {"Borromean at 9", &w.simple, nullptr, 9, "invalid_output", "Borromean range proofs are not allowed after v8"},
        {"version 0", &w.plus_a, [](transaction& t) { t.version = 0; }, 16, "failed", ""},
        {"version 3", &w.plus_a, [](transaction& t) { t.version = 3; }, 16, "failed", ""},
        {"blob of 1000000 at 7", &w.simple, [](transaction& t) { t = padded_to(t, 1000000); }, 7, "", ""},
        {"blob of 1000001 at 7", &w.simple, [](transaction& t) { t = padded_to(t, 1000001); }, 7, "failed too_big", ""},
        {"weight 149401 at 7", &w.simple, [](transaction& t) { t = padded_to(t, 149401); }, 7, "", ""},
        {"weight 149400 at 8", &w.simple, [](transaction& t) { t = padded_to(t, 149400); }, 8, "", ""},
        {"weight 149401 at 8", &w.simple, [](transaction& t) { t = padded_to(t, 149401); }, 8, "failed too_big", ""},
        {"no inputs", &w.plus_a, [](transaction& t) { t.vin.clear(); }, 16, "failed invalid_input",
         "tx with empty inputs, rejected for tx id= <"},
        {"a coinbase input", &w.plus_a, [](transaction& t) { t.vin[1] = txin_gen{3}; }, 16, "failed invalid_input",
         "unsupported input types for tx id= <"},
        {"an output key off the curve", &w.plus_a,
         [](transaction& t) { std::get<txout_to_tagged_key>(t.vout[0].target).key = tx_test::to_public_key(not_a_point()); },
         16,
         "failed invalid_output", "tx with invalid outputs, rejected for tx id= <"},
        {"three outputs, two commitments", &w.plus_a, [](transaction& t) { t.vout.push_back(t.vout[0]); }, 16,
         "failed invalid_output", "tx with mismatched vout/outPk count, rejected for tx id= <"},
        {"version 1 with a fee", &one_point, nullptr, 1, "", ""},
        {"version 1 without a fee", &one_point, [](transaction& t) { std::get<txin_to_key>(t.vin[0]).amount = 9; }, 1,
         "failed overspend", "tx with wrong amounts: ins 9, outs 9, rejected for tx id= <"},
        {"version 1 overflowing", &one_point, [](transaction& t) { t.vout[0].amount = ~std::uint64_t(0); }, 1,
         "failed overspend", "tx has money overflow, rejected for tx id= <"},
        {"a key image twice", &w.plus_a,
         [](transaction& t) { std::get<txin_to_key>(t.vin[1]).k_image = std::get<txin_to_key>(t.vin[0]).k_image; }, 16,
         "failed invalid_input", "tx uses a single key image more than once"},
        {"a ring member twice at 5", &w.simple, [](transaction& t) { std::get<txin_to_key>(t.vin[1]).key_offsets[4] = 0; },
         5, "", ""},
        {"a ring member twice at 6", &w.simple, [](transaction& t) { std::get<txin_to_key>(t.vin[1]).key_offsets[4] = 0; },
         6, "failed invalid_input", "tx uses duplicate ring members"},
        // Rings of 11 whose running sums wrap: blocks below 6 keep them.
        {"a wrap back onto a member at 5", &w.simple, ring_of(1, {5, top, 1, 1, 1, 1, 1, 1, 1, 1, 1}), 5, "", ""},
        {"a wrap back onto a member at 6", &w.simple, ring_of(1, {5, top, 1, 1, 1, 1, 1, 1, 1, 1, 1}), 6,
         "failed invalid_input", "tx uses duplicate ring members"},
        {"two outputs named in a ring of 11", &w.simple,
         ring_of(0, {9, 3, top - 2, 3, top - 2, 3, top - 2, 3, top - 2, 3, top - 2}), 16, "failed invalid_input",
         "tx uses duplicate ring members"},
        {"a young member first, older ones after", &w.simple,
         ring_of(1, {200, top - 149, 10, 10, 10, 10, 10, 10, 10, 10, 10}), 6, "failed invalid_input",
         "tx uses ring members out of order"},
        {"a young member first at 5", &w.simple, ring_of(1, {200, top - 149, 10, 10, 10, 10, 10, 10, 10, 10, 10}), 5,
         "", ""},
        {"members past the last index", &w.simple, ring_of(0, {top - 5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), 16,
         "failed invalid_input", "tx uses ring members out of order"},
        {"members up to the last index", &w.simple, ring_of(0, {top - 10, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), 16,
         "failed invalid_output", "tx does not use valid output type(s)"},
        {"the identity as key image", &w.plus_a,
         [](transaction& t) { std::get<txin_to_key>(t.vin[0]).k_image = image_of(rct::identity); }, 16,
         "failed invalid_input", "tx uses key image not in the valid domain"},
        {"a key image of order 8", &w.plus_a,
         [&](transaction& t) { std::get<txin_to_key>(t.vin[1]).k_image = image_of(torsion); }, 16,
         "failed invalid_input", "tx uses key image not in the valid domain"},
        {"a key image with a small-order part", &w.plus_a,
         [&](transaction& t) {
           auto& k = std::get<txin_to_key>(t.vin[0]).k_image;
           // The sum is still on the curve but has left the prime-order subgroup. Accepting it
           // would let one output be spent under several different key images.
           k = image_of(rct_test::add_points(tx_test::to_rct(k), torsion));
         },
         16, "failed invalid_input", "tx uses key image not in the valid domain"},
        {"a key image that is no point", &w.plus_a,
         [](transaction& t) { std::get<txin_to_key>(t.vin[0]).k_image = image_of(not_a_point()); }, 16,
         "failed invalid_input", "tx uses key image not in the valid domain"},
        {"untagged outputs at 16", &w.simple, nullptr, 16, "failed invalid_output", "tx does not use valid output type(s)"},
        {"17 BP+ commitments", &w.plus_a,
         [](transaction& t) { t.rct_signatures.p.bulletproofs_plus[0].V.resize(17, rct::identity); }, 16,
         "failed invalid_input", "Bulletproof_plus does not have canonical form"},
        {"another transaction's range proof", &w.plus_a,
         [&](transaction& t) {
           auto& proof = t.rct_signatures.p.bulletproofs_plus[0];
           // The commitments have to be saved before the assignment below overwrites them. Putting
           // them back keeps the shape valid, so the refusal comes from the batch and not from the
           // canonical form check.
           const rct::keyV own = proof.V;
           proof = w.plus_b.rct_signatures.p.bulletproofs_plus[0];
           proof.V = own;
         },
         16, "failed invalid_input", "simple-style batch verification failed"},
        {"unbalanced", &w.plus_a, [](transaction& t) { t.rct_signatures.txnFee += 1; }, 16, "failed invalid_input",
         "simple-style batch verification failed"},
    };
    log_capture log("*:TRACE");
    for (const auto& k : cases)
    {
      transaction tx = *k.base;
      if (k.change)
      {
        k.change(tx);
        // Without this the checks could use the hash or blob size of the unchanged base
        // transaction.
        tx.invalidate_hashes();
      }
      tx_verification_context tvc{};
      log.clear();
      // An empty flags string marks a row that must pass, so its first character is the
      // terminating zero.
      EXPECT_EQ(ver_non_input_consensus(tx, tvc, k.fork), k.flags[0] == 0) << k.name << "\n" << log.all_text();
      EXPECT_EQ(flags_of(tvc), k.flags) << k.name;
      // The count is taken over all log categories and must be exactly one, which also catches a
      // refusal that is reported twice.
      if (!k.message.empty())
        EXPECT_EQ(log.count(k.message), 1u) << k.name << "\n" << log.all_text();
    }
  }

  // The node core's question asks the same of rings as the semantic check,
  // and the pool's asks it at every version.
  TEST(tx_verification_rules, rings_that_do_not_ascend_by_fork_version_and_for_the_pool)
  {
    // Compares two functions on the same rings. The first takes a fork version, lets everything
    // through at 5 and refuses at 6. The second takes no version and must agree with the answer at
    // 6, setting the flags and logging the reason as well.
    const world& w = built();
    const std::uint64_t top = ~std::uint64_t(0);
    const struct
    {
      const char* name;
      std::vector<std::uint64_t> relative;  // input 1's; empty: as built
      std::string reason;                   // empty: ascends
    } cases[] = {
        {"as built", {}, ""},
        {"a relative 0", {5, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1}, "tx uses duplicate ring members"},
        {"a wrap back onto a member", {5, top, 1, 1, 1, 1, 1, 1, 1, 1, 1}, "tx uses duplicate ring members"},
        {"a young member first", {200, top - 149, 10, 10, 10, 10, 10, 10, 10, 10, 10},
         "tx uses ring members out of order"},
    };
    log_capture log("verify:ERROR");
    for (const auto& k : cases)
    {
      transaction tx = w.simple;
      // The relative 0 in the table names 5, 6, 6, a plain repeat. The other two rows go wrong
      // only through sums that wrap.
      if (!k.relative.empty())
        ring_of(1, k.relative)(tx);
      EXPECT_TRUE(check_tx_inputs_ring_members_diff(tx, 5)) << k.name;
      EXPECT_EQ(check_tx_inputs_ring_members_diff(tx, 6), k.reason.empty()) << k.name;
      log.clear();
      tx_verification_context tvc{};
      EXPECT_EQ(check_tx_ring_members_order(tx, tvc), k.reason.empty()) << k.name;
      EXPECT_EQ(flags_of(tvc), k.reason.empty() ? "" : "failed invalid_input") << k.name;
      if (!k.reason.empty())
      {
        EXPECT_EQ(log.count("verify", k.reason), 1u) << k.name << "\n" << log.all_text();
      }
    }
  }

  // The domain test of key images answers as libsodium's point validity
  // (canonical, on the curve, in the prime-order subgroup, not of small
  // order), on random points, random bytes and crafted encodings.
  TEST(tx_verification_rules, key_image_domain_matches_libsodium)
  {
    std::vector<rct::key> images;
    for (int i = 0; i < 64; ++i)
    {
      rct::key p;
      crypto_core_ed25519_random(p.bytes);
      images.push_back(p);
      // Of random strings only about one in sixteen is accepted: roughly half decode to a curve
      // point, and one in eight of those lies in the prime-order subgroup.
      randombytes_buf(p.bytes, 32);
      images.push_back(p);
    }
    const rct::key torsion = rct_test::small_order_point();
    rct::key multiple = torsion;
    // The second push adds each small-order multiple to a random point. Only at n = 8, where the
    // multiple is the identity, does the sum remain the random point itself.
    for (int n = 1; n <= 8; ++n)
    {
      images.push_back(multiple);  // n times the point of order 8, the identity last
      images.push_back(rct_test::add_points(rct_test::random_point(), multiple));
      multiple = rct_test::add_points(multiple, torsion);
    }
    rct::key y_past_p{};  // y = p + 1, the identity's y not reduced
    // The prime is ed ff ... ff 7f in little-endian bytes, so a first byte of ee makes y one more
    // than the prime. It reduces to 1, and a decoder that reduces silently would take it for the
    // identity.
    y_past_p.bytes[0] = 0xee;
    std::memset(y_past_p.bytes + 1, 0xff, 30);
    y_past_p.bytes[31] = 0x7f;
    images.push_back(y_past_p);
    rct::key negative_identity = rct::identity;
    // The identity has x = 0, for which a set sign bit has no meaning, so this is a second,
    // non-canonical spelling of the same point.
    negative_identity.bytes[31] |= 0x80;
    images.push_back(negative_identity);
    rct::key negative_base = rct::G;
    // Flipping the sign of x negates the point. The negated base point is in the prime-order
    // subgroup and must be accepted, so a set sign bit is not by itself a reason to refuse.
    negative_base.bytes[31] ^= 0x80;
    images.push_back(negative_base);

    std::size_t valid = 0;
    for (const rct::key& image : images)
    {
      transaction tx;
      // The amount of 0 and the single offset are fillers, since only the key image matters to
      // this check.
      tx.vin.push_back(txin_to_key{0, {1}, image_of(image)});
      const bool sodium = crypto_core_ed25519_is_valid_point(image.bytes) == 1;
      EXPECT_EQ(check_tx_inputs_keyimages_domain(tx), sodium) << rct_test::hex(image);
      valid += sodium;
    }
    // Guards against a comparison that agrees only because both sides always give one answer. The
    // 64 points drawn from libsodium and the negated base point are valid, so more than 64 must
    // pass. Of the 147 images fewer than 87 may pass, so at least 61 have to be refused.
    EXPECT_GT(valid, 64u);
    EXPECT_LT(valid, images.size() - 60);
  }

  TEST(tx_verification_rules, supplement_checked_once_per_fork_version_in_one_batch)
  {
    const world& w = built();
    // Builds a map entry with the hash as key and the transaction with its blob as value, all
    // taken from the same transaction so that they agree.
    const auto entry = [](const transaction& tx) {
      return std::make_pair(get_transaction_hash(tx), std::make_pair(tx, tx_to_blob(tx)));
    };
    log_capture log("*:TRACE");

    pool_supplement ps;
    ps.txs_by_txid.insert(entry(w.plus_a));
    ps.txs_by_txid.insert(entry(w.plus_b));
    tx_verification_context tvc{};
    EXPECT_TRUE(ver_non_input_consensus(ps, tvc, 16)) << log.all_text();
    EXPECT_EQ(ps.passed_fork_version, 16);
    EXPECT_EQ(log.count("perf.ringct", "verRctSemanticsSimple"), 1u) << "one batch for both";

    // Passed for 16: not looked at again for 16, in full for another version.
    ps.txs_by_txid.insert(entry(padded_to(w.plus_a, 1000001)));
    // The oversized transaction just added goes unnoticed, because passed_fork_version already
    // says 16. The mark covers the supplement as it was when checked, so whoever adds to it
    // afterwards has to reset the mark to have the addition checked.
    EXPECT_TRUE(ver_non_input_consensus(ps, tvc, 16));
    EXPECT_EQ(flags_of(tvc), "");
    EXPECT_FALSE(ver_non_input_consensus(ps, tvc, 15));
    EXPECT_EQ(flags_of(tvc), "failed too_big");
    // The failure at 15 leaves the earlier mark in place, so the supplement still counts as passed
    // for 16.
    EXPECT_EQ(ps.passed_fork_version, 16);

    pool_supplement bad;
    transaction wrong_proof = w.plus_b;
    // Swapping one commitment keeps the count at two, so the shape is accepted and the fault is
    // found only by verifying the proof.
    wrong_proof.rct_signatures.p.bulletproofs_plus[0].V[0] = w.plus_a.rct_signatures.p.bulletproofs_plus[0].V[0];
    bad.txs_by_txid.insert(entry(w.plus_a));
    bad.txs_by_txid.insert(entry(wrong_proof));
    // The flags from the failed call above would otherwise still be set and be counted in the next
    // comparison.
    tvc = {};
    log.clear();
    EXPECT_FALSE(ver_non_input_consensus(bad, tvc, 16));
    EXPECT_EQ(flags_of(tvc), "failed invalid_input");
    EXPECT_EQ(log.count("ringct", "Aggregate range proof verified failed"), 1u) << log.all_text();
    // The good transaction in the same supplement does not help: one failure leaves the whole
    // supplement unmarked.
    EXPECT_EQ(bad.passed_fork_version, 0);

    pool_supplement empty;
    // Starting from another version shows that the mark is replaced on success. With no
    // transactions there is nothing to verify, and the call still passes and moves the mark to 16.
    empty.passed_fork_version = 15;
    tvc = {};
    EXPECT_TRUE(ver_non_input_consensus(empty, tvc, 16));
    EXPECT_EQ(empty.passed_fork_version, 16);
  }
}
