// A whole file read into memory that turns secret once read (a wallet cache
// deciphered where it lies): the buffer is not zero-filled before the read
// (at tens of megabytes that pass costs as much as the read itself) and is
// wiped, all of it, when released. The reader hands each piece to the caller
// as soon as it lands, so the caller can work on it (decipher it) while it is
// still in the processor's cache.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tools
{
  class wiped_bytes
  {
  public:
    wiped_bytes() noexcept = default;
    // `size` bytes of undefined content; throws std::bad_alloc.
    explicit wiped_bytes(std::size_t size);
    wiped_bytes(wiped_bytes&& other) noexcept;
    wiped_bytes& operator=(wiped_bytes&& other) noexcept;
    wiped_bytes(const wiped_bytes&) = delete;
    wiped_bytes& operator=(const wiped_bytes&) = delete;
    ~wiped_bytes();

    char* data() noexcept { return m_data; }
    const char* data() const noexcept { return m_data; }
    std::size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }

    // Wipes and frees what is held now.
    void release() noexcept;

  private:
    // From this size on the buffer is mapped apart (see the constructor).
    static constexpr std::size_t mapped_from = 1 << 20;

    char* m_data = nullptr;
    std::size_t m_size = 0;
  };

  enum class whole_file_read
  {
    read,
    cannot_open,  // missing, no right to read it, not a regular file
    too_large,    // larger than the limit: refused before any allocation
    changed,      // ended early or grew while read: no consistent copy
    failed,       // a read error, or no memory for it
  };

  // Called after bytes [from, to) of the file have landed in the buffer, in
  // the file's order, from == 0 on the first call; `bytes` is the whole
  // buffer (its size is the file's). An exception from it ends the read and
  // passes on.
  using file_piece_landed = std::function<void(wiped_bytes& bytes, std::size_t from, std::size_t to)>;

  // Reads the regular file `path` whole into `out` (which is released
  // first, and stays empty on any failure other than an exception from
  // `on_piece`) in pieces of `piece_size` bytes.
  whole_file_read read_whole_file(const std::string& path, std::size_t max_size, wiped_bytes& out,
                                  const file_piece_landed& on_piece = {}, std::size_t piece_size = 256 << 10);

  // read_whole_file in two steps, for a caller that works on the buffer
  // while the read goes on (the read on a thread of its own): open() sizes
  // the buffer, which the caller owns from then on, and read() fills it.
  // The caller keeps the buffer until read() has returned, and releases it
  // itself after a failure.
  class whole_file_reader
  {
  public:
    whole_file_reader() noexcept = default;
    ~whole_file_reader();
    whole_file_reader(const whole_file_reader&) = delete;
    whole_file_reader& operator=(const whole_file_reader&) = delete;

    // Opens `path` and makes `bytes` its size (released first); `read` when
    // it did, and `bytes` then holds undefined content.
    whole_file_read open(const std::string& path, std::size_t max_size, wiped_bytes& bytes);
    // Fills `bytes` (as open() sized it) from the file, calling `on_piece`
    // as read_whole_file does, then closes the file. Once only.
    whole_file_read read(wiped_bytes& bytes, const file_piece_landed& on_piece = {},
                         std::size_t piece_size = 256 << 10);

  private:
    int m_fd = -1;
  };
}
