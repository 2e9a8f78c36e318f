// One logger setting for one level (el::Configuration) and the ordered,
// lockable set of settings from which a logger is configured, with the
// engine defaults and a reader of configuration text and files.
#pragma once

#include <string>

#include "el/levels.h"
#include "el/loggable.h"
#include "el/registry.h"

namespace el
{
  class Configuration : public Loggable
  {
  public:
    Configuration(Level level, ConfigurationType type, const std::string& value);
    Configuration(const Configuration& other) = default;
    Configuration& operator=(const Configuration& other) = default;

    Level level() const { return m_level; }
    ConfigurationType configurationType() const { return m_configurationType; }
    const std::string& value() const { return m_value; }
    void setValue(const std::string& value) { m_value = value; }

    // "LEVEL TYPE = value"
    void log(std::ostream& os) const override;

    class Predicate
    {
    public:
      Predicate(Level level, ConfigurationType type) : m_level(level), m_configurationType(type) {}
      bool operator()(const Configuration* conf) const
      {
        return conf != nullptr && conf->level() == m_level && conf->configurationType() == m_configurationType;
      }

    private:
      Level m_level;
      ConfigurationType m_configurationType;
    };

  private:
    Level m_level;
    ConfigurationType m_configurationType;
    std::string m_value;
  };

  class Configurations : public base::utils::RegistryWithPred<Configuration, Configuration::Predicate>
  {
  public:
    Configurations();
    // Reads the file; with `useDefaultsForRemaining` the settings it leaves
    // out get the defaults.
    explicit Configurations(const std::string& configurationFile, bool useDefaultsForRemaining = true,
                            Configurations* base = nullptr);
    Configurations(const Configurations& other) = default;
    Configurations& operator=(const Configurations& other) = default;
    ~Configurations() override = default;

    // Answer whether the last line read was accepted.
    bool readFromFile(const std::string& configurationFile, Configurations* base = nullptr);
    bool readFromText(const std::string& configurationsText, Configurations* base = nullptr);

    void copyEntriesFrom(Configurations* base);
    bool hasConfiguration(ConfigurationType type);
    bool hasConfiguration(Level level, ConfigurationType type);

    void set(Level level, ConfigurationType type, const std::string& value);
    void set(Configuration* conf);
    Configuration* get(Level level, ConfigurationType type)
    {
      base::threading::ScopedLock scopedLock(getMutex());
      return findIf(level, type);
    }

    // A Global value reaches every level; without `includeGlobalLevel` only
    // the seven real levels receive it.
    void setGlobally(ConfigurationType type, const std::string& value, bool includeGlobalLevel = false);
    void writeDefaults();
    void fillMissingDefaults();

    void unsafeSetIfMissing(Level level, ConfigurationType type, const std::string& value);
    void unsafeSet(Level level, ConfigurationType type, const std::string& value);
    void unsafeSetGlobally(ConfigurationType type, const std::string& value, bool includeGlobalLevel);

    const std::string& configurationFile() const { return m_configurationFile; }
    bool isFromFile() const { return m_isFromFile; }

    // The configuration-text reader, one line at a time.
    class Parser
    {
    public:
      static void ignoreComments(std::string* line);
      static bool isLevel(const std::string& line);
      static bool isComment(const std::string& line);
      static bool isConfig(const std::string& line);
      // `currentLevel`, `levelText` and `keyText` carry over between lines.
      static bool parseLine(std::string* line, std::string* levelText, std::string* keyText,
                            Level* currentLevel, Configurations* conf);
    };

  private:
    std::string m_configurationFile;
    bool m_isFromFile = false;
  };
}
