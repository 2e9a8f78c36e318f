// Turns a record into its file line, and writes the console colour codes.
#pragma once

#include <string>

#include "el/logging.h"

namespace el
{
  class LogBuilder : base::NoCopy
  {
  public:
    LogBuilder() = default;
    virtual ~LogBuilder() = default;
    virtual std::string build(const LogRecord* record, bool appendNewLine) const = 0;

    // Wraps a finished line in the level's (or the given) colour; unused by
    // the console path, which writes escapes with writeColourEscape.
    void wrapInColour(std::string& line, Level level, ConsoleColor color = ConsoleColor::Default) const;
    // Writes the colour's escape sequence to standard output, or nothing
    // when colours are off.
    void writeColourEscape(ConsoleColor color, bool bright) const;
    // The colour a level's console prefix is written in.
    static ConsoleColor levelColour(Level level);

    void setColourCapable(bool value) { m_termSupportsColor = value; }
    bool colourCapable() const { return m_termSupportsColor; }

  protected:
    bool m_termSupportsColor = false;
  };

  namespace base
  {
    class DefaultLogBuilder : public LogBuilder
    {
    public:
      std::string build(const LogRecord* record, bool appendNewLine) const override;
    };

    namespace utils
    {
      // Rewrites console text as safe UTF-8 in place: control bytes other
      // than tab, newline and return become "?"; throws runtime_error on
      // text that is not UTF-8.
      void sanitizeUtf8InPlace(std::string& text);
    }
  }
}
