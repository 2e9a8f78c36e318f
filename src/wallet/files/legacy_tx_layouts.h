// Load routines of older Boost-archive wallet files for the keys, the
// transaction and the RingCT records, and the program's own routines for
// unordered containers. Loading only; every routine serves both legacy
// archives (portable and native), which differ only in how they encode a
// value. Include only where a legacy loader is instantiated.
//
// Fixed-size values (hashes, keys, key images, rct keys, signatures, view
// tags, secret keys) are byte arrays: a count of at most the size, then the
// bytes. The arrays of 64 keys of Borromean proofs must hold all 64: no
// writer stored fewer, and accepting fewer would let a few bytes stand for
// a 6 KB proof. Transactions are read inline: version, unlock time, inputs,
// outputs, extra, then version 1 signatures, or else the RingCT base and,
// unless its type is 0, the prunable part. Inputs and output targets are
// variants: a 32-bit index (4 and above refused), then the alternative.
// outPk holds the commitments only: every dest comes back as the identity.
//
// Unordered maps, multimaps and sets: clear, a 64-bit count (refused when
// the bytes left could not hold that many entries), then the keys (and
// values) one after another; a map or set keeps the first of a repeated key,
// a multimap keeps them all. Sequences are read by legacy_containers.h.
#pragma once

#include <cstdint>
#include <cstring>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/deque.hpp>
#include <boost/serialization/list.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/serialization.hpp>
#include <boost/serialization/set.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/throw_exception.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "quillstone_basic/account_public_address.h"
#include "quillstone_basic/quillstone_basic.h"
#include "quillstone_basic/subaddress_index.h"
#include "ringct/rct_types.h"
#include "wallet/files/legacy_containers.h"

namespace tools
{
  namespace wallet2_records
  {
    namespace legacy
    {
      template <class Archive>
      void require_loading()
      {
        static_assert(Archive::is_loading::value, "older wallet forms are only ever read");
      }

      // The identity point: byte 1, then 31 zero bytes.
      inline rct::key identity_key()
      {
        rct::key k{};
        k.bytes[0] = 1;
        return k;
      }

      // The fewest bytes of the records that stand in sequences (see
      // legacy_containers.h): one per integer, byte array and variant index,
      // two per collection; an array of 64 keys takes its count and 64 keys.
      template <>
      struct least_size<quillstone::txin_v> : std::integral_constant<std::size_t, 2>  // index, a height
      {
      };
      template <>
      struct least_size<quillstone::tx_out> : std::integral_constant<std::size_t, 3>  // amount, index, a key
      {
      };
      template <>
      struct least_size<rct::ctkey> : std::integral_constant<std::size_t, 2>
      {
      };
      template <>
      struct least_size<rct::ecdhTuple> : std::integral_constant<std::size_t, 2>
      {
      };
      template <>
      struct least_size<rct::rangeSig> : std::integral_constant<std::size_t, 3 * 65 + 1>
      {
      };
      template <>
      struct least_size<rct::Bulletproof> : std::integral_constant<std::size_t, 3 * 2 + 9>
      {
      };
      template <>
      struct least_size<rct::BulletproofPlus> : std::integral_constant<std::size_t, 3 * 2 + 6>
      {
      };
      template <>
      struct least_size<rct::mgSig> : std::integral_constant<std::size_t, 2 + 1>
      {
      };
      template <>
      struct least_size<rct::clsag> : std::integral_constant<std::size_t, 2 + 2>
      {
      };
      template <>
      struct least_size<quillstone::transaction_prefix> : std::integral_constant<std::size_t, 2 + 3 * 2>
      {
      };
      template <>
      struct least_size<quillstone::transaction> : std::integral_constant<std::size_t, 2 + 3 * 2 + 1>
      {
      };
    }
  }
}

namespace boost
{
namespace serialization
{
  // ---------------------------------------------------------------- fixed-size values

  template <class Archive>
  void serialize(Archive& a, crypto::hash& x, const unsigned int)
  {
    a& x.data;
  }
  template <class Archive>
  void serialize(Archive& a, crypto::hash8& x, const unsigned int)
  {
    a& x.data;
  }
  template <class Archive>
  void serialize(Archive& a, crypto::public_key& x, const unsigned int)
  {
    a& x.data;
  }
  template <class Archive>
  void serialize(Archive& a, crypto::key_image& x, const unsigned int)
  {
    a& x.data;
  }
  template <class Archive>
  void serialize(Archive& a, crypto::secret_key& x, const unsigned int)
  {
    a& x.data;
  }
  template <class Archive>
  void serialize(Archive& a, crypto::signature& x, const unsigned int)
  {
    // c and r as one array of 64.
    static_assert(sizeof(x) == 64, "a signature is 64 bytes");
    a& reinterpret_cast<char(&)[64]>(x);
  }
  template <class Archive>
  void serialize(Archive& a, crypto::view_tag& x, const unsigned int)
  {
    a& reinterpret_cast<unsigned char(&)[1]>(x.data);
  }
  template <class Archive>
  void serialize(Archive& a, rct::key& x, const unsigned int)
  {
    a& x.bytes;
  }

  // ---------------------------------------------------------------- unordered containers

  template <class Archive, class K, class V, class H, class E, class A>
  void serialize(Archive& a, std::unordered_map<K, V, H, E, A>& m, const unsigned int)
  {
    tools::wallet2_records::legacy::require_loading<Archive>();
    m.clear();
    std::uint64_t count;
    a& count;
    tools::wallet2_records::legacy::check_count<std::pair<K, V>>(a, count);
    for (std::uint64_t i = 0; i < count; ++i)
    {
      K key{};
      V value{};
      a& key;
      a& value;
      m.emplace(std::move(key), std::move(value));
    }
  }

  template <class Archive, class K, class V, class H, class E, class A>
  void serialize(Archive& a, std::unordered_multimap<K, V, H, E, A>& m, const unsigned int)
  {
    tools::wallet2_records::legacy::require_loading<Archive>();
    m.clear();
    std::uint64_t count;
    a& count;
    tools::wallet2_records::legacy::check_count<std::pair<K, V>>(a, count);
    for (std::uint64_t i = 0; i < count; ++i)
    {
      K key{};
      V value{};
      a& key;
      a& value;
      m.emplace(std::move(key), std::move(value));
    }
  }

  template <class Archive, class K, class H, class E, class A>
  void serialize(Archive& a, std::unordered_set<K, H, E, A>& s, const unsigned int)
  {
    tools::wallet2_records::legacy::require_loading<Archive>();
    s.clear();
    std::uint64_t count;
    a& count;
    tools::wallet2_records::legacy::check_count<K>(a, count);
    for (std::uint64_t i = 0; i < count; ++i)
    {
      K key{};
      a& key;
      s.insert(std::move(key));
    }
  }

  // ---------------------------------------------------------------- transaction

  template <class Archive>
  void serialize(Archive& a, quillstone::txin_gen& x, const unsigned int)
  {
    a& x.height;
  }
  template <class Archive>
  void serialize(Archive& a, quillstone::txin_to_script& x, const unsigned int)
  {
    a& x.prev;
    a& x.prevout;
    a& x.sigset;
  }
  template <class Archive>
  void serialize(Archive& a, quillstone::txout_to_script& x, const unsigned int)
  {
    a& x.keys;
    a& x.script;
  }
  template <class Archive>
  void serialize(Archive& a, quillstone::txin_to_scripthash& x, const unsigned int)
  {
    a& x.prev;
    a& x.prevout;
    a& x.script;
    a& x.sigset;
  }
  template <class Archive>
  void serialize(Archive& a, quillstone::txin_to_key& x, const unsigned int)
  {
    a& x.amount;
    a& x.key_offsets;
    a& x.k_image;
  }
  template <class Archive>
  void serialize(Archive& a, quillstone::txout_to_scripthash& x, const unsigned int)
  {
    a& x.hash;
  }
  template <class Archive>
  void serialize(Archive& a, quillstone::txout_to_key& x, const unsigned int)
  {
    a& x.key;
  }
  template <class Archive>
  void serialize(Archive& a, quillstone::txout_to_tagged_key& x, const unsigned int)
  {
    a& x.key;
    a& x.view_tag;
  }

  namespace legacy_detail
  {
    // Reads alternative `index` of the variant into a temporary, then moves
    // it in; the archive is told where the value went in case a later
    // object refers back to it.
    template <std::size_t I, class Archive, class Variant>
    void load_alternative(Archive& a, Variant& v, int which)
    {
      if constexpr (I < std::variant_size<Variant>::value)
      {
        if (which == static_cast<int>(I))
        {
          using T = std::variant_alternative_t<I, Variant>;
          T value{};
          a& value;
          v = std::move(value);
          a.reset_object_address(&std::get<I>(v), &value);
          return;
        }
        load_alternative<I + 1>(a, v, which);
      }
    }

    template <class Archive, class Variant>
    void load_variant(Archive& a, Variant& v)
    {
      tools::wallet2_records::legacy::require_loading<Archive>();
      std::int32_t which;
      a& which;
      if (which < 0 || which >= static_cast<std::int32_t>(std::variant_size<Variant>::value))
        serialization::throw_exception(archive::archive_exception(archive::archive_exception::unsupported_version));
      load_alternative<0>(a, v, which);
    }
  }

  template <class Archive>
  void serialize(Archive& a, quillstone::txin_v& x, const unsigned int)
  {
    legacy_detail::load_variant(a, x);
  }
  template <class Archive>
  void serialize(Archive& a, quillstone::txout_target_v& x, const unsigned int)
  {
    legacy_detail::load_variant(a, x);
  }

  template <class Archive>
  void serialize(Archive& a, quillstone::tx_out& x, const unsigned int)
  {
    a& x.amount;
    a& x.target;
  }

  template <class Archive>
  void serialize(Archive& a, quillstone::transaction_prefix& x, const unsigned int)
  {
    a& x.version;
    a& x.unlock_time;
    a& x.vin;
    a& x.vout;
    a& x.extra;
  }

  // ---------------------------------------------------------------- RingCT

  template <class Archive>
  void serialize(Archive& a, rct::ctkey& x, const unsigned int)
  {
    a& x.dest;
    a& x.mask;
  }
  template <class Archive>
  void serialize(Archive& a, rct::ecdhTuple& x, const unsigned int)
  {
    a& x.mask;
    a& x.amount;
  }
  namespace legacy_detail
  {
    // An array of 64 keys as the library stores a fixed array: its count,
    // which must be 64, then the keys.
    template <class Archive>
    void load_key_array(Archive& a, rct::key (&keys)[64])
    {
      collection_size_type count;
      a >> BOOST_SERIALIZATION_NVP(count);
      if (count > 64)
        serialization::throw_exception(archive::archive_exception(archive::archive_exception::array_size_too_short));
      if (count < 64)
        serialization::throw_exception(
          archive::archive_exception(archive::archive_exception::other_exception, "array of 64 keys stored short"));
      a >> make_array<rct::key, collection_size_type>(keys, count);
    }
  }

  template <class Archive>
  void serialize(Archive& a, rct::boroSig& x, const unsigned int)
  {
    legacy_detail::load_key_array(a, reinterpret_cast<rct::key(&)[64]>(x.s0));
    legacy_detail::load_key_array(a, reinterpret_cast<rct::key(&)[64]>(x.s1));
    a& x.ee;
  }
  template <class Archive>
  void serialize(Archive& a, rct::rangeSig& x, const unsigned int)
  {
    a& x.asig;
    legacy_detail::load_key_array(a, reinterpret_cast<rct::key(&)[64]>(x.Ci));
  }
  template <class Archive>
  void serialize(Archive& a, rct::Bulletproof& x, const unsigned int)
  {
    a& x.V;
    a& x.A;
    a& x.S;
    a& x.T1;
    a& x.T2;
    a& x.taux;
    a& x.mu;
    a& x.L;
    a& x.R;
    a& x.a;
    a& x.b;
    a& x.t;
  }
  template <class Archive>
  void serialize(Archive& a, rct::BulletproofPlus& x, const unsigned int)
  {
    a& x.V;
    a& x.A;
    a& x.A1;
    a& x.B;
    a& x.r1;
    a& x.s1;
    a& x.d1;
    a& x.L;
    a& x.R;
  }
  template <class Archive>
  void serialize(Archive& a, rct::mgSig& x, const unsigned int)
  {
    a& x.ss;
    a& x.cc;
  }
  template <class Archive>
  void serialize(Archive& a, rct::clsag& x, const unsigned int)
  {
    a& x.s;
    a& x.c1;
    a& x.D;
  }
  template <class Archive>
  void serialize(Archive& a, rct::multisig_kLRki& x, const unsigned int)
  {
    a& x.k;
    a& x.L;
    a& x.R;
    a& x.ki;
  }
  template <class Archive>
  void serialize(Archive& a, rct::multisig_out& x, const unsigned int version)
  {
    a& x.c;
    if (version != 0)
      a& x.mu;
  }
  template <class Archive>
  void serialize(Archive& a, rct::RCTConfig& x, const unsigned int)
  {
    a& x.range_proof_type;
    a& x.bp_version;
  }

  namespace legacy_detail
  {
    // Type byte (above 6 refused), then by type: type 2's pseudo-outputs,
    // the hidden amounts, the commitments (dest set to the identity) and
    // the fee.
    template <class Archive>
    void load_rct_base(Archive& a, rct::rctSigBase& x)
    {
      tools::wallet2_records::legacy::require_loading<Archive>();
      std::uint8_t type;
      a& type;
      if (type > rct::rct_type_bulletproof_plus)
        serialization::throw_exception(
          archive::archive_exception(archive::archive_exception::other_exception, "Unsupported rct type"));
      x.type = type;
      if (type == rct::rct_type_null)
        return;
      if (type == rct::rct_type_simple)
        a& x.pseudoOuts;
      a& x.ecdhInfo;
      rct::keyV commitments;
      a& commitments;
      x.outPk.resize(commitments.size());
      for (std::size_t i = 0; i < commitments.size(); ++i)
      {
        x.outPk[i].dest = tools::wallet2_records::legacy::identity_key();
        x.outPk[i].mask = commitments[i];
      }
      a& x.txnFee;
    }

    // The gates look at the stored class version and at whether rangeSigs
    // is empty, never at the RingCT type.
    template <class Archive>
    void load_rct_prunable(Archive& a, rct::rctSigPrunable& x, unsigned int version)
    {
      a& x.rangeSigs;
      if (x.rangeSigs.empty())
      {
        a& x.bulletproofs;
        if (version >= 2)
          a& x.bulletproofs_plus;
      }
      a& x.MGs;
      if (version >= 1)
        a& x.CLSAGs;
      if (x.rangeSigs.empty())
        a& x.pseudoOuts;
    }
  }

  template <class Archive>
  void serialize(Archive& a, rct::rctSigBase& x, const unsigned int)
  {
    legacy_detail::load_rct_base(a, x);
  }

  template <class Archive>
  void serialize(Archive& a, rct::rctSigPrunable& x, const unsigned int version)
  {
    legacy_detail::load_rct_prunable(a, x, version);
  }

  // The standalone form kept by multisig signatures: the base and the
  // prunable members in one record, the prunable gates on this record's
  // own class version.
  template <class Archive>
  void serialize(Archive& a, rct::rctSig& x, const unsigned int version)
  {
    legacy_detail::load_rct_base(a, x);
    if (x.type == rct::rct_type_null)
      return;
    legacy_detail::load_rct_prunable(a, x.p, version);
  }

  template <class Archive>
  void serialize(Archive& a, quillstone::transaction& x, const unsigned int)
  {
    tools::wallet2_records::legacy::require_loading<Archive>();
    a& x.version;
    a& x.unlock_time;
    a& x.vin;
    a& x.vout;
    a& x.extra;
    if (x.version == 1)
    {
      a& x.signatures;
    }
    else
    {
      a& static_cast<rct::rctSigBase&>(x.rct_signatures);
      if (x.rct_signatures.type != rct::rct_type_null)
        a& x.rct_signatures.p;
    }
    x.invalidate_hashes();
  }

  // ---------------------------------------------------------------- addresses

  template <class Archive>
  void serialize(Archive& a, quillstone::subaddress_index& x, const unsigned int)
  {
    a& x.major;
    a& x.minor;
  }
  template <class Archive>
  void serialize(Archive& a, quillstone::account_public_address& x, const unsigned int)
  {
    a& x.m_spend_public_key;
    a& x.m_view_public_key;
  }
}
}

BOOST_CLASS_VERSION(rct::rctSigPrunable, 2)
BOOST_CLASS_VERSION(rct::rctSig, 2)
BOOST_CLASS_VERSION(rct::multisig_out, 1)
