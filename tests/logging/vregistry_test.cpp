#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "el/storage.h"
#include "el/vregistry.h"

using el::Level;

namespace
{
  struct Rule
  {
    std::string pattern;
    Level level;
    bool operator==(const Rule& o) const { return pattern == o.pattern && level == o.level; }
  };

  std::vector<Rule> rulesOf(el::base::VRegistry& r)
  {
    std::vector<Rule> out;
    for (const auto& p : r.categoryRules())
      out.push_back({p.first, p.second});
    return out;
  }

  el::base::VRegistry& registry() { return *el::base::getStorage()->vRegistry(); }
}

TEST(logging_gate, rule_text_grammar)
{
  struct Case
  {
    const char* text;
    std::vector<Rule> rules;
    int bound;
  };
  const std::vector<Case> cases = {
    {"*:WARNING,net.p2p:FATAL", {{"*", Level::Warning}, {"net.p2p", Level::Fatal}}, 2},
    {"a,b:INFO", {{"ab", Level::Info}}, 3},
    {"x:xxINFO", {{"x", Level::Info}}, 3},
    {"x:INFODEBUG", {{"x", Level::Debug}}, 4},
    {"x:info", {{"x", Level::Info}}, 3},
    {"x:Info", {}, 0},
    {"x:", {}, 0},
    {":INFO", {}, 0},
    {"", {}, 0},
    {"*:GLOBAL", {{"*", Level::Global}}, 7},
    {"a b:TRACE,c:verbose", {{"a b", Level::Trace}, {"c", Level::Verbose}}, 6},
  };
  for (const Case& c : cases)
  {
    registry().setCategoryRules(c.text, true);
    EXPECT_EQ(rulesOf(registry()), c.rules) << c.text;
    EXPECT_EQ(el::base::maxCategoryPriority.load(), c.bound) << c.text;
    EXPECT_EQ(registry().categoryRuleText(), c.text);
  }
}

TEST(logging_gate, decides_by_last_matching_rule)
{
  struct Case
  {
    const char* rules;
    Level level;
    const char* category;
    bool allowed;
  };
  const std::vector<Case> cases = {
    {"*:WARNING,net.p2p:FATAL", Level::Info, "wallet.wallet2", false},
    {"*:WARNING,net.p2p:FATAL", Level::Error, "net.p2p", false},
    {"*:WARNING,net.p2p:FATAL", Level::Fatal, "net.p2p", true},
    {"*:WARNING,net.p2p:FATAL", Level::Warning, "net", true},
    {"*:INFO,*:DEBUG", Level::Debug, "anything", true},
    {"*:DEBUG,*:INFO", Level::Debug, "anything", false},
    {"net.*:TRACE", Level::Trace, "net.p2p", true},
    {"net.*:TRACE", Level::Trace, "net", false},
    {"n?t:TRACE", Level::Trace, "net", true},
    {"NET:TRACE", Level::Error, "net", false},
    {"*:GLOBAL", Level::Trace, "x", true},
    {"", Level::Fatal, "x", false},
    {"*:TRACE", Level::Unknown, "x", false},
    {"*:GLOBAL", Level::Verbose, "x", true},
  };
  for (const Case& c : cases)
  {
    el::Loggers::setCategoryRules(c.rules, true);
    EXPECT_EQ(el::Loggers::allowed(c.level, c.category), c.allowed) << c.rules << " " << c.category;
    // The second answer comes from the cache and must agree.
    EXPECT_EQ(el::Loggers::allowed(c.level, c.category), c.allowed) << c.rules << " " << c.category;
  }
}

TEST(logging_gate, clearing_rules_refuses_everything_with_open_bound)
{
  el::Loggers::setCategoryRules("*:TRACE", true);
  EXPECT_TRUE(el::Loggers::allowed(Level::Info, "wallet"));
  el::Loggers::clearCategoryRules();
  EXPECT_EQ(el::base::maxCategoryPriority.load(), 2147483647);
  EXPECT_FALSE(el::Loggers::allowed(Level::Fatal, "wallet"));
  EXPECT_EQ(el::Loggers::categoryRuleText(), "*:TRACE");

  // Without clearing, the bound only grows and rules accumulate.
  el::Loggers::setCategoryRules("*:ERROR", true);
  el::Loggers::setCategoryRules("net:DEBUG", false);
  EXPECT_EQ(el::base::maxCategoryPriority.load(), 4);
  EXPECT_EQ(el::Loggers::categoryRuleText(), "*:ERROR,net:DEBUG");
  EXPECT_TRUE(el::Loggers::allowed(Level::Debug, "net"));
  EXPECT_FALSE(el::Loggers::allowed(Level::Warning, "wallet"));
}

TEST(logging_gate, cache_follows_rule_changes_for_reused_buffers)
{
  el::Loggers::setCategoryRules("a:TRACE,b:ERROR", true);
  // One buffer holding different names: the cached answer is per name.
  char buffer[8] = "a";
  EXPECT_TRUE(el::Loggers::allowed(Level::Debug, buffer));
  buffer[0] = 'b';
  EXPECT_FALSE(el::Loggers::allowed(Level::Debug, buffer));
  buffer[0] = 'c';
  EXPECT_FALSE(el::Loggers::allowed(Level::Fatal, buffer));
  // A rule change invalidates every cached answer, unmatched ones included.
  el::Loggers::setCategoryRules("c:INFO", true);
  EXPECT_TRUE(el::Loggers::allowed(Level::Info, buffer));
  EXPECT_FALSE(el::Loggers::allowed(Level::Debug, buffer));
  buffer[0] = 'a';
  EXPECT_FALSE(el::Loggers::allowed(Level::Fatal, buffer));
  // Names too long for the per-thread copy still get the right answer.
  const std::string longName(200, 'c');
  el::Loggers::setCategoryRules("c*:WARNING", true);
  EXPECT_TRUE(el::Loggers::allowed(Level::Warning, longName.c_str()));
  EXPECT_FALSE(el::Loggers::allowed(Level::Info, longName.c_str()));
}

TEST(logging_gate, registry_allowed_skips_the_bound_but_not_the_rules)
{
  el::Loggers::setCategoryRules("*:WARNING", true);
  EXPECT_FALSE(registry().allowed(Level::Info, "x"));
  EXPECT_TRUE(registry().allowed(Level::Error, "x"));
  EXPECT_FALSE(registry().allowed(Level::Error, nullptr));
}

TEST(logging_verbose, modules_and_levels)
{
  el::base::VRegistry& r = registry();
  r.clearVerboseModules();
  r.setLevel(15);
  EXPECT_EQ(r.level(), 9);
  r.setLevel(2);
  EXPECT_TRUE(r.verboseAllowed(2, nullptr));
  EXPECT_FALSE(r.verboseAllowed(3, nullptr));
  r.setVerboseModules("main=3,net,p2p=1");
  EXPECT_EQ(r.modules().count("main.cpp"), 1u);
  EXPECT_EQ(r.modules().count("main.-inl.h"), 1u);
  EXPECT_EQ(r.modules().count("netp2p.hh"), 1u);
  EXPECT_EQ(r.modules().count("main"), 0u);
  EXPECT_TRUE(r.verboseAllowed(3, "/src/main.cpp"));
  EXPECT_FALSE(r.verboseAllowed(4, "/src/main.cpp"));
  EXPECT_FALSE(r.verboseAllowed(2, "/src/netp2p.cc"));
  // Unlisted modules follow the storage flag, which the engine sets.
  EXPECT_TRUE(r.verboseAllowed(9, "/src/other.cpp"));
  r.clearVerboseModules();
}
