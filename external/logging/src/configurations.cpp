/*
 * Fills a Configurations object, a set of text values keyed by level and setting type, from a
 * file, a string, another such object or built-in defaults. The readers copy the base object's
 * entries first, then pass the input line by line to Parser::parseLine, which stores settings
 * through set. Writes end in unsafeSet, which updates the matching entry or adds one and spreads a
 * Global value over the levels that walkLevels visits. Global values therefore go in before
 * per-level ones, or they replace them. The unsafe methods take no lock and rely on the caller
 * holding the object's recursive mutex.
 */
#include "el/configurations.h"

#include <fstream>
#include <ostream>
#include <sstream>

#include "el/utils.h"

namespace el
{
  namespace Text = base::utils::Text;
  using base::threading::ScopedLock;

  namespace
  {
    const char kDefaultFormat[] = "%datetime %level [%logger] %msg";
    const char kDebugFormat[] = "%datetime %level [%logger] [%user@%host] [%func] [%loc] %msg";
    const char kVerboseFormat[] = "%datetime %level-%vlevel [%logger] %msg";
    const char kTraceFormat[] = "%datetime %level [%logger] [%func] [%loc] %msg";

    // The quoted section: from the first double quote to the next one that
    // no backslash precedes. Answers the closing quote's position, or npos.
    std::size_t closingQuote(const std::string& line, std::size_t* opening)
    {
      *opening = line.find('"');
      if (*opening == std::string::npos)
        return std::string::npos;
      // The search starts behind the opening quote, so line[pos - 1] is a valid index. For an
      // empty section the character before the second quote is the opening quote, not a backslash,
      // and opening + 1 is the answer.
      std::size_t pos = *opening + 1;
      while ((pos = line.find('"', pos)) != std::string::npos)
      {
        if (line[pos - 1] != '\\')
          return pos;
        // Steps past the escaped quote, which find would otherwise return again without end. In
        // "a\"b" the quote at 3 is skipped and 5 is the answer.
        ++pos;
      }
      return std::string::npos;
    }
  }

  Configuration::Configuration(Level level, ConfigurationType type, const std::string& value)
    : m_level(level), m_configurationType(type), m_value(value)
  {
  }

  void Configuration::log(std::ostream& os) const
  {
    os << LevelHelper::convertToString(m_level) << " " << ConfigurationTypeHelper::convertToString(m_configurationType)
       << " = " << m_value;
  }

  Configurations::Configurations() = default;

  Configurations::Configurations(const std::string& configurationFile, bool useDefaultsForRemaining,
                                 Configurations* base)
    : m_configurationFile(configurationFile)
  {
    // The result is not looked at, so after a failed read the object still gets the defaults when
    // they are asked for.
    readFromFile(configurationFile, base);
    if (useDefaultsForRemaining)
      fillMissingDefaults();
  }

  bool Configurations::readFromFile(const std::string& configurationFile, Configurations* base)
  {
    if (!base::utils::File::pathExists(configurationFile.c_str(), true))
    {
      base::utils::reportCheck(__LINE__, "base::utils::File::pathExists(configurationFile.c_str(), true)",
                               "Configuration file [" + configurationFile + "] does not exist!");
      // The report does not end the call, so the return is needed. Nothing has been copied from
      // base yet; a file that exists but cannot be opened fails after the copy and leaves base's
      // entries here.
      return false;
    }
    copyEntriesFrom(base);
    std::ifstream stream(configurationFile.c_str(), std::ifstream::in);
    if (!stream.is_open())
    {
      base::utils::reportCheck(__LINE__, "stream.is_open()",
                               "Unable to open configuration file [" + configurationFile + "] for parsing.");
      return false;
    }
    bool accepted = false;
    std::string line;
    std::string levelText;
    std::string keyText;
    Level currentLevel = Level::Unknown;
    // The stream is tested before the read, so an empty file still yields one empty line, which
    // parseLine accepts.
    while (stream.good())
    {
      std::getline(stream, line);
      // parseLine trims and cuts its line in place, so the report needs a copy taken beforehand.
      std::string original = line;
      accepted = Parser::parseLine(&line, &levelText, &keyText, &currentLevel, this);
      if (!accepted)
        base::utils::reportCheck(__LINE__, "parsedSuccessfully", "Unable to parse configuration line: " + original);
    }
    m_isFromFile = accepted;
    return accepted;
  }

  bool Configurations::readFromText(const std::string& configurationsText, Configurations* base)
  {
    copyEntriesFrom(base);
    std::stringstream stream(configurationsText);
    bool accepted = false;
    std::string line;
    std::string levelText;
    std::string keyText;
    Level currentLevel = Level::Unknown;
    // Here the read itself is the test: empty text yields no line and the answer is false, unlike
    // an empty file in readFromFile.
    while (std::getline(stream, line))
    {
      std::string original = line;
      accepted = Parser::parseLine(&line, &levelText, &keyText, &currentLevel, this);
      if (!accepted)
        base::utils::reportCheck(__LINE__, "parsedSuccessfully", "Unable to parse configuration line: " + original);
    }
    // A false result leaves the flag at its earlier value, whereas readFromFile writes it either
    // way once the file is open.
    if (accepted)
      m_isFromFile = false;
    return accepted;
  }

  void Configurations::copyEntriesFrom(Configurations* base)
  {
    if (base == nullptr || base == this)
      return;
    // Keeps base's entries from changing during the walk; set takes this object's own lock for
    // each entry. Values are copied into entries of this object, replacing those with the same
    // level and type.
    ScopedLock scopedLock(base->getMutex());
    for (Configuration*& conf : base->items())
      set(conf);
  }

  bool Configurations::hasConfiguration(ConfigurationType type)
  {
    ScopedLock scopedLock(getMutex());
    bool found = false;
    // found is rewritten at each level visited, so the callback answers true to stop at the first
    // hit. If the walk went on, a later level without the entry would reset it to false.
    LevelHelper::walkLevels(Level::Trace, [&](Level level) {
      found = findIf(level, type) != nullptr;
      return found;
    });
    return found;
  }

  bool Configurations::hasConfiguration(Level level, ConfigurationType type)
  {
    ScopedLock scopedLock(getMutex());
    return findIf(level, type) != nullptr;
  }

  void Configurations::set(Level level, ConfigurationType type, const std::string& value)
  {
    ScopedLock scopedLock(getMutex());
    unsafeSet(level, type, value);
  }

  void Configurations::set(Configuration* conf)
  {
    if (conf == nullptr)
      return;
    set(conf->level(), conf->configurationType(), conf->value());
  }

  void Configurations::setGlobally(ConfigurationType type, const std::string& value, bool includeGlobalLevel)
  {
    if (includeGlobalLevel)
      set(Level::Global, type, value);
    // Each set takes the lock separately, so no lock spans the whole walk unless the caller
    // already holds the mutex.
    LevelHelper::walkLevels(Level::Trace, [&](Level level) {
      set(level, type, value);
      return false;
    });
  }

  void Configurations::unsafeSetIfMissing(Level level, ConfigurationType type, const std::string& value)
  {
    if (findIf(level, type) == nullptr)
      unsafeSet(level, type, value);
  }

  void Configurations::unsafeSet(Level level, ConfigurationType type, const std::string& value)
  {
    Configuration* conf = findIf(level, type);
    if (conf == nullptr)
      addItem(new Configuration(level, type, value));
    else
      conf->setValue(value);
    // The false keeps the Global entry, just written above, from being written again, which would
    // bring the call back here without end.
    if (level == Level::Global)
      unsafeSetGlobally(type, value, false);
  }

  void Configurations::unsafeSetGlobally(ConfigurationType type, const std::string& value, bool includeGlobalLevel)
  {
    if (includeGlobalLevel)
      unsafeSet(Level::Global, type, value);
    // The walk must not visit Global, because unsafeSet on Global calls this method again.
    LevelHelper::walkLevels(Level::Trace, [&](Level level) {
      unsafeSet(level, type, value);
      return false;
    });
  }

  void Configurations::writeDefaults()
  {
    setGlobally(ConfigurationType::Enabled, "true", true);
    setGlobally(ConfigurationType::Filename, "", true);
    setGlobally(ConfigurationType::ToFile, "true", true);
    setGlobally(ConfigurationType::ToStandardOutput, "true", true);
    setGlobally(ConfigurationType::SubsecondPrecision, "3", true);
    setGlobally(ConfigurationType::PerformanceTracking, "true", true);
    setGlobally(ConfigurationType::MaxLogFileSize, "0", true);
    setGlobally(ConfigurationType::LogFlushThreshold, "0", true);
    // Has to come before the per-level formats below, since writing the Global format overwrites
    // the format of the levels walked.
    setGlobally(ConfigurationType::Format, kDefaultFormat, true);
    set(Level::Debug, ConfigurationType::Format, kDebugFormat);
    set(Level::Error, ConfigurationType::Format, kDefaultFormat);
    set(Level::Fatal, ConfigurationType::Format, kDefaultFormat);
    set(Level::Verbose, ConfigurationType::Format, kVerboseFormat);
    set(Level::Trace, ConfigurationType::Format, kTraceFormat);
  }

  void Configurations::fillMissingDefaults()
  {
    // One lock covers every test and write, so no other thread can add an entry between the two.
    // ToFile and LogFlushThreshold get no entry here, although writeDefaults sets them.
    ScopedLock scopedLock(getMutex());
    unsafeSetIfMissing(Level::Global, ConfigurationType::Enabled, "true");
    unsafeSetIfMissing(Level::Global, ConfigurationType::Filename, "");
    unsafeSetIfMissing(Level::Global, ConfigurationType::ToStandardOutput, "true");
    unsafeSetIfMissing(Level::Global, ConfigurationType::SubsecondPrecision, "3");
    unsafeSetIfMissing(Level::Global, ConfigurationType::PerformanceTracking, "true");
    unsafeSetIfMissing(Level::Global, ConfigurationType::MaxLogFileSize, "0");
    unsafeSetIfMissing(Level::Global, ConfigurationType::Format, kDefaultFormat);
    unsafeSetIfMissing(Level::Debug, ConfigurationType::Format, kDebugFormat);
    unsafeSetIfMissing(Level::Error, ConfigurationType::Format, kDefaultFormat);
    unsafeSetIfMissing(Level::Fatal, ConfigurationType::Format, kDefaultFormat);
    unsafeSetIfMissing(Level::Verbose, ConfigurationType::Format, kVerboseFormat);
    unsafeSetIfMissing(Level::Trace, ConfigurationType::Format, kTraceFormat);
  }

  void Configurations::Parser::ignoreComments(std::string* line)
  {
    std::size_t comment = line->find("##");
    if (comment == std::string::npos)
      return;
    // A "##" inside quotes is part of the value. In FORMAT = "a ## b" ## note the first one, at
    // 12, lies before the closing quote at 16, so the search resumes there and the line is cut at
    // 18. Without a closing quote the first "##" cuts the line.
    std::size_t opening = 0;
    std::size_t closing = closingQuote(*line, &opening);
    if (closing != std::string::npos && comment < closing)
      comment = line->find("##", closing);
    if (comment == std::string::npos)
      return;
    line->erase(comment);
    Text::trim(*line);
  }

  bool Configurations::Parser::isLevel(const std::string& line) { return Text::startsWith(line, "*"); }
  bool Configurations::Parser::isComment(const std::string& line) { return Text::startsWith(line, "##"); }

  bool Configurations::Parser::isConfig(const std::string& line)
  {
    if (line.empty())
      return false;
    char first = line[0];
    bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    return letter && line.find('=') != std::string::npos;
  }

  // The level, its text and the key text carry over between calls, so a caller passes the same
  // variables for a whole input, with currentLevel starting as Unknown. True means the line was
  // stored or held nothing to store; false means it was refused after a report.
  bool Configurations::Parser::parseLine(std::string* line, std::string* levelText, std::string* keyText,
                                         Level* currentLevel, Configurations* conf)
  {
    Text::trim(*line);
    if (isComment(*line))
      return true;
    // Comments go before the level test, because that branch drops the line's last character and
    // would otherwise take it from the comment.
    ignoreComments(line);
    if (line->empty())
      return true;
    if (isLevel(*line))
    {
      if (line->size() <= 2)
        return true;
      // Drops the star and the last character, whatever it is: "* debug :" gives " debug ", then
      // "DEBUG".
      std::string text = line->substr(1, line->size() - 2);
      Text::trim(Text::toUpper(text));
      *levelText = text;
      *currentLevel = LevelHelper::convertFromString(text.c_str());
      // A level name that converts to Unknown is accepted here without a report; the setting lines
      // under it are then refused.
      return true;
    }
    ConfigurationType type = ConfigurationType::Unknown;
    std::string value;
    if (isConfig(*line))
    {
      // Splits at the first "=", so the value itself may contain more of them.
      std::size_t eq = line->find('=');
      std::string key = line->substr(0, eq);
      Text::trim(Text::toUpper(key));
      *keyText = key;
      type = ConfigurationTypeHelper::convertFromString(key.c_str());
      value = line->substr(eq + 1);
      Text::trim(value);
      if (value.find('"') != std::string::npos)
      {
        std::size_t opening = 0;
        std::size_t closing = closingQuote(value, &opening);
        // Without a closing quote the value stays as written, backslashes included. Text outside a
        // non-empty quoted section is dropped, so x "a" y becomes a.
        if (closing != std::string::npos)
        {
          // Inside the section a backslash only escapes a quote; it goes,
          // the quote stays as a character.
          std::size_t pos = opening + 1;
          // Each erased backslash moves the closing quote one place left, and the step after it
          // passes the unescaped quote. For "a\"b" closing goes from 5 to 4, and the three
          // characters from 1 on give a"b.
          while (pos < closing)
          {
            if (value[pos] == '\\' && value[pos + 1] == '"')
            {
              value.erase(pos, 1);
              --closing;
            }
            ++pos;
          }
          if (closing == opening + 1)
            base::utils::reportCheck(__LINE__, "!value.empty()", "Empty configuration value for [" + key + "]");
          else
            value = value.substr(opening + 1, closing - opening - 1);
        }
      }
    }
    // This report does not return, so a line with both an unknown level and an unknown type
    // produces both messages before it is refused.
    if (*currentLevel == Level::Unknown)
      base::utils::reportCheck(__LINE__, "currLevel != Level::Unknown",
                               "Unrecognized severity level [" + *levelText + "]");
    if (type == ConfigurationType::Unknown)
    {
      base::utils::reportCheck(__LINE__, "currConfig != ConfigurationType::Unknown",
                               "Unrecognized configuration [" + *keyText + "]");
      return false;
    }
    if (*currentLevel == Level::Unknown)
      return false;
    // Under a Global heading this also overwrites what earlier headings stored for the same type
    // at the levels walked, so the order of headings in the input matters.
    conf->set(*currentLevel, type, value);
    return true;
  }
}
