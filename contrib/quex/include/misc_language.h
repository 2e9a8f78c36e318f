// Small language helpers shared by the message records.
#pragma once

namespace quex
{
namespace misc_utils
{
  // A record whose every member starts value-initialised (numbers 0, bools
  // false, texts and containers empty, nested records likewise), even when
  // the record itself declares no initialisers. Message records are used
  // through it so that a field the peer leaves out never holds garbage.
  template <class t_struct>
  struct struct_init : t_struct
  {
    struct_init() : t_struct() {}
  };
}
}
