// What the dispatcher must know of a request body that its key-value reader
// does not keep: whether the body is a batch (a JSON array of calls, which
// this server does not serve), whether the call's id is null (the reader
// drops null values, yet a client that sent a null id must see it again),
// and, for a body the reader refused, whether it is JSON all the same (a
// value the reader cannot keep, such as an integer past 64 bits, is the
// call's params at fault, not its syntax) and what its id was.
//
// The body is read by rapidjson's event reader, iteratively (no nesting
// depth reaches the stack), through buffers that are wiped when given back:
// a body may carry a password or a seed.
//
// Internal to the server's source files.
#pragma once

#include <optional>
#include <string>

#include "storages/portable_storage_base.h"

namespace tools
{
  namespace rpc_envelope
  {
    enum class batch_form
    {
      none,      // the body does not start with '['
      batch,     // a JSON array, empty or not
      not_json,  // starts with '[' but is no JSON
    };
    // Text after the first complete value is not looked at, as the call
    // reader does not either.
    batch_form batch_of(const std::string& body);

    // Whether the top-level object's "id" is null. Reading stops at the
    // first top-level "id".
    bool null_id(const std::string& body);

    // Whether the body is one JSON value (text after it is not looked at).
    bool is_json(const std::string& body);

    // The top-level "id" when it is a number, a text or a boolean; nothing
    // otherwise. For a body the key-value reader refused.
    std::optional<quex::serialization::storage_entry> scalar_id(const std::string& body);

    // Makes the "id" of an answer envelope written with line breaks (its
    // top-level members two blanks in, on lines of their own) null.
    void make_id_null(std::string& answer);
  }
}
