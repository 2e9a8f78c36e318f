/*
 * Compiles the special members of error_response in one translation unit and checks at compile
 * time that its moves can throw exactly when those of storage_entry can.
 */
#include "net/jsonrpc_structs.h"

#include <type_traits>

namespace quex
{
namespace json_rpc
{
  // Value-initialises the three members, so a fresh object holds no indeterminate values.
  error_response::error_response() : jsonrpc(), error(), id()
  {}
  error_response::error_response(const error_response& other) = default;
  error_response::error_response(error_response&& other) = default;
  error_response& error_response::operator=(const error_response& other) = default;
  error_response& error_response::operator=(error_response&& other) = default;
  error_response::~error_response() = default;

  // The moves promise what the implicit ones would: no more than the
  // document entry's own.
  static_assert(std::is_nothrow_move_constructible<error_response>::value ==
                  std::is_nothrow_move_constructible<quex::serialization::storage_entry>::value,
                "error_response's move construction follows its members'");
  // The equality works in both directions: an extra noexcept breaks the build as surely as a lost
  // one.
  static_assert(std::is_nothrow_move_assignable<error_response>::value ==
                  std::is_nothrow_move_assignable<quex::serialization::storage_entry>::value,
                "error_response's move assignment follows its members'");
}
}
