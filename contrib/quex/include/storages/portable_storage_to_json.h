// Writer of the JSON text form of a key-value document.
//
// Layout: "{", a line end, per entry 2 x (level + 1) spaces, the quoted
// escaped name, ": ", the value, "," unless last, a line end; then 2 x level
// spaces and "}". Line ends are "\r\n" or nothing; the spaces are written
// either way. Arrays stay on one line: "[" elements joined by "," "]".
// Numbers are written in the classic locale, doubles as printf's %g (six
// significant digits); a NaN or infinite double, which JSON cannot carry,
// is written null. Strings go through the JSON escaper of the support
// library; bytes from 0x80 up pass as they are.
#pragma once

#include <cstddef>
#include <string>

#include "storages/portable_storage_base.h"

namespace quex
{
namespace serialization
{
  // Appends the text of `sec` and everything inside it to `out`.
  void write_json_section(std::string& out, const section& sec, std::size_t indent, bool insert_newlines);
  // Appends the text of one entry's value, the entry standing in a section
  // at `indent` - 1 (a section value is laid out at `indent`).
  void write_json_value(std::string& out, const storage_entry& value, std::size_t indent, bool insert_newlines);

  // The text of one number as this layout writes it, placed at the start of
  // `text`; returns its length. Narrower integers are written widened.
  std::size_t json_number_text(std::uint64_t value, char (&text)[32]);
  std::size_t json_number_text(std::int64_t value, char (&text)[32]);
  std::size_t json_number_text(double value, char (&text)[32]);
}
}
