// The wallet's records, the wallet object of older caches and the older
// transaction sets and exports, read from Boost-archive bytes built here
// value by value, through both legacy archives.
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "allocation_probe.h"
#include "file_fixtures.h"
#include "legacy_archive_writer.h"
#include "log_capture.h"
#include "quillstone_basic/tx_hashing.h"
#include "wallet/files/legacy_binary_iarchive.h"
#include "wallet/files/legacy_loaders.h"
#include "wallet/files/legacy_wallet_layouts.h"
#include "wallet/files/portable_binary_iarchive.h"
#include "wallet/errors/wallet_errors.h"

using namespace file_fixtures;
using namespace tools::wallet2_records;
using legacy_writer::writer;

namespace
{
  // Written straight after the value under test in both forms. Reading it back intact shows that
  // the loader took exactly the bytes of the value: one byte too few or too many would shift what
  // is read next.
  constexpr std::uint32_t sentinel = 0x5a5a;

  // The value 1 followed by 31 zero bytes. A transfer record of version 0 stores no mask, and the
  // transfer test expects this key in its place.
  rct::key identity()
  {
    rct::key k{};
    k.bytes[0] = 1;
    return k;
  }

  // Reads the value and then the following 32-bit integer through one archive object, so the
  // second read starts exactly where the first one stopped. Archive is the reader under test; T
  // must be readable by it. Exceptions pass through to the caller.
  template <class Archive, class T>
  void load(const std::string& bytes, T& value, std::uint32_t& after)
  {
    span_streambuf buffer(span_of(bytes));
    std::istream stream(&buffer);
    Archive ar(stream);
    ar >> value;
    ar >> after;
  }

  // Loads the values written in each form into a copy of `start`; the
  // value must be followed by the sentinel.
  template <class T, class Write, class Check>
  void in_both_forms(const T& start, Write&& write, Check&& check)
  {
    // The same callable runs once per writer, so it must write the same sequence of values each
    // time. Only the encoding differs between the two byte strings.
    legacy_writer::portable p;
    write(p);
    p.u32(sentinel);
    legacy_writer::native n;
    write(n);
    n.u32(sentinel);
    // Each archive reads into its own copy of the start value. With a shared one, a member that
    // the second archive failed to set would still hold what the first had read, and the check
    // would pass.
    T from_portable = start, from_native = start;
    std::uint32_t after_p = 0, after_n = 0;
    load<boost::archive::portable_binary_iarchive>(p.bytes, from_portable, after_p);
    load<boost::archive::legacy_binary_iarchive>(n.bytes, from_native, after_n);
    // EXPECT rather than ASSERT: a misplaced sentinel is reported, and the checks on the members
    // still run and show which of them went wrong.
    EXPECT_EQ(after_p, sentinel) << "portable";
    EXPECT_EQ(after_n, sentinel) << "native";
    check(from_portable, "portable");
    check(from_native, "native");
  }

  // ------------------------------------------------------------ record writers

  void transfer(writer& w, std::uint32_t version, std::uint8_t fill)
  {
    // Members are written in stored order, and each version gate returns at the first member that
    // version lacks. Version 2, for instance, ends after the spent height of 150. A new member
    // belongs at the end behind its own gate; one added in the middle would change the bytes of
    // the older versions.
    w.object("transfer_details", version);
    w.u64(100);  // block height
    w.u64(200);  // global index
    w.u64(0);    // internal index
    // Versions 0 to 2 embed a version 1 transaction, later ones a prefix of version 2. A record
    // below version 3 has no stored transaction hash, so the test expects the one computed from
    // the embedded transaction.
    if (version < 3)
      legacy_writer::v1_transaction(w, fill);
    else
      legacy_writer::v2_prefix(w, fill);
    w.boolean(true);
    w.key("key_image", 0x71);
    if (version < 1)
      return;
    // The mask and the amount. The amount of 33 differs on purpose from the 5 in the transaction's
    // output, so the test can tell a stored amount from one taken out of the transaction.
    w.key("key", 0x72);
    w.u64(33);
    if (version < 2)
      return;
    w.u64(150);
    if (version < 3)
      return;
    w.key("hash", 0x73);
    if (version < 4)
      return;
    w.boolean(true);
    if (version < 5)
      return;
    // Version 5 is the one layout that is not a prefix of the next: a single byte stands where
    // version 6 begins its further flags, and the record ends there.
    if (version == 5)
    {
      w.byte(0x77);
      return;
    }
    // The flag saying that the key image is known. It is written as false because older versions
    // are expected to come out true, which makes a stored flag distinguishable from the default.
    w.boolean(false);
    if (version < 7)
      return;
    w.u64(1);
    if (version < 8)
      return;
    w.object("subaddress_index");
    w.u32(2);
    w.u32(3);
    if (version < 9)
      return;
    // Three members arrive together in version 9: an empty list of multisig infos, a list with the
    // one nonce 0x74, and the flag for a partial key image. The freed-memory tests search for that
    // nonce by its repeated byte.
    w.object("vector<multisig_info>");
    w.collection(0);
    w.key_vector("vector<key>", "key", {0x74});
    w.boolean(true);
    if (version < 10)
      return;
    w.boolean(true);
    if (version < 11)
      return;
    // One use of the output, at height 120 with hash 0x75. The wallet test for versions 31 and 32
    // looks for this height to prove that nested records are read to their end.
    w.object("vector<pair<u64,hash>>");
    w.collection(1);
    w.object("pair<u64,hash>");
    w.u64(120);
    w.key("hash", 0x75);
    if (version < 12)
      return;
    w.boolean(true);
  }

  void payment(writer& w, std::uint32_t version, std::uint8_t fill)
  {
    // The fill byte becomes the transaction hash, which lets a caller tell apart payments written
    // at different places in a wallet. The numbers 10 to 14 are all different, so two swapped
    // members would show up as a wrong value.
    w.object("payment_details", version);
    w.key("hash", fill);
    w.u64(10);
    w.u64(11);
    w.u64(12);
    if (version < 1)
      return;
    w.u64(13);
    if (version < 2)
      return;
    w.object("subaddress_index");
    w.u32(1);
    w.u32(2);
    if (version < 3)
      return;
    w.u64(14);
    if (version < 4)
      return;
    w.boolean(true);
    if (version < 5)
      return;
    // From version 5 on the single amounts follow the total; here 4 and 6 make up the 10 written
    // above.
    w.u64_vector({4, 6});
  }

  void destinations(writer& w)
  {
    // One destination of amount 80, in entry version 2. Both the unconfirmed and the confirmed
    // records embed this list from their version 1 on.
    w.object("vector<tx_destination_entry>");
    w.collection(1);
    w.object("tx_destination_entry", 2);
    w.u64(80);
    w.object("account_public_address");
    w.key("public_key", 0x61);
    w.key("public_key", 0x62);
    w.boolean(false);
    w.string("");
    w.boolean(false);
  }

  void unconfirmed(writer& w, std::uint32_t version, std::uint64_t change, std::uint64_t amount_out)
  {
    // The change and the outgoing amount are parameters because the loader's result for the
    // outgoing amount depends on both and on the version. The other values are fixed.
    w.object("unconfirmed_transfer_details", version);
    w.u64(change);
    w.u64(5);  // sent time
    if (version < 5)
      legacy_writer::v1_transaction(w, 0x10);
    else
      legacy_writer::v2_prefix(w, 0x10);
    if (version < 1)
      return;
    destinations(w);
    w.key("hash", 0x63);
    if (version < 2)
      return;
    // The state is stored as a plain number; the test expects 2 to come back as the failed state.
    w.u32(2);
    if (version < 3)
      return;
    w.u64(6);
    if (version < 4)
      return;
    w.u64(200);
    w.u64(amount_out);
    if (version < 7)
      return;
    // The account, then a set holding the one subaddress index 9. The set has only its count in
    // front, with no object header of its own.
    w.u32(4);
    w.collection(1);
    w.u32(9);
    if (version < 8)
      return;
    w.object("vector<pair<key_image,vector<u64>>>");
    w.collection(1);
    w.object("pair<key_image,vector<u64>>");
    w.key("key_image", 0x64);
    w.u64_vector({1, 2});
  }

  void confirmed(writer& w, std::uint32_t version, std::uint64_t amount_in, std::uint64_t amount_out,
                 std::uint64_t change)
  {
    // There is no gate for version 3, since it stores the same members as version 2. The version
    // number alone decides how the outgoing amount is to be understood, which the cases in the
    // history test make visible.
    w.object("confirmed_transfer_details", version);
    w.u64(amount_in);
    w.u64(amount_out);
    w.u64(change);
    w.u64(500);
    if (version < 1)
      return;
    destinations(w);
    w.key("hash", 0x63);
    if (version < 2)
      return;
    w.u64(7);
    if (version < 4)
      return;
    w.u64(8);
    if (version < 5)
      return;
    w.u32(4);
    w.collection(0);
    if (version < 6)
      return;
    w.object("vector<pair<key_image,vector<u64>>>");
    w.collection(0);
  }

  void address_book_row_bytes(writer& w, std::uint32_t version, const std::string& payment_id32, bool has_id)
  {
    w.object("address_book_row", version);
    w.object("account_public_address");
    w.key("public_key", 0x51);
    w.key("public_key", 0x52);
    // Up to version 17 the payment ID is a fixed field of 32 bytes in front of the description.
    // Version 18 drops it and puts a flag at the end, followed by 8 bytes only if the flag is set.
    if (version < 18)
    {
      w.object("hash");
      w.array(payment_id32);
    }
    w.string("shop");
    if (version < 17)
      return;
    w.boolean(true);
    if (version < 18)
      return;
    w.boolean(has_id);
    if (has_id)
      w.key("hash8", 0x53, 8);
  }
}

// Writes one record per version and compares every gate of the writer with the member it fills.
// Version 13 lies one past the last gate, so it has the bytes of version 12 under a higher number
// and must read the same.
TEST(legacy_wallet_layouts, transfer_records_of_every_version)
{
  // This must equal the transaction that the writer embeds for fill 0x10: key image 0x10, output
  // key 0x11, signature 0x12 and amount 5. If either side changes alone, the hash expected for
  // versions 0 to 2 no longer matches.
  quillstone::transaction v1 = v1_tx();
  v1.vin[0] = quillstone::txin_to_key{5, {9}, KI(0x10)};
  v1.vout[0] = {5, quillstone::txout_to_key{P(0x11)}};
  v1.unlock_time = 0;
  v1.extra = {1};
  v1.signatures = {{SIG(0x12)}};
  const crypto::hash v1_id = quillstone::get_transaction_hash(v1);

  // The receiving record starts with values no version sets, to show
  // which fields a version leaves alone.
  transfer_details start;
  start.m_frozen = true;
  start.m_key_image_request = true;
  start.m_multisig_k = {K(0x99)};
  start.m_uses = {{1, H(0x98)}};

  for (std::uint32_t version = 0; version <= 13; ++version)
  {
    in_both_forms(
      start, [&](writer& w) { transfer(w, version, 0x10); },
      [&](const transfer_details& td, const char* form) {
        SCOPED_TRACE(std::string(form) + " version " + std::to_string(version));
        EXPECT_EQ(td.m_block_height, 100u);
        EXPECT_EQ(td.m_global_output_index, 200u);
        EXPECT_TRUE(td.m_spent);
        EXPECT_EQ(td.m_key_image, KI(0x71));
        EXPECT_EQ(td.m_txid, version < 3 ? v1_id : H(0x73));
        EXPECT_EQ(td.m_tx->version, version < 3 ? 1u : 2u);
        // Version 0 stores neither mask nor amount. The expected mask is then the identity, and
        // the expected amount the 5 of the output that the record names by its internal index.
        EXPECT_EQ(td.m_mask, version < 1 ? identity() : K(0x72));
        EXPECT_EQ(td.m_amount, version < 1 ? 5u : 33u);
        EXPECT_EQ(td.m_spent_height, version < 2 ? 0u : 150u);
        EXPECT_EQ(td.m_rct, version >= 4);  // before 4: the named output's amount (5) is not 0
        EXPECT_EQ(td.m_key_image_known, version < 6);
        if (version == 5)
        {
          // A spare byte, then nothing set: the later fields stay as they were.
          EXPECT_TRUE(td.m_frozen && td.m_key_image_request);
          EXPECT_EQ(td.m_multisig_k.size(), 1u);
          return;
        }
        // From here on version 5 has returned, so a condition such as "below 7" stands for
        // versions 0 to 4 and 6.
        EXPECT_EQ(td.m_tx_pub_key_index, version < 7 ? 0u : 1u);
        EXPECT_EQ(td.m_subaddr_index, (version < 8 ? quillstone::subaddress_index{0, 0} : quillstone::subaddress_index{2, 3}));
        // The start value held the nonce 0x99. An empty list below version 9 therefore means that
        // the loader cleared it, not merely that nothing was read.
        EXPECT_EQ(td.m_multisig_k, (version < 9 ? std::vector<rct::key>{} : std::vector<rct::key>{K(0x74)}));
        EXPECT_EQ(td.m_key_image_partial, version >= 9);
        // Both this flag and the frozen flag start out true, so a false in the versions that do
        // not store them proves a reset by the loader.
        EXPECT_EQ(td.m_key_image_request, version >= 10);
        EXPECT_EQ(td.m_uses.at(0).second, version < 11 ? H(0x98) : H(0x75));  // no default for the uses
        EXPECT_EQ(td.m_frozen, version >= 12);
      });
  }
}

// Covers the three history records: incoming payments over a run of versions, then unconfirmed and
// confirmed transfers by selected cases, where the same stored amounts give different results
// depending on the version.
TEST(legacy_wallet_layouts, payment_and_transfer_history_records)
{
  payment_details start;
  start.m_amounts = {77};
  start.m_fee = 55;
  start.m_coinbase = true;
  for (std::uint32_t version = 0; version <= 6; ++version)
    in_both_forms(
      start, [&](writer& w) { payment(w, version, 0x41); },
      [&](const payment_details& pd, const char* form) {
        SCOPED_TRACE(std::string(form) + " version " + std::to_string(version));
        EXPECT_EQ(pd.m_tx_hash, H(0x41));
        EXPECT_EQ(pd.m_unlock_time, 12u);
        EXPECT_EQ(pd.m_timestamp, version < 1 ? 0u : 13u);
        // Three outcomes for one member: versions 0 and 1 leave the old 55, version 2 sets 0, and
        // later ones read the stored 14.
        EXPECT_EQ(pd.m_fee, version == 0 || version == 1 ? 55u : version == 2 ? 0u : 14u);
        // Version 0 leaves the flag at its starting value of true, versions 1 to 3 clear it, and
        // from version 4 the stored true is read. Testing only the first and the last version
        // would miss the reset in between.
        EXPECT_EQ(pd.m_coinbase, version == 0 || version >= 4);
        EXPECT_EQ(pd.m_amounts, (version < 5 ? std::vector<std::uint64_t>{77} : std::vector<std::uint64_t>{4, 6}));
      });

  struct unconfirmed_case
  {
    std::uint32_t version;
    std::uint64_t change, amount_out, expected_out;
  };
  // Up to version 5 the change is added to the outgoing amount: 90 and 10 give 100. A change of
  // all ones counts as unknown and is not added, so 90 stays; adding it would wrap around to 89.
  // From version 6 the stored amount is taken as it is.
  for (const unconfirmed_case& c : {unconfirmed_case{4, 10, 90, 100}, unconfirmed_case{4, ~0ull, 90, 90},
                                    unconfirmed_case{5, 10, 90, 100}, unconfirmed_case{6, 10, 90, 90},
                                    unconfirmed_case{8, 10, 90, 90}})
    in_both_forms(
      unconfirmed_transfer_details{}, [&](writer& w) { unconfirmed(w, c.version, c.change, c.amount_out); },
      [&](const unconfirmed_transfer_details& utd, const char* form) {
        SCOPED_TRACE(std::string(form) + " version " + std::to_string(c.version));
        EXPECT_EQ(utd.m_amount_out, c.expected_out);
        EXPECT_EQ(utd.m_state, unconfirmed_transfer_details::failed);
        EXPECT_EQ(utd.m_dests.at(0).amount, 80u);
        EXPECT_EQ(utd.m_tx.version, c.version < 5 ? 1u : 2u);
        EXPECT_EQ(utd.m_subaddr_account, c.version < 7 ? 0u : 4u);
        EXPECT_EQ(utd.m_rings.size(), c.version < 8 ? 0u : 1u);
      });

  struct confirmed_case
  {
    std::uint32_t version;
    std::uint64_t in, out, change, expected_out, unlock;
  };
  // In version 2 the incoming amount decides. With 100 in, 90 out and 10 change the sums agree and
  // 90 stays; with 101 in they do not, and the change is added to give 100. Version 3 keeps 90 for
  // the same numbers.
  for (const confirmed_case& c : {confirmed_case{2, 100, 90, 10, 90, 0}, confirmed_case{2, 101, 90, 10, 100, 0},
                                  confirmed_case{3, 101, 90, 10, 90, 0}, confirmed_case{4, 101, 90, 10, 90, 8},
                                  confirmed_case{6, 101, 90, 10, 90, 8}})
  {
    confirmed_transfer_details start_ctd;
    // The unlock time is stored from version 4 on. Starting at 99 shows that versions 2 and 3 set
    // it to 0 instead of leaving it.
    start_ctd.m_unlock_time = 99;
    start_ctd.m_tx = miner_tx();
    in_both_forms(
      start_ctd, [&](writer& w) { confirmed(w, c.version, c.in, c.out, c.change); },
      [&](const confirmed_transfer_details& ctd, const char* form) {
        SCOPED_TRACE(std::string(form) + " version " + std::to_string(c.version));
        EXPECT_EQ(ctd.m_amount_out, c.expected_out);
        EXPECT_EQ(ctd.m_unlock_time, c.unlock);
        EXPECT_EQ(ctd.m_timestamp, 7u);
        EXPECT_EQ(ctd.m_tx.vin.size(), 1u) << "the prefix is not stored: it stays";
      });
  }
}

TEST(legacy_wallet_layouts, address_book_payment_ids)
{
  struct row_case
  {
    const char* what;
    std::uint32_t version;
    std::string payment_id32;
    bool has_id_flag;
    bool has_payment_id;
    // 0xee is the marker put into the row before loading. Where a case expects it, the loader must
    // not have touched the ID; the dropped long ID expects 0 instead, so there the field is
    // cleared.
    std::uint8_t first_id_byte;
    std::size_t warnings;
  };
  // The three 32-byte fields differ in the bytes after the eighth. If those are zero, the first 8
  // bytes are taken as a short ID; a single nonzero byte, here the very last, makes it a long one,
  // which is dropped with a warning.
  const std::string no_id(32, '\0');
  const std::string short_id = std::string(8, '\x21') + std::string(24, '\0');
  const std::string long_id = std::string(8, '\x21') + std::string(23, '\0') + "\x01";
  const std::vector<row_case> cases = {
    {"no id", 17, no_id, false, false, 0xee, 0},
    {"short id in the long form", 17, short_id, false, true, 0x21, 0},
    {"long id dropped", 17, long_id, false, false, 0, 1},
    {"version 16: no subaddress flag", 16, short_id, false, true, 0x21, 0},
    {"version 18 without id", 18, "", false, false, 0xee, 0},
    {"version 18 with id", 18, "", true, true, 0x53, 0},
  };
  for (const auto& c : cases)
  {
    // A new capture for each case, so that a warning from an earlier row is not counted again.
    kavrel_test::log_capture logs("*:TRACE");
    address_book_row start;
    start.m_payment_id.data[0] = static_cast<char>(0xee);
    // Set to true so that version 16, which has no such flag, has to clear it to pass.
    start.m_is_subaddress = true;
    in_both_forms(
      start, [&](writer& w) { address_book_row_bytes(w, c.version, c.payment_id32, c.has_id_flag); },
      [&](const address_book_row& row, const char* form) {
        EXPECT_EQ(row.m_has_payment_id, c.has_payment_id) << c.what << form;
        EXPECT_EQ(static_cast<std::uint8_t>(row.m_payment_id.data[0]), c.first_id_byte) << c.what << form;
        EXPECT_EQ(row.m_description, "shop") << c.what << form;
        EXPECT_EQ(row.m_is_subaddress, c.version >= 17) << c.what << form;
      });
    // Each case is loaded twice, once per archive, so one expected warning appears as two log
    // entries.
    EXPECT_EQ(logs.count("wallet.wallet2", "Long payment ID ignored on address book load"), 2 * c.warnings) << c.what;
  }
}

namespace
{
  struct wallet_content
  {
    // One fill byte for each block hash. The first of them also serves as the genesis hash in the
    // hashchain layout.
    std::vector<std::uint8_t> block_ids;
    int transfers = 0;                // records of version 12 over the same output key
    bool unconfirmed_payment = false;  // one entry in the payment maps of unconfirmed payments
  };

  void empty_unordered(writer& w, const std::string& type)
  {
    // Unordered containers have their count written as a plain 64-bit number, while the vectors in
    // this file use the writer's collection header. Mixing up the two would shift every byte that
    // follows.
    w.object(type);
    w.u64(0);
  }

  void unconfirmed_payments(writer& w, const std::string& type, bool one)
  {
    w.object(type);
    w.u64(one ? 1 : 0);
    if (one)
    {
      // The map key is 0x81 and the payment's own hash 0x82. Pool payments use 0x83 for the
      // latter, so the hash found after loading tells which of the two layouts was read.
      w.key("hash", 0x81);
      payment(w, 5, 0x82);
    }
  }

  void wallet_object(writer& w, std::uint32_t version, const wallet_content& c)
  {
    // Follows the same scheme as the record writers: members in stored order, with a return at the
    // first one the version lacks. Below version 5 only the object header is written. Containers
    // that no check looks into are left empty, but their headers and counts must still be there
    // for the reader to stay in step.
    w.object("wallet", version);
    if (version < 5)
      return;
    // Versions 5 to 18 hold a flat list of hashes. From 19 on it is a hashchain of offset, genesis
    // and list, with a genesis of zero bytes if the list is empty.
    if (version < 19)
    {
      w.key_vector("vector<hash>", "hash", c.block_ids);
    }
    else
    {
      w.object("hashchain");
      w.u64(0);
      w.key("hash", c.block_ids.empty() ? 0 : c.block_ids[0]);
      w.key_vector("deque<hash>", "hash", c.block_ids);
    }
    w.object("vector<transfer_details>");
    w.collection(c.transfers);
    for (int i = 0; i < c.transfers; ++i)
      transfer(w, 12, 0x40);
    w.object("account_public_address");
    w.key("public_key", 0x01);
    w.key("public_key", 0x02);
    empty_unordered(w, "umap<key_image,u64>");
    if (version < 6)
      return;
    empty_unordered(w, "umap<hash,unconfirmed>");
    if (version < 7)
      return;
    empty_unordered(w, "ummap<hash,payment>");
    if (version < 8)
      return;
    empty_unordered(w, "umap<hash,secret_key>");
    if (version < 9)
      return;
    empty_unordered(w, "umap<hash,confirmed>");
    if (version < 11)
      return;
    w.u64(0);
    if (version < 12)
      return;
    empty_unordered(w, "umap<hash,string>");
    if (version < 13)
      return;
    // Unconfirmed payments occur in three places, and a given version uses at most one of them:
    // here for 13 to 16, after the address book for 17 to 21, and as pool payments from 22. These
    // two are conditions without a return, because later members follow them in newer versions
    // too.
    if (version < 17)
      unconfirmed_payments(w, "umap<hash,payment>", c.unconfirmed_payment);
    // The output-key index is stored from version 15 on. Version 14 is expected to rebuild it from
    // the transfers, and version 13 to leave it alone.
    if (version <= 14)
      return;
    empty_unordered(w, "umap<public_key,u64>");
    if (version < 16)
      return;
    w.object("vector<address_book_row>");
    w.collection(0);
    if (version < 17)
      return;
    if (version < 22)
      unconfirmed_payments(w, "ummap<hash,payment>", c.unconfirmed_payment);
    if (version < 18)
      return;
    empty_unordered(w, "uset<hash>");
    empty_unordered(w, "uset<hash>");
    if (version < 20)
      return;
    empty_unordered(w, "umap<public_key,subaddress_index>");
    empty_unordered(w, "umap<subaddress_index,public_key>");
    w.object("vector<vector<string>>");
    w.collection(0);
    empty_unordered(w, "umap<hash,vector<secret_key>>");
    if (version < 21)
      return;
    empty_unordered(w, "umap<string,string>");
    if (version < 22)
      return;
    w.object("ummap<hash,pool_payment>");
    w.u64(c.unconfirmed_payment ? 1 : 0);
    if (c.unconfirmed_payment)
    {
      w.key("hash", 0x81);
      // Unlike the two older layouts, a pool payment carries a flag of its own for a double spend.
      // It is written as true, since the older ones must come out false.
      w.object("pool_payment_details", 1);
      payment(w, 5, 0x83);
      w.boolean(true);
    }
    if (version < 23)
      return;
    w.object("pair<map,vector<string>>");
    w.object("map<string,string>");
    w.collection(0);
    w.object("vector<string>");
    w.collection(0);
    if (version < 24)
      return;
    w.boolean(true);
    if (version < 25)
      return;
    w.u64(600);
    if (version < 26)
      return;
    empty_unordered(w, "umap<hash,string>");
    if (version < 27)
      return;
    w.u64(700);
    if (version < 28)
      return;
    empty_unordered(w, "umap<public_key,key_image>");
    if (version < 29)
      return;
    w.key("secret_key", 0x55);
    if (version < 30)
      return;
    w.boolean(true);
    if (version < 31)
      return;
    // The last members, stored from version 31. The 42 is the start height and the closing 32-bit
    // 1 the refresh type; the wallet test checks both, one near the start of the object and one at
    // its end.
    w.object("background_sync_data");
    w.boolean(true);
    w.u64(42);
    empty_unordered(w, "umap<hash,background_tx>");
    w.u64(1);
    w.u64(2);
    w.u64(3);
    w.u32(1);
  }

  wallet_cache_state marked_wallet()
  {
    // Each member set here has a value that the writer does not produce for it. After a load,
    // finding the marker means the member was left alone, a default means it was reset, and
    // anything else came from the archive.
    wallet_cache_state s;
    s.m_blockchain.m_genesis = H(0x90);
    s.m_pub_keys[P(0x91)] = 7;
    s.m_has_ever_refreshed_from_node = true;
    s.m_background_sync_data.start_height = 99;
    s.m_last_block_reward = 1;
    s.m_account_public_address = {P(0x92), P(0x92)};
    return s;
  }

  template <class Check>
  void wallet_in_both_forms(std::uint32_t version, const wallet_content& content, Check&& check)
  {
    in_both_forms(
      marked_wallet(), [&](writer& w) { wallet_object(w, version, content); },
      [&](const wallet_cache_state& s, const char* form) {
        SCOPED_TRACE(std::string(form) + " wallet version " + std::to_string(version));
        check(s);
      });
  }
}

// Picks the versions at which a layout or a default changes and checks only the members concerned.
// The sentinel behind the wallet object also proves that the whole object was read.
TEST(legacy_wallet_layouts, wallet_object_versions_carry_their_members)
{
  wallet_in_both_forms(4, {}, [](const wallet_cache_state& s) {
    EXPECT_EQ(s.m_account_public_address.m_spend_public_key, P(0x92)) << "nothing read";
  });

  // This layout stores no genesis, so it has to come from the first hash of the list, 0x11.
  wallet_in_both_forms(18, {{0x11, 0x12, 0x13}}, [](const wallet_cache_state& s) {
    EXPECT_EQ(s.m_blockchain.m_offset, 0u);
    EXPECT_EQ(s.m_blockchain.m_genesis, H(0x11));
    EXPECT_EQ(s.m_blockchain.m_hashes, (std::deque<crypto::hash>{H(0x11), H(0x12), H(0x13)}));
    EXPECT_EQ(s.m_account_public_address.m_spend_public_key, P(0x01));
  });
  wallet_in_both_forms(18, {}, [](const wallet_cache_state& s) {
    EXPECT_TRUE(s.m_blockchain.m_hashes.empty());
    EXPECT_EQ(s.m_blockchain.m_genesis, H(0x90)) << "an empty list keeps the old genesis";
  });

  // Version 14 rebuilds the output-key index; the lower index wins.
  wallet_in_both_forms(14, {{}, 2, true}, [](const wallet_cache_state& s) {
    // Both transfers have the output key 0x41, so indexes 0 and 1 compete for one entry and 0 must
    // remain. The size of 1 also shows that the marker entry for 0x91 is gone.
    ASSERT_EQ(s.m_transfers.size(), 2u);
    EXPECT_EQ(s.m_pub_keys.size(), 1u);
    EXPECT_EQ(s.m_pub_keys.at(P(0x41)), 0u);
    ASSERT_EQ(s.m_unconfirmed_payments.size(), 1u);
    EXPECT_FALSE(s.m_unconfirmed_payments.begin()->second.m_double_spend_seen);
    EXPECT_EQ(s.m_unconfirmed_payments.begin()->second.m_pd.m_tx_hash, H(0x82));
  });
  wallet_in_both_forms(14, {}, [](const wallet_cache_state& s) { EXPECT_TRUE(s.m_pub_keys.empty()); });
  wallet_in_both_forms(13, {{}, 0, true}, [](const wallet_cache_state& s) {
    EXPECT_EQ(s.m_unconfirmed_payments.size(), 1u);
    EXPECT_EQ(s.m_pub_keys.at(P(0x91)), 7u) << "not stored yet: kept";
  });

  // 21 reads payment records after the address book, 22 pool payments
  // after the attributes.
  wallet_in_both_forms(21, {{}, 0, true}, [](const wallet_cache_state& s) {
    ASSERT_EQ(s.m_unconfirmed_payments.size(), 1u);
    EXPECT_EQ(s.m_unconfirmed_payments.begin()->second.m_pd.m_tx_hash, H(0x82));
    EXPECT_FALSE(s.m_unconfirmed_payments.begin()->second.m_double_spend_seen);
  });
  wallet_in_both_forms(22, {{}, 0, true}, [](const wallet_cache_state& s) {
    ASSERT_EQ(s.m_unconfirmed_payments.size(), 1u);
    EXPECT_EQ(s.m_unconfirmed_payments.begin()->second.m_pd.m_tx_hash, H(0x83));
    EXPECT_TRUE(s.m_unconfirmed_payments.begin()->second.m_double_spend_seen);
  });

  // Version 29 clears the refresh flag, which it does not store, but leaves the background sync
  // data alone. Version 30 stores the flag and resets that data. The marker values 99 and true are
  // what make the difference visible.
  wallet_in_both_forms(29, {}, [](const wallet_cache_state& s) {
    EXPECT_EQ(s.m_rpc_client_secret_key, S(0x55));
    EXPECT_FALSE(s.m_has_ever_refreshed_from_node);
    EXPECT_EQ(s.m_background_sync_data.start_height, 99u) << "left as it was";
    EXPECT_EQ(s.m_last_block_reward, 600u);
  });
  wallet_in_both_forms(30, {}, [](const wallet_cache_state& s) {
    EXPECT_TRUE(s.m_has_ever_refreshed_from_node);
    EXPECT_EQ(s.m_background_sync_data.start_height, 0u) << "reset";
  });
  // Version 32 is one above the last gate of the writer. It has the same bytes as 31, and the
  // loader has to accept it and give the same result.
  for (std::uint32_t version : {31u, 32u})
    wallet_in_both_forms(version, {{0x21}, 1, false}, [](const wallet_cache_state& s) {
      EXPECT_EQ(s.m_blockchain.m_genesis, H(0x21));
      EXPECT_EQ(s.m_transfers.at(0).m_uses.at(0).first, 120u);
      EXPECT_EQ(s.m_background_sync_data.start_height, 42u);
      EXPECT_EQ(s.m_background_sync_data.wallet_refresh_type, 1u);
      EXPECT_EQ(s.m_device_last_key_image_sync, 700u);
      EXPECT_TRUE(s.m_ring_history_saved);
    });
}

TEST(legacy_wallet_layouts, cache_loader_tries_the_archive_it_is_told)
{
  legacy_writer::native n;
  wallet_object(n, 31, {{0x21}, 1, true});
  wallet_cache_state state;
  load_legacy_cache(span_of(n.bytes), legacy_archive::native, state);
  EXPECT_EQ(state.m_blockchain.m_genesis, H(0x21));
  // Native bytes given to the portable reader must throw: the loader does not switch to the other
  // archive by itself, so choosing the right one is up to the caller.
  wallet_cache_state other;
  EXPECT_THROW(load_legacy_cache(span_of(n.bytes), legacy_archive::portable, other), std::exception);

  // A transfer naming an output its transaction lacks fails cleanly.
  legacy_writer::portable p;
  p.object("wallet", 31);
  p.key_vector("vector<hash>", "hash", {});
  p.object("vector<transfer_details>");
  p.collection(1);
  p.object("transfer_details", 0);
  p.u64(1);
  p.u64(2);
  p.u64(5);  // internal index beyond the single output
  legacy_writer::v1_transaction(p, 0x10);
  p.boolean(false);
  p.key("key_image", 1);
  EXPECT_THROW(load_legacy_cache(span_of(p.bytes), legacy_archive::portable, other), std::exception);

  // Whatever filled the index maps (here a member this version does not
  // carry kept its old value), none may point past the transfers.
  legacy_writer::native stale;
  // Version 13 does not store the output-key index, and this wallet has no transfers. With an
  // empty index the load succeeds; with an old entry pointing to transfer 7 it must throw, even
  // though the bytes are the same. A caller reusing a state therefore has to expect its old
  // members to count.
  wallet_object(stale, 13, {});
  wallet_cache_state fresh;
  EXPECT_NO_THROW(load_legacy_cache(span_of(stale.bytes), legacy_archive::native, fresh));
  wallet_cache_state with_stale_index;
  with_stale_index.m_pub_keys[P(0x91)] = 7;
  EXPECT_THROW(load_legacy_cache(span_of(stale.bytes), legacy_archive::native, with_stale_index), std::runtime_error);
}

TEST(legacy_wallet_layouts, a_cache_of_many_outputs_leaves_no_mask_in_freed_memory)
{
  // The transfers' room grows as they arrive, twice here: the records
  // that move to the larger room leave no mask in the smaller one.
  const int transfers = static_cast<int>(2 * serialization::max_reserve_bytes / sizeof(transfer_details)) + 1;
  const std::string mask(32, '\x72');
  legacy_writer::portable p;
  wallet_object(p, 31, {{0x21}, transfers, false});
  legacy_writer::native n;
  wallet_object(n, 31, {{0x21}, transfers, false});
  for (const auto& [kind, bytes] : {std::pair{legacy_archive::portable, &p.bytes}, {legacy_archive::native, &n.bytes}})
  {
    SCOPED_TRACE(kind == legacy_archive::portable ? "portable" : "native");
    wallet_cache_state state;
    kavrel_test::allocation_probe probe;
    // The watch starts just before the load, and the count is taken while the state is still
    // alive. It thus covers what the loading itself frees, above all the smaller blocks given up
    // as the list grows. The archive bytes also contain the mask, but they outlive the loop.
    probe.watch_freed(mask);
    load_legacy_cache(span_of(*bytes), kind, state);
    EXPECT_EQ(state.m_transfers.size(), static_cast<std::size_t>(transfers));
    EXPECT_EQ(probe.freed_with_pattern(), 0u);
    wipe_cache_secrets(state);
  }
}

TEST(legacy_wallet_layouts, a_cache_read_over_a_longer_list_leaves_none_of_its_secrets_in_freed_memory)
{
  // The archive's one record is read over the first the list held, and the
  // two after it are dropped: neither the secrets read over nor those of
  // the records dropped may reach the heap as they were.
  const rct::key mask = K(0xe5);
  const rct::key nonce = K(0xe6);
  const auto bytes_of = [](const rct::key& k) { return std::string(reinterpret_cast<const char*>(k.bytes), 32); };
  legacy_writer::portable p;
  wallet_object(p, 31, {{0x21}, 1, false});
  legacy_writer::native n;
  wallet_object(n, 31, {{0x21}, 1, false});
  for (const auto& [kind, bytes] : {std::pair{legacy_archive::portable, &p.bytes}, {legacy_archive::native, &n.bytes}})
    for (const std::string& secret : {bytes_of(mask), bytes_of(nonce)})
    {
      SCOPED_TRACE(std::string(kind == legacy_archive::portable ? "portable" : "native") +
                   (secret == bytes_of(mask) ? ", a mask" : ", a nonce"));
      auto held = std::make_unique<wallet_cache_state>();
      held->m_transfers.resize(3);
      for (transfer_details& td : held->m_transfers)
      {
        td.m_mask = mask;
        // Two nonces, while the archive's record brings one. Even in the record that is kept, the
        // second nonce is dropped when the shorter list is read over it.
        td.m_multisig_k = {nonce, nonce};
      }
      // Created after the strings compared above are gone. Those temporaries contain the secret
      // too, and would be counted if they were freed while the probe was watching.
      kavrel_test::allocation_probe probe;
      probe.watch_freed(secret);
      {
        // Ownership moves into this inner scope so that the state is destroyed before the count is
        // taken. Left in the outer pointer, which was declared before the probe, it would be freed
        // only after the probe itself had gone.
        const std::unique_ptr<wallet_cache_state> owned = std::move(held);
        wallet_cache_state& state = *owned;
        load_legacy_cache(span_of(*bytes), kind, state);
        ASSERT_EQ(state.m_transfers.size(), 1u);
        EXPECT_EQ(state.m_transfers[0].m_mask, K(0x72));
        EXPECT_EQ(state.m_transfers[0].m_multisig_k, std::vector<rct::key>{K(0x74)});
        wipe_cache_secrets(state);
      }
      EXPECT_EQ(probe.freed_with_pattern(), 0u);
    }
}

TEST(legacy_wallet_layouts, an_older_unsigned_set_read_whole_or_cut_leaves_no_mask_or_nonce_in_freed_memory)
{
  // Its full records carry the outputs' masks (0x72) and nonces (0x74):
  // read whole into a set that then goes, or cut in the second record, none
  // reaches freed memory as it was.
  legacy_writer::portable p;
  p.object("unsigned_tx_set", 0);
  p.object("vector<tx_construction_data>");
  p.collection(0);
  p.object("pair<u64,vector<transfer_details>>");
  p.u64(5);
  p.object("vector<transfer_details>");
  p.collection(2);
  transfer(p, 12, 0x40);
  transfer(p, 12, 0x41);
  // The cut removes the last 40 bytes. The mask of the second record lies several 32-byte keys
  // before its end, so it has already been read when the data runs out.
  const std::string whole = p.bytes, cut = p.bytes.substr(0, p.bytes.size() - 40);
  for (const auto& [form, bytes] : {std::pair{"whole", &whole}, std::pair{"cut", &cut}})
    for (const std::uint8_t secret : {0x72, 0x74})
    {
      SCOPED_TRACE(std::string(form) + (secret == 0x72 ? ", a mask" : ", a nonce"));
      const std::string pattern(32, static_cast<char>(secret));
      kavrel_test::allocation_probe probe;
      probe.watch_freed(pattern);
      {
        // The set lives in its own scope, so its destruction falls under the watch. Unlike the
        // cache tests, this one makes no call to wipe it: the set has to go without leaving its
        // secrets behind.
        unsigned_tx_set set;
        if (bytes == &whole)
        {
          load_legacy_unsigned_tx_set(span_of(*bytes), set);
          EXPECT_EQ(std::get<2>(set.transfers).size(), 2u);
        }
        else
          EXPECT_THROW(load_legacy_unsigned_tx_set(span_of(*bytes), set), std::exception);
      }
      EXPECT_EQ(probe.freed_with_pattern(), 0u);
    }
}

TEST(legacy_wallet_layouts, older_sets_exports_and_proofs)
{
  // Unsigned set: class version 0 carries the full records; later class
  // versions were never written in this form.
  for (std::uint32_t version : {0u, 1u})
  {
    // The pair gives the index of the first transfer, 5, and the records. The loaded set holds
    // three values: that start, the total number of transfers, here 5 + 1 = 6, and the records
    // themselves.
    legacy_writer::portable p;
    p.object("unsigned_tx_set", version);
    p.object("vector<tx_construction_data>");
    p.collection(0);
    p.object("pair<u64,vector<transfer_details>>");
    p.u64(5);
    p.object("vector<transfer_details>");
    p.collection(1);
    transfer(p, 12, 0x40);
    unsigned_tx_set set;
    if (version == 0)
    {
      load_legacy_unsigned_tx_set(span_of(p.bytes), set);
      EXPECT_EQ(std::get<0>(set.transfers), 5u);
      EXPECT_EQ(std::get<1>(set.transfers), 6u);
      EXPECT_EQ(std::get<2>(set.transfers).at(0).m_block_height, 100u);
    }
    else
    {
      // Caught by hand because the exact message is compared. If nothing is thrown, the line after
      // the call reports it; an exception of another type is not caught here and fails the test as
      // well.
      try
      {
        load_legacy_unsigned_tx_set(span_of(p.bytes), set);
        ADD_FAILURE() << "accepted";
      }
      catch (const std::runtime_error& e)
      {
        EXPECT_STREQ(e.what(), "Boost serialization not supported for newest unsigned_tx_set");
      }
    }
  }

  // Signed set: the key-image map from class version 1 on.
  for (std::uint32_t version : {0u, 1u})
  {
    legacy_writer::portable p;
    p.object("signed_tx_set", version);
    p.object("vector<pending_tx>");
    p.collection(0);
    p.key_vector("vector<key_image>", "key_image", {0x31, 0x32});
    if (version >= 1)
    {
      p.object("umap<public_key,key_image>");
      p.u64(1);
      p.key("public_key", 0x33);
      p.key("key_image", 0x34);
    }
    signed_tx_set set;
    load_legacy_signed_tx_set(span_of(p.bytes), set);
    EXPECT_EQ(set.key_images, (std::vector<crypto::key_image>{KI(0x31), KI(0x32)}));
    // The number of entries equals the class version in this loop: none for 0, one for 1.
    EXPECT_EQ(set.tx_key_images.size(), version);
  }

  // Reserve proof: entries, then the signature map (first key wins).
  legacy_writer::portable proof;
  proof.object("vector<reserve_proof_entry>");
  proof.collection(1);
  proof.object("reserve_proof_entry");
  proof.key("hash", 0x41);
  proof.u64(3);
  proof.key("public_key", 0x42);
  proof.key("key_image", 0x43);
  // Two signatures of 64 bytes follow each other. The check for 0x45 makes sure that the second
  // one ends up as the key image's signature and that the two are not swapped.
  proof.key("signature", 0x44, 64);
  proof.key("signature", 0x45, 64);
  proof.object("umap<public_key,signature>");
  proof.u64(2);
  proof.key("public_key", 0x46);
  proof.key("signature", 0x47, 64);
  // The same key a second time with another signature. The load must not fail, and 0x47 from the
  // first entry stays while 0x48 is dropped.
  proof.key("public_key", 0x46);
  proof.key("signature", 0x48, 64);
  std::vector<reserve_proof_entry> entries;
  reserve_proof_signatures signatures;
  load_legacy_reserve_proof(span_of(proof.bytes), entries, signatures);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].index_in_tx, 3u);
  EXPECT_EQ(entries[0].key_image_sig, SIG(0x45));
  EXPECT_EQ(signatures.size(), 1u);
  EXPECT_EQ(signatures.at(P(0x46)), SIG(0x47));

  // Multisig info export.
  legacy_writer::portable info;
  info.object("vector<multisig_info>");
  info.collection(1);
  info.object("multisig_info", 1);
  info.key("public_key", 0x51);
  info.object("vector<LR>");
  info.collection(1);
  // Two keys in a fixed order; checking the second for 0x53 would reveal a swap. The partial key
  // images come after this list, so they are only right if the nested list was read in full.
  info.object("LR");
  info.key("key", 0x52);
  info.key("key", 0x53);
  info.key_vector("vector<key_image>", "key_image", {0x54});
  std::vector<multisig_info> infos;
  load_legacy_multisig_info(span_of(info.bytes), infos);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].m_LR.at(0).m_R, K(0x53));
  EXPECT_EQ(infos[0].m_partial_key_images, std::vector<crypto::key_image>{KI(0x54)});
}
