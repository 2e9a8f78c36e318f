/*
 * Checks how textual settings turn into typed values per level, and how these values open, share
 * and roll log files. A TypedConfigurations takes a Configurations and a LogStreamsReference;
 * building it parses the values and opens the files, so the settings must be complete beforehand.
 * The stream registry is shared between loggers, which is how two of them can write to one file.
 * Further tests cover time stamps in file names and the rules for logger ids.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "el/logger.h"
#include "el/storage.h"
#include "el/typed_configurations.h"
#include "test_support.h"

using el::ConfigurationType;
using el::Level;
using el::base::TypedConfigurations;

namespace
{
  // Sees just what has reached the file, so text still in a stream's buffer is missing here.
  std::string slurp(const std::string& path)
  {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
}

TEST(logging_typed, per_level_values_fall_back_to_global)
{
  el::Configurations c;
  c.set(Level::Global, ConfigurationType::Enabled, "true");
  c.set(Level::Trace, ConfigurationType::Enabled, "false");
  c.set(Level::Global, ConfigurationType::Format, "%msg");
  // Declared before the objects that get its address, so that it outlives them.
  el::base::LogStreamsReference streams;
  TypedConfigurations typed(&c, &streams);
  EXPECT_FALSE(typed.enabled(Level::Trace));
  EXPECT_TRUE(typed.enabled(Level::Debug));
  EXPECT_FALSE(typed.toFile(Level::Debug));
  // No file name was configured, so there is no stream; the missing size limit likewise reads as
  // 0.
  EXPECT_EQ(typed.fileStream(Level::Info), nullptr);
  EXPECT_EQ(typed.maxLogFileSize(Level::Info), 0u);
  // Unlike the flags and numbers above, the precision has no default to fall back on, so a missing
  // value throws.
  EXPECT_THROW(typed.subsecondPrecision(Level::Info), std::out_of_range);

  el::Configurations firstIsLevel;
  firstIsLevel.set(Level::Debug, ConfigurationType::Enabled, "false");
  TypedConfigurations typed2(&firstIsLevel, &streams);
  EXPECT_FALSE(typed2.enabled(Level::Info));
}

TEST(logging_typed, reads_booleans_and_numbers_strictly)
{
  struct Case
  {
    const char* text;
    bool value;
  };
  // Surrounding blanks are ignored, but of the spellings of true only all-lower and all-upper case
  // pass here: "True" reads as false.
  for (const Case& c : std::vector<Case>{{"true", true}, {" TRUE ", true}, {"1", true}, {"True", false}, {"yes", false}})
    EXPECT_EQ(TypedConfigurations::readBool(c.text), c.value) << c.text;
  EXPECT_EQ(TypedConfigurations::readUnsigned(" 1024 "), 1024u);
  // Text that is not a number gives 0 and a message on stderr, so the capture must start before
  // the calls.
  testing::internal::CaptureStderr();
  EXPECT_EQ(TypedConfigurations::readUnsigned("12k"), 0u);
  EXPECT_EQ(TypedConfigurations::readUnsigned(""), 0u);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Configuration value not a valid integer [12k]"),
            std::string::npos);
}

TEST(logging_typed, loggers_naming_one_file_share_its_stream)
{
  kavrel_test::temp_dir dir;
  el::Configurations c;
  c.setGlobally(ConfigurationType::Filename, dir.file("shared.log"));
  c.setGlobally(ConfigurationType::ToFile, "true");
  c.setGlobally(ConfigurationType::Format, "%msg");
  el::base::LogStreamsReference streams;
  el::Logger a("a", c, &streams);
  el::Logger b("b", c, &streams);
  ASSERT_NE(a.typedConfigurations()->fileStream(Level::Info), nullptr);
  // Two loggers and two different levels give the same pointer, because streams are found by file
  // name. Separate streams would each keep their own buffer and position.
  EXPECT_EQ(a.typedConfigurations()->fileStream(Level::Info), b.typedConfigurations()->fileStream(Level::Error));
  EXPECT_EQ(streams.size(), 1u);

  // A file in a directory that cannot be created switches writing off.
  {
    // An ordinary file with this name prevents a directory from being created in its place, even
    // when the test runs with full rights.
    std::ofstream blocker(dir.file("blocker"));
  }
  el::Configurations bad;
  bad.setGlobally(ConfigurationType::Filename, dir.file("blocker/sub/x.log"));
  bad.setGlobally(ConfigurationType::ToFile, "true");
  el::Logger broken("broken", bad, &streams);
  // ToFile was configured as true; the failed opening turned it off, so that writers do not meet
  // the null stream.
  EXPECT_FALSE(broken.typedConfigurations()->toFile(Level::Info));
  EXPECT_EQ(broken.typedConfigurations()->fileStream(Level::Info), nullptr);
}

TEST(logging_typed, rolls_files_at_their_maximum_size)
{
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("roll.log");
  {
    std::ofstream f(path);
    f << std::string(50, 'x');
  }
  el::Configurations c;
  c.setGlobally(ConfigurationType::Filename, path);
  c.setGlobally(ConfigurationType::ToFile, "true");
  c.setGlobally(ConfigurationType::MaxLogFileSize, "40");
  el::base::LogStreamsReference streams;
  // Already over the limit when configured (an earlier run's log): rolled
  // out through the storage's callback, which finds it complete.
  std::vector<std::pair<std::string, std::uint64_t>> at_configure;
  // Must be in place before the TypedConfigurations is built, since the oversized file is handled
  // during construction.
  el::base::getStorage()->setPreRollOutCallback([&](const char* name, std::uint64_t size) {
    at_configure.emplace_back(name, size);
    EXPECT_EQ(slurp(name), std::string(50, 'x'));
  });
  TypedConfigurations typed(&c, &streams);
  // The callback refers to local variables of this test, while the storage outlives them.
  el::base::getStorage()->unsetPreRollOutCallback();
  ASSERT_EQ(at_configure.size(), 1u);
  EXPECT_EQ(at_configure[0].first, path);
  EXPECT_EQ(at_configure[0].second, 50u);
  // The callback did not move the file away, so the roll-out leaves it empty under the same name.
  EXPECT_EQ(slurp(path), "");

  std::vector<std::pair<std::string, std::uint64_t>> calls;
  // Receives the path and the size before the file is cleared; this is the moment when its content
  // can still be moved or kept.
  auto callback = [&](const char* name, std::uint64_t size) {
    calls.emplace_back(name, size);
    EXPECT_EQ(slurp(name), std::string(45, 'y'));  // closed and complete
  };
  // The pointer is kept across the roll-out on purpose: the later write of "new" through it must
  // land in the fresh file.
  std::ofstream* fs = typed.fileStream(Level::Info);
  *fs << std::string(30, 'y');
  // 30 bytes are below the limit of 40. The next 15 make 45, and the second call rolls.
  EXPECT_FALSE(typed.rollIfOversized(Level::Info, callback));
  *fs << std::string(15, 'y');
  EXPECT_TRUE(typed.rollIfOversized(Level::Info, callback));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, path);
  EXPECT_EQ(calls[0].second, 45u);
  *fs << "new" << std::flush;
  // Without the flush above, the text could still be in the stream's buffer.
  EXPECT_EQ(slurp(path), "new");

  el::Configurations never;
  never.setGlobally(ConfigurationType::Filename, dir.file("never.log"));
  // A maximum of 0 means no limit. The file name alone is enough to get a stream, as ToFile is not
  // set here.
  never.setGlobally(ConfigurationType::MaxLogFileSize, "0");
  TypedConfigurations unlimited(&never, &streams);
  *unlimited.fileStream(Level::Info) << std::string(100, 'z');
  EXPECT_FALSE(unlimited.rollIfOversized(Level::Info, callback));
}

TEST(logging_typed, file_names_take_a_time_stamp)
{
  const std::string name = TypedConfigurations::expandFileName("/tmp/a-%datetime{%Y}.log");
  std::time_t now = std::time(nullptr);
  std::tm fields;
  ::gmtime_r(&now, &fields);
  EXPECT_EQ(name, "/tmp/a-" + std::to_string(fields.tm_year + 1900) + ".log");
  EXPECT_EQ(TypedConfigurations::expandFileName("/tmp/plain.log"), "/tmp/plain.log");
  // The search starts at index 5, just behind "/tmp/": a slash from the date format must not
  // create a further directory level.
  EXPECT_EQ(TypedConfigurations::expandFileName("/tmp/%datetime{%d/%M}.log").find('/', 5), std::string::npos);
}

TEST(logging_logger, ids_and_logger_specifier)
{
  struct Case
  {
    const char* id;
    bool allowed;
  };
  // Blanks, slashes and colons are refused, while the empty id is accepted.
  for (const Case& c : std::vector<Case>{{"wallet.rpc", true}, {"", true}, {"a b", false}, {"a/b", false},
                                         {"a:b", false}, {"perf.x-y_z", true}})
    EXPECT_EQ(el::Logger::isAllowedId(c.id), c.allowed) << c.id;

  el::Configurations c;
  c.setGlobally(ConfigurationType::Format, "%%logger %logger %msg", true);
  el::base::LogStreamsReference streams;
  el::Logger logger("wallet.rpc", c, &streams);
  EXPECT_EQ(logger.typedConfigurations()->logFormat(Level::Info).format(), "%logger wallet.rpc %msg");
  el::Logger copy(logger);
  // The copy must take over the resolved text. Resolving it a second time would turn the literal
  // %logger into the id as well.
  EXPECT_EQ(copy.typedConfigurations()->logFormat(Level::Debug).format(), "%logger wallet.rpc %msg");
}
