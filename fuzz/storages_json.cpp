// The JSON reader on any text; what it accepts must write back as text that
// reads again, and the second writing must equal the first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/variant/apply_visitor.hpp>

#include "byte_slice.h"
#include "span.h"
#include "storages/portable_storage.h"

namespace
{
  using namespace quex::serialization;

  // Numbers are typed by their text: a double written with six digits may
  // come out whole ("100") and a signed value may be positive ("5"); either
  // reads back as another type, which the array's first element refuses.
  struct has_retyped_number_array : boost::static_visitor<bool>
  {
    template <class t_value>
    bool operator()(const t_value&) const { return false; }
    bool operator()(const section& s) const
    {
      for (const auto& e : s.m_entries)
        if (boost::apply_visitor(*this, e.second))
          return true;
      return false;
    }
    bool operator()(const array_entry& a) const { return boost::apply_visitor(*this, a); }
    template <class t_value>
    bool operator()(const array_entry_t<t_value>& a) const
    {
      if constexpr (std::is_same<t_value, double>::value || std::is_same<t_value, std::int64_t>::value)
        return true;
      if constexpr (std::is_same<t_value, section>::value)
        for (const auto& element : a.m_array)
          if ((*this)(element))
            return true;
      return false;
    }
  };

  struct has_double : boost::static_visitor<bool>
  {
    template <class t_value>
    bool operator()(const t_value&) const { return std::is_same<t_value, double>::value; }
    bool operator()(const section& s) const
    {
      for (const auto& e : s.m_entries)
        if (boost::apply_visitor(*this, e.second))
          return true;
      return false;
    }
    bool operator()(const array_entry& a) const { return boost::apply_visitor(*this, a); }
    template <class t_value>
    bool operator()(const array_entry_t<t_value>& a) const
    {
      if constexpr (std::is_same<t_value, double>::value)
        return true;
      if constexpr (std::is_same<t_value, section>::value)
        for (const auto& element : a.m_array)
          if ((*this)(element))
            return true;
      return false;
    }
  };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  portable_storage ps;
  if (!ps.load_from_json(text))
    return 0;

  std::string first;
  if (!ps.dump_as_json(first, 0, size % 2 == 0))
    std::abort();
  portable_storage again;
  if (!again.load_from_json(first))
  {
    if (!has_retyped_number_array()(*ps.root_section()))
      std::abort();
    return 0;
  }
  std::string second;
  if (!again.dump_as_json(second, 0, size % 2 == 0))
    std::abort();
  // A double that reads back as an integer ("-0" as 0) may change the text
  // once; after that the text is fixed.
  if (first != second)
  {
    if (!has_double()(*ps.root_section()))
      std::abort();
    portable_storage third;
    std::string again_text;
    if (!third.load_from_json(second) || !third.dump_as_json(again_text, 0, size % 2 == 0) || again_text != second)
      std::abort();
  }

  // Whatever JSON produced also travels in the binary form, unless a name
  // is too long for it.
  quex::byte_slice bin;
  if (ps.store_to_binary(bin))
  {
    portable_storage from_bin;
    if (!from_bin.load_from_binary(quex::span<const std::uint8_t>(bin.data(), bin.size())))
      std::abort();
  }
  return 0;
}
