#include "el/vregistry.h"

#include <cstring>
#include <limits>

#include "el/levels.h"
#include "el/utils.h"

namespace el
{
  namespace base
  {
    using threading::ScopedLock;

    std::atomic<std::int32_t> maxCategoryPriority{std::numeric_limits<std::int32_t>::max()};

    namespace
    {
      // Per-thread copy of cached decisions, so that the gate answers a
      // category it has seen with no lock and no allocation. Slots are keyed
      // by the category pointer (log sites pass literals) and checked
      // against a copy of the text, since a caller may reuse a buffer for
      // another name. A slot is valid only for the rule generation it was
      // filled under.
      struct DecisionSlot
      {
        const char* key;
        std::uint64_t generation;
        std::int32_t priority;
        char text[44];
      };

      constexpr std::size_t kSlots = 64;
      constexpr std::size_t kProbes = 4;

      struct DecisionCache
      {
        DecisionSlot slots[kSlots];
        std::uint32_t nextVictim;
      };

      thread_local DecisionCache tl_decisions;

      std::size_t slotIndex(const char* key)
      {
        std::uintptr_t k = reinterpret_cast<std::uintptr_t>(key);
        k ^= k >> 17;
        k *= 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(k >> 58) % kSlots;
      }

      bool lookUpLocal(const char* category, std::uint64_t generation, std::int32_t* priority)
      {
        const std::size_t first = slotIndex(category);
        for (std::size_t i = 0; i < kProbes; ++i)
        {
          const DecisionSlot& slot = tl_decisions.slots[(first + i) % kSlots];
          if (slot.key == category && slot.generation == generation && std::strcmp(slot.text, category) == 0)
          {
            *priority = slot.priority;
            return true;
          }
        }
        return false;
      }

      void storeLocal(const char* category, std::uint64_t generation, std::int32_t priority)
      {
        const std::size_t length = std::strlen(category);
        if (length >= sizeof(DecisionSlot::text))
          return;  // long names take the locked path every time
        const std::size_t first = slotIndex(category);
        DecisionSlot* target = nullptr;
        for (std::size_t i = 0; i < kProbes && target == nullptr; ++i)
        {
          DecisionSlot& slot = tl_decisions.slots[(first + i) % kSlots];
          if (slot.key == nullptr || slot.key == category || slot.generation != generation)
            target = &slot;
        }
        if (target == nullptr)
          target = &tl_decisions.slots[(first + (tl_decisions.nextVictim++ % kProbes)) % kSlots];
        target->key = category;
        target->generation = generation;
        target->priority = priority;
        std::memcpy(target->text, category, length + 1);
      }
    }

    VRegistry::VRegistry(std::uint16_t level, std::atomic<unsigned int>* pFlags) : m_level(0), m_pFlags(pFlags)
    {
      setLevel(level);
      m_modules.max_load_factor(1.0f);
    }

    void VRegistry::setLevel(std::uint16_t level) { m_level.store(level > 9 ? 9 : level, std::memory_order_relaxed); }

    void VRegistry::rulesChanged()
    {
      m_cachedAllowedCategories.clear();
      m_generation.fetch_add(1, std::memory_order_acq_rel);
    }

    void VRegistry::addRule(const std::string& pattern, Level level, std::int32_t* bound)
    {
      m_categories.push_back(std::make_pair(pattern, level));
      rulesChanged();
      const std::int32_t p = LevelHelper::priority(level);
      if (p > *bound)
        *bound = p;
    }

    void VRegistry::setCategoryRules(const char* rules, bool clear)
    {
      ScopedLock scopedLock(getMutex());
      // The new bound is published once the rules are in place: lowering it
      // first would refuse, without a lock, records that both the old and
      // the new rules allow.
      std::int32_t bound = maxCategoryPriority.load(std::memory_order_acquire);
      if (clear)
      {
        bound = 0;
        m_categories.clear();
        rulesChanged();
        m_categoriesString.clear();
      }
      struct Publish
      {
        std::int32_t* bound;
        ~Publish() { maxCategoryPriority.store(*bound, std::memory_order_release); }
      } publish{&bound};
      if (rules == nullptr)
        return;
      if (!m_categoriesString.empty())
        m_categoriesString += ",";
      m_categoriesString += rules;

      std::string name;
      bool collectingName = true;
      bool readingLevel = false;
      Level level = Level::Unknown;
      for (const char* c = rules; *c != '\0';)
      {
        if (*c == ',')
        {
          readingLevel = false;
          collectingName = true;
          // An entry without a level (or name) leaves its name to be
          // continued by the next entry's.
          if (level != Level::Unknown && !name.empty())
          {
            addRule(name, level, &bound);
            name.clear();
            level = Level::Unknown;
          }
          ++c;
        }
        else if (*c == ':')
        {
          collectingName = false;
          readingLevel = true;
          ++c;
        }
        else if (collectingName)
        {
          name.push_back(*c++);
        }
        else if (readingLevel)
        {
          std::size_t length = 0;
          Level found = LevelHelper::convertFromStringPrefix(c, &length);
          if (found != Level::Unknown)
          {
            level = found;
            c += length;
          }
          else
          {
            ++c;
          }
        }
        else
        {
          ++c;
        }
      }
      if (level != Level::Unknown && !name.empty())
        addRule(name, level, &bound);
    }

    std::string VRegistry::categoryRuleText()
    {
      ScopedLock scopedLock(getMutex());
      return m_categoriesString;
    }

    void VRegistry::clearCategoryRules()
    {
      ScopedLock scopedLock(getMutex());
      m_categories.clear();
      rulesChanged();
      maxCategoryPriority.store(std::numeric_limits<std::int32_t>::max(), std::memory_order_release);
    }

    std::vector<std::pair<std::string, Level>> VRegistry::categoryRules()
    {
      ScopedLock scopedLock(getMutex());
      return m_categories;
    }

    bool VRegistry::allowed(Level level, const char* category)
    {
      return allowedByPriority(LevelHelper::priority(level), category);
    }

    int VRegistry::lookUpPriority(const char* category, bool* cached, std::uint64_t* generation)
    {
      ScopedLock scopedLock(getMutex());
      *generation = m_generation.load(std::memory_order_relaxed);
      auto it = m_cachedAllowedCategories.find(category);
      if (it != m_cachedAllowedCategories.end())
      {
        *cached = true;
        return it->second;
      }
      if (m_categories.empty())
      {
        *cached = false;
        return -1;
      }
      int priority = -1;
      for (auto rule = m_categories.rbegin(); rule != m_categories.rend(); ++rule)
      {
        if (utils::Text::matchWildcards(category, rule->first.c_str()))
        {
          priority = LevelHelper::priority(rule->second);
          break;
        }
      }
      m_cachedAllowedCategories.insert(std::make_pair(std::string(category), priority));
      *cached = true;
      return priority;
    }

    bool VRegistry::allowedByPriority(int priority, const char* category)
    {
      if (category == nullptr)
        return false;
      const std::uint64_t generation = m_generation.load(std::memory_order_acquire);
      std::int32_t known = 0;
      if (lookUpLocal(category, generation, &known))
        return known >= priority;
      bool cached = false;
      std::uint64_t lockedGeneration = 0;
      const int found = lookUpPriority(category, &cached, &lockedGeneration);
      if (cached)
        storeLocal(category, lockedGeneration, found);
      return cached && found >= priority;
    }

    void VRegistry::setVerboseModules(const char* modules)
    {
      if (modules == nullptr)
        return;
      ScopedLock scopedLock(getMutex());
      static const char* const kExtensions[] = {".h", ".c", ".cpp", ".cc", ".cxx", ".-inl.h", ".hxx", ".hpp", ".hh"};
      const bool withExtensions =
        (m_pFlags->load(std::memory_order_relaxed) & static_cast<unsigned int>(LoggingFlag::DisableModuleExtensions)) == 0;
      auto insert = [&](std::string name, std::uint16_t level) {
        if (!withExtensions)
        {
          m_modules.insert(std::make_pair(name, level));
          return;
        }
        const char* previous = nullptr;
        for (const char* ext : kExtensions)
        {
          if (previous != nullptr && utils::Text::endsWith(name, previous))
            name.erase(name.size() - std::strlen(previous));
          if (utils::Text::endsWith(name, ext))
            name.erase(name.size() - std::strlen(ext));
          name += ext;
          m_modules.insert(std::make_pair(name, level));
          previous = ext;
        }
      };
      std::string name;
      bool readingLevel = false;
      bool haveLevel = false;
      std::uint16_t level = 0;
      for (const char* c = modules; ; ++c)
      {
        if (*c == ',' || *c == '\0')
        {
          if (haveLevel && !name.empty())
          {
            insert(name, level);
            name.clear();
            haveLevel = false;
            level = 0;
          }
          readingLevel = false;
          if (*c == '\0')
            break;
        }
        else if (*c == '=')
        {
          readingLevel = true;
        }
        else if (readingLevel)
        {
          if (*c >= '0' && *c <= '9')
          {
            level = static_cast<std::uint16_t>(*c - '0');
            haveLevel = true;
          }
        }
        else
        {
          name.push_back(*c);
        }
      }
    }

    void VRegistry::clearVerboseModules()
    {
      ScopedLock scopedLock(getMutex());
      m_modules.clear();
    }

    bool VRegistry::verboseAllowed(std::uint16_t vlevel, const char* file)
    {
      ScopedLock scopedLock(getMutex());
      if (file == nullptr || m_modules.empty())
        return level() >= vlevel;
      std::string base;
      utils::File::appendShortBaseName(file, base, 100, "/");
      for (const auto& module : m_modules)
        if (utils::Text::matchWildcards(base.c_str(), module.first.c_str()))
          return module.second >= vlevel;
      return (m_pFlags->load(std::memory_order_relaxed) &
              static_cast<unsigned int>(LoggingFlag::AllowVerboseForUnlistedModules)) != 0;
    }

    void VRegistry::readVerboseArguments(const utils::CommandLineArgs* args)
    {
      if (args->hasArgument("-v") || args->hasArgument("--verbose") || args->hasArgument("-V") ||
          args->hasArgument("--VERBOSE"))
      {
        setLevel(9);
      }
      else if (args->hasNamedValue("--v") || args->hasNamedValue("--V"))
      {
        const char* value = args->hasNamedValue("--v") ? args->namedValue("--v") : args->namedValue("--V");
        std::uint64_t parsed = 0;
        for (const char* c = value; *c >= '0' && *c <= '9'; ++c)
          parsed = parsed > 9 ? 10 : parsed * 10 + static_cast<std::uint64_t>(*c - '0');
        setLevel(static_cast<std::uint16_t>(parsed > 9 ? 9 : parsed));
      }
      else if ((m_pFlags->load(std::memory_order_relaxed) & static_cast<unsigned int>(LoggingFlag::DisableVerboseModules)) == 0)
      {
        if (args->hasNamedValue("-vmodule"))
          setVerboseModules(args->namedValue("-vmodule"));
        else if (args->hasNamedValue("-VMODULE"))
          setVerboseModules(args->namedValue("-VMODULE"));
      }
    }

    void VRegistry::setFilenameCommonPrefix(const std::string& prefix)
    {
      ScopedLock scopedLock(getMutex());
      m_filenameCommonPrefix = prefix;
    }

    std::string VRegistry::filenameCommonPrefix()
    {
      ScopedLock scopedLock(getMutex());
      return m_filenameCommonPrefix;
    }
  }
}
