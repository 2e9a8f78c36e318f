// The log settings texts: configuration text, a line format (and the same
// text as a date-time format), category rules and verbose-module settings.
// None may crash or throw; category rules read back as the text that set
// them, and a refused record stays refused whatever the cache holds.
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>

#include "el/configurations.h"
#include "el/log_format.h"
#include "el/vregistry.h"

namespace
{
  // The configuration reader reports each bad line on standard error.
  struct discard : std::streambuf
  {
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  };
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // Left in place until the process ends.
  static discard* const quiet = new discard;
  std::cerr.rdbuf(quiet);
  const std::string text(reinterpret_cast<const char*>(data), size);

  el::Configurations configurations;
  configurations.readFromText(text);
  std::ostringstream written;
  for (const el::Configuration* c : configurations.items())
    c->log(written);

  for (el::Level level : {el::Level::Info, el::Level::Verbose, el::Level::Debug})
  {
    el::base::LogFormat format(level, text);
    if (format.configuredFormat() != text)
      std::abort();
  }
  std::tm fields = {};
  fields.tm_year = 124;
  fields.tm_mon = 2;
  fields.tm_mday = 5;
  const el::base::FractionWidth width(static_cast<long long>(size % 8));
  const std::string expanded = el::base::utils::Clock::expandDateFormat(text.c_str(), &fields, 123456, &width);
  if (expanded.size() > el::base::utils::Clock::kDateTimeBufferSize)
    std::abort();

  std::atomic<unsigned int> flags{0};
  el::base::VRegistry registry(0, &flags);
  registry.setCategoryRules(text.c_str(), true);
  if (registry.categoryRuleText() != std::string(text.c_str()))
    std::abort();
  for (const char* category : {"wallet.wallet2", "net.http", "a", "", "wallet.wallet2.refresh.blocks.dump"})
  {
    const bool first = registry.allowed(el::Level::Warning, category);
    if (registry.allowed(el::Level::Warning, category) != first)
      std::abort();  // the cached answer is the computed one
  }
  registry.setVerboseModules(text.c_str());
  registry.verboseAllowed(3, "src/wallet/wallet2.cpp");
  registry.verboseAllowed(9, "wallet2.cpp");
  return 0;
}
