// Downloading one URL over HTTP or HTTPS into a file, on a thread of its own.
// A partial file left by an earlier attempt is resumed with a byte-range
// request. Only a 200 answer, or a 206 answer whose range starts where the
// file ends and runs to the end of the resource, is stored; any other answer
// fails the download before a byte of it is written, and leaves the file as
// it was (a partial file stays for a later run to resume).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tools
{
  struct download_thread_control;
  using download_async_handle = std::shared_ptr<download_thread_control>;

  // (path, url, success); called once at the end of every download.
  using download_result_callback = std::function<void(const std::string&, const std::string&, bool)>;
  // (path, url, bytes stored in this run, Content-Length or -1); false stops.
  using download_progress_callback =
    std::function<bool(const std::string&, const std::string&, std::uint64_t, std::int64_t)>;

  // Both callbacks run on the download thread under the download's lock:
  // they must not call the operations below on the same handle.

  // Blocks for the whole download; true when it succeeded.
  bool download(const std::string& path, const std::string& url, download_progress_callback progress = {});
  // Starts the download thread; throws boost::thread_resource_error when no
  // thread can be started.
  download_async_handle download_async(const std::string& path, const std::string& url,
                                       download_result_callback result, download_progress_callback progress = {});
  // Each answers false for an empty handle.
  bool download_error(const download_async_handle& handle);
  bool download_finished(const download_async_handle& handle);
  bool download_wait(const download_async_handle& handle);
  // Asks the download to stop and waits for its thread.
  bool download_cancel(const download_async_handle& handle);
}
