#include "common/download.h"

#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <exception>
#include <fstream>
#include <limits>
#include <mutex>
#include <utility>

#include <boost/filesystem/operations.hpp>
#include <boost/thread/thread.hpp>

#include "el/storage.h"
#include "log.h"
#include "net/http_client.h"
#include "net_parse_helpers.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "net.dl"

namespace tools
{
  struct download_thread_control
  {
    download_thread_control(std::string path_, std::string url_, download_result_callback result,
                            download_progress_callback progress)
      : path(std::move(path_)),
        url(std::move(url_)),
        result_callback(std::move(result)),
        progress_callback(std::move(progress))
    {}
    ~download_thread_control()
    {
      // Often destroyed on the download thread itself, which ends alone.
      if (worker.joinable())
        worker.detach();
    }

    const std::string path;
    const std::string url;
    download_result_callback result_callback;
    download_progress_callback progress_callback;
    bool stop_requested = false;
    bool finished = false;
    bool succeeded = false;
    bool reported = false;  // the result callback runs once per download
    boost::thread worker;
    std::mutex mutex;  // the flags, every write to the file and every callback
  };

  namespace
  {
    constexpr std::chrono::milliseconds download_timeout{30000};

    std::atomic<std::uint32_t> thread_counter{0};

    // An optional sign and decimal digits only, within 64 bits.
    bool parse_int64(const std::string& text, std::int64_t& out) noexcept
    {
      std::size_t at = 0;
      bool negative = false;
      if (!text.empty() && (text[0] == '+' || text[0] == '-'))
      {
        negative = text[0] == '-';
        at = 1;
      }
      if (at == text.size())
        return false;
      std::uint64_t value = 0;
      const std::uint64_t limit = negative ? std::uint64_t(INT64_MAX) + 1 : std::uint64_t(INT64_MAX);
      for (; at < text.size(); ++at)
      {
        if (text[at] < '0' || text[at] > '9')
          return false;
        const unsigned digit = static_cast<unsigned>(text[at] - '0');
        if (value > (limit - digit) / 10)
          return false;
        value = value * 10 + digit;
      }
      out = negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
      return true;
    }

    // Decimal digits only, within 64 bits; `at` moves past them.
    bool parse_decimal(const std::string& text, std::size_t& at, std::uint64_t& out) noexcept
    {
      const std::size_t start = at;
      std::uint64_t value = 0;
      for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
      {
        const unsigned digit = static_cast<unsigned>(text[at] - '0');
        if (value > (UINT64_MAX - digit) / 10)
          return false;
        value = value * 10 + digit;
      }
      out = value;
      return at > start;
    }

    bool equal_no_case(const std::string& a, const char* b)
    {
      std::size_t i = 0;
      for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
          return false;
      return i == a.size() && !b[i];
    }

    // "bytes <first>-<last>/<total>": true when it starts at `offset` and
    // runs to the end of the resource (a total of "*" is taken on trust).
    bool range_matches(const std::string& value, std::uint64_t offset)
    {
      const std::string unit = "bytes ";
      if (value.compare(0, unit.size(), unit) != 0)
        return false;
      std::size_t at = unit.size();
      std::uint64_t first = 0, last = 0, total = 0;
      if (!parse_decimal(value, at, first) || first != offset || at >= value.size() || value[at++] != '-')
        return false;
      if (!parse_decimal(value, at, last) || last < first || at >= value.size() || value[at++] != '/')
        return false;
      if (value.compare(at, std::string::npos, "*") == 0)
        return true;
      return parse_decimal(value, at, total) && at == value.size() && last + 1 == total;
    }

    // The path between double quotes, with '"' and '&' escaped by '&'.
    std::string quoted_path(const std::string& path)
    {
      std::string out = "\"";
      for (const char c : path)
      {
        if (c == '"' || c == '&')
          out += '&';
        out += c;
      }
      return out + "\"";
    }

    class download_client final : public quex::net_utils::http::http_simple_client
    {
    public:
      download_client(download_async_handle handle, std::ofstream& file, std::uint64_t offset)
        : m_handle(std::move(handle)), m_file(file), m_content_length(-1), m_received(0), m_offset(offset)
      {
      }

      // The body goes to the file, whose free space on_header checks, and a
      // large file may take long while its bytes keep coming: only each
      // single read is bounded by the timeout (a user can stop a download).
      // Called without the download's lock held: the client's lock comes
      // first.
      void allow_long_bodies()
      {
        quex::net_utils::http::http_client_limits limits;
        limits.max_body_size = std::numeric_limits<std::size_t>::max();
        limits.max_call_time = std::chrono::milliseconds::max();
        set_limits(limits);
      }

      ~download_client() override
      {
        try
        {
          m_file.close();
        }
        catch (...)
        {
        }
        m_handle.reset();
      }

      // The answer was refused before its body (status, range or space) or
      // its body was abandoned.
      bool abandoned() const noexcept { return m_abandoned; }

      bool on_header(const quex::net_utils::http::http_response_info& response) override
      {
        const quex::net_utils::http::fields_list& fields = response.m_header_info.m_etc_fields;
        const std::string* content_range = nullptr;
        for (const auto& field : fields)
        {
          MDEBUG("Header: " << field.first << ": " << field.second);
          if (!content_range && equal_no_case(field.first, "Content-Range"))
            content_range = &field.second;
        }

        const int code = response.m_response_code;
        if (code == 206 && !(content_range && range_matches(*content_range, m_offset)))
        {
          MERROR("Partial answer does not continue the file at byte " << m_offset << ": Content-Range "
                                                                     << (content_range ? *content_range : "missing"));
          return refuse();
        }
        if (code != 200 && code != 206)
          return refuse();  // reported by its status code

        std::int64_t length = -1;
        if (parse_int64(response.m_header_info.m_content_length, length) && length >= 0)
        {
          MINFO("Content-Length: " << length);
          m_content_length = length;
          boost::system::error_code failed;
          const boost::filesystem::space_info space = boost::filesystem::space(m_handle->path, failed);
          if (failed)
            MWARNING("Failed to check for free space: " << failed.message());
          else if (space.available < static_cast<std::uint64_t>(length))
          {
            MERROR("Not enough space to download " << (static_cast<std::uint64_t>(length) + 1023) / 1024 << " kB to "
                                                   << quoted_path(m_handle->path) << " ("
                                                   << (space.available + 1023) / 1024 << " kB available)");
            return refuse();
          }
        }

        if (m_offset > 0 && code == 200)
        {
          MWARNING("We did not get the requested range, downloading from start");
          m_file.close();
          m_file.open(m_handle->path, std::ios::out | std::ios::binary | std::ios::trunc);
        }
        return true;
      }

      bool handle_target_data(std::string& piece) override
      {
        std::lock_guard<std::mutex> guard(m_handle->mutex);
        if (m_handle->stop_requested)
          return refuse();
        try
        {
          m_file.write(piece.data(), static_cast<std::streamsize>(piece.size()));
          m_received += piece.size();
          piece.clear();
          if (m_handle->progress_callback &&
              !m_handle->progress_callback(m_handle->path, m_handle->url, m_received, m_content_length))
            return refuse();
          if (!m_file.good())
            return refuse();
          return true;
        }
        catch (const std::exception& e)
        {
          MERROR("Error writing data: " << e.what());
          return refuse();
        }
      }

    private:
      bool refuse() noexcept
      {
        m_abandoned = true;
        return false;
      }

      download_async_handle m_handle;
      std::ofstream& m_file;
      std::int64_t m_content_length;
      std::uint64_t m_received;
      std::uint64_t m_offset;
      bool m_abandoned = false;
    };

    // Tells the caller how the download ended, once: a callback that
    // throws is logged and not called again.
    void report(download_thread_control& control)
    {
      if (control.reported || !control.result_callback)
        return;
      control.reported = true;
      try
      {
        control.result_callback(control.path, control.url, control.succeeded);
      }
      catch (const std::exception& e)
      {
        MERROR("The download's result callback failed: " << e.what());
      }
      catch (...)
      {
        MERROR("The download's result callback failed");
      }
    }

    void run_download(const download_async_handle& handle)
    {
      download_thread_control& control = *handle;
      std::unique_lock<std::mutex> lock(control.mutex);

      boost::system::error_code failed;
      std::uint64_t existing = 0;
      if (boost::filesystem::is_regular_file(control.path, failed) && !failed)
      {
        existing = boost::filesystem::file_size(control.path, failed);
        if (failed)
          existing = 0;
      }

      std::ios::openmode mode = std::ios::out | std::ios::binary;
      if (existing > 0)
      {
        MINFO("Resuming downloading " << control.url << " to " << control.path << " from " << existing);
        mode |= std::ios::app;
      }
      else
      {
        MINFO("Downloading " << control.url << " to " << control.path);
        mode |= std::ios::trunc;
      }
      std::ofstream file(control.path, mode);
      if (!file.good())
      {
        MERROR("Failed to open file " << control.path);
        report(control);
        return;
      }

      download_client client{handle, file, existing};
      quex::net_utils::http::url_content parsed{};
      if (!quex::net_utils::parse_url(control.url, parsed))
      {
        MERROR("Failed to parse URL " << control.url);
        report(control);
        return;
      }
      if (parsed.m_host.empty())
      {
        MERROR("Failed to determine address from URL " << control.url);
        report(control);
        return;
      }
      std::string scheme = parsed.m_scheme;
      for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!scheme.empty() && scheme != "http" && scheme != "https")
      {
        MERROR("Unsupported scheme in URL " << control.url);
        report(control);
        return;
      }
      lock.unlock();
      client.allow_long_bodies();

      const bool tls = scheme == "https";
      const std::uint64_t port = parsed.m_port != 0 ? parsed.m_port : (tls ? 443 : 80);
      MDEBUG("Connecting to " << parsed.m_host << ":" << port);
      client.set_server(parsed.m_host, std::to_string(port), boost::none,
                        tls ? quex::net_utils::ssl_options_t(quex::net_utils::ssl_support_t::enabled)
                            : quex::net_utils::ssl_options_t{});
      if (!client.connect(download_timeout))
      {
        client.disconnect();
        lock.lock();
        MERROR("Failed to connect to " << control.url);
        report(control);
        return;
      }

      const std::string uri = parsed.m_uri.empty() ? "/" : parsed.m_uri;
      MDEBUG("GETting " << uri);
      quex::net_utils::http::fields_list fields;
      if (existing > 0)
      {
        const std::string range = "bytes=" + std::to_string(existing) + "-";
        MDEBUG("Asking for range: " << range);
        fields.emplace_back("Range", range);
      }
      const quex::net_utils::http::http_response_info* info = nullptr;
      const bool invoked = client.invoke(uri, "GET", std::string(), download_timeout, &info, fields);
      // The client's lock comes before the download's lock, never after it:
      // the connection is closed before the lock is taken to report.
      client.disconnect();
      if (!invoked)
      {
        lock.lock();
        MERROR("Failed to connect to " << control.url);
        report(control);
        return;
      }

      lock.lock();
      if (control.stop_requested)
      {
        MDEBUG("Download cancelled");
        report(control);
        return;
      }
      if (!info)
      {
        MERROR("Failed invoking GET command to " << control.url << ", no status info returned");
        report(control);
        return;
      }
      lock.unlock();

      MDEBUG("response code: " << info->m_response_code);
      MDEBUG("response length: " << info->m_header_info.m_content_length);
      MDEBUG("response comment: " << info->m_response_comment);
      MDEBUG("response body: " << info->m_body);
      for (const auto& field : info->m_additional_fields)
        MDEBUG("additional field: " << field.first << ": " << field.second);

      const bool accepted_status = info->m_response_code == 200 || info->m_response_code == 206;
      // A refused answer wrote nothing: the file, partial or empty, stays
      // as it was.
      if (!accepted_status || client.abandoned())
      {
        file.close();
        lock.lock();
        if (!accepted_status)
          MERROR("Status code " << info->m_response_code);
        report(control);
        return;
      }

      file.close();
      if (file.fail())
      {
        lock.lock();
        MERROR("Failed to write " << control.path);
        report(control);
        return;
      }
      MDEBUG("Download complete");
      lock.lock();
      control.succeeded = true;
      report(control);
    }

    void download_thread(download_async_handle handle)
    {
      el::base::getStorage()->setThreadName(el::base::currentThreadIdText(), "DL" + std::to_string(thread_counter++));
      try
      {
        run_download(handle);
      }
      catch (const std::exception& e)
      {
        MERROR("Exception in download thread: " << e.what());
        std::lock_guard<std::mutex> guard(handle->mutex);
        report(*handle);
      }
      {
        std::lock_guard<std::mutex> guard(handle->mutex);
        handle->finished = true;
      }
    }

    bool check_handle(const download_async_handle& handle)
    {
      if (handle)
        return true;
      MERROR("NULL async download handle");
      return false;
    }

    // Waits for the thread unless it has already finished (it then ends by
    // itself and is let go).
    void wait_for_worker(download_thread_control& control, std::unique_lock<std::mutex>& lock)
    {
      if (control.finished)
      {
        if (control.worker.joinable())
          control.worker.detach();
        return;
      }
      lock.unlock();
      if (control.worker.joinable())
        control.worker.join();
      control.worker = boost::thread();
    }
  }

  bool download(const std::string& path, const std::string& url, download_progress_callback progress)
  {
    bool success = false;
    const download_async_handle handle = download_async(
      path, url, [&success](const std::string&, const std::string&, bool result) { success = result; },
      std::move(progress));
    download_wait(handle);
    return success;
  }

  download_async_handle download_async(const std::string& path, const std::string& url,
                                       download_result_callback result, download_progress_callback progress)
  {
    download_async_handle handle =
      std::make_shared<download_thread_control>(path, url, std::move(result), std::move(progress));
    // The thread keeps its own copy of the handle.
    boost::thread worker{[copy = handle]() mutable { download_thread(std::move(copy)); }};
    handle->worker = std::move(worker);
    return handle;
  }

  bool download_finished(const download_async_handle& handle)
  {
    if (!check_handle(handle))
      return false;
    std::lock_guard<std::mutex> guard(handle->mutex);
    return handle->finished;
  }

  bool download_error(const download_async_handle& handle)
  {
    if (!check_handle(handle))
      return false;
    std::lock_guard<std::mutex> guard(handle->mutex);
    return !handle->succeeded;
  }

  bool download_wait(const download_async_handle& handle)
  {
    if (!check_handle(handle))
      return false;
    std::unique_lock<std::mutex> lock(handle->mutex);
    wait_for_worker(*handle, lock);
    return true;
  }

  bool download_cancel(const download_async_handle& handle)
  {
    if (!check_handle(handle))
      return false;
    std::unique_lock<std::mutex> lock(handle->mutex);
    if (!handle->finished)
      handle->stop_requested = true;
    wait_for_worker(*handle, lock);
    return true;
  }
}
