// The JSON-RPC form of a subaddress index: the object {"major": u32,
// "minor": u32}, alone or in an array. The index type itself carries no field
// map, so these overloads stand in for one; the field-map operations find
// them by argument lookup through the document type (or the JSON writer's).
#pragma once

#include <vector>

#include "quillstone_basic/subaddress_index.h"
#include "storages/portable_storage_fwd.h"

namespace quex
{
namespace serialization
{
  // Writes {"major", "minor"} under the name; false (logged) when the child
  // object cannot be created.
  bool serialize_t_obj(const quillstone::subaddress_index& index, portable_storage& stg, hsection hparent_section,
                       const char* pname);
  // Reads "major" then "minor" from the named child object; false, with the
  // index untouched, when the name is absent or not an object. A key missing
  // inside the object leaves that half as it was.
  bool unserialize_t_obj(quillstone::subaddress_index& index, portable_storage& stg, hsection hparent_section,
                         const char* pname);

  // An array of such objects; nothing at all for an empty list.
  bool serialize_stl_container_t_obj(const std::vector<quillstone::subaddress_index>& indices, portable_storage& stg,
                                     hsection hparent_section, const char* pname);
  // Empties the list, then appends one index per object of the named array;
  // false when the name is absent or not an array of objects.
  bool unserialize_stl_container_t_obj(std::vector<quillstone::subaddress_index>& indices, portable_storage& stg,
                                       hsection hparent_section, const char* pname);

  // The object written straight into JSON text, alone or as an element of
  // such a list (serialization/keyvalue_json_writer.h).
  class json_out;
  void write_json_object(json_out& out, const quillstone::subaddress_index& index);
}
}
