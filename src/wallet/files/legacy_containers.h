// The program's own loading of sequences (std::vector, std::deque,
// std::list) from the two legacy archives, in place of the archive
// library's. The bytes read are the same (count, item version as the library
// version asks, the elements; a vector of plain numbers in the native
// archive as one raw run), but a forged count cannot make the reader build
// what the input could never fill:
// - a count is refused (as a stream error) when the bytes left could not
//   hold that many elements at the element's least encoded size
//   (least_size below);
// - a vector reserves at most serialization::max_reserve_bytes ahead of the
//   elements that actually arrive and then doubles, never past the count.
// The library would size the container to the count first: a 2 MB file
// could ask for gigabytes.
//
// As the library does, elements the target already holds are read over (so
// members an older record version lacks keep their values) and the rest are
// appended. Elements that hold secrets (wiped_room.h) have them wiped first,
// and a vector of them grows and shrinks through wiped_room.h: every record
// version gives its secrets a value of its own.
//
// least_size<T> is a lower bound of the bytes one T takes in either archive
// once its type has been introduced (the class preamble is not counted):
// every integer, byte, string and byte array takes at least one byte, every
// collection at least two (a count and an item version, or a count of four
// or eight bytes). A record's bound adds up the members it always carries,
// whatever its class version; the layout headers give theirs next to their
// load routines. An underestimate only weakens the early refusal, never
// refuses a genuine file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/array_wrapper.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/library_version_type.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/throw_exception.hpp>
#include <boost/serialization/vector.hpp>

#include "serialization/binary_archive.h"
#include "wallet/files/wiped_room.h"

namespace boost
{
namespace archive
{
  class portable_binary_iarchive;
  class legacy_binary_iarchive;
}
}

namespace tools
{
  namespace wallet2_records
  {
    namespace legacy
    {
      template <class T>
      struct least_size : std::integral_constant<std::size_t, 1>
      {
      };
      template <class T, class A>
      struct least_size<std::vector<T, A>> : std::integral_constant<std::size_t, 2>
      {
      };
      template <class T, class A>
      struct least_size<std::deque<T, A>> : std::integral_constant<std::size_t, 2>
      {
      };
      template <class T, class A>
      struct least_size<std::list<T, A>> : std::integral_constant<std::size_t, 2>
      {
      };
      template <class T, class C, class A>
      struct least_size<std::set<T, C, A>> : std::integral_constant<std::size_t, 2>
      {
      };
      template <class K, class V, class C, class A>
      struct least_size<std::map<K, V, C, A>> : std::integral_constant<std::size_t, 2>
      {
      };
      template <class A, class B>
      struct least_size<std::pair<A, B>>
        : std::integral_constant<std::size_t, least_size<A>::value + least_size<B>::value>
      {
      };

      // Refuses `count` elements of at least `element_size` bytes each when
      // fewer bytes are left.
      template <class Archive>
      void check_count(Archive& a, std::uint64_t count, std::size_t element_size)
      {
        if (count > a.remaining() / element_size)
          boost::serialization::throw_exception(
            boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error));
      }

      template <class T, class Archive>
      void check_count(Archive& a, std::uint64_t count)
      {
        static_assert(least_size<T>::value > 0, "every element takes at least one byte");
        check_count(a, count, least_size<T>::value);
      }

      // Room for one more element, never past `count`.
      template <class T, class A>
      void room_for_one(std::vector<T, A>& v, std::size_t count)
      {
        if (v.size() < v.capacity())
          return;
        constexpr std::size_t first_room =
          serialization::max_reserve_bytes / sizeof(T) ? serialization::max_reserve_bytes / sizeof(T) : 1;
        // Elements that hold secrets leave none in the room they outgrow.
        reserve_wiped(v, std::min(count, v.empty() ? first_room : 2 * v.size()));
      }

      template <class Seq>
      void room_for_one(Seq&, std::size_t)
      {
      }

      // The first `count` elements held kept, the rest dropped (wiped, in a
      // vector of elements that hold secrets).
      template <class T, class A>
      void keep_first(std::vector<T, A>& v, std::size_t count)
      {
        shrink_wiped(v, count);
      }

      template <class Seq>
      void keep_first(Seq& s, std::size_t count)
      {
        s.resize(count);
      }

      // Count and item version as the library reads them for a collection
      // of objects.
      template <class Archive>
      std::size_t load_count(Archive& a, boost::serialization::item_version_type& item_version)
      {
        const boost::serialization::library_version_type library_version(a.get_library_version());
        boost::serialization::collection_size_type count;
        a >> BOOST_SERIALIZATION_NVP(count);
        if (boost::serialization::library_version_type(3) < library_version)
          a >> BOOST_SERIALIZATION_NVP(item_version);
        return count;
      }

      // Elements one by one: over those held, then appended.
      template <class Archive, class Seq>
      void load_elements(Archive& a, Seq& s)
      {
        using value_type = typename Seq::value_type;
        boost::serialization::item_version_type item_version(0);
        const std::size_t count = load_count(a, item_version);
        check_count<value_type>(a, count);
        if (s.size() > count)
          keep_first(s, count);
        for (value_type& held : s)
        {
          // Its secrets go before the record is read over: a shorter list
          // of nonces, say, would leave the rest in the room it keeps.
          if constexpr (holds_plain_secrets<value_type>::value)
            holds_plain_secrets<value_type>::wipe(held);
          a >> boost::serialization::make_nvp("item", held);
        }
        while (s.size() < count)
        {
          room_for_one(s, count);
          s.emplace_back();
          a >> boost::serialization::make_nvp("item", s.back());
        }
      }

      // A vector of plain numbers in the native archive: the count, an
      // item version only at library versions 4 and 5, then the raw
      // elements, read in runs as the vector grows.
      template <class Archive, class T, class A>
      void load_raw_vector(Archive& a, std::vector<T, A>& v)
      {
        boost::serialization::collection_size_type count;
        a >> BOOST_SERIALIZATION_NVP(count);
        const unsigned int library_version = a.get_library_version();
        if (library_version == 4 || library_version == 5)
        {
          unsigned int item_version = 0;
          a >> BOOST_SERIALIZATION_NVP(item_version);
        }
        check_count(a, count, sizeof(T));
        const std::size_t n = count;
        constexpr std::size_t first_run =
          serialization::max_reserve_bytes / sizeof(T) ? serialization::max_reserve_bytes / sizeof(T) : 1;
        v.clear();
        while (v.size() < n)
        {
          const std::size_t done = v.size();
          const std::size_t run = std::min(n - done, done == 0 ? first_run : done);
          v.reserve(done + run);
          v.resize(done + run);
          a >> boost::serialization::make_array(v.data() + done, run);
        }
      }

      template <class Archive, class T, class A>
      void load_vector(Archive& a, std::vector<T, A>& v)
      {
        using raw = typename boost::serialization::use_array_optimization<Archive>::template apply<T>::type;
        if constexpr (raw::value)
          load_raw_vector(a, v);
        else
          load_elements(a, v);
      }
    }
  }
}

namespace boost
{
namespace serialization
{
  template <class T, class A>
  void serialize(archive::portable_binary_iarchive& a, std::vector<T, A>& v, const unsigned int)
  {
    tools::wallet2_records::legacy::load_vector(a, v);
  }
  template <class T, class A>
  void serialize(archive::legacy_binary_iarchive& a, std::vector<T, A>& v, const unsigned int)
  {
    tools::wallet2_records::legacy::load_vector(a, v);
  }
  template <class T, class A>
  void serialize(archive::portable_binary_iarchive& a, std::deque<T, A>& d, const unsigned int)
  {
    tools::wallet2_records::legacy::load_elements(a, d);
  }
  template <class T, class A>
  void serialize(archive::legacy_binary_iarchive& a, std::deque<T, A>& d, const unsigned int)
  {
    tools::wallet2_records::legacy::load_elements(a, d);
  }
  template <class T, class A>
  void serialize(archive::portable_binary_iarchive& a, std::list<T, A>& l, const unsigned int)
  {
    tools::wallet2_records::legacy::load_elements(a, l);
  }
  template <class T, class A>
  void serialize(archive::legacy_binary_iarchive& a, std::list<T, A>& l, const unsigned int)
  {
    tools::wallet2_records::legacy::load_elements(a, l);
  }
}
}
