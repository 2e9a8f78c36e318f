// Field maps: one declaration per record drives both its `store` into a
// key-value document and its `load` from one, key by key in map order.
//
//   struct transfer_entry
//   {
//     std::string address;
//     std::uint64_t amount;
//     std::vector<std::uint32_t> indices;
//     crypto::hash tx_hash;
//     std::uint64_t max_height;
//
//     BEGIN_KV_SERIALIZE_MAP()
//       KV_SERIALIZE(address)                       // value, or container, or child record
//       KV_SERIALIZE_N(amount, "amt")               // under another key
//       KV_SERIALIZE(indices)
//       KV_SERIALIZE_VAL_POD_AS_BLOB(tx_hash)       // raw bytes as a text entry
//       KV_SERIALIZE_OPT(max_height, (std::uint64_t)500000000)
//     END_KV_SERIALIZE_MAP()
//   };
//
// The map body is ordinary code run in both directions, so a field may
// depend on one handled before it (`if (this_ref.in_pool) { ... }`). It is
// run against a document, or for writing against the field list of the
// JSON writer (serialization/keyvalue_json_writer.h), so its own code
// touches `stg` only through the field operations.
// `store` always returns true: a field the document refuses is left out.
// `load` returns true; an absent field keeps its value (or takes its default
// with the OPT forms), and a value that cannot be converted throws to the caller.
#pragma once

#include "serialization/keyvalue_serialization_overloads.h"

#define BEGIN_KV_SERIALIZE_MAP()                                                                                   \
public:                                                                                                            \
  bool store(quex::serialization::portable_storage& stg,                                                           \
             quex::serialization::hsection hparent_section = nullptr) const                                        \
  {                                                                                                                \
    return serialize_map<true>(*this, stg, hparent_section);                                                       \
  }                                                                                                                \
  bool load(quex::serialization::portable_storage& stg, quex::serialization::hsection hparent_section = nullptr)  \
  {                                                                                                                \
    return serialize_map<false>(*this, stg, hparent_section);                                                      \
  }                                                                                                                \
  template <bool is_store, class this_type, class t_storage>                                                       \
  static bool serialize_map(this_type& this_ref, t_storage& stg, quex::serialization::hsection hparent_section)    \
  {

#define KV_SERIALIZE_N(variable, val_name) \
  quex::serialization::kv_field<is_store>(this_ref.variable, stg, hparent_section, val_name);

#define KV_SERIALIZE(variable) KV_SERIALIZE_N(variable, #variable)

// A field with a default: left out when writing while it equals the default,
// set to the default when reading finds it absent.
#define KV_SERIALIZE_OPT_N(variable, val_name, default_value)                                       \
  do                                                                                                \
  {                                                                                                 \
    if constexpr (is_store)                                                                         \
    {                                                                                               \
      if (!(this_ref.variable == default_value))                                                    \
        quex::serialization::kv_field<true>(this_ref.variable, stg, hparent_section, val_name);     \
    }                                                                                               \
    else if (!quex::serialization::kv_field<false>(this_ref.variable, stg, hparent_section, val_name)) \
      this_ref.variable = default_value;                                                            \
  } while (0);

#define KV_SERIALIZE_OPT(variable, default_value) KV_SERIALIZE_OPT_N(variable, #variable, default_value)

#define KV_SERIALIZE_VAL_POD_AS_BLOB_N(variable, val_name) \
  quex::serialization::kv_field_blob<is_store>(this_ref.variable, stg, hparent_section, val_name);
#define KV_SERIALIZE_VAL_POD_AS_BLOB(variable) KV_SERIALIZE_VAL_POD_AS_BLOB_N(variable, #variable)

#define KV_SERIALIZE_CONTAINER_POD_AS_BLOB_N(variable, val_name) \
  quex::serialization::kv_field_container_blob<is_store>(this_ref.variable, stg, hparent_section, val_name);
#define KV_SERIALIZE_CONTAINER_POD_AS_BLOB(variable) KV_SERIALIZE_CONTAINER_POD_AS_BLOB_N(variable, #variable)

// The fields of a base record, in place, at this point of the map.
#define KV_SERIALIZE_BASE(base_type) \
  base_type::template serialize_map<is_store>(this_ref, stg, hparent_section);

#define END_KV_SERIALIZE_MAP() \
  return true;                 \
  }
