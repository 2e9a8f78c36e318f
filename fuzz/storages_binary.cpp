// The binary reader on any bytes, with the daemon client's limits; what it
// accepts must write back and read again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <boost/variant/apply_visitor.hpp>

#include "byte_slice.h"
#include "span.h"
#include "storages/portable_storage.h"

namespace
{
  using namespace quex::serialization;

  // The reader takes names of 255 bytes, the writer stops at 254.
  struct has_unwritable_name : boost::static_visitor<bool>
  {
    template <class t_value>
    bool operator()(const t_value&) const { return false; }
    // Names are checked at every depth: the visitor calls itself on each value, so a 255-byte name
    // inside a nested section is found too.
    bool operator()(const section& s) const
    {
      for (const auto& e : s.m_entries)
        if (e.first.size() > 254 || boost::apply_visitor(*this, e.second))
          return true;
      return false;
    }
    // An array is itself a variant over its element types, so a second visit picks the overload
    // for the one it holds.
    bool operator()(const array_entry& a) const { return boost::apply_visitor(*this, a); }
    template <class t_value>
    bool operator()(const array_entry_t<t_value>& a) const
    {
      // Only sections and nested arrays can lead to further names; arrays of plain values answer
      // false without being walked.
      if constexpr (std::is_same<t_value, section>::value || std::is_same<t_value, array_entry>::value)
        for (const auto& element : a.m_array)
          if ((*this)(element))
            return true;
      return false;
    }
  };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const portable_storage::limits_t limits{8192, 16384, 8192};
  portable_storage ps;
  if (!ps.load_from_binary(quex::span<const std::uint8_t>(data, size), &limits))
    return 0;

  quex::byte_slice first;
  if (!ps.store_to_binary(first))
  {
    // A refused write is accepted only when such a name explains it.
    if (!has_unwritable_name()(*ps.root_section()))
      std::abort();
    return 0;
  }
  portable_storage again;
  if (!again.load_from_binary(quex::span<const std::uint8_t>(first.data(), first.size())))
    std::abort();
  quex::byte_slice second;
  // The two writings are compared with each other, not with the input. Sizes are compared first,
  // which keeps memcmp inside both buffers.
  if (!again.store_to_binary(second) || first.size() != second.size() ||
      std::memcmp(first.data(), second.data(), first.size()) != 0)
    std::abort();

  std::string json;
  // Only the success of the JSON dump is checked; the text is dropped.
  if (!ps.dump_as_json(json, 0, true))
    std::abort();
  return 0;
}
