#include "storages/portable_storage_val_converters.h"

#include <sstream>
#include <stdexcept>

#include <boost/lexical_cast.hpp>
#include <boost/regex.hpp>

#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "net.http"

namespace quex
{
namespace serialization
{
  namespace detail
  {
    void throw_wrong_conversion(const char* from_type_name, const char* to_type_name)
    {
      MERROR_THROW("WRONG DATA CONVERSION: from type=" << from_type_name << " to type " << to_type_name);
    }

    void throw_negative_into_unsigned()
    {
      MERROR_THROW("unexpected int value with signed storage value less than 0, and unsigned receiver value");
    }

    void throw_uint_overflow(std::uint64_t value, const char* to_type_name, std::uint64_t max)
    {
      MERROR_THROW("uint value overhead: try to set value " << value << " to type " << to_type_name
                   << " with max possible value = " << max);
    }

    void throw_int_over_max(std::int64_t value, const char* to_type_name, std::uint64_t max)
    {
      MERROR_THROW("int value overhead: try to set value " << value << " to type " << to_type_name
                   << " with max possible value = " << max);
    }

    void throw_int_under_min(std::int64_t value, const char* to_type_name, std::int64_t min)
    {
      MERROR_THROW("int value overhead: try to set value " << value << " to type " << to_type_name
                   << " with lowest possible value = " << min);
    }

    namespace
    {
      // Days from 1970-01-01 to the given civil date (proleptic Gregorian);
      // a day past the end of its month simply counts on into the next one.
      std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d)
      {
        y -= m <= 2;
        const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(y - era * 400);
        const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
      }

      unsigned digits(const std::string& s, std::size_t pos, std::size_t count)
      {
        unsigned v = 0;
        for (std::size_t i = 0; i < count; ++i)
          v = v * 10 + static_cast<unsigned>(s[pos + i] - '0');
        return v;
      }

      bool all_decimal_digits(const std::string& s)
      {
        for (char c : s)
          if (c < '0' || c > '9')
            return false;
        return true;
      }
    }
  }

  void convert_to_integral<std::string, std::uint64_t, false>::convert(const std::string& from, std::uint64_t& to)
  {
    MTRACE("Converting std::string to uint64_t. Source: " << from);
    // The empty text and digit strings too large for 64 bits fail as a
    // lexical conversion, with no Error record.
    if (from.empty())
      throw boost::bad_lexical_cast();
    if (detail::all_decimal_digits(from))
    {
      // Only digits reach the conversion, so the locale's grouping cannot matter.
      to = boost::lexical_cast<std::uint64_t>(from);
      return;
    }

    static const boost::regex date_form("\\d{4}-[01]\\d-[0-3]\\dT[0-2]\\d:[0-5]\\d:[0-5]\\dZ");
    if (!boost::regex_match(from, date_form))
      detail::throw_wrong_conversion(typeid(std::string).name(), typeid(std::uint64_t).name());

    // The pattern fixed every position; only the ranges it lets through are left.
    const unsigned year = detail::digits(from, 0, 4);
    const unsigned month = detail::digits(from, 5, 2);
    const unsigned day = detail::digits(from, 8, 2);
    const unsigned hour = detail::digits(from, 11, 2);
    const unsigned minute = detail::digits(from, 14, 2);
    const unsigned second = detail::digits(from, 17, 2);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23)
      detail::throw_wrong_conversion(typeid(std::string).name(), typeid(std::uint64_t).name());

    const std::int64_t seconds = detail::days_from_civil(year, month, 1) * 86400 +
                                 static_cast<std::int64_t>(day - 1) * 86400 + hour * 3600 + minute * 60 + second;
    // A time before the epoch has no unsigned count of seconds.
    if (seconds < 0)
      detail::throw_wrong_conversion(typeid(std::string).name(), typeid(std::uint64_t).name());
    to = static_cast<std::uint64_t>(seconds);
  }
}
}
