// The miner's file inputs: the extra-messages file gives one message per
// line, none longer than its line; a processor-times line that parses
// gives the same times when written back in the kernel's layout.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "miner/miner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::vector<quillstone::blobdata> messages = quillstone::miner::parse_extra_messages(text);
  if (messages.size() != static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1)
    std::abort();
  std::size_t begin = 0;
  for (const quillstone::blobdata& m : messages)
  {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    if (m.size() > (end - begin) / 4 * 3 + 2)
      std::abort();
    begin = end + 1;
  }

  std::uint64_t total = 0, idle = 0;
  if (quillstone::miner::parse_processor_times(text, total, idle))
  {
    // Idle as the fourth field, the other three summed into the first.
    const std::string again = "cpu  " + std::to_string(total - idle) + " 0 0 " + std::to_string(idle);
    std::uint64_t total2 = 0, idle2 = 0;
    if (!quillstone::miner::parse_processor_times(again, total2, idle2) || total2 != total || idle2 != idle)
      std::abort();
  }
  return 0;
}
