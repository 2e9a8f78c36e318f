// The core's update check against the project's own HTTP server on
// 127.0.0.1, with the release records handed in instead of DNS: the notice,
// the download into the release folder, a resumed partial file, digests
// compared (and checked with the sha256sum tool), refused record texts and
// server addresses, progress lines, and a download stopped when the core
// goes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/download.h"
#include "log_capture.h"
#include "net/http_server_impl_base.h"
#include "node_core/core.h"
#include "string_tools.h"
#include "test_support.h"

namespace
{
  namespace http = quex::net_utils::http;

  // An unopenable file gives an empty string instead of an error, so a comparison with the
  // expected bytes fails on its own.
  std::string read_file(const std::string& path)
  {
    std::ifstream in{path, std::ios::binary};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // The stream is a temporary, closed and flushed at the end of the statement, so the bytes are on
  // disk before a caller hashes the file or starts a core that looks for it. Existing content is
  // replaced.
  void write_file(const std::string& path, const std::string& data)
  {
    std::ofstream{path, std::ios::binary | std::ios::trunc} << data;
  }

  bool exists(const std::string& path)
  {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

  // A xorshift generator: the same size and seed give the same bytes in each run. The varied bytes
  // matter for the resume test, where a piece joined at the wrong offset has to change the digest.
  std::string content(std::size_t size, unsigned seed)
  {
    std::string out(size, '\0');
    // The state must not start at zero, because xorshift would then yield zeros for ever; the
    // seeds 1 and 2 used below stay clear of that.
    std::uint32_t x = 2463534242u + seed;
    for (char& c : out)
    {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x & 0xff);
    }
    return out;
  }

  // The digest as the coreutils tool prints it.
  std::string sha256sum_tool(const std::string& path)
  {
    // The tool prints the 64 hexadecimal digits first and the file name after them, so the first
    // 64 characters are the digest alone. Using an outside tool keeps the expected value
    // independent of the core's own hashing.
    const kavrel_test::command_result r = kavrel_test::run_command({"sha256sum", "-b", path});
    EXPECT_EQ(r.exit_code, 0);
    return r.out.substr(0, 64);
  }

  std::string upper(std::string text)
  {
    // The parameter is unsigned char because toupper is undefined for negative values other than
    // EOF, which a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
  }

  // Serves fixed files and honours "Range: bytes=N-" with a 206 answer, as
  // a release server does. Records every request's target and range.
  class release_server : public quex::http_server_impl_base<release_server>
  {
  public:
    // Port "0" lets the system choose a free port, so parallel test runs don't collide; base()
    // asks for the chosen one afterwards. The generator passed to init is a fixed pattern (5, 36,
    // 67, ...), enough for a test server. A failure throws, because no test of the suite can work
    // without the server.
    release_server()
    {
      const auto rng = [](std::size_t size, std::uint8_t* out) {
        for (std::size_t i = 0; i < size; ++i)
          out[i] = static_cast<std::uint8_t>(i * 31 + 5);
      };
      if (!init(rng, "0", "127.0.0.1", "::1", false, true))
        throw std::runtime_error("release server: cannot bind");
      if (!run(2, false))
        throw std::runtime_error("release server: cannot start");
    }
    // The stop has to happen here and not in the base class: m_lock, m_files and m_requests are
    // destroyed before the base, and a request still being handled would use them.
    ~release_server() override
    {
      m_net_server.send_stop_signal();
      m_net_server.timed_wait_server_stop(10000);
    }

    std::string base() { return "http://127.0.0.1:" + std::to_string(m_net_server.get_binded_port()) + "/"; }

    // The target is compared with the whole request URI, so it needs its leading slash, as in
    // "/upd/cli/...". A second put under the same target replaces the data.
    void put(const std::string& target, std::string data)
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_files[target] = std::move(data);
    }
    struct seen
    {
      std::string target, range;
    };
    // Returns a copy taken under the lock, since handle_http_request appends to the list while a
    // test may be reading it.
    std::vector<seen> requests()
    {
      std::lock_guard<std::mutex> guard(m_lock);
      return m_requests;
    }
    void forget()
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_requests.clear();
    }

    // Looks the URI up in m_files and answers 404, 416, 206 or 200. It returns true for the
    // refusals as well, because the refusal is already written into the response.
    bool handle_http_request(const http::http_request_info& request, http::http_response_info& response,
                             quex::net_utils::connection_context_base&) override
    {
      std::string range;
      // HTTP field names are case-insensitive, hence the comparison without case. If the field is
      // repeated, the last one counts.
      for (const auto& field : request.m_header_info.m_etc_fields)
        if (quex::string_tools::compare_no_case(field.first, "Range") == 0)
          range = field.second;
      std::lock_guard<std::mutex> guard(m_lock);
      // Recorded before the lookup, so requests that end in 404 or 416 are counted too.
      m_requests.push_back({request.m_URI, range});
      const auto found = m_files.find(request.m_URI);
      if (found == m_files.end())
      {
        response.m_response_code = 404;
        response.m_response_comment = "Not found";
        return true;
      }
      const std::string& data = found->second;
      std::size_t from = 0;
      // Cuts the number out between "bytes=" (6 characters) and the final dash: "bytes=123457-"
      // has 13 characters, so 13 - 7 = 6 are taken from position 6. The prefix test comes first
      // and keeps back() from being called on an empty string when no range was sent.
      if (range.compare(0, 6, "bytes=") == 0 && range.back() == '-')
        from = std::stoul(range.substr(6, range.size() - 7));
      // An offset equal to the size is refused as well, as there is no byte left to send. The test
      // for from > 0 lets an empty file still be served with 200.
      if (from >= data.size() && from > 0)
      {
        response.m_response_code = 416;
        response.m_response_comment = "Range Not Satisfiable";
        return true;
      }
      response.m_response_code = from ? 206 : 200;
      response.m_response_comment = from ? "Partial Content" : "OK";
      // Content-Range names the first and last byte, both inclusive, then the full size: resuming
      // at 123457 of 300000 bytes gives "bytes 123457-299999/300000".
      if (from)
        response.m_additional_fields.emplace_back(
          "Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(data.size() - 1) + "/" +
                             std::to_string(data.size()));
      response.m_body = data.substr(from);
      response.m_mime_type = "application/octet-stream";
      return true;
    }

  private:
    std::mutex m_lock;
    std::map<std::string, std::string> m_files;
    std::vector<seen> m_requests;
  };

  // The common library's download, counted, with a way to wait until the
  // core's last step of a download has run.
  struct download_watch
  {
    // Passes the download on to the real library, with the core's result step wrapped so that its
    // end can be counted.
    tools::download_async_handle start(const std::string& path, const std::string& url,
                                       tools::download_result_callback result,
                                       tools::download_progress_callback progress)
    {
      {
        // The lock is given up before download_async is called, because the wrapped callback takes
        // the same non-recursive mutex.
        std::lock_guard<std::mutex> guard(lock);
        ++started;
      }
      auto handle = tools::download_async(
        path, url,
        [this, result](const std::string& p, const std::string& u, bool ok) {
          // The core's step runs before the count goes up. When wait_finished returns true, the
          // digest check, the log line and the renaming or removal are therefore done, and a test
          // may look at the files.
          result(p, u, ok);
          std::lock_guard<std::mutex> guard(lock);
          ++finished;
          done.notify_all();
        },
        std::move(progress));
      handles.push_back(handle);
      return handle;
    }
    // n is the total since the object was made, not a number of further downloads: the test that
    // fetches twice waits for 1 and then for 2. Returns false after 30 seconds, so a stuck
    // download fails the test instead of hanging here.
    bool wait_finished(int n)
    {
      std::unique_lock<std::mutex> guard(lock);
      return done.wait_for(guard, std::chrono::seconds(30), [&] { return finished >= n; });
    }
    // The wrapped callbacks hold this object's address, so each download is waited for while the
    // mutex and the condition variable still exist. This also covers a test that left early
    // through an ASSERT.
    ~download_watch()
    {
      for (const auto& h : handles)
        tools::download_wait(h);
    }

    std::mutex lock;
    std::condition_variable done;
    int started = 0;
    int finished = 0;
    std::vector<tools::download_async_handle> handles;
  };

  // A download that never runs: it keeps the core's steps for the test to
  // call, and records cancellations.
  struct held_download
  {
    tools::download_async_handle start(const std::string& p, const std::string& u,
                                       tools::download_result_callback r, tools::download_progress_callback pr)
    {
      path = p;
      url = u;
      result = std::move(r);
      progress = std::move(pr);
      ++started;
      // A handle that only has to be non-empty; never looked into.
      const auto owner = std::make_shared<char>();
      // The aliasing form of shared_ptr: ownership and deletion stay with the char, and the
      // control pointer is only stored so that the handle compares as set.
      return tools::download_async_handle(owner, reinterpret_cast<tools::download_thread_control*>(owner.get()));
    }
    std::string path, url;
    tools::download_result_callback result;
    tools::download_progress_callback progress;
    int started = 0;
    int cancelled = 0;
  };

  // The archive name the core is expected to build from a record. On x86-64 Linux it is
  // "kavrel-linux-x64-v99.0.tar.bz2".
  const std::string version_file = "kavrel-" + std::string(quillstone::core::update_build_tag()) + "-v99.0.tar.bz2";

  // One server and one pair of digests serve the whole suite, while the folder, the records and
  // the counters are new for each test.
  class update_check : public ::testing::Test
  {
  protected:
    // Both contents are written to disk only so that the sha256sum tool can hash them. Only the
    // release is put on the server; the other one supplies a well-formed digest that the release
    // doesn't match.
    static void SetUpTestSuite()
    {
      s = new shared;
      s->server.put("/upd/cli/" + version_file, s->release);
      write_file(s->dir.file("release"), s->release);
      write_file(s->dir.file("other"), s->other);
      s->release_hash = sha256sum_tool(s->dir.file("release"));
      s->other_hash = sha256sum_tool(s->dir.file("other"));
    }
    static void TearDownTestSuite()
    {
      delete s;
      s = nullptr;
    }

    // The server's request list outlives a single test, so it is emptied here to make the counts
    // in each test start from zero.
    void SetUp() override { s->server.forget(); }

    // A core whose records, download and cancel are this test's.
    std::unique_ptr<quillstone::core> make_core(quillstone::core::check_updates_level_t level,
                                                bool real_download = true)
    {
      // The services capture the fixture by address, so a core must not outlive its test. The
      // tests keep it in a local variable, which is gone before the fixture is.
      quillstone::core_services services;
      services.update_records = [this](std::vector<std::string>& out, const std::vector<std::string>&) {
        // Counted before the answer is chosen, so a query that fails still shows up in
        // dns_queries.
        ++dns_queries;
        if (!dns_answers)
          return false;
        out = records;
        return true;
      };
      if (real_download)
        services.download = [this](const std::string& p, const std::string& u, tools::download_result_callback r,
                                   tools::download_progress_callback pr) {
          return watch.start(p, u, std::move(r), std::move(pr));
        };
      else
      {
        services.download = [this](const std::string& p, const std::string& u, tools::download_result_callback r,
                                   tools::download_progress_callback pr) {
          return held.start(p, u, std::move(r), std::move(pr));
        };
        // Replaced only together with the held download, whose handle is not a real one and must
        // not reach the library's own cancel.
        services.download_cancel = [this](const tools::download_async_handle&) {
          ++held.cancelled;
          return true;
        };
      }
      auto c = std::make_unique<quillstone::core>(nullptr, std::move(services));
      c->set_check_updates_level(level);
      c->set_update_folder(folder.path());
      // The two addresses have different uses: downloads come from "upd/", while "dl/" is the
      // address printed for the user. Distinct paths let the tests tell them apart.
      EXPECT_TRUE(c->set_update_servers(s->server.base() + "upd/", s->server.base() + "dl/"));
      return c;
    }

    // Builds the four fields a record consists of, for example "kavrel:linux-x64:99.0:" followed
    // by the digest. Nothing is checked, so that tests can also build malformed records with it.
    std::string record(const std::string& version, const std::string& hash) const
    {
      return std::string("kavrel:") + quillstone::core::update_build_tag() + ":" + version + ":" + hash;
    }

    // Where a verified archive ends up. While it is being fetched, the bytes are in the same path
    // with ".tmp" appended.
    std::string final_path() const { return folder.file(version_file); }
    std::string update_url() const { return s->server.base() + "upd/cli/" + version_file; }

    struct shared
    {
      kavrel_test::temp_dir dir;
      release_server server;
      const std::string release = content(300000, 1);
      const std::string other = content(1000, 2);
      std::string release_hash, other_hash;
    };
    static shared* s;

    // Keep this above watch: members are destroyed in reverse order, so the downloads have ended
    // before the folder they write to goes.
    kavrel_test::temp_dir folder;
    std::vector<std::string> records;
    bool dns_answers = true;
    int dns_queries = 0;
    download_watch watch;
    held_download held;
  };
  update_check::shared* update_check::s = nullptr;

  // On a platform matching neither branch the test passes without checking anything.
  TEST(update_build_tag, names_the_platform_of_the_build)
  {
#if defined(__ANDROID__) && defined(__aarch64__)
    EXPECT_STREQ(quillstone::core::update_build_tag(), "android-armv8");
#elif defined(__linux__) && defined(__x86_64__)
    EXPECT_STREQ(quillstone::core::update_build_tag(), "linux-x64");
#endif
  }

  TEST_F(update_check, notify_logs_the_users_address_and_downloads_nothing)
  {
    records = {record("99.0", s->release_hash)};
    auto core = make_core(quillstone::core::UPDATES_NOTIFY);
    // The capture has to exist before check_updates, whose notice would otherwise go unrecorded.
    kavrel_test::log_capture log("global:INFO,updates:DEBUG");
    EXPECT_TRUE(core->check_updates());
    EXPECT_TRUE(core->is_update_available());
    EXPECT_EQ(log.count("global", "Version 99.0 of kavrel for " + std::string(quillstone::core::update_build_tag()) +
                                    " is available: " + s->server.base() + "dl/cli/" + version_file +
                                    ", SHA256 hash " + s->release_hash),
              1u)
      << log.all_text();
    EXPECT_EQ(watch.started, 0);
    EXPECT_TRUE(s->server.requests().empty());
    EXPECT_FALSE(exists(final_path()));
  }

  // Which published versions count as newer, and when nothing is asked.
  TEST_F(update_check, compares_versions_part_by_part_and_asks_only_when_configured)
  {
    // answer is what check_updates returns, asked whether the records were queried, and available
    // whether a newer version was found. A check that is switched off still answers true; in this
    // table only the failed query gives false. Versions compare as numbers: 10 > 9 makes 2.10
    // newer than 2.9, although "2.10" sorts before "2.9" as text.
    struct
    {
      const char* name;
      std::string own, published;
      quillstone::core::check_updates_level_t level;
      bool servers, dns_ok;
      bool answer, asked, available;
    } cases[] = {
      {"2.10 is newer than 2.9", "2.9", "2.10", quillstone::core::UPDATES_NOTIFY, true, true, true, true, true},
      {"2.9 is older than 2.10", "2.10", "2.9", quillstone::core::UPDATES_NOTIFY, true, true, true, true, false},
      {"the same version", "2.9", "2.9", quillstone::core::UPDATES_NOTIFY, true, true, true, true, false},
      {"a dash part is numeric too", "2.9-3", "2.9-12", quillstone::core::UPDATES_NOTIFY, true, true, true, true,
       true},
      {"disabled asks nothing", "2.9", "2.10", quillstone::core::UPDATES_DISABLED, true, true, true, false, false},
      {"no servers set asks nothing", "2.9", "2.10", quillstone::core::UPDATES_NOTIFY, false, true, true, false,
       false},
      {"failed query", "2.9", "2.10", quillstone::core::UPDATES_NOTIFY, true, false, false, true, false},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.name);
      records = {record(c.published, s->release_hash)};
      dns_answers = c.dns_ok;
      // The fixture's counter lives across the loop, so each case has to start it again.
      dns_queries = 0;
      auto core = make_core(c.level);
      // make_core has already set working addresses; the refused empty pair switches the check off
      // again.
      if (!c.servers)
        EXPECT_FALSE(core->set_update_servers("", ""));
      core->set_update_version(c.own);
      kavrel_test::log_capture log("global:INFO");
      EXPECT_EQ(core->check_updates(), c.answer);
      EXPECT_EQ(dns_queries, c.asked ? 1 : 0);
      EXPECT_EQ(core->is_update_available(), c.available);
      EXPECT_EQ(log.count("global", " is available: "), c.available ? 1u : 0u);
    }
    EXPECT_TRUE(s->server.requests().empty());
  }

  // A record text reaches an address and a file name only when it is a
  // plain version and a hexadecimal digest.
  TEST_F(update_check, refuses_record_texts_that_could_leave_the_release_folder)
  {
    const std::string hash = s->release_hash;
    // The entries fail for different reasons: path parts, empty version parts, characters with a
    // meaning in an address, a digest of the right length whose first character isn't hexadecimal,
    // and a version of 65 digits that is wrong only in its length.
    const std::vector<std::string> bad = {
      record("99.0/../../x", hash), record("..", hash),         record("99..0", hash),
      record("99.0 x", hash),       record("99.0%2f", hash),    record("99.0?x", hash),
      record("99.0", "g" + hash.substr(1)),                       record(std::string(65, '9'), hash),
    };
    for (const std::string& r : bad)
    {
      SCOPED_TRACE(r);
      records = {r};
      auto core = make_core(quillstone::core::UPDATES_DOWNLOAD);
      kavrel_test::log_capture log("updates:DEBUG");
      // A malformed record makes the check itself fail, whereas an older or equal version counts
      // as a successful check with nothing to announce.
      EXPECT_FALSE(core->check_updates());
      EXPECT_FALSE(core->is_update_available());
      EXPECT_EQ(log.count("updates", "Refusing an update record whose version or hash is malformed"), 1u);
    }
    EXPECT_EQ(watch.started, 0);
    EXPECT_TRUE(s->server.requests().empty());
    // With -mindepth 1, find lists whatever lies below the folder but not the folder itself, so
    // empty output means that not even a hidden or partial file was created.
    EXPECT_TRUE(kavrel_test::run_command({"find", folder.path(), "-mindepth", "1"}).out.empty());
  }

  TEST_F(update_check, refuses_server_addresses_without_https_or_a_final_slash)
  {
    auto core = make_core(quillstone::core::UPDATES_NOTIFY);
    struct
    {
      const char* base;
      bool ok;
    } cases[] = {
      {"https://updates.example/", true},
      {"https://updates.example:8443/kavrel/", true},
      {"http://127.0.0.1:8080/mirror/", true},
      {"http://localhost/", true},
      {"http://updates.example/", false},
      {"ftp://updates.example/", false},
      {"https://updates.example", false},
      {"https:///", false},
      {"https://updates.example/?a=/", false},
      {"https://user@updates.example/", false},
      {"https://updates .example/", false},
      {"", false},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.base);
      // Each address is tried in both positions beside a good one, since one bad address is enough
      // to refuse the pair.
      EXPECT_EQ(core->set_update_servers(c.base, "https://downloads.example/"), c.ok);
      EXPECT_EQ(core->set_update_servers("https://downloads.example/", c.base), c.ok);
    }
    // The last refusal left the check off.
    records = {record("99.0", s->release_hash)};
    // The last case was the empty address, so although 99.0 is on offer, the check succeeds
    // without a query.
    EXPECT_TRUE(core->check_updates());
    EXPECT_EQ(dns_queries, 0);
  }

  TEST_F(update_check, downloads_from_the_update_server_beside_the_program_once)
  {
    records = {record("99.0", s->release_hash)};
    auto core = make_core(quillstone::core::UPDATES_DOWNLOAD);
    kavrel_test::log_capture log("global:INFO,updates:DEBUG");
    EXPECT_TRUE(core->check_updates());
    // An ASSERT, because the files below may still be changing until the download's last step has
    // run.
    ASSERT_TRUE(watch.wait_finished(1));
    EXPECT_EQ(log.count("updates", "We don't have that file already, downloading"), 1u);
    EXPECT_EQ(log.count("updates", "New version downloaded to " + final_path()), 1u) << log.all_text();
    EXPECT_EQ(read_file(final_path()), s->release);
    EXPECT_EQ(sha256sum_tool(final_path()), s->release_hash);
    EXPECT_FALSE(exists(final_path() + ".tmp"));
    struct stat st;
    ASSERT_EQ(::stat(final_path().c_str(), &st), 0);
    // The mask 0111 covers the execute bits of owner, group and others: mode 0644 gives 0 and
    // passes, 0755 gives 0111 and fails.
    EXPECT_EQ(st.st_mode & 0111, 0u) << "a downloaded release is never made runnable";
    ASSERT_EQ(s->server.requests().size(), 1u);
    EXPECT_EQ(s->server.requests()[0].target, "/upd/cli/" + version_file);

    // The verified archive is found again; nothing is fetched.
    log.clear();
    EXPECT_TRUE(core->check_updates());
    EXPECT_EQ(log.count("updates", "We already have \"" + final_path() + "\" with expected hash"), 1u);
    EXPECT_EQ(watch.started, 1);
    EXPECT_EQ(s->server.requests().size(), 1u);
  }

  // The digest is compared twice, after the download and again when an existing archive is found;
  // both comparisons have to ignore case, or the second check would fetch the file again.
  TEST_F(update_check, accepts_a_digest_written_in_upper_case)
  {
    records = {record("99.0", upper(s->release_hash))};
    auto core = make_core(quillstone::core::UPDATES_DOWNLOAD);
    kavrel_test::log_capture log("updates:DEBUG");
    EXPECT_TRUE(core->check_updates());
    ASSERT_TRUE(watch.wait_finished(1));
    EXPECT_EQ(log.count("does not match the expected hash"), 0u);
    EXPECT_EQ(read_file(final_path()), s->release);
    log.clear();
    EXPECT_TRUE(core->check_updates());
    EXPECT_EQ(log.count("updates", "We already have "), 1u);
    EXPECT_EQ(watch.started, 1);
  }

  TEST_F(update_check, resumes_a_partial_download)
  {
    // The server has to send only the remaining 176543 of 300000 bytes. The digest of the final
    // file then shows that they were appended at the right place.
    const std::size_t have = 123457;
    write_file(final_path() + ".tmp", s->release.substr(0, have));
    records = {record("99.0", s->release_hash)};
    auto core = make_core(quillstone::core::UPDATES_DOWNLOAD);
    kavrel_test::log_capture log("updates:DEBUG");
    EXPECT_TRUE(core->check_updates());
    ASSERT_TRUE(watch.wait_finished(1));
    EXPECT_EQ(log.count("updates", "We have part of the file already, resuming download"), 1u);
    ASSERT_EQ(s->server.requests().size(), 1u);
    EXPECT_EQ(s->server.requests()[0].range, "bytes=" + std::to_string(have) + "-");
    EXPECT_EQ(sha256sum_tool(final_path()), s->release_hash);
    EXPECT_FALSE(exists(final_path() + ".tmp"));
  }

  TEST_F(update_check, removes_a_download_whose_digest_differs_and_fetches_it_again)
  {
    // The record carries the digest of the other content while the server still sends the release,
    // so the transfer succeeds and only the comparison fails.
    records = {record("99.0", s->other_hash)};
    ASSERT_NE(s->other_hash, s->release_hash);
    auto core = make_core(quillstone::core::UPDATES_DOWNLOAD);
    kavrel_test::log_capture log("updates:DEBUG");
    EXPECT_TRUE(core->check_updates());
    ASSERT_TRUE(watch.wait_finished(1));
    EXPECT_EQ(log.count("updates", "Download from " + update_url() + " does not match the expected hash"), 1u)
      << log.all_text();
    EXPECT_EQ(log.count("New version downloaded"), 0u);
    EXPECT_FALSE(exists(final_path()));
    EXPECT_FALSE(exists(final_path() + ".tmp"));

    // With neither the archive nor a partial file left behind, the second check has to make a full
    // request again, bringing the total to 2.
    EXPECT_TRUE(core->check_updates());
    ASSERT_TRUE(watch.wait_finished(2));
    EXPECT_EQ(s->server.requests().size(), 2u);
    EXPECT_FALSE(exists(final_path() + ".tmp"));
  }

  TEST_F(update_check, keeps_a_failed_download_for_resuming)
  {
    // The release is not on the update server: 404.
    const std::string name = "kavrel-" + std::string(quillstone::core::update_build_tag()) + "-v98.0.tar.bz2";
    const std::string partial = s->release.substr(0, 5000);
    write_file(folder.file(name + ".tmp"), partial);
    records = {record("98.0", s->release_hash)};
    // This level logs that updating isn't implemented and then goes on to download as
    // UPDATES_DOWNLOAD does.
    auto core = make_core(quillstone::core::UPDATES_UPDATE);
    kavrel_test::log_capture log("updates:DEBUG");
    EXPECT_TRUE(core->check_updates());
    EXPECT_EQ(log.count("updates", "Download/update not implemented yet"), 1u);
    ASSERT_TRUE(watch.wait_finished(1));
    EXPECT_EQ(log.count("updates", "Failed to download " + s->server.base() + "upd/cli/" + name), 1u)
      << log.all_text();
    EXPECT_EQ(log.count("New version downloaded"), 0u);
    // The 5000 bytes are unchanged: the 404 answer was neither appended to the partial file nor
    // allowed to replace it, so a later check can resume.
    EXPECT_EQ(read_file(folder.file(name + ".tmp")), partial);
    EXPECT_FALSE(exists(folder.file(name)));
  }

  TEST_F(update_check, starts_one_download_at_a_time)
  {
    records = {record("99.0", s->release_hash)};
    auto core = make_core(quillstone::core::UPDATES_DOWNLOAD, false);
    kavrel_test::log_capture log("updates:DEBUG");
    EXPECT_TRUE(core->check_updates());
    EXPECT_TRUE(core->check_updates());
    EXPECT_EQ(log.count("updates", "Already downloading update"), 1u);
    EXPECT_EQ(held.started, 1);
    EXPECT_EQ(held.path, final_path() + ".tmp");
    EXPECT_EQ(held.url, update_url());

    // The test plays the end of the download by calling the core's result step with a failure.
    // That clears the running state, and the next check starts a second download.
    held.result(held.path, held.url, false);
    EXPECT_TRUE(core->check_updates());
    EXPECT_EQ(held.started, 2);
  }

  TEST_F(update_check, logs_progress_every_ten_mebibytes)
  {
    records = {record("99.0", s->release_hash)};
    auto core = make_core(quillstone::core::UPDATES_DOWNLOAD, false);
    ASSERT_TRUE(core->check_updates());
    kavrel_test::log_capture log("updates:DEBUG");
    // The distance is measured from the last logged length, not from multiples of the step. After
    // the line at 2 * step + 5, a length of 3 * step + 4 is one byte short and stays silent, and 3
    // * step + 5 = 31457285 is logged. A total of -1 is printed as "unknown".
    const std::uint64_t step = 10485760;
    struct
    {
      std::uint64_t length;
      std::int64_t total;
      const char* line;  // null: nothing logged
    } calls[] = {
      {1, 40000000, nullptr},
      {step - 1, 40000000, nullptr},
      {step, 40000000, "Downloaded 10485760/40000000"},
      {2 * step - 1, 40000000, nullptr},
      {2 * step + 5, 40000000, "Downloaded 20971525/40000000"},
      {3 * step + 4, -1, nullptr},
      {3 * step + 5, -1, "Downloaded 31457285/unknown"},
    };
    for (const auto& c : calls)
    {
      SCOPED_TRACE(c.length);
      log.clear();
      EXPECT_TRUE(held.progress(held.path, held.url, c.length, c.total));
      if (c.line)
        EXPECT_TRUE(log.has(c.line)) << log.all_text();
      else
        EXPECT_EQ(log.count("Downloaded "), 0u) << log.all_text();
    }
  }

  TEST_F(update_check, a_running_download_is_stopped_when_the_core_goes)
  {
    records = {record("99.0", s->release_hash)};
    auto core = make_core(quillstone::core::UPDATES_DOWNLOAD, false);
    ASSERT_TRUE(core->check_updates());
    EXPECT_EQ(held.cancelled, 0);
    // Destroyed by hand and not at the end of the scope, so that the cancellation can still be
    // counted.
    core.reset();
    EXPECT_EQ(held.cancelled, 1);
  }
}
