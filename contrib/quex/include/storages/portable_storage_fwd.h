// Names of the key-value document's types for code that only passes them
// along (the field maps of records), without the variant machinery.
#pragma once

namespace quex
{
  class byte_slice;

namespace serialization
{
  class portable_storage;
  struct section;
  typedef section* hsection;

  // True for `storage_entry` (specialised where that type is defined), so a
  // field map can tell a raw entry from a record without knowing the type.
  template <class t_type>
  struct is_storage_entry
  {
    static constexpr bool value = false;
  };
}
}
