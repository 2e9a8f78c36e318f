/*
 * Holds a document as a tree of sections, which map names to values, arrays and further sections,
 * and offers the calls that look up, create and walk them. Lookups go through
 * find_storage_entry(), after which the caller checks which kind the entry holds. Handles are
 * plain pointers into the tree and last only as long as what they point to. Sections made here
 * share the allocator in m_alloc, backed by one arena if memory allowed. Many bodies run under
 * detail::guarded, which is given the null or false that stands for failure.
 */
#include "storages/portable_storage_templates.h"

#include "log.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "serialization"

namespace quex
{
namespace serialization
{
  namespace detail
  {
    // e is null when the thing thrown was not a std::exception. Building the message can throw as
    // well, for instance when memory runs out; that is swallowed, because an exception leaving a
    // noexcept function ends the program.
    void log_wrapped_failure(const char* category, const char* location, const std::exception* e) noexcept
    {
      try
      {
        if (e)
          MCERROR(category, "Exception at [" << location << "], what=" << e->what());
        else
          MCERROR(category, "Exception at [" << location << "], generic exception \"...\"");
      }
      catch (...)
      {
      }
    }

    section::allocator_type new_arena_allocator() noexcept
    {
      // Without memory for an arena the document works from the heap, so
      // that making one never throws.
      document_arena* arena = document_arena::create();
      if (!arena)
        return section::allocator_type();
      // The arena starts with one reference and the allocator takes its own, so the count goes
      // from 1 to 2 and back to 1 with the release below.
      section::allocator_type alloc(arena);
      arena->release();  // the allocator holds it now
      return alloc;
    }

    void log_error(const char* category, const std::string& message) noexcept
    {
      try
      {
        MCERROR(category, message);
      }
      catch (...)
      {
      }
    }
  }

  portable_storage::portable_storage() : m_alloc(detail::new_arena_allocator()), m_root(m_alloc)
  {
  }

  portable_storage::~portable_storage()
  {
    document_arena* arena = m_alloc.arena();
    if (!arena)
      return;
    // This document allocates no more, so nodes freed by the clearing need not be kept for reuse.
    // Clearing here, and not in the member's destructor, lets the switch be set back afterwards.
    arena->set_recycling(false);
    m_root.m_entries.clear();
    arena->set_recycling(true);  // for sections moved out, which may still live
  }

  storage_entry* portable_storage::find_storage_entry(const std::string& pentry_name, hsection psection)
  {
    // Null means not found here, not the root; callers that accept a null parent pass it through
    // resolve() first.
    if (!psection)
      return nullptr;
    return detail::guarded("serialization", "portable_storage::find_storage_entry", static_cast<storage_entry*>(nullptr),
                           [&]() -> storage_entry* {
      // The result points into the map itself, so writing through it changes the document.
      auto it = psection->m_entries.find(pentry_name);
      return it == psection->m_entries.end() ? nullptr : &it->second;
    });
  }

  hsection portable_storage::insert_new_section(const std::string& pentry_name, hsection psection)
  {
    return detail::guarded("serialization", "portable_storage::insert_new_section", static_cast<hsection>(nullptr),
                           [&]() -> hsection {
      storage_entry* pentry = insert_new_entry_get_storage_entry(pentry_name, psection, new_section());
      if (!pentry)
        return nullptr;
      // A name that already holds another kind makes this throw boost::bad_get.
      return &boost::get<section>(*pentry);
    });
  }

  hsection portable_storage::open_section(const std::string& section_name, hsection hparent_section, bool create_if_notexist)
  {
    return detail::guarded("serialization", "portable_storage::open_section", static_cast<hsection>(nullptr),
                           [&]() -> hsection {
      hsection hsec = resolve(hparent_section);
      storage_entry* pentry = find_storage_entry(section_name, hsec);
      if (!pentry)
        return create_if_notexist ? insert_new_section(section_name, hsec) : nullptr;
      if (section* child = boost::get<section>(pentry))
        return child;
      // An entry of another kind counts as missing when only looking. When creating, it is
      // replaced by an empty section, which destroys the old value and leaves handles into it
      // dangling.
      if (!create_if_notexist)
        return nullptr;
      *pentry = new_section();
      return &boost::get<section>(*pentry);
    });
  }

  bool portable_storage::get_value(const std::string& value_name, storage_entry& val, hsection hparent_section)
  {
    storage_entry* pentry = find_storage_entry(value_name, resolve(hparent_section));
    if (!pentry)
      return false;
    // Copies the whole entry, so a section brings its subtree along and later changes to val do
    // not reach the document.
    val = *pentry;
    return true;
  }

  // Lets generic code ask for a storage_entry in the same way as for a number. The call does not
  // recurse, because overload resolution prefers a non-template function when both match equally
  // well.
  template <>
  bool portable_storage::get_value<storage_entry>(const std::string& value_name, storage_entry& val, hsection hparent_section)
  {
    return get_value(value_name, val, hparent_section);  // the non-template overload
  }

  harray portable_storage::get_first_section(const std::string& section_name, hsection& h_child_section, hsection hparent_section)
  {
    return detail::guarded("serialization", "portable_storage::get_first_section", static_cast<harray>(nullptr),
                           [&]() -> harray {
      storage_entry* pentry = find_storage_entry(section_name, resolve(hparent_section));
      if (!pentry)
        return nullptr;
      // Three layers are opened in turn: the entry must be an array, the array must hold sections,
      // and there must be a first one. Failing at any of them returns null and leaves
      // h_child_section as it was.
      array_entry* arr = boost::get<array_entry>(pentry);
      if (!arr)
        return nullptr;
      array_entry_t<section>* sections = boost::get<array_entry_t<section>>(arr);
      if (!sections)
        return nullptr;
      section* first = sections->get_first_val();
      if (!first)
        return nullptr;
      h_child_section = first;
      return arr;
    });
  }

  bool portable_storage::get_next_section(harray hsec_array, hsection& h_child_section)
  {
    if (!hsec_array)
      return false;
    return detail::guarded("serialization", "portable_storage::get_next_section", false, [&]() {
      array_entry_t<section>* sections = boost::get<array_entry_t<section>>(hsec_array);
      if (!sections)
        return false;
      // Unlike get_first_section(), this sets h_child_section to null at the end of the array, so
      // a caller that still needs the last section must keep its own copy of the handle.
      h_child_section = sections->get_next_val();
      return h_child_section != nullptr;
    });
  }

  harray portable_storage::insert_first_section(const std::string& section_name, hsection& hinserted_childsection,
                                                hsection hparent_section)
  {
    return detail::guarded("serialization", "portable_storage::insert_first_section", static_cast<harray>(nullptr),
                           [&]() -> harray {
      hsection hsec = resolve(hparent_section);
      storage_entry* pentry = find_storage_entry(section_name, hsec);
      if (!pentry)
        pentry = insert_new_entry_get_storage_entry(section_name, hsec, array_entry(array_entry_t<section>()));
      if (!pentry)
        return nullptr;
      // Whatever the name held before gives way to an array of sections. An array that already
      // holds sections stays in place but is emptied below, so calling this twice for one name
      // starts over and does not append.
      if (!boost::get<array_entry>(pentry))
        *pentry = array_entry(array_entry_t<section>());
      array_entry& arr = boost::get<array_entry>(*pentry);
      if (!boost::get<array_entry_t<section>>(&arr))
        arr = array_entry_t<section>();
      array_entry_t<section>& sections = boost::get<array_entry_t<section>>(arr);
      sections.m_array.clear();
      // The reading position belongs to the array and would otherwise still refer to the cleared
      // elements.
      sections.m_it = 0;
      // The child is built on the document's allocator, so its entries come from the same arena.
      sections.m_array.emplace_back(m_alloc);
      hinserted_childsection = &sections.m_array.back();
      return &arr;
    });
  }

  bool portable_storage::insert_next_section(harray hsec_array, hsection& hinserted_childsection)
  {
    if (!hsec_array)
      return false;
    return detail::guarded("serialization", "portable_storage::insert_next_section", false, [&]() {
      array_entry_t<section>* sections = boost::get<array_entry_t<section>>(hsec_array);
      if (!sections)
      {
        // Names the array type found, unlike insert_next_value.
        MERROR("unexpected type(not 'section') in insert_next_section, type: " << hsec_array->type().name());
        return false;
      }
      // A section moves with its map, which touches the map's root node:
      // growing four times over moves each one about a third as often.
      if (sections->m_array.size() == sections->m_array.capacity())
        sections->m_array.reserve(sections->m_array.capacity() < 4 ? 16 : sections->m_array.capacity() * 4);
      // From a capacity of 1 the steps are 16, 64, 256. Growing moves the sections to new storage,
      // so a child pointer from an earlier call is no longer valid; fill each child before adding
      // the next.
      sections->m_array.emplace_back(m_alloc);
      hinserted_childsection = &sections->m_array.back();
      return true;
    });
  }

  // The value templates, compiled once for every value a document holds.
#define QUEX_PS_INSTANTIATE_VALUE(T)                                                                          \
  template storage_entry* portable_storage::insert_new_entry_impl<T>(const std::string&, hsection, T&&);      \
  template bool portable_storage::set_value_impl<T>(const std::string&, T&&, hsection);

// get_value is listed with the array calls, so section and storage_entry do not get it from here;
// storage_entry has the specialization above instead.
#define QUEX_PS_INSTANTIATE_ARRAY_VALUE(T)                                                                    \
  template harray portable_storage::insert_first_value_impl<T>(const std::string&, T&&, hsection);            \
  template bool portable_storage::insert_next_value_impl<T>(harray, T&&);                                     \
  template bool portable_storage::get_value<T>(const std::string&, T&, hsection);                             \
  template harray portable_storage::get_first_value<T>(const std::string&, T&, hsection);                     \
  template bool portable_storage::get_next_value<T>(harray, T&);

#define QUEX_PS_INSTANTIATE_SCALAR(T) QUEX_PS_INSTANTIATE_VALUE(T) QUEX_PS_INSTANTIATE_ARRAY_VALUE(T)

  // Scalars get both sets, as they occur as single values and as array elements. Sections enter
  // arrays through the section calls above, so they need only the value set.
  QUEX_PS_INSTANTIATE_SCALAR(std::uint64_t)
  QUEX_PS_INSTANTIATE_SCALAR(std::uint32_t)
  QUEX_PS_INSTANTIATE_SCALAR(std::uint16_t)
  QUEX_PS_INSTANTIATE_SCALAR(std::uint8_t)
  QUEX_PS_INSTANTIATE_SCALAR(std::int64_t)
  QUEX_PS_INSTANTIATE_SCALAR(std::int32_t)
  QUEX_PS_INSTANTIATE_SCALAR(std::int16_t)
  QUEX_PS_INSTANTIATE_SCALAR(std::int8_t)
  QUEX_PS_INSTANTIATE_SCALAR(double)
  QUEX_PS_INSTANTIATE_SCALAR(bool)
  QUEX_PS_INSTANTIATE_SCALAR(std::string)
  QUEX_PS_INSTANTIATE_VALUE(section)
  QUEX_PS_INSTANTIATE_VALUE(storage_entry)
  template storage_entry* portable_storage::insert_new_entry_impl<array_entry>(const std::string&, hsection, array_entry&&);
  // An array is stored whole under a name; the calls that add or read single elements are not
  // instantiated for arrays.
  template bool portable_storage::set_value_impl<array_entry>(const std::string&, array_entry&&, hsection);

#undef QUEX_PS_INSTANTIATE_SCALAR
#undef QUEX_PS_INSTANTIATE_ARRAY_VALUE
#undef QUEX_PS_INSTANTIATE_VALUE
}
}
