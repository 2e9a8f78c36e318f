// The fixture cache: a fixture is built once and read back after; what a
// failed or interrupted build leaves is never taken for a fixture; programs
// building one fixture at once all end on the same folder; keys follow the
// sources; the record files read back what was written and refuse a file
// cut short.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixture_cache.h"
#include "test_support.h"

namespace
{
  namespace fs = std::filesystem;

  std::string read_all(const fs::path& file)
  {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  void write_all(const fs::path& file, const std::string& text)
  {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

  // The names in a folder but the cache's lock files.
  std::set<std::string> entries(const fs::path& folder)
  {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename() != ".locks")
        names.insert(e.path().filename().string());
    return names;
  }

  // A cache root of the test's own.
  struct cache_root
  {
    kavrel_test::temp_dir dir;
    kavrel_test::scoped_env env{"KAVREL_FIXTURE_CACHE", dir.path().c_str()};
    fs::path path() const { return dir.path(); }
  };

  const std::string key = "00112233aabbccdd";
}

TEST(fixture_cache, a_fixture_is_built_once_and_a_new_key_replaces_the_old_folder)
{
  cache_root root;
  EXPECT_EQ(kavrel_test::fixture_cache_root(), root.path());
  int builds = 0;
  const auto build = [&](const fs::path& f) {
    ++builds;
    write_all(f / "data", "built " + std::to_string(builds));
  };
  const fs::path first = kavrel_test::cached_fixture("chain", key, build);
  EXPECT_EQ(first, root.path() / ("chain-" + key));
  EXPECT_EQ(kavrel_test::cached_fixture("chain", key, build), first);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(read_all(first / "data"), "built 1");
  EXPECT_EQ(entries(root.path()), std::set<std::string>{"chain-" + key}) << "no staging folder is left";

  // Another fixture whose name starts alike, and a folder that is no key's,
  // stay when the chain is built under a new key.
  fs::create_directories(root.path() / ("chainz-" + key));
  fs::create_directories(root.path() / "chain-notes");
  const fs::path second = kavrel_test::cached_fixture("chain", "ffeeddccbbaa9988", build);
  EXPECT_EQ(builds, 2);
  EXPECT_EQ(read_all(second / "data"), "built 2");
  EXPECT_EQ(entries(root.path()), (std::set<std::string>{"chain-ffeeddccbbaa9988", "chainz-" + key, "chain-notes"}));
}

TEST(fixture_cache, a_failed_or_interrupted_build_is_never_read)
{
  cache_root root;
  EXPECT_THROW(kavrel_test::cached_fixture("chain", key,
                                           [](const fs::path& f) {
                                             write_all(f / "data", "half");
                                             throw std::runtime_error("disk full");
                                           }),
               std::runtime_error);
  EXPECT_TRUE(entries(root.path()).empty()) << "the failed build's folder is removed";

  // What a program killed while building left behind: a whole-looking
  // staging folder, never taken for the fixture.
  write_all(root.path() / (".staging-chain-" + key + "-4242-7") / "data", "stale");
  const fs::path f =
      kavrel_test::cached_fixture("chain", key, [](const fs::path& s) { write_all(s / "data", "fresh"); });
  EXPECT_EQ(read_all(f / "data"), "fresh");
}

// Three programs ask for one fixture at once: one builds it while the
// others wait, and all three read its folder.
TEST(fixture_cache, programs_asking_for_one_fixture_at_once_build_it_once)
{
  cache_root root;
  std::vector<pid_t> children;
  for (int i = 0; i < 3; ++i)
    children.push_back(kavrel_test::start_in_child([&root] {
      const fs::path f = kavrel_test::cached_fixture("chain", key, [&root](const fs::path& s) {
        write_all(root.path() / "builds" / std::to_string(::getpid()), "");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        write_all(s / "builder", std::to_string(::getpid()));
      });
      write_all(root.path() / "seen" / std::to_string(::getpid()), read_all(f / "builder"));
      return 0;
    }));
  for (const pid_t child : children)
    EXPECT_EQ(kavrel_test::wait_for_child(child), 0);
  EXPECT_EQ(entries(root.path() / "builds").size(), 1u);
  const std::string builder = read_all(root.path() / ("chain-" + key) / "builder");
  EXPECT_FALSE(builder.empty());
  ASSERT_EQ(entries(root.path() / "seen").size(), 3u);
  for (const std::string& child : entries(root.path() / "seen"))
    EXPECT_EQ(read_all(root.path() / "seen" / child), builder) << "child " << child;
  EXPECT_EQ(entries(root.path()), (std::set<std::string>{"chain-" + key, "builds", "seen"}))
      << "no staging folder is left";
}

TEST(fixture_cache, keys_follow_file_contents_names_and_the_recipe)
{
  kavrel_test::temp_dir dir;
  const fs::path src = dir.path();
  write_all(src / "a.cpp", "int a;");
  write_all(src / "sub" / "b.h", "int b;");
  const auto key_of = [&](const std::string& recipe) { return kavrel_test::fixture_key({src.string()}, recipe); };
  const std::string k = key_of("200 blocks");
  EXPECT_EQ(k.size(), 16u);
  EXPECT_EQ(key_of("200 blocks"), k);
  EXPECT_NE(key_of("201 blocks"), k);
  write_all(src / "sub" / "b.h", "int c;");
  const std::string changed = key_of("200 blocks");
  EXPECT_NE(changed, k);
  fs::rename(src / "sub" / "b.h", src / "sub" / "c.h");
  EXPECT_NE(key_of("200 blocks"), changed) << "a renamed file changes the key";
  EXPECT_EQ(kavrel_test::fixture_key({(src / "a.cpp").string()}), kavrel_test::fixture_key({(src / "a.cpp").string()}));
  EXPECT_THROW(kavrel_test::fixture_key({(src / "missing").string()}), std::runtime_error);
}

// The keys name folders other programs and earlier runs left: Python's
// BLAKE2b over the same stream (the recipe, then each file's name, bytes
// and length, each string after its 64-bit length) gives the same names.
TEST(fixture_cache, keys_are_the_blake2b_that_python_computes)
{
  kavrel_test::temp_dir dir;
  const fs::path src = dir.path();
  write_all(src / "b.h", "int b;");
  write_all(src / "sub" / "a.cpp", std::string("a\0z", 3));
  write_all(src / "sub" / "deeper" / "c.inc", "");
  write_all(src / "lone.txt", "on its own");
  const std::vector<std::string> paths = {(src / "sub").string(), (src / "lone.txt").string(), src.string()};
  const std::string script = R"(
import hashlib, os, struct, sys
root, recipe = os.path.realpath(sys.argv[1]), sys.argv[2].encode()
h = hashlib.blake2b(digest_size=8)
def put(b): h.update(struct.pack('<Q', len(b)) + b)
def file(path, name):
    data = open(path, 'rb').read()
    put(name.encode()); h.update(data + struct.pack('<Q', len(data)))
put(recipe)
for p in sys.argv[3:]:
    if os.path.isfile(p):
        file(p, p); continue
    found = [os.path.join(d, f) for d, _, fs in os.walk(p) for f in fs]
    for f in sorted(found, key=lambda f: os.path.relpath(f, p).split(os.sep)):
        file(f, os.path.relpath(os.path.realpath(f), root))
sys.stdout.write(h.hexdigest())
)";
  for (const std::string& recipe : {std::string(), std::string("200 blocks")})
  {
    std::vector<std::string> args = {kavrel_test::source_dir(), recipe};
    args.insert(args.end(), paths.begin(), paths.end());
    const auto r = kavrel_test::run_python(script, {}, args);
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(kavrel_test::fixture_key(paths, recipe), r.out) << "recipe '" << recipe << "'";
  }
}

TEST(fixture_cache, records_read_back_and_a_file_cut_short_is_refused)
{
  kavrel_test::temp_dir dir;
  const fs::path file = fs::path(dir.path()) / "records.bin";
  kavrel_test::fixture_writer out(file);
  out.u64(0).u64(~std::uint64_t(0)).bytes("").bytes(std::string("a\0b", 3)).pods(std::vector<std::uint32_t>{7, 8, 9});
  out.finish();

  kavrel_test::fixture_reader in(file);
  EXPECT_EQ(in.u64(), 0u);
  EXPECT_EQ(in.u64(), ~std::uint64_t(0));
  EXPECT_EQ(in.bytes(), "");
  EXPECT_EQ(in.bytes(), std::string("a\0b", 3));
  EXPECT_EQ(in.pods<std::uint32_t>(), (std::vector<std::uint32_t>{7, 8, 9}));
  EXPECT_THROW(in.u64(), std::runtime_error) << "nothing is left";

  const std::string whole = read_all(file);
  for (const std::size_t cut : {std::size_t(4), std::size_t(20), whole.size() - 1})
  {
    write_all(file, whole.substr(0, cut));
    kavrel_test::fixture_reader part(file);
    EXPECT_THROW(
        {
          part.u64();
          part.u64();
          part.bytes();
          part.bytes();
          part.pods<std::uint32_t>();
        },
        std::runtime_error)
        << "cut at " << cut;
  }
  // A length no file of the cache holds is refused before it is read.
  write_all(file, std::string(8, '\xff'));
  kavrel_test::fixture_reader huge(file);
  EXPECT_THROW(huge.bytes(), std::runtime_error);
  EXPECT_THROW(kavrel_test::fixture_reader(fs::path(dir.path()) / "none"), std::runtime_error);
}
