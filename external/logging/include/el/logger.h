// A named log channel (one per log category): its own settings, their typed
// form, the stream in which a record's message is built, and the flushing of
// its files.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>

#include "el/configurations.h"
#include "el/loggable.h"
#include "el/threading.h"
#include "el/typed_configurations.h"

namespace el
{
  // Keeps what a named logger needs between records: its settings, their typed form, the message
  // stream and the count of unflushed records per level. A record made without a message takes its
  // text from the stream, so one stream serves one record at a time, and the mutex inherited from
  // ThreadSafe is what lets a writer keep it to itself.
  class LogBuilder;

  class Logger : public base::threading::ThreadSafe, public Loggable
  {
  public:
    Logger(const std::string& id, base::LogStreamsReference* logStreamsReference);
    Logger(const std::string& id, const Configurations& configurations,
           base::LogStreamsReference* logStreamsReference);
    Logger(const Logger& logger);
    Logger& operator=(const Logger& logger);
    ~Logger() override;

    void log(std::ostream& os) const override { os << m_id; }

    void configure(const Configurations& configurations);
    void reconfigure();
    void flush();
    void flush(Level level, std::ofstream* fs);

    // Letters, digits, "-", "." and "_" only (the empty id included).
    static bool isAllowedId(const std::string& id);

    const std::string& id() const { return m_id; }
    const std::string& parentApplicationName() const { return m_parentApplicationName; }
    void setParentApplicationName(const std::string& name) { m_parentApplicationName = name; }
    Configurations* configurations() { return &m_configurations; }
    base::TypedConfigurations* typedConfigurations() { return m_typedConfigurations; }
    bool isConfigured() const { return m_isConfigured; }
    // This is the live stream, not a copy: whatever is written here joins the text of the record
    // in progress.
    std::stringstream& stream() { return m_stream; }
    std::unordered_map<Level, unsigned int>& unflushedCount() { return m_unflushedCount; }
    // Gives no share in ownership; setLogBuilder may destroy the earlier builder if this logger
    // was its last owner.
    LogBuilder* logBuilder() const { return m_logBuilder.get(); }
    void setLogBuilder(const std::shared_ptr<LogBuilder>& logBuilder) { m_logBuilder = logBuilder; }

  private:
    void initUnflushedCount();
    void resolveLoggerFormatSpec();

    std::string m_id;
    // Starts null, so typedConfigurations() may be dereferenced only once configuration has given
    // it a value.
    base::TypedConfigurations* m_typedConfigurations = nullptr;
    std::stringstream m_stream;
    std::string m_parentApplicationName;
    bool m_isConfigured = false;
    Configurations m_configurations;
    std::unordered_map<Level, unsigned int> m_unflushedCount;
    // Supplied by the creator and held as a plain pointer, so the referenced object must outlive
    // the logger.
    base::LogStreamsReference* m_logStreamsReference;
    std::shared_ptr<LogBuilder> m_logBuilder;
  };
}
