// Downloads from Debian's nginx on 127.0.0.1 (whole files, ranges, 404, a
// cancelled and a resumed download, HTTPS with a test CA given through
// SSL_CERT_FILE) and from a scripted server for the answers nginx never
// gives (ranges that start elsewhere, a range request answered whole).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>

#include "background_process.h"
#include "common/download.h"
#include "log_capture.h"
#include "scripted_server.h"
#include "test_support.h"

using namespace std::chrono_literals;

namespace
{
  std::string read_file(const std::string& path)
  {
    std::ifstream in{path, std::ios::binary};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  void write_file(const std::string& path, const std::string& data)
  {
    std::ofstream{path, std::ios::binary | std::ios::trunc} << data;
  }

  void openssl(const std::vector<std::string>& args)
  {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(0, kavrel_test::run_command(argv).exit_code);
  }

  std::string content(std::size_t size)
  {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
      out[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return out;
  }

  // One nginx for the whole suite: a plain port, a TLS port with a server
  // certificate from a test CA, and a slow location.
  class nginx_env : public ::testing::Test
  {
  protected:
    static void SetUpTestSuite()
    {
      s = new shared;
      const auto path = [](const std::string& name) { return s->dir.file(name); };
      ASSERT_EQ(0, ::mkdir(path("www").c_str(), 0700));
      write_file(path("www/file.bin"), content(2000));
      write_file(path("www/big.bin"), content(400000));
      const std::vector<std::string> ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
      auto args = std::vector<std::string>{"req", "-x509", "-subj", "/CN=download-ca", "-days", "2", "-keyout",
                                           path("ca.key"), "-out", path("ca.crt")};
      args.insert(args.end(), ec.begin(), ec.end());
      openssl(args);
      args = {"req", "-x509", "-subj", "/CN=other-ca", "-days", "2", "-keyout", path("other.key"), "-out",
              path("other.crt")};
      args.insert(args.end(), ec.begin(), ec.end());
      openssl(args);
      args = {"req", "-new", "-subj", "/CN=localhost", "-keyout", path("server.key"), "-out", path("server.csr")};
      args.insert(args.end(), ec.begin(), ec.end());
      openssl(args);
      write_file(path("san.ext"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
      openssl({"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.crt"), "-CAkey", path("ca.key"),
               "-set_serial", "7", "-days", "2", "-extfile", path("san.ext"), "-out", path("server.crt")});

      s->port = kavrel_test::free_loopback_port();
      s->tls_port = kavrel_test::free_loopback_port();
      std::ofstream conf{path("nginx.conf")};
      conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
           << "pid " << path("nginx.pid") << ";\nerror_log " << path("error.log") << ";\n"
           << "events { worker_connections 64; }\n"
           << "http {\n  access_log off;\n"
           << "  client_body_temp_path " << path("tmp_body") << ";\n  proxy_temp_path " << path("tmp_proxy")
           << ";\n  fastcgi_temp_path " << path("tmp_fcgi") << ";\n  uwsgi_temp_path " << path("tmp_uwsgi")
           << ";\n  scgi_temp_path " << path("tmp_scgi") << ";\n"
           << "  server {\n    listen 127.0.0.1:" << s->port << ";\n    root " << path("www") << ";\n"
           << "    location /slow/ { alias " << path("www/") << "; limit_rate 50k; }\n  }\n"
           << "  server {\n    listen 127.0.0.1:" << s->tls_port << " ssl;\n    root " << path("www") << ";\n"
           << "    ssl_certificate " << path("server.crt") << ";\n    ssl_certificate_key " << path("server.key")
           << ";\n  }\n}\n";
      conf.close();
      s->nginx = std::make_unique<kavrel_test::background_process>(
        std::vector<std::string>{"nginx", "-c", path("nginx.conf"), "-e", path("error.log"), "-p", s->dir.path()},
        path("nginx.out"), s->port);
    }

    static void TearDownTestSuite()
    {
      delete s;
      s = nullptr;
    }

    std::string url(const std::string& file) const { return "http://127.0.0.1:" + std::to_string(s->port) + file; }
    std::string target(const std::string& name) const { return s->dir.file(name); }

    struct shared
    {
      kavrel_test::temp_dir dir;
      std::uint16_t port = 0, tls_port = 0;
      std::unique_ptr<kavrel_test::background_process> nginx;
    };
    static shared* s;
  };
  nginx_env::shared* nginx_env::s = nullptr;

  using download = nginx_env;
}

TEST_F(download, stores_a_whole_file)
{
  kavrel_test::log_capture log{"net.dl:DEBUG"};
  const std::string path = target("whole.bin");
  std::int64_t announced = 0;
  std::uint64_t received = 0;
  ASSERT_TRUE(tools::download(path, url("/file.bin"),
                              [&](const std::string&, const std::string&, std::uint64_t got, std::int64_t length) {
                                received = got;
                                announced = length;
                                return true;
                              }));
  EXPECT_EQ(content(2000), read_file(path));
  EXPECT_EQ(2000, announced);
  EXPECT_EQ(2000u, received);
  EXPECT_TRUE(log.has("Downloading " + url("/file.bin") + " to " + path));
  EXPECT_TRUE(log.has("Download complete"));
}

TEST_F(download, resumes_a_partial_file_with_a_range)
{
  kavrel_test::log_capture log{"net.dl:DEBUG"};
  const std::string path = target("resumed.bin");
  write_file(path, content(2000).substr(0, 1000));
  std::int64_t announced = 0;
  ASSERT_TRUE(tools::download(path, url("/file.bin"),
                              [&](const std::string&, const std::string&, std::uint64_t, std::int64_t length) {
                                announced = length;
                                return true;
                              }));
  EXPECT_EQ(content(2000), read_file(path));
  EXPECT_EQ(1000, announced);
  EXPECT_TRUE(log.has("Asking for range: bytes=1000-"));
  EXPECT_TRUE(log.has("Resuming downloading " + url("/file.bin") + " to " + path + " from 1000"));
}

TEST_F(download, stores_nothing_of_a_refused_answer)
{
  kavrel_test::log_capture log{"net.dl:ERROR"};
  const std::string fresh = target("missing.bin");
  EXPECT_FALSE(tools::download(fresh, url("/missing.bin")));
  EXPECT_EQ("", read_file(fresh));  // the 404 page stays out
  EXPECT_TRUE(log.has("Status code 404"));

  // A partial file takes nothing of the error page either, and keeps its
  // bytes for a later run.
  const std::string partial = target("partial-missing.bin");
  write_file(partial, "abc");
  EXPECT_FALSE(tools::download(partial, url("/missing.bin")));
  EXPECT_EQ("abc", read_file(partial));
}

TEST_F(download, takes_only_a_range_that_continues_the_file)
{
  const std::string body = content(2000);
  const auto answer = [](const std::string& status, const std::string& range, const std::string& part) {
    return "HTTP/1.1 " + status + "\r\n" + (range.empty() ? "" : "Content-Range: " + range + "\r\n") +
           "Content-Length: " + std::to_string(part.size()) + "\r\n\r\n" + part;
  };
  const struct
  {
    const char* name;
    std::size_t existing;
    std::string reply;
    bool success;
    std::string stored;
  } cases[] = {
    {"range starts elsewhere", 1000, answer("206 Partial Content", "bytes 0-1999/2000", body), false,
     body.substr(0, 1000)},
    {"range stops short", 1000, answer("206 Partial Content", "bytes 1000-1499/2000", body.substr(1000, 500)), false,
     body.substr(0, 1000)},
    {"no range field", 1000, answer("206 Partial Content", "", body.substr(1000)), false, body.substr(0, 1000)},
    {"field in other letter case", 1000,
     "HTTP/1.1 206 Partial Content\r\ncontent-range: bytes 1000-1999/2000\r\nContent-Length: 1000\r\n\r\n" +
       body.substr(1000),
     true, body},
    {"whole answer to a range request", 1000, answer("200 OK", "", body), true, body},
    {"partial answer nobody asked for", 0, answer("206 Partial Content", "bytes 0-999/2000", body.substr(0, 1000)),
     false, ""},
    {"whole range nobody asked for", 0, answer("206 Partial Content", "bytes 0-1999/2000", body), true, body},
    {"redirect", 1000, answer("302 Found", "", "moved"), false, body.substr(0, 1000)},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    kavrel_test::scripted_server server{{{kavrel_test::read_request(), kavrel_test::send_bytes(c.reply)}}};
    const std::string path = target("scripted.bin");
    write_file(path, body.substr(0, c.existing));
    EXPECT_EQ(c.success, tools::download(path, "http://127.0.0.1:" + server.port_text() + "/f"));
    EXPECT_EQ(c.stored, read_file(path));
  }
}

TEST_F(download, refuses_other_schemes)
{
  kavrel_test::log_capture log{"net.dl:ERROR"};
  const std::string path = target("scheme.bin");
  EXPECT_FALSE(tools::download(path, "ftp://127.0.0.1:" + std::to_string(s->port) + "/file.bin"));
  EXPECT_TRUE(log.has("Unsupported scheme in URL ftp://127.0.0.1:" + std::to_string(s->port) + "/file.bin"));
  EXPECT_FALSE(tools::download(path, "/file.bin"));
  EXPECT_TRUE(log.has("Failed to determine address from URL /file.bin"));
}

TEST_F(download, verifies_https_servers_against_the_trusted_authorities)
{
  const std::string tls_url = "https://127.0.0.1:" + std::to_string(s->tls_port) + "/file.bin";
  const char* const saved = std::getenv("SSL_CERT_FILE");
  ::setenv("SSL_CERT_FILE", s->dir.file("ca.crt").c_str(), 1);
  // The scheme in capitals is HTTPS all the same.
  const std::string path = target("tls.bin");
  EXPECT_TRUE(tools::download(path, "HTTPS://127.0.0.1:" + std::to_string(s->tls_port) + "/file.bin"));
  EXPECT_EQ(content(2000), read_file(path));

  ::setenv("SSL_CERT_FILE", s->dir.file("other.crt").c_str(), 1);
  const std::string untrusted = target("untrusted.bin");
  EXPECT_FALSE(tools::download(untrusted, tls_url));
  EXPECT_EQ("", read_file(untrusted));
  if (saved)
    ::setenv("SSL_CERT_FILE", saved, 1);
  else
    ::unsetenv("SSL_CERT_FILE");
}

TEST_F(download, cancels_a_running_download_and_resumes_it_later)
{
  kavrel_test::log_capture log{"net.dl:DEBUG"};
  const std::string path = target("cancelled.bin");
  std::atomic<bool> reported{false}, result{true};
  std::atomic<std::uint64_t> progress{0};
  const auto handle = tools::download_async(
    path, url("/slow/big.bin"),
    [&](const std::string&, const std::string&, bool success) {
      result = success;
      reported = true;
    },
    [&](const std::string&, const std::string&, std::uint64_t got, std::int64_t) {
      progress = got;
      return true;
    });
  EXPECT_TRUE(tools::download_error(handle));
  EXPECT_FALSE(tools::download_finished(handle));
  ASSERT_TRUE(kavrel_test::poll_until([&] { return progress > 0; }));
  EXPECT_TRUE(tools::download_cancel(handle));
  EXPECT_TRUE(tools::download_finished(handle));
  EXPECT_TRUE(tools::download_error(handle));
  EXPECT_TRUE(reported);
  EXPECT_FALSE(result);
  EXPECT_TRUE(log.has("Download cancelled"));
  EXPECT_TRUE(tools::download_wait(handle));
  EXPECT_TRUE(tools::download_cancel(handle));

  const std::size_t kept = read_file(path).size();
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, 400000u);
  EXPECT_EQ(content(400000).substr(0, kept), read_file(path));
  ASSERT_TRUE(tools::download(path, url("/big.bin")));
  EXPECT_EQ(content(400000), read_file(path));
}

TEST_F(download, answers_for_empty_handles_and_runs_on_without_one)
{
  kavrel_test::log_capture log{"net.dl:ERROR"};
  const tools::download_async_handle none;
  EXPECT_FALSE(tools::download_wait(none));
  EXPECT_FALSE(tools::download_finished(none));
  EXPECT_FALSE(tools::download_error(none));
  EXPECT_FALSE(tools::download_cancel(none));
  EXPECT_EQ(4u, log.count("NULL async download handle"));

  // Dropping the only caller handle does not stop the download.
  const std::string path = target("dropped.bin");
  auto done = std::make_shared<std::atomic<bool>>(false);
  tools::download_async(path, url("/file.bin"),
                        [done](const std::string&, const std::string&, bool success) { *done = success; });
  EXPECT_TRUE(kavrel_test::poll_until([&] { return done->load(); }));
  EXPECT_EQ(content(2000), read_file(path));
  std::this_thread::sleep_for(50ms);  // the thread ends by itself
}

TEST_F(download, stops_when_the_progress_callback_declines)
{
  const std::string path = target("declined.bin");
  EXPECT_FALSE(tools::download(path, url("/big.bin"),
                               [](const std::string&, const std::string&, std::uint64_t, std::int64_t) { return false; }));
  const std::size_t kept = read_file(path).size();
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 400000u);
}

// A result callback that throws is called once: the failure is logged and
// the download still counts as finished.
TEST_F(download, a_result_callback_that_throws_is_called_once)
{
  kavrel_test::log_capture log{"net.dl:DEBUG"};
  const std::string path = target("throwing.bin");
  auto calls = std::make_shared<std::atomic<int>>(0);
  const tools::download_async_handle handle =
    tools::download_async(path, url("/file.bin"), [calls](const std::string&, const std::string&, bool) {
      ++*calls;
      throw std::runtime_error("callback failure");
    });
  ASSERT_TRUE(tools::download_wait(handle));
  EXPECT_TRUE(tools::download_finished(handle));
  EXPECT_EQ(1, calls->load());
  EXPECT_EQ(content(2000), read_file(path));
  EXPECT_TRUE(log.has("The download's result callback failed: callback failure"));
}
