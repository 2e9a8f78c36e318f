// Bounded reader of the binary form (layout in portable_storage_to_bin.h).
//
// Besides a bounds test on every read it enforces: a nesting limit of 100 on
// its own reading operations (every operation takes a guard, so the limit
// counts operations, not only sections), the whole-load totals of
// `portable_storage::limits_t`, unique names within a section, known type
// codes, bool bytes of 0 or 1, string lengths below 2,000,000,000, and for
// arrays a count no larger than the unread bytes could hold. Every refusal is
// logged at Error in "serialization" and thrown as std::runtime_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "storages/portable_storage.h"

namespace quex
{
namespace serialization
{
  class throwable_buffer_reader
  {
  public:
    // Sections read are made with `sections_alloc` (the document's arena).
    throwable_buffer_reader(const void* ptr, std::size_t sz, const portable_storage::limits_t* limits = nullptr,
                            const section::allocator_type& sections_alloc = section::allocator_type());

    void read(section& sec);
    void read(std::string& str);
    void read(bool& value);
    void read(array_entry& ae);
    void read(void* target, std::size_t count);
    std::size_t read_varint();
    void read_sec_name(std::string& sce_name);
    storage_entry load_storage_entry();
    storage_entry load_storage_array_entry(std::uint8_t type);

  private:
    // Raises the nesting counter for its lifetime; refuses the 100th level.
    // Taken by every reading operation, so it stays inline.
    struct recursuion_limitation_guard
    {
      explicit recursuion_limitation_guard(std::size_t& counter) : m_counter_ref(counter)
      {
        if (++m_counter_ref >= max_nesting)
          fail_nesting();
      }
      ~recursuion_limitation_guard() noexcept
      {
        // Guards come in pairs, so the counter cannot be 0 here; a
        // destructor must not throw, so this is only reported.
        if (m_counter_ref == 0)
          report_unbalanced();
        else
          --m_counter_ref;
      }
      recursuion_limitation_guard(const recursuion_limitation_guard&) = delete;
      recursuion_limitation_guard& operator=(const recursuion_limitation_guard&) = delete;

      [[noreturn]] static void fail_nesting();
      static void report_unbalanced() noexcept;

      std::size_t& m_counter_ref;
    };

    static constexpr std::size_t max_nesting = 100;

    template <class t_uint> t_uint read_raw_le();
    template <class t_value> t_value read_fixed();
    template <class t_value> storage_entry read_se();
    template <class type_name> storage_entry read_ae();
    std::string read_string_value();
    template <class type_name> void read_ae_element(type_name& element);

    const std::uint8_t* m_cursor;
    std::size_t m_remaining;
    std::size_t m_depth;
    std::size_t m_objects_read;
    std::size_t m_fields_read;
    std::size_t m_strings_read;
    portable_storage::limits_t m_limits;
    section::allocator_type m_sections_alloc;
  };
}
}
