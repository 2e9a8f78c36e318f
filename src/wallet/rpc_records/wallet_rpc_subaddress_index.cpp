/*
 * Converts subaddress indices between memory and their two-key object form, in both directions for
 * the document storage and on output for direct JSON text. The storage functions first open a
 * child section, or walk an array of them, and then hand each one to store_index or load_index, so
 * the key names live in those two helpers. The JSON writer spells the same names again and has to
 * stay in step with them.
 */
#include "wallet/rpc_records/wallet_rpc_subaddress_index.h"

#include "serialization/keyvalue_json_writer.h"
#include "serialization/keyvalue_serialization_overloads.h"

namespace quex
{
namespace serialization
{
  namespace
  {
    void store_index(const quillstone::subaddress_index& index, portable_storage& stg, hsection hsection_of_index)
    {
      detail::kv_set(stg, hsection_of_index, "major", index.major);
      detail::kv_set(stg, hsection_of_index, "minor", index.minor);
    }

    // Callers choose what a missing key means through the values the index already holds when it
    // is passed in.
    void load_index(quillstone::subaddress_index& index, portable_storage& stg, hsection hsection_of_index)
    {
      detail::kv_get(stg, hsection_of_index, "major", index.major);
      detail::kv_get(stg, hsection_of_index, "minor", index.minor);
    }
  }

  bool serialize_t_obj(const quillstone::subaddress_index& index, portable_storage& stg, hsection hparent_section,
                       const char* pname)
  {
    hsection hchild = detail::kv_open_section(stg, hparent_section, pname, true);
    if (!hchild)
    {
      detail::log_open_section_failure(pname);
      return false;
    }
    store_index(index, stg, hchild);
    return true;
  }

  bool unserialize_t_obj(quillstone::subaddress_index& index, portable_storage& stg, hsection hparent_section,
                         const char* pname)
  {
    // The last argument is false here and true when writing: a read must not create the child it
    // is looking for.
    hsection hchild = detail::kv_open_section(stg, hparent_section, pname, false);
    if (!hchild)
      return false;
    load_index(index, stg, hchild);
    return true;
  }

  bool serialize_stl_container_t_obj(const std::vector<quillstone::subaddress_index>& indices, portable_storage& stg,
                                     hsection hparent_section, const char* pname)
  {
    // An empty list leaves no key behind, so reading it back takes the not-found path of
    // unserialize_stl_container_t_obj: the list ends up empty and the call returns false. That
    // false is not by itself an error.
    if (indices.empty())
      return true;
    hsection hchild = nullptr;
    void* harray = detail::kv_insert_first_section(stg, hparent_section, pname, hchild);
    if (!harray || !hchild)
    {
      detail::log_first_section_failure(pname);
      return false;
    }
    // Each object is filled before the next is appended: appending may move
    // the earlier ones.
    store_index(indices.front(), stg, hchild);
    // Starts at 1 because element 0 went into the section that was created together with the
    // array.
    for (std::size_t i = 1; i < indices.size(); ++i)
    {
      if (!detail::kv_insert_next_section(stg, harray, hchild))
        return false;
      store_index(indices[i], stg, hchild);
    }
    return true;
  }

  void write_json_object(json_out& out, const quillstone::subaddress_index& index)
  {
    json_object_fields fields;
    kv_field<true>(index.major, fields, nullptr, "major");
    kv_field<true>(index.minor, fields, nullptr, "minor");
    fields.write(out, json_shape_cache_of<quillstone::subaddress_index>());
  }

  bool unserialize_stl_container_t_obj(std::vector<quillstone::subaddress_index>& indices, portable_storage& stg,
                                       hsection hparent_section, const char* pname)
  {
    // Cleared before the lookup, so a failed read leaves an empty list and not the old entries.
    indices.clear();
    hsection hchild = nullptr;
    void* harray = detail::kv_get_first_section(stg, hparent_section, pname, hchild);
    if (!harray || !hchild)
      return false;
    // The first section is already open when the loop starts, hence the test at the end.
    do
    {
      // A new index for each object: when a key is missing, that half keeps its value-initialised
      // start and does not inherit the value of the object before.
      quillstone::subaddress_index index{};
      load_index(index, stg, hchild);
      indices.push_back(index);
    } while (detail::kv_get_next_section(stg, harray, hchild));
    return true;
  }
}
}
