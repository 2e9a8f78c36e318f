// The unsigned and signed transaction sets as blobs and files, between
// wallets made in memory: every damaged blob refused with its line and
// nothing changed, what a signed set teaches the view-only wallet and when,
// the construction entries a signer refuses, the file forms, and the
// payment id a signer is shown, and the older set forms behind their
// setting.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "allocation_probe.h"
#include "legacy_archive_writer.h"
#include "log_capture.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "wallet/errors/wallet_errors.h"
#include "wallet/files/tx_set_format.h"
#include "wallet2_offline_fixtures.h"

using namespace offline_test;
using kavrel_test::what_of;

namespace
{
  using signed_tx_set = tools::wallet2::signed_tx_set;
  using unsigned_tx_set = tools::wallet2::unsigned_tx_set;

  // 22 characters here and 20 in the signed magic. One version byte follows, so the sealed part
  // starts at offset 23 or 21, which the comparisons and damaged offsets below rely on.
  const std::string unsigned_magic = "Kavrel unsigned tx set";
  const std::string signed_magic = "Kavrel signed tx set";

  // Runs a writer against a binary archive in memory and returns the bytes. A failed write marks
  // the test as failed but still returns whatever was written.
  template <class Write>
  std::string body_of(Write&& write)
  {
    std::ostringstream stream;
    serialization::binary_archive<true> ar(stream);
    EXPECT_TRUE(write(ar));
    return stream.str();
  }

  // The body in the clear, with no magic, version or seal, so that a test can alter it or seal it
  // under a key of its choice.
  std::string unsigned_body(const unsigned_tx_set& set)
  {
    return body_of([&](auto& ar) { return tools::wallet2_records::serialize_unsigned_tx_set(ar, set); });
  }

  std::string signed_body(const signed_tx_set& set)
  {
    return body_of([&](auto& ar) { return tools::wallet2_records::serialize_signed_tx_set(ar, set); });
  }

  // A signed set as a signer of `w`'s account would send it.
  std::string signed_blob(tools::wallet2& w, const signed_tx_set& set)
  {
    // Version 5 is the current form. The view-only and cold wallets share one view key, so a blob
    // sealed by either opens in the other.
    return signed_magic + '\x05' + tools::wallet2_test_access::seal_with_view_key(w, signed_body(set));
  }

  // One entry per transfer, in transfer order, with an all-zero image where none is known. Two
  // wallets thus compare equal only if they know the same images at the same positions.
  std::vector<crypto::key_image> key_images_of(tools::wallet2& w)
  {
    std::vector<crypto::key_image> kis;
    for (const auto& td : peek::cache(w).m_transfers)
      kis.push_back(td.m_key_image_known ? td.m_key_image : crypto::key_image{});
    return kis;
  }

  // Works on a copy, so the good blob survives for the next case. Flipping 0x20 changes one bit:
  // at index 3 of the magic, 'r' (0x72) becomes 'R' (0x52).
  std::string flipped(std::string s, std::size_t at)
  {
    s[at] = static_cast<char>(s[at] ^ 0x20);
    return s;
  }
}

TEST(wallet2_offline_tx_sets, damaged_blobs_are_refused_with_their_line_and_change_nothing)
{
  paired p(3);
  auto stranger = full_wallet(0x09);
  // No payments are needed: the set still carries the view-only wallet's outputs, which gives the
  // body something to damage.
  const std::string good_unsigned = p.view->dump_tx_to_str({});
  ASSERT_EQ(good_unsigned.compare(0, 23, unsigned_magic + '\x05'), 0);
  unsigned_tx_set parsed;
  ASSERT_TRUE(p.cold->parse_unsigned_tx_from_str(good_unsigned, parsed));
  signed_tx_set signed_set;
  std::vector<tools::wallet2::pending_tx> signed_ptx;
  // Signing the empty set makes the cold wallet import the outputs and answer with their key
  // images. signed_set keeps the parsed form, from which the plain body is written again below.
  const std::string good_signed = p.cold->sign_tx_dump_to_str(parsed, signed_ptx, signed_set);
  ASSERT_EQ(good_signed.compare(0, 21, signed_magic + '\x05'), 0);

  struct blob_case
  {
    std::string what;
    // A plain function pointer, so the makers cannot capture anything: whatever they need comes in
    // as arguments. One maker serves both directions, with the good blob and magic of either set
    // passed in.
    std::string (*make)(const std::string& good, const std::string& magic, tools::wallet2& stranger,
                        const std::string& plain);
    std::string unsigned_line;
    std::string signed_line;
  };
  // The cases follow the order of the reader's checks: magic, version, the setting for older
  // forms, size, signature, and last the parse. Each must be reported by the check that catches
  // it. Offsets count from the magic: one byte of version, then the seal, so magic + 2 is the
  // second IV byte and magic + 12 is sealed byte 11, the fourth of the ciphertext. 71 sealed bytes
  // are one short of the minimum of 72.
  const blob_case cases[] = {
    {"empty", [](auto&, auto&, auto&, auto&) { return std::string(); }, "Bad magic from unsigned tx",
     "Bad magic from signed transaction"},
    {"short magic", [](auto& g, auto&, auto&, auto&) { return g.substr(0, 10); }, "Bad magic from unsigned tx",
     "Bad magic from signed transaction"},
    {"magic byte", [](auto& g, auto&, auto&, auto&) { return flipped(g, 3); }, "Bad magic from unsigned tx",
     "Bad magic from signed transaction"},
    {"magic alone", [](auto&, auto& m, auto&, auto&) { return m; }, "Unsupported version in unsigned tx",
     "Unsupported version in signed transaction"},
    {"version 6", [](auto& g, auto& m, auto&, auto&) { return m + '\x06' + g.substr(m.size() + 1); },
     "Unsupported version in unsigned tx", "Unsupported version in signed transaction"},
    {"version 0", [](auto& g, auto& m, auto&, auto&) { return m + '\x00' + g.substr(m.size() + 1); },
     "Unsupported version in unsigned tx", "Unsupported version in signed transaction"},
    {"version 4", [](auto& g, auto& m, auto&, auto&) { return m + '\x04' + g.substr(m.size() + 1); },
     "Not loading deprecated format", "Not loading deprecated format"},
    {"version 3", [](auto& g, auto& m, auto&, auto&) { return m + '\x03' + g.substr(m.size() + 1); },
     "Not loading deprecated format", "Not loading deprecated format"},
    {"IV byte", [](auto& g, auto& m, auto&, auto&) { return flipped(g, m.size() + 2); },
     "Failed to decrypt unsigned tx: Failed to authenticate ciphertext",
     "Failed to decrypt signed transaction: Failed to authenticate ciphertext"},
    {"ciphertext byte", [](auto& g, auto& m, auto&, auto&) { return flipped(g, m.size() + 12); },
     "Failed to decrypt unsigned tx: Failed to authenticate ciphertext",
     "Failed to decrypt signed transaction: Failed to authenticate ciphertext"},
    {"signature byte", [](auto& g, auto&, auto&, auto&) { return flipped(g, g.size() - 1); },
     "Failed to decrypt unsigned tx: Failed to authenticate ciphertext",
     "Failed to decrypt signed transaction: Failed to authenticate ciphertext"},
    {"71 sealed bytes", [](auto& g, auto& m, auto&, auto&) { return g.substr(0, m.size() + 1 + 71); },
     "Failed to decrypt unsigned tx: Unexpected ciphertext size",
     "Failed to decrypt signed transaction: Unexpected ciphertext size"},
    {"other view key",
     [](auto&, auto& m, auto& s, auto& plain)
     { return m + '\x05' + tools::wallet2_test_access::seal_with_view_key(s, plain); },
     "Failed to decrypt unsigned tx: Failed to authenticate ciphertext",
     "Failed to decrypt signed transaction: Failed to authenticate ciphertext"},
    {"trailing byte", [](auto&, auto&, auto&, auto&) { return std::string(); }, "Failed to parse data from unsigned tx",
     "Failed to deserialize signed transaction"},
  };

  const std::string plain_unsigned = unsigned_body(parsed);
  const std::string plain_signed = signed_body(signed_set);
  // Taken before any signed blob is offered, as the state that every refusal has to leave in
  // place.
  const auto view_before = key_images_of(*p.view);
  for (const blob_case& c : cases)
  {
    SCOPED_TRACE(c.what);
    // This case needs a wallet with the right key, so it is built here and its maker in the table
    // is never called.
    const bool trailing = c.what == "trailing byte";
    // The extra zero byte is added before sealing, so size and signature both pass and only the
    // parser can object. A reader that stopped at the end of the set without checking for
    // leftovers would accept it.
    const std::string bad_unsigned =
      trailing
        ? unsigned_magic + '\x05' + tools::wallet2_test_access::seal_with_view_key(*p.cold, plain_unsigned + '\0')
        : c.make(good_unsigned, unsigned_magic, *stranger, plain_unsigned);
    const std::string bad_signed =
      trailing ? signed_magic + '\x05' + tools::wallet2_test_access::seal_with_view_key(*p.view, plain_signed + '\0')
               : c.make(good_signed, signed_magic, *stranger, plain_signed);
    {
      // A new capture for each direction, so a line logged for one blob cannot satisfy the check
      // for another.
      kavrel_test::log_capture log("wallet.wallet2:WARNING");
      unsigned_tx_set out;
      EXPECT_FALSE(p.cold->parse_unsigned_tx_from_str(bad_unsigned, out));
      EXPECT_TRUE(log.has(c.unsigned_line)) << log.all_text();
    }
    {
      kavrel_test::log_capture log("wallet.wallet2:WARNING");
      // The caller's list starts with a marked record. A refused blob must neither clear the list
      // nor write to it.
      std::vector<tools::wallet2::pending_tx> ptx(1);
      ptx[0].fee = 77;
      EXPECT_FALSE(p.view->parse_tx_from_str(bad_signed, ptx, nullptr));
      EXPECT_TRUE(log.has(c.signed_line)) << log.all_text();
      ASSERT_EQ(ptx.size(), 1u);
      EXPECT_EQ(ptx[0].fee, 77u);
    }
  }
  EXPECT_EQ(key_images_of(*p.view), view_before);
  EXPECT_TRUE(peek::cache(*p.view).m_cold_key_images.empty());

  // The untouched blobs read back, into the wallet that has the key.
  std::vector<tools::wallet2::pending_tx> ptx(2);
  // The two records put in beforehand must be gone: an accepted set replaces the caller's list,
  // here with an empty one, and does not append to it.
  EXPECT_TRUE(p.view->parse_tx_from_str(good_signed, ptx, nullptr));
  EXPECT_TRUE(ptx.empty());
  EXPECT_EQ(key_images_of(*p.view), key_images_of(*p.full));
}

TEST(wallet2_offline_tx_sets, a_signed_set_reaches_the_wallet_only_once_accepted_and_in_range)
{
  paired p(3);
  signed_tx_set set;
  // These come from the full wallet, as a signer with the spend key would compute them: one per
  // transfer, matched by position and not by any key.
  set.key_images = key_images_of(*p.full);
  set.ptx.resize(2);
  set.ptx[0].fee = 11;
  set.ptx[1].fee = 22;
  // What a signer puts in place of the transaction key: the scalar 1.
  set.ptx[0].tx_key = crypto::null_skey;
  // Scalars are stored little-endian, so a 1 in byte 0 over zeros is the number 1.
  set.ptx[0].tx_key.data[0] = 1;
  // Two returning outputs: the wallet will already hold an image for the first when the set is
  // accepted, and none for the second.
  const crypto::public_key kept_key = kavrel_test::filled<crypto::public_key>(0x31);
  const crypto::public_key new_key = kavrel_test::filled<crypto::public_key>(0x32);
  set.tx_key_images[kept_key] = kavrel_test::filled<crypto::key_image>(0x41);
  set.tx_key_images[new_key] = kavrel_test::filled<crypto::key_image>(0x42);
  const auto nothing = key_images_of(*p.view);

  // Refused by the caller: nothing of it reaches the wallet.
  {
    kavrel_test::log_capture log("wallet.wallet2:INFO");
    std::vector<tools::wallet2::pending_tx> ptx;
    std::size_t shown = 0;
    // The callback gets the whole parsed set before any of it is applied, so saying no has nothing
    // to undo.
    EXPECT_FALSE(p.view->parse_tx_from_str(signed_blob(*p.view, set), ptx, [&](const signed_tx_set& s) {
      shown = s.ptx.size();
      return false;
    }));
    EXPECT_EQ(shown, 2u);
    EXPECT_TRUE(log.has("Transactions rejected by callback"));
    EXPECT_TRUE(ptx.empty());
    EXPECT_EQ(key_images_of(*p.view), nothing);
    EXPECT_TRUE(peek::cache(*p.view).m_cold_key_images.empty());
  }

  // More key images than transfers: refused after the callback, nothing
  // imported.
  {
    signed_tx_set longer = set;
    // Four images for three transfers. Since they are matched by position, the last one would have
    // no transfer to belong to.
    longer.key_images.push_back(kavrel_test::filled<crypto::key_image>(0x55));
    kavrel_test::log_capture log("wallet.wallet2:INFO");
    std::vector<tools::wallet2::pending_tx> ptx;
    bool asked = false;
    EXPECT_FALSE(p.view->parse_tx_from_str(signed_blob(*p.view, longer), ptx, [&](const signed_tx_set&) {
      asked = true;
      return true;
    }));
    // Fixes the order of the two checks: the caller is asked first, and the count can still refuse
    // a set the caller has accepted.
    EXPECT_TRUE(asked);
    EXPECT_TRUE(log.has("More key images returned that we know outputs for"));
    EXPECT_TRUE(ptx.empty());
    EXPECT_EQ(key_images_of(*p.view), nothing);
    EXPECT_TRUE(peek::cache(*p.view).m_cold_key_images.empty());
  }

  // Accepted: key images by transfer, returning outputs' images added
  // without replacing one already known, the transactions handed over with
  // no stand-in key left to record.
  const crypto::key_image already = kavrel_test::filled<crypto::key_image>(0x99);
  // An image that differs from the one in the set for the same key, so that an overwrite would
  // show.
  peek::cache(*p.view).m_cold_key_images[kept_key] = already;
  std::vector<tools::wallet2::pending_tx> ptx(5);
  {
    kavrel_test::log_capture log("wallet.wallet2:WARNING");
    ASSERT_TRUE(p.view->parse_tx_from_str(signed_blob(*p.view, set), ptx, nullptr));
    EXPECT_TRUE(log.has("Loaded signed tx data from binary: 2 transactions"));
  }
  ASSERT_EQ(ptx.size(), 2u);
  EXPECT_EQ(ptx[0].fee, 11u);
  EXPECT_EQ(ptx[1].fee, 22u);
  EXPECT_EQ(ptx[0].tx_key, crypto::null_skey);
  EXPECT_EQ(key_images_of(*p.view), key_images_of(*p.full));
  // The images must also enter the lookup from key image to transfer index, not just the transfers
  // themselves, so that both views of the wallet agree.
  for (std::size_t t = 0; t < 3; ++t)
    EXPECT_EQ(peek::cache(*p.view).m_key_images.at(p.full_td(t).m_key_image), t);
  EXPECT_EQ(peek::cache(*p.view).m_cold_key_images.at(kept_key), already);
  EXPECT_EQ(peek::cache(*p.view).m_cold_key_images.at(new_key), set.tx_key_images.at(new_key));
}

TEST(wallet2_offline_tx_sets, signing_imports_the_outputs_and_refuses_bad_entries)
{
  paired p(3);
  unsigned_tx_set parsed;
  {
    kavrel_test::log_capture log("wallet.wallet2:INFO");
    ASSERT_TRUE(p.cold->parse_unsigned_tx_from_str(p.view->dump_tx_to_str({}), parsed));
    EXPECT_TRUE(log.has("Loaded tx unsigned data from binary: 0 transactions"));
  }
  // The third element of new_transfers holds the exported outputs, which travel with the set even
  // when it has no transactions.
  EXPECT_EQ(std::get<2>(parsed.new_transfers).size(), 3u);

  // No entries: the outputs are imported all the same, and the set names
  // the key image of each. A list handed in with entries starts afresh.
  std::vector<tools::wallet2::pending_tx> ptx(2);
  signed_tx_set signed_set;
  ASSERT_TRUE(tools::wallet2_test_access::sign_tx(*p.cold, parsed, ptx, signed_set));
  EXPECT_TRUE(ptx.empty());
  EXPECT_TRUE(signed_set.ptx.empty());
  // The cold wallet started without transfers, so equal lists show that it imported all three
  // outputs and derived the same images in the same order as the full wallet.
  EXPECT_EQ(signed_set.key_images, key_images_of(*p.full));

  // Each bad entry is refused with its error, the first check first.
  quillstone::tx_source_entry source;
  // Just enough of a source to make the list non-empty. Its keys are blank, which does not matter
  // because the unlock time is refused before anything is signed.
  source.amount = 1000;
  source.outputs.push_back({0, rct::ctkey{}});
  // The second entry breaks both rules and must report the sources, which shows that they are
  // checked first. The third has a source, so only its unlock time is left to complain about.
  const struct
  {
    std::vector<quillstone::tx_source_entry> sources;
    std::uint64_t unlock_time;
    std::string what;
  } entries[] = {
    {{}, 0, "Empty sources"},
    {{}, 10, "Empty sources"},
    {{source}, 10, "transaction cannot have non-zero unlock time"},
  };
  for (const auto& e : entries)
  {
    // Each pass starts from a copy of the good set, so the set holds exactly one entry, the bad
    // one.
    unsigned_tx_set set = parsed;
    set.txes.emplace_back();
    set.txes.back().sources = e.sources;
    set.txes.back().unlock_time = e.unlock_time;
    std::vector<tools::wallet2::pending_tx> out;
    signed_tx_set s;
    // Searched for within the message, not compared whole, so any text around it does not matter.
    EXPECT_NE(what_of([&] { tools::wallet2_test_access::sign_tx(*p.cold, set, out, s); }).find(e.what),
              std::string::npos)
      << e.what;
    EXPECT_TRUE(s.ptx.empty());
  }
}

TEST(wallet2_offline_tx_sets, sets_written_and_read_leave_no_input_mask_in_freed_memory)
{
  // Both sets carry the inputs' masks in their construction data: neither
  // the body in the clear (before the seal, after the unseal) nor the sets
  // and pending records read may leave one in freed memory.
  paired p(3);
  // The 32 bytes searched for in freed memory, so they should not turn up in unrelated data.
  const rct::key mask = kavrel_test::filled<rct::key>(0xe0);
  std::vector<tools::wallet2::pending_tx> ptxs(1);
  quillstone::tx_source_entry source;
  source.amount = 1000;
  source.outputs.push_back({0, rct::ctkey{}});
  source.mask = mask;
  // The same mask twice, so a reader that wiped just the first source, or left an old buffer
  // behind when the list grew, would be caught.
  ptxs[0].construction_data.sources = {source, source};
  ptxs[0].construction_data.use_rct = true;
  // Both blobs are made before the steps, so that each step covers just one use by the wallet.
  const std::string unsigned_blob = p.view->dump_tx_to_str(ptxs);
  signed_tx_set signed_set;
  signed_set.key_images = key_images_of(*p.full);
  signed_set.ptx = ptxs;
  const std::string signed_set_blob = signed_blob(*p.view, signed_set);

  // Each step is one path a mask can take, and whatever it creates is dropped before it ends, so
  // the frees of its locals count too. The written set is compared by size alone, because a fresh
  // IV makes its bytes differ each time.
  const std::vector<kavrel_test::probed_step> uses = {
    {"an unsigned set written", [&] { EXPECT_EQ(p.view->dump_tx_to_str(ptxs).size(), unsigned_blob.size()); }},
    {"an unsigned set read, then dropped",
     [&] {
       unsigned_tx_set set;
       ASSERT_TRUE(p.cold->parse_unsigned_tx_from_str(unsigned_blob, set));
       // Shows that the mask really was read. If it had been lost on the way, the search of freed
       // memory would pass without testing anything.
       EXPECT_EQ(set.txes.at(0).sources.at(1).mask, mask);
     }},
    {"a signed set read and refused",
     [&] {
       std::vector<tools::wallet2::pending_tx> got;
       // On this path the caller never receives the set, so the parsed copy is dropped inside the
       // call and has to be wiped there.
       EXPECT_FALSE(p.view->parse_tx_from_str(signed_set_blob, got, [](const signed_tx_set&) { return false; }));
     }},
    {"a signed set read and taken, then dropped",
     [&] {
       std::vector<tools::wallet2::pending_tx> got(2);
       ASSERT_TRUE(p.view->parse_tx_from_str(signed_set_blob, got, nullptr));
       EXPECT_EQ(got.at(0).construction_data.sources.at(1).mask, mask);
     }},
  };
  // The pattern is the raw 32 bytes of the mask, looked for in the memory freed by each step.
  kavrel_test::expect_no_step_frees({{"a mask", std::string(reinterpret_cast<const char*>(mask.bytes), 32)}}, uses);
}

TEST(wallet2_offline_tx_sets, file_forms_armour_refuse_missing_files_and_stop_at_the_callback)
{
  paired p(2);
  kavrel_test::temp_dir dir;
  // Each wallet writes in its own format, so both need the setting: the view-only one for the
  // unsigned file, the cold one for the signed file.
  peek::settings(*p.view).m_export_format = tools::wallet2_test_access::ExportFormat::Ascii;
  peek::settings(*p.cold).m_export_format = tools::wallet2_test_access::ExportFormat::Ascii;
  ASSERT_TRUE(tools::wallet2_test_access::save_tx(*p.view, {}, dir.file("unsigned")));
  EXPECT_NE(file_contents(dir.file("unsigned")).find("KavrelAsciiDataV1"), std::string::npos);
  unsigned_tx_set parsed;
  EXPECT_TRUE(tools::wallet2_test_access::load_unsigned_tx(*p.cold, dir.file("unsigned"), parsed));
  EXPECT_EQ(std::get<2>(parsed.new_transfers).size(), 2u);

  {
    kavrel_test::log_capture log("wallet.wallet2:WARNING");
    std::vector<tools::wallet2::pending_tx> ptx;
    // Neither loader throws for a missing file: both return false and log the same line, hence the
    // count of two.
    EXPECT_FALSE(tools::wallet2_test_access::load_unsigned_tx(*p.cold, dir.file("absent"), parsed));
    EXPECT_FALSE(tools::wallet2_test_access::load_tx(*p.view, dir.file("absent"), ptx));
    EXPECT_EQ(log.count("File " + dir.file("absent") + " does not exist: "), 2u) << log.all_text();
  }

  // A callback that says no: nothing signed, no file, no output imported.
  std::vector<tools::wallet2::pending_tx> ptx;
  // The set holds no transactions, so size() == 1 is false and the callback refuses.
  EXPECT_FALSE(tools::wallet2_test_access::sign_tx(
    *p.cold, dir.file("unsigned"), dir.file("signed"), ptx,
    [](const unsigned_tx_set& set) { return set.txes.size() == 1; }, true));
  EXPECT_TRUE(file_contents(dir.file("signed")).empty());
  // The callback therefore runs before the outputs are imported, and a refusal leaves the cold
  // wallet as it was.
  EXPECT_TRUE(peek::cache(*p.cold).m_transfers.empty());

  // Signed into a file and read back by the view-only wallet; with no
  // transaction there is no raw file.
  ASSERT_TRUE(
    tools::wallet2_test_access::sign_tx(*p.cold, dir.file("unsigned"), dir.file("signed"), ptx, nullptr, true));
  // The raw form is written per transaction, so an empty set leaves this name without content even
  // though raw output was asked for.
  EXPECT_TRUE(file_contents(dir.file("signed_raw")).empty());
  EXPECT_NE(file_contents(dir.file("signed")).find("KavrelAsciiDataV1"), std::string::npos);
  ASSERT_TRUE(tools::wallet2_test_access::load_tx(*p.view, dir.file("signed"), ptx));
  EXPECT_EQ(key_images_of(*p.view), key_images_of(*p.full));
}

TEST(wallet2_offline_tx_sets, the_signer_sees_the_short_payment_id_in_clear_and_only_in_the_debug_log)
{
  auto w = full_wallet();
  auto payee = full_wallet(0x0b);
  const quillstone::account_public_address to = peek::identity(*payee).m_account.get_keys().m_account_address;
  hw::device& dev = hw::get_device("default");

  const crypto::hash8 clear = kavrel_test::filled<crypto::hash8>(0x5a);
  tools::wallet2::pending_tx ptx;
  ptx.tx_key = seed(0x21);
  // The transaction's secret key and the payee's view public key are what the id is encrypted
  // with. The signer has both, so it can recover the id without any secret of the payee.
  ptx.dests.push_back(quillstone::tx_destination_entry(5, to, false));
  crypto::hash8 encrypted = clear;
  ASSERT_TRUE(dev.encrypt_payment_id(encrypted, to.m_view_public_key, ptx.tx_key));
  ASSERT_NE(encrypted, clear);
  std::string nonce;
  // The encrypted id travels inside the nonce field of the transaction's extra. The construction
  // data gets the same extra, as it is the record handed back to be shown.
  quillstone::set_encrypted_payment_id_to_tx_extra_nonce(nonce, encrypted);
  ASSERT_TRUE(quillstone::add_extra_nonce_to_tx_extra(ptx.tx.extra, nonce));
  ptx.construction_data.extra = ptx.tx.extra;

  // Takes the id back out of an extra: parse the fields, find the nonce, read the id from it. The
  // id starts as zeros, so a failed step gives a value that matches neither expected id.
  const auto id_in = [](const std::vector<std::uint8_t>& extra) {
    std::vector<quillstone::tx_extra_field> fields;
    quillstone::parse_tx_extra(extra, fields);
    quillstone::tx_extra_nonce n;
    crypto::hash8 id{};
    EXPECT_TRUE(quillstone::find_tx_extra_field_by_type(fields, n));
    EXPECT_TRUE(quillstone::get_encrypted_payment_id_from_tx_extra_nonce(n.nonce, id));
    return id;
  };
  {
    kavrel_test::log_capture log("wallet.wallet2:INFO");
    // The result carries the id in the clear while ptx itself stays encrypted. The last check
    // below depends on that, since it reads the encrypted id from the same ptx.
    EXPECT_EQ(id_in(tools::get_construction_data_with_decrypted_short_payment_id(ptx, dev).extra), clear);
    EXPECT_EQ(log.count("Decrypted payment ID"), 0u);
  }
  {
    kavrel_test::log_capture log("wallet.wallet2:DEBUG");
    // The same call with debug logging captured: the line appears once, so its absence above is
    // due to the level and not to the call.
    tools::get_construction_data_with_decrypted_short_payment_id(ptx, dev);
    EXPECT_EQ(log.count("Decrypted payment ID"), 1u);
  }

  // No destination to decrypt with: unchanged, with the warning.
  ptx.dests.clear();
  kavrel_test::log_capture log("wallet.wallet2:WARNING");
  EXPECT_EQ(id_in(tools::get_construction_data_with_decrypted_short_payment_id(ptx, dev).extra), encrypted);
  EXPECT_TRUE(log.has("Encrypted payment id found, but no destinations public key, cannot decrypt"));
}

TEST(wallet2_offline_tx_sets, older_set_forms_are_read_only_when_allowed)
{
  paired p(3);
  auto stranger = full_wallet(0x09);
  // Both readers need the setting. Without it versions 3 and 4 are turned away as deprecated
  // before their content is looked at.
  peek::settings(*p.view).m_load_deprecated_formats = true;
  peek::settings(*p.cold).m_load_deprecated_formats = true;

  // The older archive of a signed set with a key image per transfer and
  // one for a returning output; of an unsigned set with no entries.
  legacy_writer::portable signed_form;
  // The archive is written by hand, field by field, so the order of these calls is the format: the
  // pending transactions, then the key images by transfer, then the map of returning outputs.
  signed_form.object("signed_tx_set", 1);
  signed_form.object("vector<pending_tx>");
  signed_form.collection(0);
  // Three images for the view-only wallet's three transfers. A fourth would exceed the transfers
  // it knows.
  signed_form.key_vector("vector<key_image>", "key_image", {0x31, 0x32, 0x33});
  signed_form.object("umap<public_key,key_image>");
  signed_form.u64(1);
  signed_form.key("public_key", 0x35);
  signed_form.key("key_image", 0x36);
  legacy_writer::portable unsigned_form;
  // All lists are empty here: no transactions, and a pair of offset 0 and no transfers.
  unsigned_form.object("unsigned_tx_set", 0);
  unsigned_form.object("vector<tx_construction_data>");
  unsigned_form.collection(0);
  unsigned_form.object("pair<u64,vector<transfer_details>>");
  unsigned_form.u64(0);
  unsigned_form.object("vector<transfer_details>");
  unsigned_form.collection(0);

  // Version 3 carries its body in the clear and version 4 seals it, so the sealer matters for
  // version 4 alone. That is why the stranger's case below uses version 4.
  const auto blob = [&](const std::string& magic, char version, const std::string& body, tools::wallet2& sealer) {
    return magic + version + (version == '\x03' ? body : tools::wallet2_test_access::seal_with_view_key(sealer, body));
  };
  const struct
  {
    char version;
    std::string body;
    bool by_stranger;
    std::string signed_line;  // empty: read
    std::string unsigned_line;
  } cases[] = {
    {'\x04', signed_form.bytes, false, "", ""},
    {'\x03', signed_form.bytes, false, "", ""},
    {'\x04', "not an archive", false, "Failed to parse decrypted data from signed transaction",
     "Failed to parse data from unsigned tx"},
    {'\x03', "not an archive", false, "Failed to parse data from signed transaction",
     "Failed to parse data from unsigned tx"},
    {'\x04', signed_form.bytes, true, "Failed to decrypt signed transaction: Failed to authenticate ciphertext",
     "Failed to decrypt unsigned tx: Failed to authenticate ciphertext"},
  };
  for (const auto& c : cases)
  {
    // Adding '0' turns the version number into its digit, so 4 prints as "4". 14 characters are
    // exactly the length of "not an archive".
    SCOPED_TRACE(std::string("version ") + char('0' + c.version) + ", " + c.body.substr(0, 14));
    tools::wallet2& sealer = c.by_stranger ? *stranger : *p.view;
    {
      kavrel_test::log_capture log("wallet.wallet2:WARNING");
      std::vector<tools::wallet2::pending_tx> ptx;
      EXPECT_EQ(p.view->parse_tx_from_str(blob(signed_magic, c.version, c.body, sealer), ptx, nullptr),
                c.signed_line.empty());
      if (!c.signed_line.empty())
        EXPECT_TRUE(log.has(c.signed_line)) << log.all_text();
    }
    {
      kavrel_test::log_capture log("wallet.wallet2:WARNING");
      // The table names only the signed form. For the unsigned reader it is swapped for its
      // counterpart, while the junk body goes to both readers unchanged.
      const std::string body = c.body == signed_form.bytes ? unsigned_form.bytes : c.body;
      unsigned_tx_set set;
      EXPECT_EQ(p.cold->parse_unsigned_tx_from_str(blob(unsigned_magic, c.version, body, sealer), set),
                c.unsigned_line.empty());
      if (!c.unsigned_line.empty())
        EXPECT_TRUE(log.has(c.unsigned_line)) << log.all_text();
    }
  }
  // The third image of the list, 0x33, has landed on transfer 2, so the older form is matched by
  // position as well. The refused cases that ran afterwards did not disturb it.
  EXPECT_EQ(p.view_td(2).m_key_image, kavrel_test::filled<crypto::key_image>(0x33));
  EXPECT_EQ(peek::cache(*p.view).m_cold_key_images.at(kavrel_test::filled<crypto::public_key>(0x35)),
            kavrel_test::filled<crypto::key_image>(0x36));
}
