// The members of the wallet cache body in file order, each with its
// encoding and the format version that added it: the one list that the
// cache's writer and reader both walk, so that a member cannot be written
// and not read, or read in another place or form than it was written.
//
// An encoding is a type with
//   static bool write(binary_archive<true>&, const T&);
//   static bool read(binary_archive<false>&, T&);
//   static constexpr std::uint64_t min_size;  // fewest bytes it takes
// where min_size bounds the count of a container of it before the reader
// reserves anything: a map entry takes 1 + the key's + the value's.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "quillstone_basic/account_public_address.h"
#include "quillstone_basic/subaddress_index.h"
#include "serialization/binary_archive.h"
#include "serialization/binary_fields.h"
#include "serialization/bool_field.h"
#include "serialization/container_fields.h"
#include "wallet/files/wallet_cache_codec.h"
#include "wallet/files/wallet_cache_format.h"
#include "wallet/files/wallet_cache_records.h"

namespace tools
{
  namespace wallet2_records
  {
    namespace cache_members
    {
      using serialization::binary_archive;

      // The value type of m_key_images and m_pub_keys. Reading one shows only that the varint is
      // well formed, not that it names an entry of m_transfers: transfer_indices_hold checks that
      // once the body is read.
      struct varint_index
      {
        // An index below 128 fits in one byte, while 300 takes two (0xAC 0x02). The bound has to
        // be the smallest case, or a container of small indices would be refused.
        static constexpr std::uint64_t min_size = 1;
        static bool write(binary_archive<true>& ar, const std::uint64_t& v) { return ar.varint(v); }
        static bool read(binary_archive<false>& ar, std::uint64_t& v) { return ar.varint(v); }
      };

      // Eight bytes whatever the value, so zero takes as much room as the largest number. It is
      // not interchangeable with varint_index: both take a std::uint64_t, so a mix-up would
      // compile and shift every member after it.
      struct raw_u64
      {
        static constexpr std::uint64_t min_size = 8;
        static bool write(binary_archive<true>& ar, const std::uint64_t& v) { return ar.fixed(v); }
        static bool read(binary_archive<false>& ar, std::uint64_t& v) { return ar.fixed(v); }
      };

      // Goes through the bool helpers rather than ar.blob, so the form on file does not hang on
      // how the compiler stores a bool.
      struct flag
      {
        static constexpr std::uint64_t min_size = 1;
        static bool write(binary_archive<true>& ar, const bool& b) { return serialization::write_bool(ar, b); }
        static bool read(binary_archive<false>& ar, bool& b) { return serialization::read_bool(ar, b); }
      };

      // A key, key image or hash as its raw bytes.
      template <class T>
      struct raw
      {
        // The bytes of the object are the encoding, with no length in front, so the size in memory
        // is also the size on file. T must therefore be a plain fixed-size type without pointers
        // or padding.
        static constexpr std::uint64_t min_size = sizeof(T);
        static bool write(binary_archive<true>& ar, const T& v) { return ar.blob(v); }
        static bool read(binary_archive<false>& ar, T& v) { return ar.blob(v); }
      };

      struct secret
      {
        // Written as a number rather than sizeof, because it is the size of the key on file, which
        // need not follow the layout of the key's type in memory.
        static constexpr std::uint64_t min_size = 32;
        static bool write(binary_archive<true>& ar, const crypto::secret_key& k) { return codec::write_secret(ar, k); }
        static bool read(binary_archive<false>& ar, crypto::secret_key& k) { return codec::read_secret(ar, k); }
      };

      // The whole list is one value, as in m_additional_tx_keys, where each transaction hash maps
      // to several keys.
      struct secrets
      {
        // An empty list is its count alone. An entry of m_additional_tx_keys thus takes at least 1
        // + 32 + 1 = 34 bytes: pair marker, hash, zero count.
        static constexpr std::uint64_t min_size = 1;
        static bool write(binary_archive<true>& ar, const std::vector<crypto::secret_key>& v)
        {
          return serialization::write_secret_key_vector(ar, v);
        }
        static bool read(binary_archive<false>& ar, std::vector<crypto::secret_key>& v)
        {
          return serialization::read_secret_key_vector(ar, v);
        }
      };

      struct text
      {
        // An empty string is still written, as a zero length in one byte, so an entry of a text to
        // text map takes at least 1 + 1 + 1 = 3 bytes.
        static constexpr std::uint64_t min_size = 1;
        static bool write(binary_archive<true>& ar, const std::string& s) { return serialization::write_string(ar, s); }
        static bool read(binary_archive<false>& ar, std::string& s) { return serialization::read_string(ar, s); }
      };

      // Raw u32 major, then raw u32 minor.
      struct subaddress
      {
        // Two four-byte numbers of fixed width, so this is the exact size and not just a lower
        // bound.
        static constexpr std::uint64_t min_size = 8;
        static bool write(binary_archive<true>& ar, const quillstone::subaddress_index& i)
        {
          return ar.fixed(i.major) && ar.fixed(i.minor);
        }
        static bool read(binary_archive<false>& ar, quillstone::subaddress_index& i)
        {
          // The parts are read straight into the index: when minor fails, major already holds the
          // new value, so the index must not be used after a false result.
          return ar.fixed(i.major) && ar.fixed(i.minor);
        }
      };

      // Spend key, then view key; no count, no version.
      struct address
      {
        static constexpr std::uint64_t min_size = 64;
        static bool write(binary_archive<true>& ar, const quillstone::account_public_address& a)
        {
          // Both keys are encoded alike, so the order is all that tells them apart. Changing it
          // here but not in read would raise no error and would hand back an address with its keys
          // swapped.
          return ar.blob(a.m_spend_public_key) && ar.blob(a.m_view_public_key);
        }
        static bool read(binary_archive<false>& ar, quillstone::account_public_address& a)
        {
          return ar.blob(a.m_spend_public_key) && ar.blob(a.m_view_public_key);
        }
      };

      // Count, then the raw hashes.
      struct hash_set
      {
        // An empty set is its zero count.
        static constexpr std::uint64_t min_size = 1;
        static bool write(binary_archive<true>& ar, const std::unordered_set<crypto::hash>& s)
        {
          return serialization::write_plain_set(ar, s);
        }
        static bool read(binary_archive<false>& ar, std::unordered_set<crypto::hash>& s)
        {
          return serialization::read_plain_set(ar, s);
        }
      };

      // A record with a writer and a reader of its own.
      template <class T, bool (*writer)(binary_archive<true>&, const T&), bool (*reader)(binary_archive<false>&, T&),
                std::uint64_t fewest_bytes>
      struct record
      {
        // Given by hand with each alias below, since it cannot be derived from the two functions.
        // It must never exceed what the shortest valid record takes: too high a value makes a
        // reader refuse good containers, while too low a value only loosens the bound on the
        // count.
        static constexpr std::uint64_t min_size = fewest_bytes;
        static bool write(binary_archive<true>& ar, const T& v) { return writer(ar, v); }
        static bool read(binary_archive<false>& ar, T& v) { return reader(ar, v); }
      };

      // Count, then the elements.
      template <class Element>
      struct vector_of
      {
        template <class Vec>
        static bool write(binary_archive<true>& ar, const Vec& v)
        {
          // The element type is deduced, so encodings nest. For m_subaddress_labels holding one
          // account with the label "a" and one with none, the outer count, the inner count, the
          // length, the letter and the second inner count make five bytes.
          return serialization::vector_field(ar, v, [](binary_archive<true>& a, const auto& e) {
            return Element::write(a, e);
          });
        }
        template <class Vec>
        static bool read(binary_archive<false>& ar, Vec& v)
        {
          // Element::min_size lets the count be held against the bytes that remain: with elements
          // of at least 8 bytes, 80 remaining bytes cannot hold more than 10, so a larger count
          // can be refused before memory is reserved for it.
          return codec::read_vector(
            ar, v, [](binary_archive<false>& a, auto& e) { return Element::read(a, e); }, Element::min_size);
        }
        // The size of an empty vector, not of one element: an inner vector may hold nothing, and
        // then only its count is there.
        static constexpr std::uint64_t min_size = 1;
      };

      // Count, then each entry as a pair (varint 2, key, value).
      template <class Key, class Value>
      struct map_of
      {
        template <class Map>
        static bool write(binary_archive<true>& ar, const Map& m)
        {
          // Map is deduced, so std::map, the unordered maps, the multimaps and the two index types
          // share one form on file. Changing a member's container among these does not by itself
          // call for a new format version.
          return codec::write_map(
            ar, m, [](binary_archive<true>& a, const auto& k) { return Key::write(a, k); },
            [](binary_archive<true>& a, const auto& v) { return Value::write(a, v); });
        }
        template <class Map>
        static bool read(binary_archive<false>& ar, Map& m)
        {
          // The leading 1 is the pair marker. For m_pub_keys the sum is 1 + 32 + 1 = 34, so 340
          // remaining bytes hold at most 10 entries.
          return codec::read_map(
            ar, m, [](binary_archive<false>& a, auto& k) { return Key::read(a, k); },
            [](binary_archive<false>& a, auto& v) { return Value::read(a, v); }, 1 + Key::min_size + Value::min_size);
        }
        static constexpr std::uint64_t min_size = 1;
      };

      // Varint 2, the first part, the second part.
      template <class First, class Second>
      struct pair_of
      {
        template <class Pair>
        static bool write(binary_archive<true>& ar, const Pair& p)
        {
          // The marker is the same one that map entries carry. The && chain fixes the order of the
          // parts and stops at the first that fails.
          return codec::write_pair_marker(ar) && First::write(ar, p.first) && Second::write(ar, p.second);
        }
        template <class Pair>
        static bool read(binary_archive<false>& ar, Pair& p)
        {
          // A failure in the second part leaves the first one already filled in.
          return codec::read_pair_marker(ar) && First::read(ar, p.first) && Second::read(ar, p.second);
        }
        // For m_account_tags this gives 1 + 1 + 1 = 3: the marker, an empty map and an empty
        // vector.
        static constexpr std::uint64_t min_size = 1 + First::min_size + Second::min_size;
      };

      using key_image = raw<crypto::key_image>;
      using public_key = raw<crypto::public_key>;
      using hash = raw<crypto::hash>;
      using unconfirmed_transfer = record<unconfirmed_transfer_details, serialize_unconfirmed_transfer_details,
                                          parse_unconfirmed_transfer_details, 1>;
      using confirmed_transfer = record<confirmed_transfer_details, serialize_confirmed_transfer_details,
                                        parse_confirmed_transfer_details, 1>;
      using payment = record<payment_details, serialize_payment_details, parse_payment_details,
                             payment_details_min_size>;
      using pool_payment = record<pool_payment_details, serialize_pool_payment_details, parse_pool_payment_details,
                                  1 + payment_details_min_size + 1>;
      using address_book_entry = record<address_book_row, serialize_address_book_row, parse_address_book_row,
                                        address_book_row_min_size>;

      // Calls visit(member, encoding, since) on each member of the body in
      // file order, `since` being the format version that added the member,
      // until a call returns false; the result is whether none did. `State`
      // is wallet_cache_state, const or not.
      template <class State, class Visit>
      bool for_each_member(State& s, Visit&& visit)
      {
        // Nothing in the body names its members, so this order is the format: moving, removing or
        // re-encoding one makes existing files unreadable. A new member goes at the end, with a
        // raised cache_format_version as its `since`. The && chain evaluates left to right, so
        // members after a failure are not visited. A visitor that passes over a member too new for
        // the body must return true, as false ends the walk: a version 1 body has the refresh flag
        // but no background sync data. The encoding objects are empty and carry only their type.
        return visit(s.m_blockchain, record<hashchain, serialize_hashchain, parse_hashchain, 1>{}, 0) &&
               visit(s.m_transfers,
                     record<std::vector<transfer_details>, serialize_transfer_details_vector,
                            parse_transfer_details_vector, 1>{},
                     0) &&
               visit(s.m_account_public_address, address{}, 0) &&
               visit(s.m_key_images, map_of<key_image, varint_index>{}, 0) &&
               visit(s.m_unconfirmed_txs, map_of<hash, unconfirmed_transfer>{}, 0) &&
               visit(s.m_payments, map_of<hash, payment>{}, 0) &&
               visit(s.m_tx_keys, map_of<hash, secret>{}, 0) &&
               visit(s.m_confirmed_txs, map_of<hash, confirmed_transfer>{}, 0) &&
               visit(s.m_tx_notes, map_of<hash, text>{}, 0) &&
               visit(s.m_unconfirmed_payments, map_of<hash, pool_payment>{}, 0) &&
               visit(s.m_pub_keys, map_of<public_key, varint_index>{}, 0) &&
               visit(s.m_address_book, vector_of<address_book_entry>{}, 0) &&
               visit(s.m_scanned_pool_txs[0], hash_set{}, 0) &&
               visit(s.m_scanned_pool_txs[1], hash_set{}, 0) &&
               visit(s.m_subaddresses, map_of<public_key, subaddress>{}, 0) &&
               visit(s.m_subaddress_labels, vector_of<vector_of<text>>{}, 0) &&
               visit(s.m_additional_tx_keys, map_of<hash, secrets>{}, 0) &&
               visit(s.m_attributes, map_of<text, text>{}, 0) &&
               visit(s.m_account_tags, pair_of<map_of<text, text>, vector_of<text>>{}, 0) &&
               visit(s.m_ring_history_saved, flag{}, 0) &&
               visit(s.m_last_block_reward, raw_u64{}, 0) &&
               visit(s.m_tx_device, map_of<hash, text>{}, 0) &&
               visit(s.m_device_last_key_image_sync, raw_u64{}, 0) &&
               visit(s.m_cold_key_images, map_of<public_key, key_image>{}, 0) &&
               visit(s.m_rpc_client_secret_key, secret{}, 0) &&
               visit(s.m_has_ever_refreshed_from_node, flag{}, 1) &&
               visit(s.m_background_sync_data,
                     record<background_sync_data_t, serialize_background_sync_data, parse_background_sync_data, 1>{},
                     2);
      }
    }
  }
}
