#include "common/wiped_file_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "memwipe.h"

namespace tools
{
  wiped_bytes::wiped_bytes(std::size_t size)
  {
    if (size == 0)
      return;
    if (size < mapped_from)
    {
      // malloc, not new char[size](): nothing is written before the caller
      // writes.
      m_data = static_cast<char*>(std::malloc(size));
      if (!m_data)
        throw std::bad_alloc();
      m_size = size;
      return;
    }
    // A large buffer gets pages of its own. Taken one 4 KiB fault at a time
    // as the read first touches them, they cost more than the read's copy
    // (on a virtual machine each fault leaves the guest): large pages where
    // the kernel has them, and all of them made present in one call. The
    // kernel zeroes them either way. Left out of core dumps: they will hold
    // plaintext.
    void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
      throw std::bad_alloc();
#ifdef MADV_DONTDUMP
    ::madvise(at, size, MADV_DONTDUMP);
#endif
#ifdef MADV_HUGEPAGE
    ::madvise(at, size, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    ::madvise(at, size, MADV_POPULATE_WRITE);  // an older kernel faults them in as before
#endif
    m_data = static_cast<char*>(at);
    m_size = size;
  }

  wiped_bytes::wiped_bytes(wiped_bytes&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
  {
  }

  wiped_bytes& wiped_bytes::operator=(wiped_bytes&& other) noexcept
  {
    if (this != &other)
    {
      release();
      m_data = std::exchange(other.m_data, nullptr);
      m_size = std::exchange(other.m_size, 0);
    }
    return *this;
  }

  wiped_bytes::~wiped_bytes() { release(); }

  void wiped_bytes::release() noexcept
  {
    if (m_data)
    {
      memwipe(m_data, m_size);
      if (m_size < mapped_from)
        std::free(m_data);
      else
        ::munmap(m_data, m_size);
    }
    m_data = nullptr;
    m_size = 0;
  }

  namespace
  {
    // read(2) until `size` bytes, the end of the file or an error: -1 on an
    // error, else the bytes read.
    ssize_t read_some(int fd, char* to, std::size_t size)
    {
      for (;;)
      {
        const ssize_t n = ::read(fd, to, size);
        if (n >= 0 || errno != EINTR)
          return n;
      }
    }
  }

  whole_file_reader::~whole_file_reader()
  {
    if (m_fd >= 0)
      ::close(m_fd);
  }

  whole_file_read whole_file_reader::open(const std::string& path, std::size_t max_size, wiped_bytes& bytes)
  {
    bytes.release();
    if (m_fd >= 0)
      ::close(m_fd);
    // Not blocking in the open: a FIFO would wait there for a writer (a
    // regular file's reads are not affected).
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (m_fd < 0)
      return whole_file_read::cannot_open;
    struct stat st;
    // Only a regular file has a size to trust (a FIFO would also block).
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
      return whole_file_read::cannot_open;
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_size)
      return whole_file_read::too_large;
    try
    {
      bytes = wiped_bytes(static_cast<std::size_t>(st.st_size));
    }
    catch (const std::bad_alloc&)
    {
      return whole_file_read::failed;
    }
    return whole_file_read::read;
  }

  whole_file_read whole_file_reader::read(wiped_bytes& bytes, const file_piece_landed& on_piece,
                                          std::size_t piece_size)
  {
    struct closer
    {
      int& fd;
      ~closer()
      {
        if (fd >= 0)
          ::close(fd);
        fd = -1;
      }
    } close_after{m_fd};
    if (m_fd < 0)
      return whole_file_read::cannot_open;
    if (piece_size == 0)
      piece_size = 1;
    const std::size_t size = bytes.size();
    std::size_t done = 0;
    while (done < size)
    {
      const std::size_t want = size - done < piece_size ? size - done : piece_size;
      const ssize_t n = read_some(m_fd, bytes.data() + done, want);
      if (n < 0)
        return whole_file_read::failed;
      if (n == 0)
        return whole_file_read::changed;  // cut short since its size was taken
      const std::size_t from = done;
      done += static_cast<std::size_t>(n);
      if (on_piece)
        on_piece(bytes, from, done);
    }
    // A byte past the size taken: the file grew while it was read.
    char past;
    const ssize_t n = read_some(m_fd, &past, 1);
    if (n != 0)
      return n < 0 ? whole_file_read::failed : whole_file_read::changed;
    return whole_file_read::read;
  }

  whole_file_read read_whole_file(const std::string& path, std::size_t max_size, wiped_bytes& out,
                                  const file_piece_landed& on_piece, std::size_t piece_size)
  {
    out.release();
    whole_file_reader reader;
    wiped_bytes bytes;
    whole_file_read result = reader.open(path, max_size, bytes);
    if (result == whole_file_read::read)
      result = reader.read(bytes, on_piece, piece_size);
    if (result == whole_file_read::read)
      out = std::move(bytes);
    return result;
  }
}
