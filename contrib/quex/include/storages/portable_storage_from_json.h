// Reader of JSON text into a key-value document.
//
// One pass, one character at a time, with a small state machine per object;
// members go straight into the document. The dialect differs from standard
// JSON in fixed ways: the outermost value must be an object; a member whose
// value is null stores nothing; null, true and false match in any letter
// case; a number is typed by its text (unsigned 64-bit, signed 64-bit when it
// starts with '-', double when it holds '.', 'e' or 'E'); an array holds one
// kind of element, fixed by the first, and never arrays; a comma may precede
// the closing brace; whatever follows the outermost object is not looked at.
// A text that ends before the outermost object is closed (an empty one
// included) is refused. Objects nest at most 100 deep.
//
// Request bodies carry passwords and keys, so failure messages give a byte
// offset and at most one byte of JSON punctuation, never the text.
#pragma once

#include <string>

#include "storages/portable_storage.h"

namespace quex
{
namespace serialization
{
namespace json
{
  // Reads the object that starts at `sec_buf_begin` (whitespace first is
  // fine) into `current_section` (null: the root). On its closing brace the
  // position is left on that brace. Throws std::runtime_error on bad text.
  template <class t_storage>
  void run_handler(typename t_storage::hsection current_section, std::string::const_iterator& sec_buf_begin,
                   std::string::const_iterator buf_end, t_storage& stg, unsigned int recursion);

  // Parses the whole text into `stg`; logs and returns false on bad text.
  template <class t_storage>
  bool load_from_json(const std::string& buff_json, t_storage& stg);
}
}
}
