/*
 * Signs and verifies rings of key columns by chaining challenges: the hash of one column's points
 * is the challenge for the next column, and the chain must close on itself. MLSAG_Gen and
 * MLSAG_Ver do the ring arithmetic on a plain key matrix. The full and simple wrappers build that
 * matrix from commitments and hand it over, so prover and verifier must derive identical rows.
 * Secrets held here sit in vectors that are wiped on scope exit, and the key-image nonces and the
 * final responses come from the device. The ring fillers at the end only produce decoys around a
 * real member.
 */
#include "rct_sigs/mlsag.h"

#include <stdexcept>
#include <vector>

#include "common/perf_timer.h"
#include "device/device.h"
#include "log.h"
#include "ringct/rct_ops.h"
#include "memwipe.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "ringct"

namespace rct
{
  namespace
  {
    // ge_dsmp is an array type, which a std::vector cannot hold as an element, so it is wrapped in
    // a struct.
    struct dsmp_table
    {
      ge_dsmp t;
    };

    // L = s*G + c*P and R = s*Hp(P) + c*I (I given by its table).
    void image_row_points(key& L, key& R, const key& s, const key& c, const key& P, const ge_dsmp I_table)
    {
      addKeys2(L, s, c, P);
      ge_p3 Hp;
      hash_to_p3(Hp, P);
      ge_p2 r;
      ge_double_scalarmult_precomp_vartime(&r, s.bytes, &Hp, c.bytes, I_table);
      ge_tobytes(R.bytes, &r);
    }

    // One slot for the message, three per key-image row and two per other row. With rows = 3 and
    // dsRows = 2 that is 1 + 6 + 2 = 9, so the last index is 8. It needs dsRows <= rows, since the
    // unsigned subtraction would wrap otherwise.
    std::size_t list_size(std::size_t rows, std::size_t dsRows) { return 1 + 3 * dsRows + 2 * (rows - dsRows); }
  }

  mgSig MLSAG_Gen(const key& message, const keyM& pk, const keyV& xx, std::uint32_t index, std::size_t dsRows,
                  hw::device& hwdev)
  {
    const std::size_t cols = pk.size();
    if (cols < 2)
      MERROR_THROW("Error! What is c if cols = 1!");
    if (index >= cols)
      MERROR_THROW("Index out of range");
    const std::size_t rows = pk[0].size();
    if (rows == 0)
      MERROR_THROW("Empty pk");
    // The loops below index every column up to rows, so a shorter column would be read past its
    // end.
    for (const keyV& column : pk)
      if (column.size() != rows)
        MERROR_THROW("pk is not rectangular");
    if (xx.size() != rows)
      MERROR_THROW("Bad xx size");
    if (dsRows > rows)
      MERROR_THROW("Bad dsRows size");

    mgSig rv;
    rv.II.resize(dsRows);
    keyV alpha(rows);
    // Each response satisfies s = alpha - c*x, so anyone who learns a nonce can solve the
    // published response for the secret key x. The guard also covers the exits by exception.
    tools::wipe_contents_on_exit wipe_alpha(alpha);
    keyV aG(rows), aHP(dsRows);
    rv.ss = keyM(cols, keyV(rows, zero));
    keyV list(list_size(rows, dsRows));
    std::vector<dsmp_table> I_tables(dsRows);

    list[0] = message;
    // The real column starts the chain from nonces instead of responses: aG and aHP take the
    // places that L and R have in every other column.
    for (std::size_t j = 0; j < dsRows; ++j)
    {
      list[3 * j + 1] = pk[index][j];
      ge_p3 H_p3;
      hash_to_p3(H_p3, pk[index][j]);
      key H;
      ge_p3_tobytes(H.bytes, &H_p3);
      // The device fills in the nonce, its multiples of G and of the hash point, and the key
      // image. The hash point is computed here and passed in encoded form.
      if (!hwdev.mlsag_prepare(H, xx[j], alpha[j], aG[j], aHP[j], rv.II[j]))
        MERROR_THROW("Device failed to prepare MLSAG");
      list[3 * j + 2] = aG[j];
      list[3 * j + 3] = aHP[j];
      // The table is built once per image because every other column multiplies the same image
      // again.
      precomp(I_tables[j].t, rv.II[j]);
    }
    // Rows without a key image follow the triples as pairs, and their nonces are drawn here. For
    // rows = 3 and dsRows = 2 the single pair lands in list[7] and list[8].
    for (std::size_t j = dsRows, k = 0; j < rows; ++j, ++k)
    {
      skpkGen(alpha[j], aG[j]);
      list[3 * dsRows + 2 * k + 1] = pk[index][j];
      list[3 * dsRows + 2 * k + 2] = aG[j];
    }

    key c_old, c;
    if (!hwdev.mlsag_hash(list, c_old))
      MERROR_THROW("Device failed to hash MLSAG column");

    // The hash of column i is the challenge for column i + 1, wrapping at the end. With 4 columns
    // and index 2 the walk is 3, 0, 1 and stops at 2.
    std::size_t i = (index + 1) % cols;
    // cc is the challenge that enters column 0, because the verifier starts there. If the real
    // column is the last one, that is already the first hash; otherwise the loop stores it when i
    // wraps to 0.
    if (i == 0)
      rv.cc = c_old;
    while (i != index)
    {
      // For a decoy column the responses are picked at random and the points follow from them, so
      // no secret key is needed. This works only because the incoming challenge is already fixed.
      rv.ss[i] = skvGen(rows);
      for (std::size_t j = 0; j < dsRows; ++j)
      {
        list[3 * j + 1] = pk[i][j];
        image_row_points(list[3 * j + 2], list[3 * j + 3], rv.ss[i][j], c_old, pk[i][j], I_tables[j].t);
      }
      for (std::size_t j = dsRows, k = 0; j < rows; ++j, ++k)
      {
        list[3 * dsRows + 2 * k + 1] = pk[i][j];
        addKeys2(list[3 * dsRows + 2 * k + 2], rv.ss[i][j], c_old, pk[i][j]);
      }
      if (!hwdev.mlsag_hash(list, c))
        MERROR_THROW("Device failed to hash MLSAG column");
      c_old = c;
      i = (i + 1) % cols;
      if (i == 0)
        rv.cc = c_old;
    }

    // c_old is now the challenge entering the real column. The device solves for the responses
    // that make s*G + c*P equal the aG hashed at the start, which closes the ring without showing
    // in the result which column was solved.
    if (!hwdev.mlsag_sign(c_old, xx, alpha, rows, dsRows, rv.ss[index]))
      MERROR_THROW("Device failed to sign MLSAG");
    return rv;
  }

  namespace
  {
    // The checks and rounds of MLSAG_Ver; a key that does not decode throws.
    bool verify_mlsag(const key& message, const keyM& pk, const mgSig& rv, std::size_t dsRows)
    {
      // The shape checks come first because everything after them indexes pk, ss and II without
      // bounds checks. The matrix sizes come from pk, and the signature has to match them.
      const std::size_t cols = pk.size();
      CHECK_AND_ASSERT_MES(cols >= 2, false, "Signature must contain more than one public key");
      const std::size_t rows = pk[0].size();
      CHECK_AND_ASSERT_MES(rows >= 1, false, "Bad total row number");
      for (const keyV& column : pk)
        CHECK_AND_ASSERT_MES(column.size() == rows, false, "Bad public key matrix dimensions");
      CHECK_AND_ASSERT_MES(rv.II.size() == dsRows, false, "Wrong number of key images present");
      CHECK_AND_ASSERT_MES(rv.ss.size() == cols, false, "Bad scalar matrix dimensions");
      for (const keyV& column : rv.ss)
        CHECK_AND_ASSERT_MES(column.size() == rows, false, "Bad scalar matrix dimensions");
      // Must hold before list_size is called, whose unsigned rows - dsRows would otherwise wrap to
      // a huge size.
      CHECK_AND_ASSERT_MES(dsRows <= rows, false, "Non-double-spend rows cannot exceed total rows");
      // A response s and s plus the group order give the same points, so without requiring the
      // reduced form one signature could be re-encoded into others that also verify.
      for (const keyV& column : rv.ss)
        for (const key& s : column)
          CHECK_AND_ASSERT_MES(sc_check(s.bytes) == 0, false, "Bad signature scalar");
      CHECK_AND_ASSERT_MES(sc_check(rv.cc.bytes) == 0, false, "Bad initial signature hash");

      std::vector<dsmp_table> I_tables(dsRows);
      for (std::size_t j = 0; j < dsRows; ++j)
      {
        // The identity needs a test of its own because it lies in the main subgroup and would pass
        // the check below.
        CHECK_AND_ASSERT_MES(!(rv.II[j] == identity), false, "Bad key image");
        precomp(I_tables[j].t, rv.II[j]);
        // A small-order component would give one output a second key image.
        CHECK_AND_ASSERT_MES(isInMainSubgroup(I_tables[j].t), false, "Bad key image");
      }

      keyV list(list_size(rows, dsRows));
      list[0] = message;
      key c_old = rv.cc;
      // Unlike the signer, the verifier has a response for each column, so it walks them all from
      // 0 with one formula and cannot tell which was real.
      for (std::size_t i = 0; i < cols; ++i)
      {
        for (std::size_t j = 0; j < dsRows; ++j)
        {
          list[3 * j + 1] = pk[i][j];
          image_row_points(list[3 * j + 2], list[3 * j + 3], rv.ss[i][j], c_old, pk[i][j], I_tables[j].t);
        }
        for (std::size_t j = dsRows, k = 0; j < rows; ++j, ++k)
        {
          list[3 * dsRows + 2 * k + 1] = pk[i][j];
          addKeys2(list[3 * dsRows + 2 * k + 2], rv.ss[i][j], c_old, pk[i][j]);
        }
        c_old = hash_to_scalar(list);
        // With a zero challenge the term c*P vanishes, and the next column would no longer depend
        // on its keys.
        CHECK_AND_ASSERT_MES(sc_isnonzero(c_old.bytes), false, "Bad signature hash");
      }
      // The chain closes if the hash of the last column equals cc, the challenge that entered
      // column 0. Equality is tested as a zero difference modulo the group order.
      sc_sub(c_old.bytes, c_old.bytes, rv.cc.bytes);
      return sc_isnonzero(c_old.bytes) == 0;
    }
  }

  bool MLSAG_Ver(const key& message, const keyM& pk, const mgSig& rv, std::size_t dsRows)
  {
    // The keys come from a daemon or a co-signer: one that is not a point
    // is a refusal, never an exception.
    try
    {
      return verify_mlsag(message, pk, rv, dsRows);
    }
    catch (const std::exception& e)
    {
      MERROR("MLSAG_Ver failed: " << e.what());
      return false;
    }
    catch (...)
    {
      MERROR("MLSAG_Ver failed");
      return false;
    }
  }

  namespace
  {
    // The key matrix of the full type: one row per input key and a last row
    // of (sum of the column's commitments - outputs - fee). False, after an
    // error record, when pubs is empty or ragged.
    bool full_matrix(keyM& M, const ctkeyM& pubs, const ctkeyV& outPk, const key& txnFeeKey)
    {
      CHECK_AND_ASSERT_MES(!pubs.empty(), false, "Empty pubs");
      const std::size_t m = pubs[0].size();
      CHECK_AND_ASSERT_MES(m >= 1, false, "Empty pubs");
      for (const ctkeyV& column : pubs)
        CHECK_AND_ASSERT_MES(column.size() == m, false, "pubs is not rectangular");

      // The outputs and the fee are the same for every column: subtract
      // their sum once.
      key out_sum = txnFeeKey;
      for (const ctkey& out : outPk)
        addKeys(out_sum, out_sum, out.mask);

      // With 11 ring members and 2 inputs this gives 11 columns of 3 keys: two output keys and the
      // balance row.
      M.assign(pubs.size(), keyV(m + 1));
      for (std::size_t i = 0; i < pubs.size(); ++i)
      {
        key sum = identity;
        for (std::size_t j = 0; j < m; ++j)
        {
          M[i][j] = pubs[i][j].dest;
          addKeys(sum, sum, pubs[i][j].mask);
        }
        // In the real column the amounts cancel when the transaction balances: inputs 5 and 7
        // against output 10 and fee 2 leave 0*H. What remains is a multiple of G whose secret the
        // signer knows.
        subKeys(M[i][m], sum, out_sum);
      }
      return true;
    }
  }

  mgSig proveRctMG(const key& message, const ctkeyM& pubs, const ctkeyV& inSk, const ctkeyV& outSk,
                   const ctkeyV& outPk, std::uint32_t index, const key& txnFeeKey, hw::device& hwdev)
  {
    if (pubs.empty() || pubs[0].empty())
      MERROR_THROW("Empty pubs");
    const std::size_t m = pubs[0].size();
    for (const ctkeyV& column : pubs)
      if (column.size() != m)
        MERROR_THROW("pubs is not rectangular");
    if (inSk.size() != m)
      MERROR_THROW("Bad inSk size");
    if (outSk.size() != outPk.size())
      MERROR_THROW("Bad outSk/outPk size");

    keyM M;
    // The result can be ignored because the checks above already rule out the empty and ragged
    // cases for which it is false.
    full_matrix(M, pubs, outPk, txnFeeKey);

    // The last entry is an accumulator, so it has to start at zero.
    keyV sk(m + 1, zero);
    tools::wipe_contents_on_exit wipe_sk(sk);
    for (std::size_t j = 0; j < m; ++j)
    {
      sk[j] = inSk[j].dest;
      sc_add(sk[m].bytes, sk[m].bytes, inSk[j].mask.bytes);
    }
    // The last secret is the input masks minus the output masks, matching the balance row: masks 9
    // and 4 against 6 give 7. The fee key contributes nothing, since it has no mask.
    for (const ctkey& out : outSk)
      sc_sub(sk[m].bytes, sk[m].bytes, out.mask.bytes);
    // Passing m as dsRows gives each input key a key image and leaves the balance row m without
    // one.
    return MLSAG_Gen(message, M, sk, index, m, hwdev);
  }

  bool verRctMG(const mgSig& mg, const ctkeyM& pubs, const ctkeyV& outPk, const key& txnFeeKey, const key& message)
  {
    tools::LoggingPerformanceTimer timer("verRctMG", "perf.ringct", 1000000, tools::performance_timer_log_level);
    try
    {
      keyM M;
      if (!full_matrix(M, pubs, outPk, txnFeeKey))
        return false;
      // pubs[0] exists here because full_matrix has refused an empty pubs. The signature must
      // therefore carry exactly one key image per input.
      return MLSAG_Ver(message, M, mg, pubs[0].size());
    }
    catch (const std::exception& e)
    {
      MERROR("verRctMG failed: " << e.what());
      return false;
    }
    catch (...)
    {
      MERROR("verRctMG failed");
      return false;
    }
  }

  mgSig proveRctMGSimple(const key& message, const ctkeyV& pubs, const ctkey& inSk, const key& a, const key& Cout,
                         std::uint32_t index, hw::device& hwdev)
  {
    if (pubs.empty())
      MERROR_THROW("Empty pubs");
    keyM M(pubs.size(), keyV(2));
    for (std::size_t i = 0; i < pubs.size(); ++i)
    {
      M[i][0] = pubs[i].dest;
      subKeys(M[i][1], pubs[i].mask, Cout);
    }
    keyV sk(2);
    tools::wipe_contents_on_exit wipe_sk(sk);
    sk[0] = inSk.dest;
    // This is the secret of M[index][1] only if the pseudo-output hides the same amount as the
    // spent output, so that the H parts cancel. Otherwise the signature is made but does not
    // verify.
    sc_sub(sk[1].bytes, inSk.mask.bytes, a.bytes);
    return MLSAG_Gen(message, M, sk, index, 1, hwdev);
  }

  bool verRctMGSimple(const key& message, const mgSig& mg, const ctkeyV& pubs, const key& C)
  {
    try
    {
      tools::LoggingPerformanceTimer timer("verRctMGSimple", "perf.ringct", 1000000,
                                           tools::performance_timer_log_level);
      CHECK_AND_ASSERT_MES(!pubs.empty(), false, "Empty pubs");
      ge_p3 C_p3;
      if (ge_frombytes_vartime(&C_p3, C.bytes) != 0)
      {
        MCERROR("verify", "point conv failed");
        return false;
      }
      // The pseudo-output is decoded and cached once, then subtracted from each member's
      // commitment.
      ge_cached C_cached;
      ge_p3_to_cached(&C_cached, &C_p3);

      keyM M(pubs.size(), keyV(2));
      for (std::size_t i = 0; i < pubs.size(); ++i)
      {
        M[i][0] = pubs[i].dest;
        ge_p3 Ci;
        if (ge_frombytes_vartime(&Ci, pubs[i].mask.bytes) != 0)
        {
          MCERROR("verify", "point conv failed");
          return false;
        }
        ge_p1p1 diff;
        ge_sub(&diff, &Ci, &C_cached);
        ge_p2 diff2;
        ge_p1p1_to_p2(&diff2, &diff);
        // Encodes the same point that the prover gets from subKeys. The bytes have to agree
        // because the row is hashed into the challenge.
        ge_tobytes(M[i][1].bytes, &diff2);
      }
      return MLSAG_Ver(message, M, mg, 1);
    }
    catch (...)
    {
      return false;
    }
  }

  void randomRingMember(ctkey& member)
  {
    member.mask = pkGen();
    member.dest = pkGen();
  }

  std::tuple<ctkeyM, kvr_amount> randomMixRing(const ctkeyV& inPk, int mixin)
  {
    if (mixin < 0)
      MERROR_THROW("Bad mixin");
    // Widening before adding 1 keeps the largest int from overflowing. A mixin of 10 gives 11
    // columns.
    const std::size_t cols = static_cast<std::size_t>(mixin) + 1;
    const kvr_amount index = randomAmount(cols);
    // Every column begins as a copy of the real one, which gives it the right height; all but the
    // drawn column are then overwritten.
    ctkeyM mixRing(cols, inPk);
    for (std::size_t i = 0; i < cols; ++i)
      if (i != index)
        for (ctkey& member : mixRing[i])
          randomRingMember(member);
    return std::make_tuple(mixRing, index);
  }

  kvr_amount randomMixRingSimple(ctkeyV& ring, const ctkey& inPk, int mixin)
  {
    if (mixin < 0)
      return randomAmount(0);
    const std::size_t members = static_cast<std::size_t>(mixin) + 1;
    // A longer ring is accepted, and its entries after position mixin keep their contents.
    if (ring.size() < members)
      MERROR_THROW("Bad ring size");
    const kvr_amount index = randomAmount(members);
    for (std::size_t i = 0; i < members; ++i)
    {
      if (i == index)
        ring[i] = inPk;
      else
        randomRingMember(ring[i]);
    }
    return index;
  }
}
