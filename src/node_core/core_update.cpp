// The update check: release records from DNS, the download and its digest check.
//
// The records come from DNS, so every field that ends up in an address or a
// file name is checked first: the version may hold letters, digits, dots and
// dashes only (no "..") and the digest must be 64 hexadecimal digits. Hashes
// compare without regard to case. A downloaded archive is only stored and
// checked, never unpacked or run.
#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/files.h"
#include "common/sha256sum.h"
#include "common/text_parsing.h"
#include "file_io_utils.h"
#include "hex.h"
#include "log.h"
#include "node_core/core.h"
#include "string_tools.h"
#include "version.h"

#undef QUEX_DEFAULT_LOG_CATEGORY
#define QUEX_DEFAULT_LOG_CATEGORY "updates"

namespace quillstone
{
  namespace
  {
    const char update_software[] = "kavrel";
    const char update_subdir[] = "cli";
    // Every byte past this is logged again.
    constexpr std::uint64_t update_progress_step = 10 * 1024 * 1024;
    // Longer version texts are refused; real ones are a few parts long.
    constexpr std::size_t max_version_length = 64;

    bool is_alnum(char c)
    {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }

    // Safe to put into an address and a file name.
    bool acceptable_version(const std::string& version)
    {
      if (version.empty() || version.size() > max_version_length || version.find("..") != std::string::npos)
        return false;
      for (const char c : version)
        if (!is_alnum(c) && c != '.' && c != '-')
          return false;
      return true;
    }

    // 64 hexadecimal digits, answered in lower case; empty when not.
    std::string normalised_hash(const std::string& hash)
    {
      if (hash.size() != 2 * sizeof(crypto::hash))
        return {};
      std::string lower = hash;
      for (char& c : lower)
      {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
          return {};
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      return lower;
    }

    std::string digest_text(const crypto::hash& digest)
    {
      return quex::to_hex::string({reinterpret_cast<const std::uint8_t*>(digest.data), sizeof(digest.data)});
    }

    // The file's SHA-256 equals `expected` (lower-case hexadecimal).
    bool file_matches(const std::string& path, const std::string& expected, bool& hashed)
    {
      crypto::hash digest;
      hashed = tools::sha256sum_file(path, digest);
      return hashed && digest_text(digest) == expected;
    }

    // The path in double quotes, a '"' or '&' inside preceded by '&'.
    std::string quoted(const std::string& path)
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

    bool is_loopback_host(const std::string& host)
    {
      return host == "localhost" || host == "[::1]" || host.compare(0, 4, "127.") == 0;
    }

    // "https://host[:port]/path/", or "http://" to a loopback host. Nothing
    // but printable ASCII without spaces, quotes or a query: the base is
    // only ever followed by the release's own path.
    bool acceptable_base(const std::string& base)
    {
      std::string rest;
      bool plain = false;
      if (base.compare(0, 8, "https://") == 0)
        rest = base.substr(8);
      else if (base.compare(0, 7, "http://") == 0)
      {
        rest = base.substr(7);
        plain = true;
      }
      else
        return false;
      if (rest.empty() || rest.back() != '/')
        return false;
      for (const char c : rest)
        if (c <= ' ' || c >= 0x7f || c == '"' || c == '\\' || c == '?' || c == '#' || c == '@')
          return false;
      const std::string authority = rest.substr(0, rest.find('/'));
      if (authority.empty())
        return false;
      std::string host = authority;
      if (host.front() == '[')
        host = host.substr(0, host.find(']') + 1);
      else
        host = host.substr(0, host.find(':'));
      return !host.empty() && (!plain || is_loopback_host(host));
    }

    std::string release_url(const std::string& base, const std::string& buildtag, const std::string& version)
    {
      return base + update_subdir + "/" + update_software + "-" + buildtag + "-v" + version + ".tar.bz2";
    }
  }

  const char* core::update_build_tag()
  {
#if defined(__ANDROID__) && defined(__aarch64__)
    return "android-armv8";
#elif defined(__linux__) && defined(__x86_64__)
    return "linux-x64";
#else
    return "";
#endif
  }

  bool core::set_update_servers(std::string update_base_url, std::string download_base_url)
  {
    if (!acceptable_base(update_base_url) || !acceptable_base(download_base_url))
    {
      MERROR("Update server addresses must be https://host/path/ (http:// for a loopback host only); "
             "the update check stays off");
      m_update_base_url.clear();
      m_download_base_url.clear();
      return false;
    }
    m_update_base_url = std::move(update_base_url);
    m_download_base_url = std::move(download_base_url);
    return true;
  }

  void core::set_update_folder(std::string folder) { m_update_folder = std::move(folder); }

  void core::set_update_version(std::string version) { m_update_version = std::move(version); }

  bool core::check_updates()
  {
    const std::string buildtag = update_build_tag();
    if (m_offline || m_check_updates_level == UPDATES_DISABLED || buildtag.empty() || m_update_base_url.empty() ||
        m_download_base_url.empty())
      return true;

    MDEBUG("Checking for a new " << update_software << " version for " << buildtag);

    std::string version, hash;
    if (!tools::detail::check_updates(update_software, buildtag, version, hash, m_services.update_records))
      return false;

    const std::string expected_hash = normalised_hash(hash);
    if (!acceptable_version(version) || expected_hash.empty())
    {
      // Not logged as received: the text came from outside.
      MERROR("Refusing an update record whose version or hash is malformed");
      return false;
    }

    const std::string own_version = m_update_version.empty() ? std::string(KAVREL_VERSION) : m_update_version;
    if (tools::vercmp(version.c_str(), own_version.c_str()) <= 0)
    {
      m_update_available = false;
      return true;
    }

    MCLOG_CYAN(el::Level::Info, "global",
               "Version " << version << " of " << update_software << " for " << buildtag << " is available: "
                          << release_url(m_download_base_url, buildtag, version) << ", SHA256 hash " << hash);
    m_update_available = true;
    if (m_check_updates_level == UPDATES_NOTIFY)
      return true;

    const std::string url = release_url(m_update_base_url, buildtag, version);
    const std::string filename = url.substr(url.rfind('/') + 1);
    const std::string folder =
      m_update_folder.empty() ? quex::string_tools::get_current_module_folder() : m_update_folder;
    if (folder.empty())
    {
      MERROR("The program's folder is unknown, not downloading the update");
      return true;
    }
    const std::string path = (std::filesystem::path(folder) / filename).string();
    const std::string tmp_path = path + ".tmp";

    {
      std::lock_guard<std::mutex> guard(m_update_mutex);
      if (m_update_download)
      {
        MDEBUG("Already downloading update");
        return true;
      }

      bool hashed = false;
      if (file_matches(path, expected_hash, hashed))
        MDEBUG("We already have " << quoted(path) << " with expected hash");
      else
      {
        MDEBUG("We don't have that file already, downloading");
        if (quex::file_io_utils::is_file_exist(tmp_path))
          MDEBUG("We have part of the file already, resuming download");
        m_last_update_length = 0;
        try
        {
          m_update_download = m_services.download(
            tmp_path, url,
            [this, expected_hash, path](const std::string& tmp, const std::string& uri, bool success) {
              on_update_downloaded(tmp, uri, success, expected_hash, path);
            },
            [this](const std::string& p, const std::string& uri, std::uint64_t length,
                   std::int64_t content_length) { return on_update_progress(p, uri, length, content_length); });
        }
        catch (const std::exception& e)
        {
          // No thread could be started; the next check tries again.
          MERROR("Failed to start the update download: " << e.what());
        }
      }
    }

    if (m_check_updates_level == UPDATES_UPDATE)
      MERROR("Download/update not implemented yet");
    return true;
  }

  bool core::on_update_progress(const std::string&, const std::string&, std::uint64_t length,
                                std::int64_t content_length)
  {
    if (length < m_last_update_length + update_progress_step)
      return true;
    m_last_update_length = length;
    MDEBUG("Downloaded " << length << "/"
                         << (content_length > 0 ? std::to_string(content_length) : std::string("unknown")));
    return true;
  }

  // Runs on the download's thread and never throws: the thread would report
  // the download a second time.
  void core::on_update_downloaded(const std::string& tmp_path, const std::string& uri, bool success,
                                  const std::string& expected_hash, const std::string& final_path)
  {
    bool remove = false;
    bool good = true;
    if (!success)
    {
      MERROR("Failed to download " << uri);
      good = false;
    }
    else
    {
      bool hashed = false;
      if (!file_matches(tmp_path, expected_hash, hashed))
      {
        if (!hashed)
          MERROR("Failed to hash " << tmp_path);
        else
          MERROR("Download from " << uri << " does not match the expected hash");
        remove = true;
        good = false;
      }
    }

    std::lock_guard<std::mutex> guard(m_update_mutex);
    m_update_download.reset();
    if (success && !remove)
    {
      if (tools::replace_file(tmp_path, final_path))
      {
        MERROR("Failed to rename downloaded file");
        return;
      }
    }
    else if (remove)
    {
      std::error_code failed;
      if (!std::filesystem::remove(tmp_path, failed))
      {
        MERROR("Failed to remove invalid downloaded file" << (failed ? ": " + failed.message() : std::string()));
        return;
      }
    }
    if (good)
      MCLOG_CYAN(el::Level::Info, "updates", "New version downloaded to " << final_path);
  }

  void core::cancel_update_download()
  {
    tools::download_async_handle running;
    {
      std::lock_guard<std::mutex> guard(m_update_mutex);
      running = std::move(m_update_download);
      m_update_download.reset();
    }
    // Outside the lock: the download's last step takes it.
    if (running)
      m_services.download_cancel(running);
  }

  core::update_download_stopper::~update_download_stopper() { owner.cancel_update_download(); }
}
