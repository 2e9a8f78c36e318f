/*
 * Gives common_errc values their texts and generic conditions through one std::error_category
 * object, which the header's make_error_code attaches to the codes it builds.
 */
#include "common/error.h"

#include <string>

namespace
{
  class category final : public std::error_category
  {
  public:
    const char* name() const noexcept override { return "common_category()"; }

    std::error_condition default_error_condition(int value) const noexcept override
    {
      // Both named values compare equal to std::errc::invalid_argument, so a caller can test for
      // that one condition.
      switch (static_cast<tools::common_errc>(value))
      {
      case tools::common_errc::invalid_argument:
      case tools::common_errc::invalid_error_code:
        return std::errc::invalid_argument;
      }
      return std::error_condition{value, *this};
    }

    std::string message(int value) const override
    {
      switch (static_cast<tools::common_errc>(value))
      {
      case tools::common_errc::invalid_argument:
        return std::make_error_condition(std::errc::invalid_argument).message();
      case tools::common_errc::invalid_error_code:
        return "expect<T> was given an error value of zero";
      }
      return "Unknown basic_category() value";
    }
  };
}

namespace tools
{
  const std::error_category& common_category() noexcept
  {
    // Categories compare by address, so codes match only while they refer to this same object.
    static const category instance{};
    return instance;
  }
}
