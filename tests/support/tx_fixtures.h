// A small world for building and checking transactions: accounts with
// subaddresses, outputs that pay them (made directly from the key rules, as
// a sender would), decoys on a pretend chain addressed by global index, a
// node-side check that parses a transaction's blob and verifies it as a node
// would, and a receiver-side scan that finds and opens the outputs of an
// account.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "crypto/crypto.h"
#include "device/device.h"
#include "quillstone_account/account.h"
#include "quillstone_account/output_ownership.h"
#include "quillstone_basic/tx_accessors.h"
#include "quillstone_basic/tx_destination_entry.h"
#include "quillstone_basic/tx_extra_utils.h"
#include "quillstone_basic/tx_hashing.h"
#include "quillstone_basic/tx_source_entry.h"
#include "quillstone_core/key_conversions.h"
#include "ringct/rct_commitments.h"
#include "rct_sigs/rct_decode.h"
#include "ringct/rct_ops.h"
#include "rct_sigs/rct_verify.h"
#include "test_support.h"

namespace tx_test
{
  using quillstone::to_public_key;
  using quillstone::to_rct;

  inline hw::device& software_device() { return hw::get_device("default"); }

  inline rct::key random_scalar() { return rct::skGen(); }
  inline rct::key random_point() { return rct::scalarmultBase(rct::skGen()); }

  inline std::string hex(const void* p, std::size_t n = 32) { return kavrel_test::to_hex(p, n); }
  using kavrel_test::hex_of;

  // An account with the table of its subaddresses that a wallet keeps.
  struct wallet
  {
    quillstone::account_base account;
    quillstone::subaddress_map subaddresses;

    explicit wallet(std::uint32_t minors_per_account = 3)
    {
      account.generate();
      add_subaddresses(minors_per_account);
    }
    // The wallet of known keys (a fixture read back from a file).
    explicit wallet(const quillstone::account_keys& known, std::uint32_t minors_per_account = 3)
    {
      account.create_from_keys(known.m_account_address, known.m_spend_secret_key, known.m_view_secret_key);
      add_subaddresses(minors_per_account);
    }

    const quillstone::account_keys& keys() const { return account.get_keys(); }
    quillstone::account_public_address address(quillstone::subaddress_index index = {0, 0}) const
    {
      return software_device().get_subaddress(keys(), index);
    }
    crypto::public_key spend_key(quillstone::subaddress_index index) const
    {
      return software_device().get_subaddress_spend_public_key(keys(), index);
    }
    quillstone::tx_destination_entry destination(std::uint64_t amount,
                                                 quillstone::subaddress_index index = {0, 0}) const
    {
      return quillstone::tx_destination_entry(amount, address(index), !index.is_zero());
    }

  private:
    void add_subaddresses(std::uint32_t minors_per_account)
    {
      for (std::uint32_t major = 0; major < 2; ++major)
        for (std::uint32_t minor = 0; minor < minors_per_account; ++minor)
          subaddresses[spend_key({major, minor})] = {major, minor};
    }
  };

  // What a sender leaves on the chain for one output, and what its owner
  // knows of it.
  struct owned_output
  {
    crypto::public_key out_key;
    crypto::public_key tx_pub_key;
    std::vector<crypto::public_key> additional_tx_keys;
    std::uint64_t index_in_tx = 0;
    std::uint64_t amount = 0;
    bool rct = true;
    rct::key mask;
    rct::key commitment;
  };

  // An output paying `amount` to the wallet's address `index`, as output
  // `index_in_tx` of a transaction with a fresh key. With `via_additional`
  // the key is carried as the output's additional key instead. A non-RingCT
  // output has the clear commitment G + amount*H (mask 1).
  inline owned_output pay_to_address(const quillstone::account_public_address& addr, bool is_subaddress,
                                     std::uint64_t amount, bool rct = true, std::uint64_t index_in_tx = 0,
                                     bool via_additional = false)
  {
    crypto::public_key r_pub;
    crypto::secret_key r;
    crypto::generate_keys(r_pub, r);
    // R = r*D for a subaddress, so that a*R is its derivation.
    crypto::public_key R =
      !is_subaddress ? r_pub : to_public_key(rct::scalarmultKey(to_rct(addr.m_spend_public_key), to_rct(r)));
    crypto::key_derivation derivation;
    EXPECT_TRUE(crypto::generate_key_derivation(addr.m_view_public_key, r, derivation));

    owned_output o;
    EXPECT_TRUE(crypto::derive_public_key(derivation, index_in_tx, addr.m_spend_public_key, o.out_key));
    if (via_additional)
    {
      crypto::public_key other;
      crypto::secret_key unused;
      crypto::generate_keys(other, unused);
      o.tx_pub_key = other;
      o.additional_tx_keys.assign(index_in_tx + 1, other);
      o.additional_tx_keys[index_in_tx] = R;
    }
    else
    {
      o.tx_pub_key = R;
    }
    o.index_in_tx = index_in_tx;
    o.amount = amount;
    o.rct = rct;
    if (rct)
    {
      crypto::ec_scalar amount_key;
      crypto::derivation_to_scalar(derivation, index_in_tx, amount_key);
      o.mask = rct::genCommitmentMask(to_rct(amount_key));
      o.commitment = rct::commit(amount, o.mask);
    }
    else
    {
      o.mask = rct::identity;
      o.commitment = rct::zeroCommit(amount);
    }
    return o;
  }

  inline owned_output pay_to(const wallet& w, quillstone::subaddress_index index, std::uint64_t amount,
                             bool rct = true, std::uint64_t index_in_tx = 0, bool via_additional = false)
  {
    return pay_to_address(w.address(index), !index.is_zero(), amount, rct, index_in_tx, via_additional);
  }

  // The pretend chain: global index -> (output key, commitment).
  struct chain
  {
    std::map<std::uint64_t, rct::ctkey> outputs;
    std::uint64_t next_index = 1000;

    std::uint64_t add(const rct::ctkey& out)
    {
      const std::uint64_t index = next_index;
      next_index += 1 + (randombytes_uniform(7));
      outputs[index] = out;
      return index;
    }

    // The spent output at ring position `real`, among decoys; the members
    // are in ascending global index order, as the builder requires.
    quillstone::tx_source_entry source(const owned_output& o, std::size_t ring_size, std::size_t real)
    {
      quillstone::tx_source_entry src;
      for (std::size_t i = 0; i < ring_size; ++i)
      {
        rct::ctkey member = i == real ? rct::ctkey{to_rct(o.out_key), o.commitment}
                                      : rct::ctkey{random_point(), random_point()};
        src.outputs.emplace_back(add(member), member);
      }
      src.real_output = real;
      src.real_out_tx_key = o.tx_pub_key;
      src.real_out_additional_tx_keys = o.additional_tx_keys;
      src.real_output_in_tx_index = o.index_in_tx;
      src.amount = o.amount;
      src.rct = o.rct;
      src.mask = o.mask;
      return src;
    }

    // The rings of a transaction's inputs, one row per input, looked up by
    // their offsets as a node resolves them; empty, with the reason in
    // `why`, when an input is not to a key or names an unknown output.
    std::vector<std::vector<rct::ctkey>> rings(const quillstone::transaction& tx, std::string& why) const
    {
      std::vector<std::vector<rct::ctkey>> rings;
      for (const auto& in : tx.vin)
      {
        const auto* to_key = std::get_if<quillstone::txin_to_key>(&in);
        if (!to_key)
        {
          why = "input not to key";
          return {};
        }
        std::vector<rct::ctkey> ring;
        for (std::uint64_t index : quillstone::relative_output_offsets_to_absolute(to_key->key_offsets))
        {
          const auto it = outputs.find(index);
          if (it == outputs.end())
          {
            why = "unknown ring member";
            return {};
          }
          ring.push_back(it->second);
        }
        rings.push_back(ring);
      }
      return rings;
    }

    // The transaction as a node receives it: written, parsed, its RingCT
    // fields restored, its rings looked up by the offsets, and checked.
    // Empty when it verifies, else the reason.
    std::string verify(const quillstone::transaction& built) const
    {
      quillstone::blobdata blob;
      if (!quillstone::tx_to_blob(built, blob))
        return "cannot write";
      quillstone::transaction tx;
      if (!quillstone::parse_and_validate_tx_from_blob(blob, tx))
        return "cannot parse";

      std::string why;
      const std::vector<std::vector<rct::ctkey>> rings = this->rings(tx, why);
      if (!why.empty())
        return why;
      std::vector<rct::key> key_images;
      for (const auto& in : tx.vin)
        key_images.push_back(to_rct(std::get<quillstone::txin_to_key>(in).k_image));

      if (tx.version == 1)
      {
        const crypto::hash prefix_hash = quillstone::get_transaction_prefix_hash(tx);
        for (std::size_t i = 0; i < rings.size(); ++i)
        {
          std::vector<crypto::public_key> keys;
          for (const auto& m : rings[i])
            keys.push_back(to_public_key(m.dest));
          std::vector<const crypto::public_key*> ptrs;
          for (const auto& k : keys)
            ptrs.push_back(&k);
          if (tx.signatures[i].size() != keys.size() ||
              !crypto::check_ring_signature(prefix_hash, quillstone::to_key_image(key_images[i]), ptrs.data(),
                                            ptrs.size(), tx.signatures[i].data()))
            return "ring signature of input " + std::to_string(i);
        }
        return {};
      }

      rct::rctSig& rv = tx.rct_signatures;
      rv.message = to_rct(quillstone::get_transaction_prefix_hash(tx));
      if (rv.type == rct::rct_type_full)
      {
        if (rv.p.MGs.size() != 1)
          return "one ring signature";
        rv.mixRing.assign(rings[0].size(), {});
        for (std::size_t n = 0; n < rings[0].size(); ++n)
          for (const auto& ring : rings)
            rv.mixRing[n].push_back(ring[n]);
        rv.p.MGs[0].II = key_images;
        if (!rct::verRct(rv, true) || !rct::verRct(rv, false))
          return "full RingCT signature";
        return {};
      }
      rv.mixRing = rings;
      if ((rct::is_rct_clsag(rv.type) ? rv.p.CLSAGs.size() : rv.p.MGs.size()) != key_images.size())
        return "one ring signature per input";
      for (std::size_t i = 0; i < key_images.size(); ++i)
      {
        if (rct::is_rct_clsag(rv.type))
          rv.p.CLSAGs[i].I = key_images[i];
        else
          rv.p.MGs[i].II = {key_images[i]};
      }
      if (!rct::verRctSemanticsSimple(rv))
        return "RingCT semantics";
      if (!rct::verRctNonSemanticsSimple(rv))
        return "RingCT ring signatures";
      return {};
    }
  };

  struct received
  {
    std::size_t output_index;
    quillstone::subaddress_index index;
    std::uint64_t amount;
  };

  // The outputs of `tx` the wallet finds with its view key, opened.
  inline std::vector<received> scan(const quillstone::account_keys& keys,
                                    const quillstone::subaddress_map& subaddresses,
                                    const quillstone::transaction& built)
  {
    quillstone::transaction tx;
    EXPECT_TRUE(quillstone::parse_and_validate_tx_from_blob(quillstone::tx_to_blob(built), tx));
    hw::device& dev = software_device();
    const crypto::public_key R = quillstone::get_tx_pub_key_from_extra(tx);
    const std::vector<crypto::public_key> additional = quillstone::get_additional_tx_pub_keys_from_extra(tx);
    crypto::key_derivation derivation;
    EXPECT_TRUE(dev.generate_key_derivation(R, keys.m_view_secret_key, derivation));
    std::vector<crypto::key_derivation> additional_derivations(additional.size());
    for (std::size_t i = 0; i < additional.size(); ++i)
      EXPECT_TRUE(dev.generate_key_derivation(additional[i], keys.m_view_secret_key, additional_derivations[i]));

    std::vector<received> found;
    for (std::size_t i = 0; i < tx.vout.size(); ++i)
    {
      crypto::public_key out_key;
      EXPECT_TRUE(quillstone::get_output_public_key(tx.vout[i], out_key));
      const auto info = quillstone::is_out_to_acc_precomp(subaddresses, out_key, derivation, additional_derivations,
                                                          i, dev, quillstone::get_output_view_tag(tx.vout[i]));
      if (!info)
        continue;
      std::uint64_t amount = tx.vout[i].amount;
      if (tx.version == 2 && tx.rct_signatures.type != rct::rct_type_null)
      {
        crypto::ec_scalar amount_key;
        crypto::derivation_to_scalar(info->derivation, i, amount_key);
        rct::key mask;
        amount = rct::is_rct_simple(tx.rct_signatures.type)
                   ? rct::decodeRctSimple(tx.rct_signatures, to_rct(amount_key), static_cast<unsigned>(i), mask, dev)
                   : rct::decodeRct(tx.rct_signatures, to_rct(amount_key), static_cast<unsigned>(i), mask, dev);
      }
      found.push_back({i, info->index, amount});
    }
    return found;
  }

  inline std::vector<received> scan(const wallet& w, const quillstone::transaction& built)
  {
    return scan(w.keys(), w.subaddresses, built);
  }

  // The one-time secret of an output the wallet owns, computed from the key
  // rules directly: Hs(8aR, i) + b (+ the subaddress offset).
  inline crypto::secret_key one_time_secret(const crypto::secret_key& view_secret,
                                            const crypto::secret_key& spend_secret, const owned_output& o,
                                            quillstone::subaddress_index index)
  {
    const crypto::public_key& R = o.additional_tx_keys.empty() ? o.tx_pub_key : o.additional_tx_keys[o.index_in_tx];
    crypto::key_derivation derivation;
    EXPECT_TRUE(crypto::generate_key_derivation(R, view_secret, derivation));
    crypto::secret_key x;
    crypto::derive_secret_key(derivation, o.index_in_tx, spend_secret, x);
    if (!index.is_zero())
    {
      const crypto::secret_key m = software_device().get_subaddress_secret_key(view_secret, index);
      sc_add(reinterpret_cast<unsigned char*>(x.data), reinterpret_cast<const unsigned char*>(x.data),
             reinterpret_cast<const unsigned char*>(m.data));
    }
    return x;
  }

  inline crypto::secret_key one_time_secret(const wallet& w, const owned_output& o, quillstone::subaddress_index index)
  {
    return one_time_secret(w.keys().m_view_secret_key, w.keys().m_spend_secret_key, o, index);
  }

  // Keys of the paid amounts for quick comparisons.
  inline std::vector<std::uint64_t> sorted_amounts(const std::vector<received>& found)
  {
    std::vector<std::uint64_t> amounts;
    for (const auto& r : found)
      amounts.push_back(r.amount);
    std::sort(amounts.begin(), amounts.end());
    return amounts;
  }
}
