// Definitions of portable_storage's value templates. Only the unit that
// compiles their instances includes this; everyone else sees the
// declarations in portable_storage.h.
#pragma once

#include <exception>
#include <map>
#include <tuple>
#include <type_traits>
#include <utility>
#include <typeinfo>

#include "storages/portable_storage.h"
#include "storages/portable_storage_val_converters.h"

#include <boost/variant/get.hpp>

namespace quex
{
namespace serialization
{
  namespace detail
  {
    // Logs "Exception at [<location>], what=<text>" (or the generic form when
    // `e` is null) at Error in `category`; never throws.
    void log_wrapped_failure(const char* category, const char* location, const std::exception* e) noexcept;
    // Logs one message at Error in `category`; never throws.
    void log_error(const char* category, const std::string& message) noexcept;
    // The allocator of a new document's root: a fresh arena.
    section::allocator_type new_arena_allocator() noexcept;

    // The failure wrapper of the public operations: the body's exceptions end
    // here, logged once, and the operation returns its failure value.
    template <class result_type, class body_type>
    result_type guarded(const char* category, const char* location, result_type failure, body_type&& body) noexcept
    {
      try
      {
        return body();
      }
      catch (const std::exception& e)
      {
        log_wrapped_failure(category, location, &e);
      }
      catch (...)
      {
        log_wrapped_failure(category, location, nullptr);
      }
      return failure;
    }

    // Log categories by value kind: of set_value and
    // insert_new_entry_get_storage_entry, and of the value-array inserts.
    template <class t_value> struct entry_category { static constexpr const char* name = "net.http"; };
    template <> struct entry_category<std::uint16_t> { static constexpr const char* name = "serialization"; };
    template <> struct entry_category<double> { static constexpr const char* name = "default"; };

    template <class t_value> struct array_category { static constexpr const char* name = "serialization"; };
    template <> struct array_category<std::uint64_t> { static constexpr const char* name = "net.http"; };
    template <> struct array_category<std::uint32_t> { static constexpr const char* name = "net.http"; };
    template <> struct array_category<std::string> { static constexpr const char* name = "net.http"; };
    template <> struct array_category<std::int64_t> { static constexpr const char* name = "default"; };
    template <> struct array_category<double> { static constexpr const char* name = "default"; };
    template <> struct array_category<bool> { static constexpr const char* name = "default"; };

    // Converts the element at an array's walk position into the target and
    // moves the position past it first, so a refused element counts as read.
    template <class t_value>
    struct array_walk_visitor : boost::static_visitor<bool>
    {
      explicit array_walk_visitor(t_value& target, bool restart) : m_target(target), m_restart(restart) {}

      template <class t_entry>
      bool operator()(array_entry_t<t_entry>& arr) const
      {
        if (m_restart)
          arr.m_it = 0;
        const t_entry* element = arr.get_next_val();
        if (!element)
          return false;
        convert_t_to_v(*element, m_target);
        return true;
      }

      t_value& m_target;
      bool m_restart;
    };
  }

  namespace detail
  {
    // Readers meet names mostly in ascending order (the writers emit them
    // so): a name after the last one is settled with one comparison.
    inline section::entries_type::iterator lower_bound(section::entries_type& entries, const std::string& name)
    {
      if (entries.empty() || entry_name_less()(entries.rbegin()->first, name))
        return entries.end();
      return entries.lower_bound(name);
    }

    // The insertion step of insert_new_entry_get_storage_entry at a position
    // already looked up, under that operation's own failure wrapper.
    template <class entry_type>
    storage_entry* emplace_entry(section& sec, section::entries_type::iterator hint,
                                 const std::string& name, entry_type&& entry)
    {
      return guarded(entry_category<entry_type>::name, "portable_storage::insert_new_entry_get_storage_entry",
                     static_cast<storage_entry*>(nullptr), [&]() -> storage_entry* {
        return &sec.m_entries.emplace_hint(hint, std::piecewise_construct, std::forward_as_tuple(name),
                                           std::forward_as_tuple(std::move(entry)))->second;
      });
    }
  }

  template <class entry_type>
  storage_entry* portable_storage::insert_new_entry_impl(const std::string& pentry_name, hsection psection, entry_type&& entry)
  {
    if (!psection || pentry_name.empty())
      return nullptr;
    auto& entries = psection->m_entries;
    auto it = detail::lower_bound(entries, pentry_name);
    if (it != entries.end() && it->first == pentry_name)
      return &it->second;
    return detail::emplace_entry(*psection, it, pentry_name, std::move(entry));
  }

  template <class t_value>
  bool portable_storage::set_value_impl(const std::string& value_name, t_value&& target, hsection hparent_section)
  {
    return detail::guarded(detail::entry_category<t_value>::name, "portable_storage::template<>set_value", false, [&]() {
      // One lookup serves both the replacement and the insertion.
      section& sec = *resolve(hparent_section);
      auto it = detail::lower_bound(sec.m_entries, value_name);
      if (it != sec.m_entries.end() && it->first == value_name)
      {
        it->second = std::move(target);
        return true;
      }
      if (value_name.empty())
        return false;
      return detail::emplace_entry(sec, it, value_name, std::move(target)) != nullptr;
    });
  }

  template <class t_value>
  bool portable_storage::get_value(const std::string& value_name, t_value& val, hsection hparent_section)
  {
    storage_entry* pentry = find_storage_entry(value_name, resolve(hparent_section));
    if (!pentry)
      return false;
    get_value_visitor<t_value>::apply(*pentry, val);
    return true;
  }

  template <class t_value>
  harray portable_storage::insert_first_value_impl(const std::string& value_name, t_value&& target, hsection hparent_section)
  {
    return detail::guarded(detail::array_category<t_value>::name, "portable_storage::insert_first_value",
                           static_cast<harray>(nullptr), [&]() -> harray {
      hsection hsec = resolve(hparent_section);
      storage_entry* pentry = find_storage_entry(value_name, hsec);
      if (!pentry)
        pentry = insert_new_entry_get_storage_entry(value_name, hsec, array_entry(array_entry_t<t_value>()));
      if (!pentry)
        return nullptr;
      if (!boost::get<array_entry>(pentry))
        *pentry = array_entry(array_entry_t<t_value>());
      array_entry& arr = boost::get<array_entry>(*pentry);
      if (!boost::get<array_entry_t<t_value>>(&arr))
        arr = array_entry_t<t_value>();
      array_entry_t<t_value>& typed = boost::get<array_entry_t<t_value>>(arr);
      typed.m_array.clear();
      typed.m_it = 0;
      // Room for a few elements at once: most arrays in messages are short.
      if constexpr (!std::is_same<t_value, bool>::value)
        typed.m_array.reserve(4);
      typed.m_array.push_back(std::move(target));
      return &arr;
    });
  }

  template <class t_value>
  bool portable_storage::insert_next_value_impl(harray hval_array, t_value&& target)
  {
    if (!hval_array)
      return false;
    const char* category = detail::array_category<t_value>::name;
    return detail::guarded(category, "portable_storage::insert_next_value", false, [&]() {
      array_entry_t<t_value>* typed = boost::get<array_entry_t<t_value>>(hval_array);
      if (!typed)
      {
        // Names the array type the value needs, not the one the array holds.
        detail::log_error(category, std::string("unexpected type in insert_next_value: ") +
                                      typeid(array_entry_t<t_value>).name());
        return false;
      }
      typed->m_array.push_back(std::move(target));
      return true;
    });
  }

  template <class t_value>
  harray portable_storage::get_first_value(const std::string& value_name, t_value& target, hsection hparent_section)
  {
    storage_entry* pentry = find_storage_entry(value_name, resolve(hparent_section));
    if (!pentry)
      return nullptr;
    array_entry* arr = boost::get<array_entry>(pentry);
    if (!arr)
      return nullptr;
    if (!boost::apply_visitor(detail::array_walk_visitor<t_value>(target, true), *arr))
      return nullptr;
    return arr;
  }

  template <class t_value>
  bool portable_storage::get_next_value(harray hval_array, t_value& target)
  {
    if (!hval_array)
      return false;
    return boost::apply_visitor(detail::array_walk_visitor<t_value>(target, false), *hval_array);
  }
}
}
