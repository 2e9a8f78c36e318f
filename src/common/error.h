// The error codes of the common utilities and their category. The
// value-or-error results of the code base store `invalid_error_code` when
// they are handed an error code of value zero, so that a failed result never
// reads as success.
#pragma once

#include <system_error>

namespace tools
{
  enum class common_errc : int
  {
    invalid_argument = 1,
    invalid_error_code = 2
  };

  // One instance per process, built on first use.
  const std::error_category& common_category() noexcept;

  inline std::error_code make_error_code(common_errc value) noexcept
  {
    return std::error_code{static_cast<int>(value), common_category()};
  }
}

namespace std
{
  template<>
  struct is_error_code_enum<tools::common_errc> : true_type
  {};
}
