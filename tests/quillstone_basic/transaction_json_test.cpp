/*
 * Checks the JSON text that obj_to_json_str makes from a transaction. Three builders supply
 * well-formed objects: a miner transaction, a RingCT transaction of a given type, and a version 1
 * transaction with ring signatures. Tests print them as they are or spoil one part first, in which
 * case the whole result must be an empty string, not partial text. Exact strings pin the layout,
 * while a Python script parses the output to prove that it is valid JSON and to list keys in
 * order. The last test follows a failure into the log file.
 */
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mlog.h"
#include "quillstone_basic/transaction_json.h"
#include "test_support.h"

using quillstone::obj_to_json_str;
using quillstone::transaction;

namespace
{
  std::string repeat(const std::string& s, std::size_t n)
  {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
      out += s;
    return out;
  }

  rct::key K(std::uint8_t b)
  {
    rct::key k;
    std::fill(std::begin(k.bytes), std::end(k.bytes), b);
    return k;
  }

  crypto::public_key P(std::uint8_t b)
  {
    crypto::public_key k;
    std::fill(std::begin(k.data), std::end(k.data), static_cast<char>(b));
    return k;
  }

  // The example transaction: a version-2 miner transaction at height 5 with
  // one tagged output of 600 and no RingCT signature.
  transaction example_tx()
  {
    // The RingCT part is left at its default, the null type, and prints as a lone type of 0.
    transaction tx;
    tx.version = 2;
    tx.unlock_time = 65;
    tx.vin.push_back(quillstone::txin_gen{5});
    quillstone::txout_to_tagged_key target;
    const auto key = kavrel_test::from_hex("9b2e4c0281c0b02e7c53291a94d1d0cbff8883f8024f5142ee494ffbbd088071");
    std::copy(key.begin(), key.end(), target.key.data);
    target.view_tag.data = 0xab;
    tx.vout.push_back({600, target});
    return tx;
  }

  // Two inputs with rings of three, two outputs, and a RingCT signature of
  // `type` with every part sized as its binary form requires.
  transaction rct_tx(std::uint8_t type)
  {
    transaction tx;
    tx.version = 2;
    // Input and output counts must stay at two: the list lengths and matrix sizes further down are
    // worked out from them.
    for (std::uint8_t i = 0; i < 2; ++i)
    {
      tx.vin.push_back(quillstone::txin_to_key{0, {1, 2, 3}, {}});
      tx.vout.push_back({0, quillstone::txout_to_tagged_key{P(0x10 + i), {i}}});
    }
    rct::rctSig& rct = tx.rct_signatures;
    rct.type = type;
    rct.txnFee = 1000;
    // The simple type alone keeps its pseudoOuts in the base part. Types from rct_type_bulletproof
    // upwards get them in the prunable part at the end of this builder, and the full type has
    // none.
    if (type == rct::rct_type_simple)
      rct.pseudoOuts = {K(1), K(2)};
    // In each ecdhInfo pair the second key is the amount, so the printed amounts come from the
    // fill bytes 4 and 6. Other parts use other fill bytes, which makes a mix-up show in the text.
    rct.ecdhInfo = {{K(3), K(4)}, {K(5), K(6)}};
    rct.outPk = {{K(7), K(8)}, {K(9), K(10)}};
    if (rct::is_rct_borromean(type))
      rct.p.rangeSigs.resize(2);
    if (rct::is_rct_bulletproof(type))
    {
      // One proof covers both outputs: two 64-bit amounts are 128 bits, and 2^7 = 128, so L and R
      // need seven entries each.
      rct.p.bulletproofs.resize(1);
      rct.p.bulletproofs[0].L.assign(7, K(11));
      rct.p.bulletproofs[0].R.assign(7, K(12));
    }
    if (rct::is_rct_bulletproof_plus(type))
    {
      rct.p.bulletproofs_plus.resize(1);
      rct.p.bulletproofs_plus[0].L.assign(7, K(11));
      rct.p.bulletproofs_plus[0].R.assign(7, K(12));
    }
    // A CLSAG has one scalar per ring member, three here, and there is one CLSAG per input. The
    // full type has a single MLSAG with three rows of inputs + 1 = 3 keys. The other types have
    // one MLSAG per input, with three rows of two.
    if (rct::is_rct_clsag(type))
      rct.p.CLSAGs.assign(2, rct::clsag{{K(13), K(14), K(15)}, K(16), K(17), K(18)});
    else if (type == rct::rct_type_full)
      rct.p.MGs.assign(1, rct::mgSig{rct::keyM(3, rct::keyV(3, K(19))), K(20), {}});
    else
      rct.p.MGs.assign(2, rct::mgSig{rct::keyM(3, rct::keyV(2, K(19))), K(20), {}});
    if (type >= rct::rct_type_bulletproof)
      rct.p.pseudoOuts = {K(21), K(22)};
    return tx;
  }

  // Rings of two and one, with their ring signatures.
  transaction v1_tx()
  {
    // The version is not set, so this relies on a new transaction having version 1.
    transaction tx;
    tx.vin.push_back(quillstone::txin_to_key{7, {4, 1}, {}});
    tx.vin.push_back(quillstone::txin_to_key{7, {9}, {}});
    tx.vout.push_back({7, quillstone::txout_to_key{P(0xee)}});
    tx.signatures.resize(2);
    // Each signature list must match its ring, two and then one. Only the c half of the last
    // signature is filled with cd, so the text shows that c is printed ahead of the other half.
    tx.signatures[0].resize(2);
    tx.signatures[1].resize(1);
    std::fill(tx.signatures[1][0].c.data, tx.signatures[1][0].c.data + 32, '\xcd');
    return tx;
  }
}

// The layout is fixed to the byte, including the space after each comma at a line end and the
// space inside the empty extra array. A change in spacing alone fails this test.
TEST(transaction_json, prints_the_example_transaction_exactly_as_valid_json)
{
  const std::string expected =
    "{\n"
    "  \"version\": 2, \n"
    "  \"unlock_time\": 65, \n"
    "  \"vin\": [ {\n"
    "      \"gen\": {\n"
    "        \"height\": 5\n"
    "      }\n"
    "    }\n"
    "  ], \n"
    "  \"vout\": [ {\n"
    "      \"amount\": 600, \n"
    "      \"target\": {\n"
    "        \"tagged_key\": {\n"
    "          \"key\": \"9b2e4c0281c0b02e7c53291a94d1d0cbff8883f8024f5142ee494ffbbd088071\", \n"
    "          \"view_tag\": \"ab\"\n"
    "        }\n"
    "      }\n"
    "    }\n"
    "  ], \n"
    "  \"extra\": [ ], \n"
    "  \"rct_signatures\": {\n"
    "    \"type\": 0\n"
    "  }\n"
    "}";
  const std::string text = obj_to_json_str(example_tx());
  EXPECT_EQ(text, expected);

  // Parsing with Python is a separate check that the odd spacing is still valid JSON.
  const auto res = kavrel_test::run_python(
    "import json,sys\n"
    "d=json.loads(sys.stdin.read())\n"
    "print(d['vin'][0]['gen']['height'], d['vout'][0]['target']['tagged_key']['view_tag'], d['extra'],"
    " d['rct_signatures'])\n",
    text);
  ASSERT_EQ(res.exit_code, 0);
  EXPECT_EQ(res.out, "5 ab [] {'type': 0}\n");
}

// Each case makes its own transaction and names a fragment that must be found, or must be absent
// when `present` is false. Cases with an empty fragment are refusals: one bad part has to blank
// the whole text.
TEST(transaction_json, prints_the_edge_forms_of_arrays_flags_and_bytes)
{
  struct case_t
  {
    const char* what;
    std::function<transaction()> make;
    std::string fragment;  // empty: the whole text must be empty
    bool present;
  };
  // Type 5 shows eight bytes of a hidden amount, so 16 digits, not the full 32-byte key.
  const std::string amount_4 = "0404040404040404", amount_6 = "0606060606060606";
  const std::vector<case_t> cases = {
    {"extra bytes above 127 stay unsigned",
     [] {
       // As a signed byte, 250 would print as -6.
       transaction tx = example_tx();
       tx.extra = {1, 2, 250};
       return tx;
     },
     "\"extra\": [ 1, 2, 250\n  ], \n", true},
    {"type-5 hidden amounts close right after their last object",
     [] { return rct_tx(rct::rct_type_clsag); },
     "\"ecdhInfo\": [ {\n        \"amount\": \"" + amount_4 + "\"\n      }, {\n        \"amount\": \"" + amount_6 +
       "\"\n      }], \n",
     true},
    {"a pruned version-2 transaction has no prunable part",
     [] {
       // The signature data is still in the object; the flag alone must keep the prunable section
       // out.
       transaction tx = rct_tx(rct::rct_type_clsag);
       tx.pruned = true;
       return tx;
     },
     "rctsig_prunable", false},
    {"a pruned version-1 transaction prints an empty signature array",
     [] {
       // The signatures are left in place here too, and the flag makes the array print empty.
       // Without the flag, removing the signatures is an error, as the last case shows.
       transaction tx = v1_tx();
       tx.pruned = true;
       return tx;
     },
     "\"signatures\": [ ]\n}", true},
    {"version-1 ring signatures make one hex string per input",
     [] { return v1_tx(); },
     "\"signatures\": [ \"" + std::string(256, '0') + "\", \"" + repeat("cd", 32) +
       std::string(64, '0') + "\"]\n}",
     true},
    {"a view tag above 0x7f prints as two digits",
     [] {
       // Sign extension of 0xff would give more than two digits.
       transaction tx = example_tx();
       std::get<quillstone::txout_to_tagged_key>(tx.vout[0].target).view_tag.data = 0xff;
       return tx;
     },
     "\"view_tag\": \"ff\"", true},
    {"version 3", [] {
       transaction tx = example_tx();
       tx.version = 3;
       return tx;
     },
     "", true},
    {"a Bulletproof+ with an empty L", [] {
       transaction tx = rct_tx(rct::rct_type_bulletproof_plus);
       tx.rct_signatures.p.bulletproofs_plus[0].L.clear();
       return tx;
     },
     "", true},
    {"Bulletproofs covering too few outputs", [] {
       // Six entries cover 2^6 = 64 bits, which is one amount, but there are two outputs. L and R
       // are cut together so that their lengths still agree and only the coverage is wrong.
       transaction tx = rct_tx(rct::rct_type_bulletproof);
       tx.rct_signatures.p.bulletproofs[0].L.resize(6);
       tx.rct_signatures.p.bulletproofs[0].R.resize(6);
       return tx;
     },
     "", true},
    {"one CLSAG for two inputs", [] {
       transaction tx = rct_tx(rct::rct_type_clsag);
       tx.rct_signatures.p.CLSAGs.pop_back();
       return tx;
     },
     "", true},
    {"an MLSAG row of the wrong width", [] {
       // The third row drops from three keys to two, while the full type needs inputs + 1 = 3 in
       // every row.
       transaction tx = rct_tx(rct::rct_type_full);
       tx.rct_signatures.p.MGs[0].ss[2].pop_back();
       return tx;
     },
     "", true},
    {"a hidden amount missing", [] {
       transaction tx = rct_tx(rct::rct_type_bulletproof2);
       tx.rct_signatures.ecdhInfo.pop_back();
       return tx;
     },
     "", true},
    {"an unknown RingCT type", [] {
       // The parts are those of a valid CLSAG transaction, so the type number is the one thing
       // wrong.
       transaction tx = rct_tx(rct::rct_type_clsag);
       tx.rct_signatures.type = 7;
       return tx;
     },
     "", true},
    {"version-1 signatures for only one of two inputs", [] {
       transaction tx = v1_tx();
       tx.signatures.pop_back();
       return tx;
     },
     "", true},
    {"a version-1 ring without its signatures", [] {
       transaction tx = v1_tx();
       tx.signatures.clear();
       return tx;
     },
     "", true},
  };
  for (const auto& c : cases)
  {
    const std::string text = obj_to_json_str(c.make());
    // The empty fragment needs its own branch, because searching for an empty string succeeds in
    // any text and would hide a missing refusal.
    if (c.fragment.empty())
      EXPECT_EQ(text, "") << c.what;
    else
      EXPECT_EQ(text.find(c.fragment) != std::string::npos, c.present) << c.what << "\n" << text;
  }
}

// Each summary lists the top-level keys, the signature keys, the prunable keys, the signature
// shape and the digits of the first hidden amount. Types 1 to 3 print a full 64-digit amount,
// types 4 to 6 print 16. Python keeps the keys in document order, so the comparison also fixes the
// order of the parts.
TEST(transaction_json, every_ringct_type_prints_valid_json_with_its_parts_in_order)
{
  struct case_t
  {
    transaction tx;
    std::string summary;
  };
  const std::string head = "version,unlock_time,vin,vout,extra,rct_signatures,rctsig_prunable|";
  const std::vector<case_t> cases = {
    {rct_tx(1), head + "type,txnFee,ecdhInfo,outPk|rangeSigs,MGs|1x3x3|64"},
    {rct_tx(2), head + "type,txnFee,pseudoOuts,ecdhInfo,outPk|rangeSigs,MGs|2x3x2|64"},
    {rct_tx(3), head + "type,txnFee,ecdhInfo,outPk|nbp,bp,MGs,pseudoOuts|2x3x2|64"},
    {rct_tx(4), head + "type,txnFee,ecdhInfo,outPk|nbp,bp,MGs,pseudoOuts|2x3x2|16"},
    {rct_tx(5), head + "type,txnFee,ecdhInfo,outPk|nbp,bp,CLSAGs,pseudoOuts|2x3|16"},
    {rct_tx(6), head + "type,txnFee,ecdhInfo,outPk|nbp,bpp,CLSAGs,pseudoOuts|2x3|16"},
  };
  // All documents go to one Python run, joined by the 0x1e character that the script splits on.
  // The expected lines must be added in the same order.
  std::string input, expected;
  for (const auto& c : cases)
  {
    const std::string text = obj_to_json_str(c.tx);
    ASSERT_FALSE(text.empty()) << c.summary;
    input += text + '\x1e';
    expected += c.summary + '\n';
  }
  const std::string v1 = obj_to_json_str(v1_tx());
  ASSERT_FALSE(v1.empty());
  input += v1 + '\x1e';
  expected += "version,unlock_time,vin,vout,extra,signatures|2\n";
  // Without inputs a version-2 transaction carries no RingCT data at all.
  transaction no_inputs = example_tx();
  no_inputs.vin.clear();
  // No separator follows the last document, since the split would then yield an empty piece that
  // json.loads rejects. The expected None means that rct_signatures is printed as JSON null.
  input += obj_to_json_str(no_inputs);
  expected += "version,unlock_time,vin,vout,extra,rct_signatures|None\n";

  // Signature shapes: MGs as count x rows x row width, CLSAGs as count x
  // ring size; then the hex digits of the first hidden amount.
  const auto res = kavrel_test::run_python(
    "import json,sys\n"
    "for doc in sys.stdin.read().split('\\x1e'):\n"
    "  d=json.loads(doc)\n"
    "  if d['version']==1:\n"
    "    print(','.join(d)+'|'+str(len(d['vin'])))\n"
    "    continue\n"
    "  if not d['vin']:\n"
    "    print(','.join(d)+'|'+str(d['rct_signatures']))\n"
    "    continue\n"
    "  r=d['rct_signatures']; p=d['rctsig_prunable']\n"
    "  if 'MGs' in p: shape='%dx%dx%d'%(len(p['MGs']),len(p['MGs'][0]['ss']),len(p['MGs'][0]['ss'][0]))\n"
    "  else: shape='%dx%d'%(len(p['CLSAGs']),len(p['CLSAGs'][0]['s']))\n"
    "  print('|'.join([','.join(d),','.join(r),','.join(p),shape,str(len(r['ecdhInfo'][0]['amount']))]))\n",
    input);
  ASSERT_EQ(res.exit_code, 0);
  EXPECT_EQ(res.out, expected);
}

// Version 3 makes the print fail, and the good transaction after it must add no record of its own.
// Logging has to be configured before the first call so that the record goes to the temporary
// file.
TEST(transaction_json, a_failed_walk_leaves_one_error_record_under_net_http)
{
  kavrel_test::temp_dir dir;
  const std::string log = dir.file("wallet.log");
  ::unsetenv("KAVREL_LOGS");
  mlog_configure(log, false, 0, 0);
  mlog_set_log("net.http:ERROR");
  transaction tx = example_tx();
  tx.version = 3;
  EXPECT_EQ(obj_to_json_str(tx), "");
  EXPECT_FALSE(obj_to_json_str(example_tx()).empty());
  // Records may still be buffered, so they are flushed before the file is read.
  el::Loggers::flushAll();
  mlog_set_log("0");

  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string line = "obj_to_json_str failed: serialization::serialize returned false";
  const auto at = text.find(line);
  ASSERT_NE(at, std::string::npos) << text;
  // Searching again from one character past the first match proves that the message was written
  // once, not once per nested level of the walk.
  EXPECT_EQ(text.find(line, at + 1), std::string::npos);
  EXPECT_NE(text.find("net.http"), std::string::npos) << text;
}
