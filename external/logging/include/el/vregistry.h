// Category rules ("pattern:LEVEL,..."), the per-category decision cache
// behind the gate, and the verbose-module settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "el/logging.h"
#include "el/threading.h"

namespace el
{
  namespace base
  {
    namespace utils { class CommandLineArgs; }

    // Upper bound of the priorities any current rule allows; read without a
    // lock, written under the registry's lock.
    extern std::atomic<std::int32_t> maxCategoryPriority;

    class VRegistry : NoCopy, public threading::ThreadSafe
    {
    public:
      VRegistry(std::uint16_t level, std::atomic<unsigned int>* pFlags);
      ~VRegistry() override = default;

      void setLevel(std::uint16_t level);
      std::uint16_t level() const { return m_level.load(std::memory_order_relaxed); }

      // Parses and adds rules; with `clear` the old rules, the cache and the
      // bound are reset first.
      void setCategoryRules(const char* rules, bool clear);
      std::string categoryRuleText();
      void clearCategoryRules();
      std::vector<std::pair<std::string, Level>> categoryRules();

      bool allowed(Level level, const char* category);
      bool allowedByPriority(int priority, const char* category);

      void setVerboseModules(const char* modules);
      void clearVerboseModules();
      const std::unordered_map<std::string, std::uint16_t>& modules() const { return m_modules; }
      bool verboseAllowed(std::uint16_t vlevel, const char* file);
      void readVerboseArguments(const utils::CommandLineArgs* commandLineArgs);

      void setFilenameCommonPrefix(const std::string& prefix);
      std::string filenameCommonPrefix();

    private:
      // The rule lookup under the lock; `cached` tells whether the answer
      // came from, or went into, the decision cache.
      int lookUpPriority(const char* category, bool* cached, std::uint64_t* generation);
      void addRule(const std::string& pattern, Level level, std::int32_t* bound);
      void rulesChanged();

      std::atomic<std::uint16_t> m_level;
      std::atomic<unsigned int>* m_pFlags;
      std::unordered_map<std::string, std::uint16_t> m_modules;
      std::vector<std::pair<std::string, Level>> m_categories;
      std::map<std::string, int, std::less<>> m_cachedAllowedCategories;
      std::string m_categoriesString;
      std::string m_filenameCommonPrefix;
      // Bumped with every change of the rule vector, so that per-thread
      // copies of cached decisions know they are stale.
      std::atomic<std::uint64_t> m_generation{1};
    };
  }
}
