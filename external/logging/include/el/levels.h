// Level and configuration-type names, the walk over the real levels and the
// priorities by which category rules compare levels.
#pragma once

#include <cstdint>
#include <functional>

#include "el/logging.h"

namespace el
{
  namespace LevelHelper
  {
    constexpr unsigned int kMinValid = static_cast<unsigned int>(Level::Trace);
    constexpr unsigned int kMaxValid = static_cast<unsigned int>(Level::Info);

    inline unsigned int castToInt(Level level) { return static_cast<unsigned int>(level); }
    inline Level castFromInt(unsigned int value) { return static_cast<Level>(value); }

    // Upper-case name; anything outside the table is "UNKNOWN".
    const char* convertToString(Level level);
    // Whole text, ignoring case; no match (or null) is Unknown.
    Level convertFromString(const char* text);
    // Whether the text begins with a level name written all upper or all
    // lower case; what follows the name is not looked at. `length` receives
    // the length of the name found.
    Level convertFromStringPrefix(const char* text, std::size_t* length = nullptr);
    // Calls the action from `level` on, doubling the level after each call
    // that answers false, until it answers true or the level passes Info.
    void walkLevels(Level level, const std::function<bool(Level)>& action);

    // Lower is more severe; 7 for Global, Unknown and any other value.
    int priority(Level level);
    // Console prefix letter: G, T, D, F, E, W, V, I or "?".
    const char* letter(Level level);
    // Letter of the "%levshort" specifier; empty for Global and Unknown.
    const char* shortName(Level level);
  }

  namespace ConfigurationTypeHelper
  {
    constexpr unsigned int kMinValid = static_cast<unsigned int>(ConfigurationType::Enabled);
    constexpr unsigned int kMaxValid = static_cast<unsigned int>(ConfigurationType::LogFlushThreshold);

    inline unsigned int castToInt(ConfigurationType type) { return static_cast<unsigned int>(type); }
    const char* convertToString(ConfigurationType type);
    ConfigurationType convertFromString(const char* text);
  }
}
