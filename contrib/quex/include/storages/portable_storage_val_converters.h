// Reading a stored value into a field of another type. The rules are strict:
// an integer becomes an integer of another width or signedness only when the
// value fits; text becomes a number only for 64-bit unsigned fields (decimal
// digits or a UTC date "YYYY-MM-DDTHH:MM:SSZ"); nothing else converts.
// Every refusal logs at Error in "net.http" and throws std::runtime_error
// with the same text; the field keeps its value.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "storages/portable_storage_base.h"

namespace quex
{
namespace serialization
{
  namespace detail
  {
    // Each logs its message at Error in "net.http", then throws it.
    [[noreturn]] void throw_wrong_conversion(const char* from_type_name, const char* to_type_name);
    [[noreturn]] void throw_negative_into_unsigned();
    [[noreturn]] void throw_uint_overflow(std::uint64_t value, const char* to_type_name, std::uint64_t max);
    [[noreturn]] void throw_int_over_max(std::int64_t value, const char* to_type_name, std::uint64_t max);
    [[noreturn]] void throw_int_under_min(std::int64_t value, const char* to_type_name, std::int64_t min);

    template <class T>
    struct is_convertible_integer
      : std::integral_constant<bool, std::is_integral<T>::value && !std::is_same<T, bool>::value>
    {};
  }

  // From an unsigned type to an integer type that cannot hold all its values.
  template <class from_type, class to_type>
  void convert_uint_to_any_int(const from_type& from, to_type& to)
  {
    constexpr std::uint64_t max = static_cast<std::uint64_t>(std::numeric_limits<to_type>::max());
    if (static_cast<std::uint64_t>(from) > max)
      detail::throw_uint_overflow(from, typeid(to_type).name(), max);
    to = static_cast<to_type>(from);
  }

  // From a signed type to an unsigned type of any width.
  template <class from_type, class to_type>
  void convert_int_to_uint(const from_type& from, to_type& to)
  {
    if (from < 0)
      detail::throw_negative_into_unsigned();
    constexpr std::uint64_t from_max = static_cast<std::uint64_t>(std::numeric_limits<from_type>::max());
    constexpr std::uint64_t to_max = static_cast<std::uint64_t>(std::numeric_limits<to_type>::max());
    if (from_max > to_max && static_cast<std::uint64_t>(from) > to_max)
      detail::throw_int_over_max(from, typeid(to_type).name(), to_max);
    to = static_cast<to_type>(from);
  }

  // From a signed type to a narrower signed type.
  template <class from_type, class to_type>
  void convert_int_to_int(const from_type& from, to_type& to)
  {
    constexpr std::int64_t min = std::numeric_limits<to_type>::min();
    constexpr std::int64_t max = std::numeric_limits<to_type>::max();
    if (static_cast<std::int64_t>(from) < min)
      detail::throw_int_under_min(from, typeid(to_type).name(), min);
    if (static_cast<std::int64_t>(from) > max)
      detail::throw_int_over_max(from, typeid(to_type).name(), static_cast<std::uint64_t>(max));
    to = static_cast<to_type>(from);
  }

  // Pairs of integer types (both_integers) and every other pair, which is refused.
  template <class from_type, class to_type, bool both_integers>
  struct convert_to_integral;

  template <class from_type, class to_type>
  struct convert_to_integral<from_type, to_type, true>
  {
    static void convert(const from_type& from, to_type& to)
    {
      constexpr bool from_signed = std::is_signed<from_type>::value;
      constexpr bool to_signed = std::is_signed<to_type>::value;
      constexpr std::uint64_t from_max = static_cast<std::uint64_t>(std::numeric_limits<from_type>::max());
      constexpr std::uint64_t to_max = static_cast<std::uint64_t>(std::numeric_limits<to_type>::max());
      if constexpr (!from_signed)
      {
        if constexpr (from_max <= to_max)
          to = static_cast<to_type>(from);  // zero extension
        else
          convert_uint_to_any_int(from, to);
      }
      else if constexpr (!to_signed)
        convert_int_to_uint(from, to);
      else if constexpr (sizeof(to_type) >= sizeof(from_type))
        to = static_cast<to_type>(from);  // sign extension
      else
        convert_int_to_int(from, to);
    }
  };

  template <class from_type, class to_type>
  struct convert_to_integral<from_type, to_type, false>
  {
    static void convert(const from_type&, to_type&)
    {
      detail::throw_wrong_conversion(typeid(from_type).name(), typeid(to_type).name());
    }
  };

  // Text into a 64-bit unsigned field: decimal digits, or a UTC date and time.
  template <>
  struct convert_to_integral<std::string, std::uint64_t, false>
  {
    static void convert(const std::string& from, std::uint64_t& to);
  };

  // The conversion of one source value of type from_type into a field of type to_type.
  template <class from_type, class to_type>
  void convert_t_to_v(const from_type& from, to_type& to)
  {
    if constexpr (std::is_same<from_type, to_type>::value)
      to = from;
    else
      convert_to_integral<from_type, to_type,
                          detail::is_convertible_integer<from_type>::value &&
                            detail::is_convertible_integer<to_type>::value>::convert(from, to);
  }

  // Applied to a `storage_entry`, converts its value into the referenced field.
  template <class to_type>
  struct get_value_visitor : boost::static_visitor<void>
  {
    explicit get_value_visitor(to_type& target) : m_target(target) {}

    template <class from_type>
    void operator()(const from_type& from) const
    {
      convert_t_to_v(from, m_target);
    }

    static void apply(const storage_entry& entry, to_type& target)
    {
      get_value_visitor<to_type> visitor(target);
      boost::apply_visitor(visitor, entry);
    }

    to_type& m_target;
  };
}
}
