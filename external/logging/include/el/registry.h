// Lockable registries that own their elements. The operations do not lock:
// callers that share a registry between threads hold getMutex() around each
// use.
#pragma once

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include <vector>

#include "el/threading.h"

namespace el
{
  namespace base
  {
    namespace utils
    {
      // Stores heap-allocated elements by raw pointer and deletes them itself, in a vector
      // searched by predicate or in a hash map searched by key. The abstract base supplies the
      // container and iteration, and the two derived templates add insertion, lookup, deep copying
      // and clearing. Passing a pointer to addItem hands over ownership; pointers returned by the
      // finders still belong to the registry and dangle once their element is removed.
      template <typename T_Ptr, typename Container>
      class AbstractRegistry : public threading::ThreadSafe
      {
      public:
        using iterator = typename Container::iterator;
        using const_iterator = typename Container::const_iterator;

        AbstractRegistry() = default;
        // A member-wise copy would leave two registries owning the same pointers and deleting them
        // twice, so the derived templates clone the elements instead.
        AbstractRegistry(const AbstractRegistry&) = delete;
        AbstractRegistry& operator=(const AbstractRegistry&) = delete;
        // Frees no elements: removeAll is pure virtual at this level, so each derived template
        // calls its own version from its destructor.
        ~AbstractRegistry() override = default;

        virtual iterator begin() noexcept { return m_list.begin(); }
        virtual iterator end() noexcept { return m_list.end(); }
        virtual const_iterator cbegin() const noexcept { return m_list.cbegin(); }
        virtual const_iterator cend() const noexcept { return m_list.cend(); }
        virtual bool empty() const noexcept { return m_list.empty(); }
        virtual std::size_t size() const noexcept { return m_list.size(); }
        // Erasing or overwriting an entry through this reference drops the pointer without
        // deleting its element.
        virtual Container& items() { return m_list; }
        virtual const Container& items() const { return m_list; }
        virtual void removeAll() = 0;

      protected:
        Container m_list;
      };

      // Vector of owned elements, found with a predicate built from the
      // lookup arguments.
      template <typename T_Ptr, typename Pred>
      class RegistryWithPred : public AbstractRegistry<T_Ptr, std::vector<T_Ptr*>>
      {
        using Base = AbstractRegistry<T_Ptr, std::vector<T_Ptr*>>;

      public:
        RegistryWithPred() = default;
        // Starts from an empty base with its own mutex, then clones. Virtual calls made during
        // construction resolve to this class, so a derived override of copyFrom or addItem is not
        // used here.
        RegistryWithPred(const RegistryWithPred& other) : Base() { copyFrom(other); }
        RegistryWithPred& operator=(const RegistryWithPred& other)
        {
          // Without this test, self-assignment would delete the elements before they could be
          // copied.
          if (this != &other)
          {
            removeAll();
            copyFrom(other);
          }
          return *this;
        }
        ~RegistryWithPred() override { removeAll(); }

        void removeAll() override
        {
          if (this->m_list.empty())
            return;
          for (T_Ptr*& item : this->m_list)
          {
            delete item;
            // Until the list is cleared, deleted slots read as null, which findIf skips.
            item = nullptr;
          }
          this->m_list.clear();
        }

        virtual void copyFrom(const RegistryWithPred& other)
        {
          // Clones with T_Ptr's copy constructor, so an element of a class derived from T_Ptr
          // would be sliced.
          for (const T_Ptr* item : other.m_list)
            addItem(new T_Ptr(*item));
        }

        virtual void removeItem(T_Ptr*& item)
        {
          if (item == nullptr)
            return;
          auto it = std::find(this->m_list.begin(), this->m_list.end(), item);
          if (it == this->m_list.end())
            return;
          // The pointer is saved before the erase because `item` may refer to a slot of this very
          // vector, whose contents shift when the entry goes. The caller's own pointer variable is
          // not reset to null.
          T_Ptr* owned = *it;
          this->m_list.erase(it);
          delete owned;
        }

        virtual void addItem(T_Ptr* item) { this->m_list.push_back(item); }

        template <typename... Args>
        T_Ptr* findIf(Args&&... args) const
        {
          // The arguments must match a constructor of Pred: findIf(Level::Info,
          // ConfigurationType::Enabled) on a Configurations builds Configuration::Predicate from
          // those two values. The scan follows insertion order and returns the first match, so a
          // later duplicate stays hidden.
          Pred pred(std::forward<Args>(args)...);
          for (T_Ptr* item : this->m_list)
            if (item != nullptr && pred(item))
              return item;
          return nullptr;
        }
      };

      // Hash map from a key to an owned element.
      template <typename T_Ptr, typename T_Key>
      class Registry : public AbstractRegistry<T_Ptr, std::unordered_map<T_Key, T_Ptr*>>
      {
        using Base = AbstractRegistry<T_Ptr, std::unordered_map<T_Key, T_Ptr*>>;

      public:
        Registry() = default;
        Registry(const Registry& other) : Base() { copyFrom(other); }
        Registry& operator=(const Registry& other)
        {
          if (this != &other)
          {
            removeAll();
            copyFrom(other);
          }
          return *this;
        }
        ~Registry() override { removeAll(); }

        void removeAll() override
        {
          if (this->m_list.empty())
            return;
          for (auto& entry : this->m_list)
          {
            delete entry.second;
            entry.second = nullptr;
          }
          this->m_list.clear();
        }

        virtual void copyFrom(const Registry& other)
        {
          for (const auto& entry : other.m_list)
            addItem(entry.first, new T_Ptr(*entry.second));
        }

        // An element already held under the key is destroyed first.
        virtual void addItem(const T_Key& key, T_Ptr* item)
        {
          // insert leaves an existing entry untouched, so without this removal the new pointer
          // would be neither stored nor owned. Pointers handed out earlier for the same key become
          // invalid.
          removeItem(key);
          this->m_list.insert(std::make_pair(key, item));
        }

        void removeItem(const T_Key& key)
        {
          auto it = this->m_list.find(key);
          if (it == this->m_list.end() || it->second == nullptr)
            return;
          T_Ptr* owned = it->second;
          this->m_list.erase(it);
          // Deleted after the erase, so the map no longer lists the element while its destructor
          // runs.
          delete owned;
        }

        T_Ptr* findItem(const T_Key& key) const
        {
          auto it = this->m_list.find(key);
          return it == this->m_list.end() ? nullptr : it->second;
        }
      };
    }
  }
}
