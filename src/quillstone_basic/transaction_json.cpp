/*
 * Turns a transaction into JSON text by walking its fields through a json_archive onto a string
 * stream. obj_to_json_str opens the outer object and calls transaction_fields, which writes the
 * prefix and then either the version 1 ring signatures or the RingCT base and prunable parts. The
 * helpers that return bool check counts and types as they go, and give up with false wherever they
 * stand, leaving arrays or objects open. That is acceptable only because obj_to_json_str then
 * discards the whole text, so a new caller of these helpers must do the same.
 */
#include "quillstone_basic/transaction_json.h"

#include <sstream>
#include <type_traits>

#include "log.h"
#include "quillstone_basic/quillstone_serialization.h"
#include "serialization/json_archive.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "net.http"

namespace quillstone
{
  namespace
  {
    using serialization::json_archive;

    // The RingCT prunable part refuses counts that do not fit 32 bits.
    constexpr std::uint64_t max_count = 0xFFFFFFFE;

    // An array opened without a count holding exactly `expected` elements,
    // each written by `each`; any other count fails the walk.
    template <class Vec, class Each>
    bool exact_array(json_archive& ar, const Vec& v, std::uint64_t expected, Each&& each)
    {
      // The count is compared before the array is opened, so a mismatch writes no bracket. The
      // expected number comes from elsewhere in the transaction, such as its inputs, outputs or
      // ring size.
      if (v.size() != expected)
        return false;
      ar.begin_array();
      for (std::size_t i = 0; i < v.size(); ++i)
      {
        if (i)
          ar.delimit_array();
        // The element writer can itself fail, as nested arrays do when a row has the wrong length;
        // the result is passed up at once.
        if (!each(v[i]))
          return false;
      }
      ar.end_array();
      return true;
    }

    // Gives exact_array a writer that can't refuse an element, so only a wrong count returns false
    // here.
    template <class Vec>
    bool exact_hex_array(json_archive& ar, const Vec& v, std::uint64_t expected)
    {
      return exact_array(ar, v, expected, [&ar](const auto& k) {
        ar.write_blob_hex(k);
        return true;
      });
    }

    // An array with its count, of hex strings.
    template <class Vec>
    void counted_hex_array(json_archive& ar, const Vec& v)
    {
      ar.begin_array(v.size());
      for (std::size_t i = 0; i < v.size(); ++i)
      {
        if (i)
          ar.delimit_array();
        ar.write_blob_hex(v[i]);
      }
      ar.end_array();
    }

    void byte_array(json_archive& ar, const std::vector<std::uint8_t>& bytes)
    {
      ar.write_byte_array(bytes.data(), bytes.size());
    }

    // Shared by script outputs and by scripthash inputs, which embed a whole script.
    void script_object(json_archive& ar, const txout_to_script& script)
    {
      ar.begin_object();
      ar.write_tag("keys");
      counted_hex_array(ar, script.keys);
      ar.write_tag("script");
      byte_array(ar, script.script);
      ar.end_object();
    }

    // A variant is an object with one tag, the alternative's name.
    void input(json_archive& ar, const txin_v& in)
    {
      ar.begin_object();
      if (const auto* gen = std::get_if<txin_gen>(&in))
      {
        ar.write_tag("gen");
        ar.begin_object();
        ar.write_tag("height");
        ar.write_number(gen->height);
        ar.end_object();
      }
      else if (const auto* script = std::get_if<txin_to_script>(&in))
      {
        ar.write_tag("script");
        ar.begin_object();
        ar.write_tag("prev");
        ar.write_blob_hex(script->prev);
        ar.write_tag("prevout");
        ar.write_number(script->prevout);
        ar.write_tag("sigset");
        byte_array(ar, script->sigset);
        ar.end_object();
      }
      else if (const auto* scripthash = std::get_if<txin_to_scripthash>(&in))
      {
        ar.write_tag("scripthash");
        ar.begin_object();
        ar.write_tag("prev");
        ar.write_blob_hex(scripthash->prev);
        ar.write_tag("prevout");
        ar.write_number(scripthash->prevout);
        ar.write_tag("script");
        script_object(ar, scripthash->script);
        ar.write_tag("sigset");
        byte_array(ar, scripthash->sigset);
        ar.end_object();
      }
      else
      {
        // The last branch relies on the three tests above covering the other alternatives. If
        // txin_v gains one, it needs a branch of its own before this, as std::get throws on a
        // mismatch.
        const auto& to_key = std::get<txin_to_key>(in);
        ar.write_tag("key");
        ar.begin_object();
        ar.write_tag("amount");
        ar.write_number(to_key.amount);
        ar.write_tag("key_offsets");
        ar.begin_array(to_key.key_offsets.size());
        for (std::size_t i = 0; i < to_key.key_offsets.size(); ++i)
        {
          if (i)
            ar.delimit_array();
          // Offsets are printed as the input holds them, with no conversion to other positions.
          ar.write_number(to_key.key_offsets[i]);
        }
        ar.end_array();
        ar.write_tag("k_image");
        ar.write_blob_hex(to_key.k_image);
        ar.end_object();
      }
      ar.end_object();
    }

    void output(json_archive& ar, const tx_out& out)
    {
      ar.begin_object();
      ar.write_tag("amount");
      ar.write_number(out.amount);
      ar.write_tag("target");
      ar.begin_object();
      if (const auto* script = std::get_if<txout_to_script>(&out.target))
      {
        ar.write_tag("script");
        script_object(ar, *script);
      }
      else if (const auto* scripthash = std::get_if<txout_to_scripthash>(&out.target))
      {
        ar.write_tag("scripthash");
        ar.write_blob_hex(scripthash->hash);
      }
      else if (const auto* to_key = std::get_if<txout_to_key>(&out.target))
      {
        ar.write_tag("key");
        ar.write_blob_hex(to_key->key);
      }
      else
      {
        // As with inputs, std::get throws if the target is an alternative not tested above, so a
        // new output type needs its own branch first.
        const auto& tagged = std::get<txout_to_tagged_key>(out.target);
        ar.write_tag("tagged_key");
        ar.begin_object();
        ar.write_tag("key");
        ar.write_blob_hex(tagged.key);
        ar.write_tag("view_tag");
        ar.write_blob_hex(tagged.view_tag);
        ar.end_object();
      }
      ar.end_object();
      ar.end_object();
    }

    // The number of signatures a version 1 input must have: one per ring offset, and 0 for an
    // input that is not txin_to_key.
    std::uint64_t ring_members(const txin_v& in)
    {
      const auto* to_key = std::get_if<txin_to_key>(&in);
      return to_key ? to_key->key_offsets.size() : 0;
    }

    // Version 1: per input, all its ring signatures as one hex string.
    bool ring_signatures(json_archive& ar, const transaction& tx)
    {
      ar.write_tag("signatures");
      ar.begin_array();
      // Either there is one signature vector per input or the outer vector is entirely empty. This
      // is tested even for a pruned transaction, and it is what makes indexing signatures by input
      // valid below.
      if (!tx.signatures.empty() && tx.signatures.size() != tx.vin.size())
        return false;
      // A pruned transaction keeps the signatures tag with an empty array.
      if (!tx.pruned)
      {
        for (std::size_t i = 0; i < tx.vin.size(); ++i)
        {
          const std::uint64_t expected = ring_members(tx.vin[i]);
          if (tx.signatures.empty())
          {
            // With no signature vectors at all, the walk succeeds only if no input has ring
            // members, as when the sole input is a generation input. One txin_to_key input with
            // offsets makes it fail.
            if (expected != 0)
              return false;
            continue;
          }
          const auto& sigs = tx.signatures[i];
          if (sigs.size() != expected)
            return false;
          // The signatures lie next to each other in the vector, so one call prints them all: a
          // ring of 11 gives 11 * 64 = 704 bytes, or 1408 hex digits.
          if (!sigs.empty())
            ar.write_hex(sigs.data(), sigs.size() * sizeof(crypto::signature));
          if (i + 1 < tx.vin.size())
            ar.delimit_array();
        }
      }
      ar.end_array();
      return true;
    }

    // Writes into the object the caller has opened. The counts inputs and outputs come from the
    // prefix, and each vector here must match one of them exactly.
    bool rct_base(json_archive& ar, const rct::rctSigBase& base, std::uint64_t inputs, std::uint64_t outputs)
    {
      ar.write_tag("type");
      ar.write_number(base.type);
      // Type 0 has no further fields, so whatever the other members hold is neither checked nor
      // printed.
      if (base.type == rct::rct_type_null)
        return true;
      if (base.type > rct::rct_type_bulletproof_plus)
        return false;
      ar.write_tag("txnFee");
      ar.write_number(base.txnFee);
      // Only this type has pseudoOuts in the base. From rct_type_bulletproof on they are written
      // at the end of the prunable part instead, and rct_type_full has them in neither place.
      if (base.type == rct::rct_type_simple)
      {
        ar.write_tag("pseudoOuts");
        if (!exact_hex_array(ar, base.pseudoOuts, inputs))
          return false;
      }
      // The compact types keep only the first 8 bytes of the amount.
      const bool compact = base.type >= rct::rct_type_bulletproof2;
      ar.write_tag("ecdhInfo");
      const bool ecdh_ok = exact_array(ar, base.ecdhInfo, outputs, [&ar, compact](const rct::ecdhTuple& e) {
        ar.begin_object();
        if (compact)
        {
          ar.write_tag("amount");
          // Eight bytes make 16 hex digits; the mask is left out for these types.
          ar.write_hex(e.amount.bytes, 8);
        }
        else
        {
          ar.write_tag("mask");
          ar.write_blob_hex(e.mask);
          ar.write_tag("amount");
          ar.write_blob_hex(e.amount);
        }
        ar.end_object();
        return true;
      });
      if (!ecdh_ok)
        return false;
      // One entry per output, of which only the mask is printed.
      ar.write_tag("outPk");
      return exact_array(ar, base.outPk, outputs, [&ar](const rct::ctkey& k) {
        ar.write_blob_hex(k.mask);
        return true;
      });
    }

    // Checks a proof list against the outputs it has to cover. There may be fewer proofs than
    // outputs, since one proof can cover several, but never more, and their combined capacity must
    // reach the number of outputs. With 3 outputs, a single proof with capacity 4 passes, while
    // four proofs fail on the count alone.
    template <class Proofs>
    bool proofs_fit(const Proofs& proofs, std::uint64_t outputs, std::size_t (*capacity)(const Proofs&))
    {
      if (proofs.size() > outputs)
        return false;
      // Every proof's L and R are checked before the capacity function sees the list.
      for (const auto& p : proofs)
        if (p.L.empty() || p.L.size() != p.R.size())
          return false;
      return capacity(proofs) >= outputs;
    }

    void bulletproof(json_archive& ar, const rct::Bulletproof& p)
    {
      ar.begin_object();
      // The arrays hold pointers into the proof, so no key is copied. The order of the pairs is
      // the order in the text; L and R are arrays and go between the two groups.
      const std::pair<const char*, const rct::key*> head[] = {{"A", &p.A},   {"S", &p.S},       {"T1", &p.T1},
                                                              {"T2", &p.T2}, {"taux", &p.taux}, {"mu", &p.mu}};
      for (const auto& [name, key] : head)
      {
        ar.write_tag(name);
        ar.write_blob_hex(*key);
      }
      ar.write_tag("L");
      counted_hex_array(ar, p.L);
      ar.write_tag("R");
      counted_hex_array(ar, p.R);
      const std::pair<const char*, const rct::key*> tail[] = {{"a", &p.a}, {"b", &p.b}, {"t", &p.t}};
      for (const auto& [name, key] : tail)
      {
        ar.write_tag(name);
        ar.write_blob_hex(*key);
      }
      ar.end_object();
    }

    void bulletproof_plus(json_archive& ar, const rct::BulletproofPlus& p)
    {
      ar.begin_object();
      const std::pair<const char*, const rct::key*> head[] = {{"A", &p.A},   {"A1", &p.A1}, {"B", &p.B},
                                                              {"r1", &p.r1}, {"s1", &p.s1}, {"d1", &p.d1}};
      for (const auto& [name, key] : head)
      {
        ar.write_tag(name);
        ar.write_blob_hex(*key);
      }
      ar.write_tag("L");
      counted_hex_array(ar, p.L);
      ar.write_tag("R");
      counted_hex_array(ar, p.R);
      ar.end_object();
    }

    // Writes the number of proofs under its own tag, then the proofs. The number of outputs only
    // limits the list through proofs_fit, so the array is checked against its own size and can't
    // fail on its count.
    template <class Proofs, class Each>
    bool proof_list(json_archive& ar, const char* name, const Proofs& proofs, std::uint64_t outputs,
                    std::size_t (*capacity)(const Proofs&), Each&& each)
    {
      if (!proofs_fit(proofs, outputs, capacity))
        return false;
      ar.write_tag("nbp");
      // The cast loses nothing: proofs_fit has held the size to at most outputs, which
      // rct_prunable limits to max_count.
      ar.write_number(static_cast<std::uint32_t>(proofs.size()));
      ar.write_tag(name);
      return exact_array(ar, proofs, proofs.size(), [&](const auto& p) {
        each(ar, p);
        return true;
      });
    }

    // Writes the range proofs, then the ring signatures, then pseudoOuts for the later types. The
    // type decides which members of p are used; the others are ignored even if filled.
    bool rct_prunable(json_archive& ar, const rct::rctSigPrunable& p, std::uint8_t type, std::uint64_t inputs,
                      std::uint64_t outputs, std::uint64_t mixin)
    {
      // This also catches an empty ring in the first input, for which rct_mixin gives 2^64 - 1.
      // Without the limit, mixin + 1 below would wrap to 0.
      if (inputs > max_count || outputs > max_count || mixin > max_count)
        return false;
      if (type == rct::rct_type_null)
        return true;
      if (type > rct::rct_type_bulletproof_plus)
        return false;

      if (rct::is_rct_borromean(type))
      {
        ar.write_tag("rangeSigs");
        const bool ok = exact_array(ar, p.rangeSigs, outputs, [&ar](const rct::rangeSig& rs) {
          ar.begin_object();
          ar.write_tag("asig");
          ar.write_blob_hex(rs.asig);
          ar.write_tag("Ci");
          ar.write_blob_hex(rs.Ci);
          ar.end_object();
          return true;
        });
        if (!ok)
          return false;
      }
      else if (rct::is_rct_bulletproof(type))
      {
        if (!proof_list(ar, "bp", p.bulletproofs, outputs, &rct::n_bulletproof_max_amounts, bulletproof))
          return false;
      }
      else if (!proof_list(ar, "bpp", p.bulletproofs_plus, outputs, &rct::n_bulletproof_plus_max_amounts,
                           bulletproof_plus))
        return false;

      // One size serves every input, because rct_mixin takes it from the first. Ten gives rings of
      // 11, and every s or ss below must have exactly that many entries.
      const std::uint64_t ring_size = mixin + 1;
      if (rct::is_rct_clsag(type))
      {
        ar.write_tag("CLSAGs");
        const bool ok = exact_array(ar, p.CLSAGs, inputs, [&ar, ring_size](const rct::clsag& sig) {
          ar.begin_object();
          ar.write_tag("s");
          // The c1 and D fields follow only if s has one key for each ring member.
          if (!exact_hex_array(ar, sig.s, ring_size))
            return false;
          ar.write_tag("c1");
          ar.write_blob_hex(sig.c1);
          ar.write_tag("D");
          ar.write_blob_hex(sig.D);
          ar.end_object();
          return true;
        });
        if (!ok)
          return false;
      }
      else
      {
        // Type 1 signs all inputs at once, one more key a row for the
        // commitments; the simple types sign each input with two keys a row.
        const std::uint64_t signatures = type == rct::rct_type_full ? 1 : inputs;
        // Two inputs with rings of 11 give type 1 a single signature of 11 rows with 3 keys each.
        // The simple types get two signatures of 11 rows with 2 keys each.
        const std::uint64_t row_size = type == rct::rct_type_full ? inputs + 1 : 2;
        ar.write_tag("MGs");
        const bool ok = exact_array(ar, p.MGs, signatures, [&ar, ring_size, row_size](const rct::mgSig& sig) {
          ar.begin_object();
          ar.write_tag("ss");
          const bool rows_ok = exact_array(ar, sig.ss, ring_size, [&ar, row_size](const rct::keyV& row) {
            return exact_hex_array(ar, row, row_size);
          });
          if (!rows_ok)
            return false;
          ar.write_tag("cc");
          ar.write_blob_hex(sig.cc);
          ar.end_object();
          return true;
        });
        if (!ok)
          return false;
      }

      // The comparison relies on the numeric order of the types: this one and all the later ones
      // allowed above have one pseudoOuts key per input here.
      if (type >= rct::rct_type_bulletproof)
      {
        ar.write_tag("pseudoOuts");
        if (!exact_hex_array(ar, p.pseudoOuts, inputs))
          return false;
      }
      return true;
    }

    // Writes the members of an object that the caller opens and closes. The order of the tags
    // follows the binary form: prefix first, then signatures.
    bool transaction_fields(json_archive& ar, const transaction& tx)
    {
      ar.write_tag("version");
      ar.write_number(tx.version);
      // The version has already been written when it is refused, as in the binary writer.
      if (tx.version != 1 && tx.version != 2)
        return false;
      ar.write_tag("unlock_time");
      ar.write_number(tx.unlock_time);

      ar.write_tag("vin");
      ar.begin_array(tx.vin.size());
      for (std::size_t i = 0; i < tx.vin.size(); ++i)
      {
        if (i)
          ar.delimit_array();
        input(ar, tx.vin[i]);
      }
      ar.end_array();

      ar.write_tag("vout");
      ar.begin_array(tx.vout.size());
      for (std::size_t i = 0; i < tx.vout.size(); ++i)
      {
        if (i)
          ar.delimit_array();
        output(ar, tx.vout[i]);
      }
      ar.end_array();

      ar.write_tag("extra");
      byte_array(ar, tx.extra);

      // Version 1 ends with its ring signatures; everything below is for version 2.
      if (tx.version == 1)
        return ring_signatures(ar, tx);

      ar.write_tag("rct_signatures");
      // The binary form carries no RingCT data for a transaction without
      // inputs; "null" keeps the text valid JSON.
      if (tx.vin.empty())
      {
        // The tag is already out and needs a value, so the word goes straight to the stream,
        // without quotes.
        ar.stream() << "null";
        return true;
      }
      const rct::rctSig& rct = tx.rct_signatures;
      ar.begin_object();
      if (!rct_base(ar, rct, tx.vin.size(), tx.vout.size()))
        return false;
      ar.end_object();
      // The base object is closed by now, so leaving here still gives complete JSON, just without
      // the rctsig_prunable tag.
      if (tx.pruned || rct.type == rct::rct_type_null)
        return true;
      ar.write_tag("rctsig_prunable");
      ar.begin_object();
      if (!rct_prunable(ar, rct.p, rct.type, tx.vin.size(), tx.vout.size(), serialization::rct_mixin(tx)))
        return false;
      ar.end_object();
      return true;
    }
  }

  // Returns the text, or an empty string after logging an error if the walk or the stream failed.
  // Partial text never reaches the caller.
  std::string obj_to_json_str(const transaction& tx)
  {
    std::ostringstream ss;
    json_archive ar(ss, true);
    ar.begin_object();
    const bool ok = transaction_fields(ar, tx);
    ar.end_object();
    // Both tests are needed: ok reports data the walk refused, while good() reports the state of
    // the archive after the writes, most of which return nothing to check.
    if (!ok || !ar.good())
    {
      MERROR("obj_to_json_str failed: serialization::serialize returned false");
      return {};
    }
    return ss.str();
  }
}
