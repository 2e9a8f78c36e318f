// A value or the error that kept it from being made. An error code of value
// zero, which would read as success, is stored as
// common_errc::invalid_error_code, so a failed result never looks good.
#pragma once

#include <system_error>
#include <utility>

#include <boost/variant/get.hpp>
#include <boost/variant/variant.hpp>

#include "common/error.h"

template <typename T>
class expect
{
public:
  expect(T value) : m_storage(std::move(value)) {}
  expect(std::error_code code)
    : m_storage(code ? code : make_error_code(tools::common_errc::invalid_error_code))
  {}

  bool has_value() const noexcept { return m_storage.which() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  // The default code (success) when a value is held.
  std::error_code error() const noexcept
  {
    const std::error_code* code = boost::get<std::error_code>(&m_storage);
    return code ? *code : std::error_code{};
  }
  bool matches(const std::error_code& code) const noexcept { return !has_value() && error() == code; }

  // Throw std::system_error with the held error when there is no value.
  T& value() &
  {
    check();
    return boost::get<T>(m_storage);
  }
  const T& value() const&
  {
    check();
    return boost::get<T>(m_storage);
  }
  T&& value() &&
  {
    check();
    return std::move(boost::get<T>(m_storage));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

private:
  void check() const
  {
    if (!has_value())
      throw std::system_error(error());
  }

  boost::variant<T, std::error_code> m_storage;
};
