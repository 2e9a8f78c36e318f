// Room changes of a vector whose elements hold secrets in plain members (an
// owned output's mask, its multisig nonces). std::vector grows by moving its
// elements to a larger room and giving the smaller one back, and erases or
// shrinks by moving the later elements down and destroying the tail in
// place. A moved-from element keeps the bytes of its plain members (moving a
// plain key copies it), and a destroyed one keeps them too: they stay in
// room beyond the vector's size, which no wipe of the live elements reaches,
// and go back to the heap at once or at the next growth or the vector's end.
//
// The routines here make those changes themselves and wipe what every
// moved-from or dropped element still holds, so that the room beyond the
// size never holds a secret. An element type joins in by specialising
// holds_plain_secrets next to its own declaration, so that every user of
// the routines sees it, with a noexcept wipe of its plain secrets and of
// those it keeps in containers of its own (which the wipe empties); for any
// other type the routines are the plain vector operations.
//
// Such elements held apart from their store go the same way: a guard wipes
// records held aside while work that may fail goes on (wiped_on_exit), and a
// copy handed to a reader wipes its records when it goes (wiped_copy).
#pragma once

#include <cstddef>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace tools
{
  namespace wallet2_records
  {
    template <class T>
    struct holds_plain_secrets : std::false_type
    {
    };

    // Room for `room` elements at least. Throws std::bad_alloc with the
    // vector as it was.
    template <class T, class A>
    void reserve_wiped(std::vector<T, A>& v, std::size_t room)
    {
      if (room <= v.capacity())
        return;
      if constexpr (holds_plain_secrets<T>::value)
      {
        static_assert(std::is_nothrow_move_constructible<T>::value,
                      "once the first element has moved, the rest must follow");
        std::vector<T, A> larger(v.get_allocator());
        larger.reserve(room);
        for (T& held : v)
        {
          larger.push_back(std::move(held));
          holds_plain_secrets<T>::wipe(held);
        }
        v.swap(larger);
      }
      else
        v.reserve(room);
    }

    // Room for one more element, doubling as the vector itself would.
    template <class T, class A>
    void reserve_one_more(std::vector<T, A>& v)
    {
      if (v.size() < v.capacity())
        return;
      if (v.size() == v.max_size())
        throw std::length_error("vector cannot grow");
      reserve_wiped(v, v.empty() ? 1 : v.size() < v.max_size() / 2 ? 2 * v.size() : v.max_size());
    }

    // Drops the elements from `size` on (none when the vector is no
    // longer), each wiped first.
    template <class T, class A>
    void shrink_wiped(std::vector<T, A>& v, std::size_t size) noexcept
    {
      if (size >= v.size())
        return;
      if constexpr (holds_plain_secrets<T>::value)
        for (std::size_t i = size; i < v.size(); ++i)
          holds_plain_secrets<T>::wipe(v[i]);
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(size), v.end());
    }

    // The vector at `size` elements: those past it dropped wiped, or new
    // ones value-initialised in room of exactly that size when it must
    // grow. Throws std::bad_alloc with the vector as it was.
    template <class T, class A>
    void resize_wiped(std::vector<T, A>& v, std::size_t size)
    {
      if (size <= v.size())
      {
        shrink_wiped(v, size);
        return;
      }
      reserve_wiped(v, size);
      v.resize(size);
    }

    // Erases the elements `gone` (which must not throw) picks and keeps the
    // others in their order; each one that goes, and each one moved down
    // from, is wiped. Returns how many went.
    template <class T, class A, class Gone>
    std::size_t erase_if_wiped(std::vector<T, A>& v, Gone&& gone)
    {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < v.size(); ++i)
      {
        if (gone(static_cast<const T&>(v[i])))
        {
          if constexpr (holds_plain_secrets<T>::value)
            holds_plain_secrets<T>::wipe(v[i]);
          continue;
        }
        if (kept != i)
        {
          // The element moved over is one that went, or one moved down
          // from, so wiped already: nothing of it is lost unwiped.
          v[kept] = std::move(v[i]);
          if constexpr (holds_plain_secrets<T>::value)
            holds_plain_secrets<T>::wipe(v[i]);
        }
        ++kept;
      }
      const std::size_t count = v.size() - kept;
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(kept), v.end());
      return count;
    }

    // Every element wiped, then dropped; the room stays.
    template <class T, class A>
    void clear_wiped(std::vector<T, A>& v) noexcept
    {
      shrink_wiped(v, 0);
    }

    // What one element holds of plain secrets wiped, or every element of a
    // vector, which is then emptied.
    template <class T>
    void wipe_held(T& held) noexcept
    {
      if constexpr (holds_plain_secrets<T>::value)
        holds_plain_secrets<T>::wipe(held);
    }
    template <class T, class A>
    void wipe_held(std::vector<T, A>& v) noexcept
    {
      clear_wiped(v);
    }

    // wipe_held when the scope ends, however it is left: for an element or
    // a vector of them held aside for a while (records read before they are
    // handed on, an import's records before they replace the list's). What
    // was moved on from it by then is no longer its concern.
    template <class Held>
    class wiped_on_exit
    {
    public:
      explicit wiped_on_exit(Held& held) noexcept : m_held(held) {}
      ~wiped_on_exit() { wipe_held(m_held); }
      wiped_on_exit(const wiped_on_exit&) = delete;
      wiped_on_exit& operator=(const wiped_on_exit&) = delete;

    private:
      Held& m_held;
    };

    // A copy of a vector of such elements handed to a reader: read only,
    // filled without moving its room once made, and every element wiped
    // when it is filled anew or goes.
    template <class T>
    class wiped_copy
    {
    public:
      wiped_copy() = default;
      wiped_copy(const wiped_copy&) = delete;
      wiped_copy& operator=(const wiped_copy&) = delete;
      ~wiped_copy() { clear_wiped(m_items); }

      // Copies of `from`'s elements in place of those held. Throws what a
      // copy throws (std::bad_alloc), with the copy left empty.
      void assign(const std::vector<T>& from)
      {
        clear_wiped(m_items);
        reserve_wiped(m_items, from.size());
        try
        {
          for (const T& element : from)
          {
            // Made aside, so that a copy that fails half-way leaves nothing
            // in the room; the move into the room cannot fail.
            T copy(element);
            m_items.push_back(std::move(copy));
            wipe_held(copy);
          }
        }
        catch (...)
        {
          clear_wiped(m_items);
          throw;
        }
      }

      const std::vector<T>& items() const noexcept { return m_items; }

    private:
      std::vector<T> m_items;
    };
  }
}
