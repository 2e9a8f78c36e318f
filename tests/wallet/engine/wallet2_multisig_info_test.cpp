// The multisig info exchange between the wallets of one group (the opened
// export bodies; the seal around them is the seal's own concern), the
// nonce records it enables, and the full key images it gives.
#include <gtest/gtest.h>

#include <sodium.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "allocation_probe.h"
#include "crypto/crypto_ops.h"
#include "multisig/multisig.h"
#include "serialization/binary_archive.h"
#include "test_support.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet2_multisig_test_support.h"
#include "wallet2_scan_crafted.h"

namespace
{
  using peek = tools::wallet2_test_access;
  using multisig_info = tools::wallet2::multisig_info;

  // Skips the header of three 32-byte keys and parses the rest as the entry list. A leftover byte
  // is an error too, so no test goes on with a body it has read only in part. The plaintext must
  // have at least 96 bytes, as the length is an unsigned difference.
  std::vector<multisig_info> entries_of(const std::string& plaintext)
  {
    serialization::binary_archive<false> ar(plaintext.data() + 96, plaintext.size() - 96);
    std::vector<multisig_info> entries;
    if (!tools::wallet2_records::parse_multisig_info_vector(ar, entries) || ar.remaining() != 0)
      throw std::runtime_error("unreadable export body");
    return entries;
  }

  // Keeps the 96 header bytes and writes a new body behind them. The signer named in the header
  // stays as it was, so a test that renames the signer inside the entries has to patch bytes 64 to
  // 95 itself.
  std::string with_entries(const std::string& plaintext, const std::vector<multisig_info>& entries)
  {
    std::ostringstream body;
    serialization::binary_archive<true> ar(body);
    if (!tools::wallet2_records::serialize_multisig_info_vector(ar, entries))
      throw std::runtime_error("unwritable export body");
    return plaintext.substr(0, 96) + body.str();
  }

  // Computes k G with libsodium, so that the wallet's points are checked by other code than its
  // own. The noclamp variant is needed: clamping would change bits of the scalar and give another
  // point.
  rct::key base_times(const rct::key& k)
  {
    rct::key out;
    EXPECT_EQ(crypto_scalarmult_ed25519_base_noclamp(out.bytes, k.bytes), 0);
    return out;
  }

  // Both inputs must be encodings of curve points, or libsodium returns nonzero and the
  // expectation records a failure.
  rct::key sodium_add(const rct::key& a, const rct::key& b)
  {
    rct::key out;
    EXPECT_EQ(crypto_core_ed25519_add(out.bytes, a.bytes, b.bytes), 0);
    return out;
  }

  // Takes a co-signer's known point off a sum, which leaves the part this signer added.
  rct::key sodium_sub(const rct::key& a, const rct::key& b)
  {
    rct::key out;
    EXPECT_EQ(crypto_core_ed25519_sub(out.bytes, a.bytes, b.bytes), 0);
    return out;
  }

  // Gives the exact text of what the call throws. A call that throws nothing yields "no error", so
  // a table row expecting a refusal fails on the comparison.
  template <class F>
  std::string error_text(F&& f)
  {
    try
    {
      f();
    }
    catch (const std::exception& e)
    {
      return e.what();
    }
    return "no error";
  }

  // A 2-of-3 group owning two outputs, built once for the program; tests
  // that change it work on what they import themselves.
  struct group_2_of_3
  {
    kavrel_test::wallets wallets = kavrel_test::ready_group(2, 3);
    // Entry n is the secret key of transfer n. With it a test computes the full key image
    // directly, without any signer's share.
    std::vector<crypto::secret_key> secrets;
    group_2_of_3()
    {
      // The order of these two calls fixes the transfer indexes 0 and 1. The 10 comes back later
      // as the height an import reports, being the lower of 10 and 12.
      secrets.push_back(kavrel_test::give_group_output(wallets, 10));
      secrets.push_back(kavrel_test::give_group_output(wallets, 12));
    }
  };

  // Made on first use and then kept, with all changes tests make to it. A test that needs partial
  // key images calls as_scanned first, and one that imports clears the pending rescan data when
  // done.
  group_2_of_3& shared_group()
  {
    static group_2_of_3 group;
    return group;
  }

  // The group's outputs as the scanner leaves them, whatever an earlier
  // test imported: no co-signer entries, key images this signer's share.
  void as_scanned(group_2_of_3& g)
  {
    for (auto& w : g.wallets)
    {
      auto& cache = peek::cache(*w);
      // The whole map is emptied first, or full key images from an earlier import would still
      // point at these transfers.
      cache.m_key_images.clear();
      for (std::size_t n = 0; n < cache.m_transfers.size(); ++n)
      {
        auto& td = cache.m_transfers[n];
        // Has to come before the next line: without co-signer entries the composite key image is
        // this signer's share alone, with them it would take in the others' shares.
        td.m_multisig_info.clear();
        td.m_key_image = peek::get_multisig_composite_key_image(*w, n);
        td.m_key_image_partial = true;
        cache.m_key_images[td.m_key_image] = n;
      }
    }
  }

  TEST(wallet2_multisig_info, nonce_pairs_per_output_are_twice_the_co_signer_subsets)
  {
    // 2 * C(N - 1, N - M), the values given for these shapes, and Python's
    // binomial for each.
    struct shape
    {
      std::uint32_t m, n;
      std::size_t pairs;
    };
    // In a 3-of-5 group 5 - 3 = 2 of the 4 other signers stay out of a signature, which gives C(4,
    // 2) = 6 subsets and 12 pairs. In a 3-of-3 group nobody stays out: C(2, 0) = 1 subset, 2
    // pairs.
    const std::vector<shape> shapes = {{2, 2, 2}, {3, 3, 2}, {2, 3, 4}, {2, 4, 6}, {3, 5, 12}};
    kavrel_test::wallets group = kavrel_test::ready_group(2, 2);
    kavrel_test::give_group_output(group, 5);
    tools::wallet2& w = *group[0];
    // One real 2-of-2 wallet stands for every shape: only its threshold and the length of its
    // signer list are changed between exports, then both are put back.
    auto& id = peek::identity(w);
    const auto signers = id.m_multisig_signers;
    const auto threshold = id.m_multisig_threshold;
    for (const shape s : shapes)
    {
      SCOPED_TRACE(std::to_string(s.m) + "-of-" + std::to_string(s.n));
      const auto comb = kavrel_test::run_python("import math, sys\nn, m = int(sys.argv[1]), int(sys.argv[2])\n"
                                                "print(2 * math.comb(n - 1, n - m))",
                                                "", {std::to_string(s.n), std::to_string(s.m)});
      ASSERT_EQ(comb.exit_code, 0);
      EXPECT_EQ(std::stoul(comb.out), s.pairs);
      id.m_multisig_threshold = s.m;
      // The number of pairs depends on how many signers there are, not on who they are, so copies
      // of one key will do.
      id.m_multisig_signers.assign(s.n, signers.front());
      const std::vector<multisig_info> entries = entries_of(peek::multisig_export_plaintext(w));
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].m_LR.size(), s.pairs);
      // The wallet must keep one secret nonce for each pair it publishes, or it could not sign
      // with that pair later.
      EXPECT_EQ(peek::cache(w).m_transfers[0].m_multisig_k.size(), s.pairs);
    }
    id.m_multisig_signers = signers;
    id.m_multisig_threshold = threshold;
  }

  TEST(wallet2_multisig_info, export_layout_and_fresh_nonces_each_time)
  {
    kavrel_test::wallets empty = kavrel_test::ready_group(2, 2);
    const std::string none = peek::multisig_export_plaintext(*empty[0]);
    // Header of three keys and a list of no entries: one zero byte.
    ASSERT_EQ(none.size(), 97u);
    EXPECT_EQ(none[96], '\0');

    group_2_of_3& g = shared_group();
    tools::wallet2& w = *g.wallets[0];
    // Two exports in a row from the same wallet: the second one has to replace the nonces kept for
    // the first.
    const std::string first = peek::multisig_export_plaintext(w);
    const std::string second = peek::multisig_export_plaintext(w);
    const auto& address = peek::identity(w).m_account.get_keys().m_account_address;
    // The header holds the group's spend key at byte 0, its view key at 32 and the exporting
    // signer's key at 64. The tests that forge a header rely on these offsets.
    EXPECT_EQ(0, std::memcmp(second.data(), address.m_spend_public_key.data, 32));
    EXPECT_EQ(0, std::memcmp(second.data() + 32, address.m_view_public_key.data, 32));
    const crypto::public_key signer = peek::get_multisig_signer_public_key(w);
    EXPECT_EQ(0, std::memcmp(second.data() + 64, signer.data, 32));

    const auto a = entries_of(first);
    const auto b = entries_of(second);
    ASSERT_EQ(b.size(), 2u);
    for (std::size_t n = 0; n < b.size(); ++n)
    {
      const auto& td = peek::cache(w).m_transfers[n];
      EXPECT_EQ(b[n].m_signer, signer);
      EXPECT_EQ(b[n].m_partial_key_images.size(), peek::identity(w).m_account.get_keys().m_multisig_keys.size());
      // Partial key images follow from the output and the signer's keys alone, so both exports
      // must agree on them, while the nonce pairs further down must differ.
      EXPECT_EQ(b[n].m_partial_key_images, a[n].m_partial_key_images);
      for (std::size_t m = 0; m < b[n].m_partial_key_images.size(); ++m)
      {
        crypto::key_image pki;
        // Recomputed for each multisig key by its index, which also pins the order of the list.
        ASSERT_TRUE(multisig::generate_multisig_key_image(peek::identity(w).m_account.get_keys(), m,
                                                          td.get_public_key(), pki));
        EXPECT_EQ(b[n].m_partial_key_images[m], pki);
      }
      ASSERT_EQ(td.m_multisig_k.size(), b[n].m_LR.size());
      for (std::size_t i = 0; i < b[n].m_LR.size(); ++i)
      {
        // A nonce used in two different signatures would give away the secret it protects, so each
        // export must draw new ones.
        EXPECT_NE(a[n].m_LR[i].m_L, b[n].m_LR[i].m_L);
        // Only the latest export's nonces are kept: L = k G, checked with
        // libsodium.
        EXPECT_EQ(base_times(td.m_multisig_k[i]), b[n].m_LR[i].m_L);
        // R has to come from the same nonce as L, only on the output's own base point, so it is
        // recomputed from the nonce the wallet kept.
        EXPECT_EQ(peek::get_multisig_kLRki(w, n, td.m_multisig_k[i]).R, b[n].m_LR[i].m_R);
      }
    }
  }

  TEST(wallet2_multisig_info, import_gives_every_signer_the_full_key_image)
  {
    group_2_of_3& g = shared_group();
    // An earlier test may have completed the key images already, and the check for partial ones
    // below would then fail.
    as_scanned(g);
    std::vector<std::string> exports;
    for (auto& w : g.wallets)
      exports.push_back(peek::multisig_export_plaintext(*w));
    std::vector<crypto::key_image> expected;
    for (std::size_t n = 0; n < g.secrets.size(); ++n)
    {
      crypto::key_image ki;
      // Computed from the output's whole secret key, so the expected value does not depend on the
      // code that combines the shares.
      crypto::generate_key_image(peek::cache(*g.wallets[0]).m_transfers[n].get_public_key(), g.secrets[n], ki);
      expected.push_back(ki);
    }
    for (std::size_t i = 0; i < g.wallets.size(); ++i)
    {
      SCOPED_TRACE("signer " + std::to_string(i));
      tools::wallet2& w = *g.wallets[i];
      EXPECT_TRUE(w.has_multisig_partial_key_images());
      std::optional<std::uint64_t> height;
      // Its own export among the others is left out.
      ASSERT_EQ(peek::accept_multisig_infos(w, exports, height), 2u);
      ASSERT_TRUE(height);
      // The outputs were given with 10 and 12, and the lower one is reported, so that a rescan
      // from there covers both.
      EXPECT_EQ(*height, 10u);
      EXPECT_EQ(peek::sync(w).m_multisig_rescan_info.size(), 2u);
      // Accepting only stores the data, and the transfers change in this second step. The 2 is the
      // number of outputs to update, as accept_multisig_infos returned it.
      peek::apply_multisig_rescan_info(w, 2);
      for (std::size_t n = 0; n < expected.size(); ++n)
      {
        const auto& td = peek::cache(w).m_transfers[n];
        EXPECT_EQ(td.m_key_image, expected[n]);
        EXPECT_TRUE(td.m_key_image_known);
        EXPECT_FALSE(td.m_key_image_partial);
        // The map must lead from the full key image to the transfer, since a spend on the chain
        // shows the full one.
        EXPECT_EQ(peek::cache(w).m_key_images.at(expected[n]), n);
        ASSERT_EQ(td.m_multisig_info.size(), 2u);
        // Entries are sorted by the signer's key bytes, whatever the order of the imported blobs.
        EXPECT_LT(std::memcmp(td.m_multisig_info[0].m_signer.data, td.m_multisig_info[1].m_signer.data, 32), 0);
      }
      EXPECT_FALSE(w.has_multisig_partial_key_images());
      EXPECT_FALSE(peek::any_key_image_unknown(w));
      // The group outlives this test, and refused_imports_leave_no_pending_data expects both lists
      // to be empty.
      peek::sync(w).m_multisig_rescan_info.clear();
      peek::sync(w).m_multisig_rescan_k.clear();
    }
  }

  TEST(wallet2_multisig_info, composite_nonce_adds_one_untaken_pair_per_co_signer)
  {
    group_2_of_3& g = shared_group();
    std::vector<std::string> exports;
    // Exporting draws new nonces in all three wallets, so pairs imported by an earlier test no
    // longer match what the co-signers hold. This test therefore imports again.
    for (auto& w : g.wallets)
      exports.push_back(peek::multisig_export_plaintext(*w));
    tools::wallet2& w = *g.wallets[0];
    std::optional<std::uint64_t> height;
    ASSERT_EQ(peek::accept_multisig_infos(w, {exports[1], exports[2]}, height), 2u);
    peek::apply_multisig_rescan_info(w, 2);
    peek::sync(w).m_multisig_rescan_info.clear();
    peek::sync(w).m_multisig_rescan_k.clear();

    const auto& td = peek::cache(w).m_transfers[0];
    ASSERT_EQ(td.m_multisig_info.size(), 2u);
    const multisig_info& co1 = td.m_multisig_info[0];
    const multisig_info& co2 = td.m_multisig_info[1];
    // For 2-of-3 that is 2 * C(2, 1) = 4 pairs from each co-signer, which allows the four rounds
    // below.
    ASSERT_EQ(co1.m_LR.size(), 4u);

    // Signing with the first co-signer only: its pairs one after another,
    // L = k G + L1 and R = k Hp(P) + R1.
    const std::unordered_set<crypto::public_key> leave_out{co2.m_signer};
    // Lives across all rounds and makes each call move on to the next pair, while the set named
    // taken is new in each round and shows only what that call picked.
    std::unordered_set<rct::key> used;
    for (std::size_t i = 0; i < co1.m_LR.size(); ++i)
    {
      std::unordered_set<rct::key> taken;
      const rct::multisig_kLRki r = peek::get_multisig_composite_kLRki(w, 0, leave_out, used, taken);
      ASSERT_EQ(taken.size(), 1u);
      EXPECT_EQ(*taken.begin(), co1.m_LR[i].m_L);
      EXPECT_EQ(r.L, sodium_add(base_times(r.k), co1.m_LR[i].m_L));
      // Without the co-signer's R1 only k Hp(P) is left, which get_multisig_kLRki gives directly
      // for the same k.
      EXPECT_EQ(sodium_sub(r.R, co1.m_LR[i].m_R), peek::get_multisig_kLRki(w, 0, r.k).R);
      // The import completed this key image, so signing must use the full one.
      EXPECT_EQ(0, std::memcmp(r.ki.bytes, td.m_key_image.data, 32));
    }
    std::unordered_set<rct::key> taken;
    // A fifth call: all four pairs of the first co-signer are used up and the second is left out,
    // so the one co-signer that a threshold of 2 needs cannot be found.
    EXPECT_EQ(error_text([&] { peek::get_multisig_composite_kLRki(w, 0, leave_out, used, taken); }),
              "LR not found for enough participants");

    // Nobody left out: one pair of each co-signer.
    std::unordered_set<rct::key> fresh_used, both;
    // With a new set of used pairs, those consumed above count as free again for this call.
    peek::get_multisig_composite_kLRki(w, 0, {}, fresh_used, both);
    EXPECT_EQ(both.size(), 2u);

    // The size itself is the first index out of range, so a bound check that is off by one would
    // show here.
    const std::size_t past = peek::cache(w).m_transfers.size();
    std::unordered_set<rct::key> a, b;
    EXPECT_EQ(error_text([&] { peek::get_multisig_composite_kLRki(w, past, {}, a, b); }), "Bad transfer index");
    EXPECT_EQ(error_text([&] { peek::get_multisig_kLRki(w, past, rct::key{}); }), "Bad m_transfers index");
    EXPECT_EQ(error_text([&] { peek::get_multisig_composite_key_image(w, past); }), "Bad output index");
    EXPECT_EQ(error_text([&] { peek::get_multisig_signing_public_key(w, std::size_t{99}); }),
              "Multisig signing key index out of range");
  }

  TEST(wallet2_multisig_info, refused_imports_leave_no_pending_data)
  {
    group_2_of_3& g = shared_group();
    std::vector<std::string> exports;
    for (auto& w : g.wallets)
      exports.push_back(peek::multisig_export_plaintext(*w));
    tools::wallet2& w = *g.wallets[0];
    const crypto::public_key s2 = peek::get_multisig_signer_public_key(*g.wallets[2]);

    kavrel_test::wallets stranger = kavrel_test::ready_group(2, 2);
    kavrel_test::give_group_output(stranger, 3);
    const std::string foreign = peek::multisig_export_plaintext(*stranger[0]);

    // Signer 1's entries under signer 2's name in the header: one co-signer
    // counting twice.
    std::string as_s2 = exports[1];
    // Only the header is changed and the entries still name signer 1, so header and entries
    // disagree.
    std::memcpy(&as_s2[64], s2.data, 32);
    // Its entries renamed too, but the header naming a key outside the group.
    std::string outsider = exports[1];
    std::vector<multisig_info> renamed = entries_of(outsider);
    const crypto::public_key stranger_key = peek::get_multisig_signer_public_key(*stranger[0]);
    // With header and entries both naming the stranger the two agree, and the import gets as far
    // as checking that the signer belongs to the group.
    for (auto& e : renamed)
      e.m_signer = stranger_key;
    outsider = with_entries(outsider, renamed);
    std::memcpy(&outsider[64], stranger_key.data, 32);
    std::vector<multisig_info> off_subgroup = entries_of(exports[2]);
    off_subgroup[0].m_LR[0].m_L = rct::key{};  // all zero: a point of order 4
    std::vector<multisig_info> bad_pki = entries_of(exports[2]);
    // Placed in the second output's entry, so the check has to go through the whole list and not
    // just its start.
    bad_pki[1].m_partial_key_images[0] = crypto::key_image{};

    struct refused
    {
      std::string name;
      std::vector<std::string> plaintexts;
      std::string text;
    };
    // Where a row has two blobs the first is good, so the refusal comes after the wallet has
    // already taken in valid data, which is when something could stay behind. Cutting at 95 bytes
    // leaves an incomplete header. Cutting at 96 leaves a complete one without even the byte that
    // an empty list takes.
    const std::vector<refused> table = {
      {"one co-signer under two names", {exports[1], as_s2}, "Mismatched signers in imported multisig info"},
      {"signer outside the group", {exports[1], outsider}, "Signer is not a member of this multisig wallet"},
      {"second blob of another wallet", {exports[1], foreign}, "Multisig info is for a different account"},
      {"second blob short", {exports[1], exports[2].substr(0, 95)}, "Bad data size"},
      {"second blob without a body", {exports[1], exports[2].substr(0, 96)}, "Failed to load output data"},
      {"trailing byte", {exports[1], exports[2] + '\0'}, "Failed to load output data"},
      {"L off the subgroup", {exports[1], with_entries(exports[2], off_subgroup)},
       "Multisig value is not in the main subgroup"},
      {"partial key image off the subgroup", {exports[1], with_entries(exports[2], bad_pki)},
       "Multisig partial key image is not in the main subgroup"},
      {"only its own", {exports[0]}, "Wrong number of multisig sources"},
      {"nothing", {}, "Wrong number of multisig sources"},
    };
    for (const refused& r : table)
    {
      SCOPED_TRACE(r.name);
      std::optional<std::uint64_t> height;
      // All rows run on the same wallet without a reset in between, so the two checks after this
      // one must hold before the next row means anything.
      EXPECT_EQ(error_text([&] { peek::accept_multisig_infos(w, r.plaintexts, height); }), r.text);
      EXPECT_TRUE(peek::sync(w).m_multisig_rescan_info.empty());
      EXPECT_TRUE(peek::sync(w).m_multisig_rescan_k.empty());
    }

    // A co-signer that owns nothing: no output to update, nothing kept for
    // the next refresh to trip over.
    std::optional<std::uint64_t> height;
    // The body is replaced by an empty list under signer 1's own header, so the blob is valid and
    // names a member of the group.
    EXPECT_EQ(peek::accept_multisig_infos(w, {with_entries(exports[1], {})}, height), 0u);
    EXPECT_TRUE(peek::sync(w).m_multisig_rescan_info.empty());
    EXPECT_TRUE(peek::sync(w).m_multisig_rescan_k.empty());

    // A duplicate is skipped, also with other content; then a good import
    // counts every output once the refused ones left nothing behind.
    EXPECT_EQ(peek::accept_multisig_infos(w, {exports[1], exports[1], with_entries(exports[1], {})}, height), 2u);
    EXPECT_EQ(peek::sync(w).m_multisig_rescan_info.size(), 1u);
    EXPECT_EQ(peek::sync(w).m_multisig_rescan_k.size(), 2u);
    EXPECT_EQ(peek::accept_multisig_infos(w, {exports[1], exports[2]}, height), 2u);
    // The new import replaces the pending data of the one before. Added to it, the lists would
    // number three.
    EXPECT_EQ(peek::sync(w).m_multisig_rescan_info.size(), 2u);
    peek::sync(w).m_multisig_rescan_info.clear();
    peek::sync(w).m_multisig_rescan_k.clear();
  }

  TEST(wallet2_multisig_info, rescan_info_update_checks_before_changing_anything)
  {
    group_2_of_3& g = shared_group();
    tools::wallet2& w = *g.wallets[1];
    const std::size_t count = peek::cache(w).m_transfers.size();
    // One empty nonce list per transfer, so the sizes match and the first call can fail only on
    // its index, which is one past the end.
    const std::vector<std::vector<rct::key>> nonces(count);
    EXPECT_EQ(error_text([&] { peek::update_multisig_rescan_info(w, nonces, {}, count); }),
              "Bad index in update_multisig_info");
    // Index 0 is valid here, which leaves the nonce lists, one fewer than the transfers, as the
    // only reason to refuse.
    EXPECT_EQ(
      error_text([&] { peek::update_multisig_rescan_info(w, std::vector<std::vector<rct::key>>(count - 1), {}, 0); }),
      "Mismatched sizes of multisig_k and info");
    const auto before = peek::cache(w).m_transfers[1].m_multisig_info.size();
    EXPECT_EQ(error_text(
                [&] {
                  // Index 1 exists in the first co-signer's list of two but not in the second's
                  // list of one. If entries were stored while checking, the first co-signer's
                  // would already be in the transfer when the second fails, and the count compared
                  // below would show it.
                  peek::update_multisig_rescan_info(w, nonces,
                                                    {std::vector<multisig_info>(2), std::vector<multisig_info>(1)}, 1);
                }),
              "Bad pi size");
    EXPECT_EQ(peek::cache(w).m_transfers[1].m_multisig_info.size(), before);

    // No co-signer entries: the key image of this signer's share alone.
    kavrel_test::wallets pair = kavrel_test::ready_group(2, 2);
    kavrel_test::give_group_output(pair, 4);
    tools::wallet2& p = *pair[0];
    const crypto::key_image own = peek::cache(p).m_transfers[0].m_key_image;
    peek::update_multisig_rescan_info(p, {{}}, {}, 0);
    EXPECT_EQ(peek::cache(p).m_transfers[0].m_key_image, own);
    // The update clears the partial flag even though there were no entries to add. The key image
    // and its place in the map stay the same.
    EXPECT_FALSE(peek::cache(p).m_transfers[0].m_key_image_partial);
    EXPECT_EQ(peek::cache(p).m_key_images.at(own), 0u);
  }

  TEST(wallet2_multisig_info, nonces_drawn_or_replaced_leave_no_copy_in_freed_memory)
  {
    // An output's nonces, drawn by an export (two for a 2-of-2 group),
    // replaced by an import's rescan, or kept by an import for the next
    // refresh: none may reach freed memory, on the way or once the wallet
    // closes. The export's random source gives the same bytes each time,
    // so that its nonce is known before it is drawn.
    rct::key drawn;
    // The top byte 0x05 keeps the number below the group order, whose top byte is 0x10, so the
    // reduction leaves the bytes unchanged.
    std::memset(drawn.bytes, 0x05, sizeof(drawn.bytes));
    sc_reduce32(drawn.bytes);
    // Differs from the 0x05 bytes and from the replacements 0x11 and 0x12, so a match can only be
    // this nonce.
    const rct::key held = kavrel_test::filled<rct::key>(0xc7);
    const struct
    {
      const char* what;
      const rct::key& nonce;
      // The first function prepares the wallet before the probe is watching, the second does the
      // step under test while it is.
      std::function<void(tools::wallet2&)> before, run;
    } cases[] = {
      {"an export drawing the output's nonces", drawn,
       [](tools::wallet2& w) {
         // Set on this wallet only, after its keys and output exist, so just the draws made by the
         // export are fixed.
         peek::services(w).random_bytes = [](std::size_t n, void* bytes) { std::memset(bytes, 0x05, n); };
       },
       [](tools::wallet2& w) { peek::multisig_export_plaintext(w); }},
      {"an import's rescan replacing them", held,
       [&](tools::wallet2& w) { peek::cache(w).m_transfers[0].m_multisig_k = {held}; },
       [](tools::wallet2& w) {
         peek::update_multisig_rescan_info(w, {{kavrel_test::filled<rct::key>(0x11), kavrel_test::filled<rct::key>(0x12)}},
                                           {}, 0);
       }},
      {"an import's copies kept for the next refresh", held,
       [&](tools::wallet2& w) { peek::sync(w).m_multisig_rescan_k = {{held}}; }, [](tools::wallet2&) {}},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.what);
      // Each case needs its own pair, because the wallets are destroyed as part of the case.
      kavrel_test::wallets pair = kavrel_test::ready_group(2, 2);
      kavrel_test::give_group_output(pair, 4);
      c.before(*pair[0]);
      const std::string pattern(reinterpret_cast<const char*>(c.nonce.bytes), sizeof(c.nonce.bytes));
      kavrel_test::allocation_probe probe;
      // Watching starts only after the setup, so memory freed while the group was built or the
      // nonce put in place does not count.
      probe.watch_freed(pattern);
      c.run(*pair[0]);
      pair[0]->deinit();
      // Destroys both wallets while the probe is still watching, so the nonces held in their
      // transfers and pending lists are covered before the count is read.
      pair.clear();
      EXPECT_EQ(probe.freed_with_pattern(), 0u);
    }
  }

  TEST(wallet2_multisig_info, partial_key_images_count_only_in_a_multisig_wallet)
  {
    kavrel_test::wallets one = kavrel_test::new_wallets(1);
    tools::wallet2& w = *one[0];
    EXPECT_FALSE(peek::any_key_image_unknown(w));
    tools::wallet2::transfer_details td;
    // An ordinary wallet should never hold such an output. The flag is set by hand to show that
    // has_multisig_partial_key_images asks for a multisig wallet first.
    td.m_key_image_partial = true;
    td.m_key_image_known = true;
    peek::cache(w).m_transfers.push_back(td);
    EXPECT_FALSE(w.has_multisig_partial_key_images());
    EXPECT_FALSE(peek::any_key_image_unknown(w));
    // The vector holds a copy of the first output, which stays known, so the answer below changes
    // because of the second one alone.
    td.m_key_image_known = false;
    peek::cache(w).m_transfers.push_back(td);
    EXPECT_TRUE(peek::any_key_image_unknown(w));
  }

  // The blobs themselves: magic, seal under the group's view key, and the
  // import that opens them, with what each refused blob says.
  TEST(wallet2_multisig_info, sealed_exports_open_only_in_the_group)
  {
    // 22 characters of text and one byte of value 1. The table below cuts it to 22 bytes to get a
    // blob one byte shorter than the magic.
    const std::string magic("Kavrel multisig export\x01", 23);
    kavrel_test::wallets empty = kavrel_test::ready_group(2, 2);
    const std::string none = empty[0]->export_multisig();
    // Magic, IV, the 97-byte plaintext of no entries, signature.
    EXPECT_EQ(none.size(), 192u);
    EXPECT_EQ(none.substr(0, 23), magic);

    group_2_of_3& g = shared_group();
    // The refusals below must leave the key images partial, so they have to be partial at the
    // start.
    as_scanned(g);
    std::vector<std::string> blobs;
    for (auto& w : g.wallets)
      blobs.push_back(w->export_multisig());
    tools::wallet2& w = *g.wallets[0];
    kavrel_test::wallets ordinary = kavrel_test::new_wallets(1);

    std::string flipped = blobs[2];
    // Byte 40 lies behind the magic and the IV, which end at byte 31, so the encrypted part is
    // altered and the magic still matches.
    flipped[40] ^= 1;
    std::string bad_magic = blobs[2];
    bad_magic[3] ^= 1;
    struct refused
    {
      std::string name;
      std::function<void()> call;
      std::string text;
    };
    // As with the plain bodies, a good blob comes first in the rows with two, so the import fails
    // midway. The empty group has another view key, so its blob fails authentication just as an
    // altered one does.
    const std::vector<refused> table = {
      {"not multisig", [&] { ordinary[0]->import_multisig({blobs[1]}); }, "Wallet is not multisig"},
      {"second blob's magic", [&] { w.import_multisig({blobs[1], bad_magic}); }, "Bad multisig info file magic in "},
      {"second blob shorter than the magic", [&] { w.import_multisig({blobs[1], magic.substr(0, 22)}); },
       "Bad multisig info file magic in "},
      {"second blob without a seal", [&] { w.import_multisig({blobs[1], magic + std::string(71, 'x')}); },
       "Unexpected ciphertext size"},
      {"second blob altered", [&] { w.import_multisig({blobs[1], flipped}); }, "Failed to authenticate ciphertext"},
      {"another group's blob", [&] { w.import_multisig({blobs[1], empty[1]->export_multisig()}); },
       "Failed to authenticate ciphertext"},
      {"only its own", [&] { w.import_multisig({blobs[0]}); }, "Wrong number of multisig sources"},
    };
    for (const refused& r : table)
    {
      SCOPED_TRACE(r.name);
      EXPECT_EQ(error_text(r.call), r.text);
      EXPECT_TRUE(peek::sync(w).m_multisig_rescan_info.empty());
      EXPECT_TRUE(peek::sync(w).m_multisig_rescan_k.empty());
      // Shows that the good first blob was not applied to the transfers either.
      EXPECT_TRUE(w.has_multisig_partial_key_images());
    }

    // Its own blob is skipped; the other two give every output its full
    // key image.
    EXPECT_EQ(w.import_multisig(blobs), 2u);
    for (std::size_t n = 0; n < g.secrets.size(); ++n)
    {
      const auto& td = peek::cache(w).m_transfers[n];
      crypto::key_image expected;
      crypto::generate_key_image(td.get_public_key(), g.secrets[n], expected);
      EXPECT_EQ(td.m_key_image, expected);
      EXPECT_FALSE(td.m_key_image_partial);
      EXPECT_EQ(td.m_multisig_info.size(), 2u);
    }
    peek::sync(w).m_multisig_rescan_info.clear();
    peek::sync(w).m_multisig_rescan_k.clear();
  }

  // Scanning after an import: an output found again while the imported data
  // is pending gets the co-signers' entries and its full key image as it is
  // added, the same as the import gave it.
  TEST(wallet2_multisig_info, output_found_again_after_an_import_gets_its_full_key_image)
  {
    // A group of its own, since the test drops a block and its transfer, which would break the
    // indexes others rely on in the shared one.
    kavrel_test::wallets group = kavrel_test::ready_group(2, 3);
    const scan_test::tx_key key;
    const scan_test::crafted paid(key, {scan_test::paying(key, scan_test::main_address(*group[0]), 0, 5000)});
    for (auto& w : group)
    {
      peek::cache(*w).m_blockchain.push_back(crypto::hash{});  // block 1 of the chain the output is in
      // All three wallets scan the same transaction, so their exports describe the same output and
      // can be combined.
      scan_test::process(*w, paid, 1);
      ASSERT_EQ(peek::cache(*w).m_transfers.size(), 1u);
      ASSERT_TRUE(peek::cache(*w).m_transfers[0].m_key_image_partial);
    }
    std::vector<std::string> blobs;
    for (auto& w : group)
      blobs.push_back(w->export_multisig());

    tools::wallet2& w = *group[0];
    ASSERT_EQ(w.import_multisig({blobs[1], blobs[2]}), 1u);
    // Copied by value, because the transfer it comes from is removed below.
    const crypto::key_image full = peek::cache(w).m_transfers[0].m_key_image;
    ASSERT_FALSE(peek::cache(w).m_transfers[0].m_key_image_partial);
    ASSERT_FALSE(peek::sync(w).m_multisig_rescan_info.empty());  // kept for the scan that follows

    // Drops everything from height 1 on, and with it the only transfer. The imported data is held
    // apart from the transfers and must survive this.
    peek::detach_blockchain(w, 1);
    ASSERT_TRUE(peek::cache(w).m_transfers.empty());
    // The same transaction again, with no second import: the entries and the full key image can
    // now come only from the pending data.
    scan_test::process(w, paid, 1);
    ASSERT_EQ(peek::cache(w).m_transfers.size(), 1u);
    const auto& td = peek::cache(w).m_transfers[0];
    EXPECT_EQ(td.m_key_image, full);
    EXPECT_FALSE(td.m_key_image_partial);
    EXPECT_EQ(td.m_multisig_info.size(), 2u);
    // The output is back at index 0, and the map must have been filled anew under the full key
    // image, not under this signer's share.
    EXPECT_EQ(peek::cache(w).m_key_images.at(full), 0u);
  }
}
