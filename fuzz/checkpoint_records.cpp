// Checkpoints from outside: DNS TXT records "height:hash" (one per line of
// the input) and a JSON file of hash lines (the input itself). The first
// byte, modulo 2, picks the reader. A point that is added stands for a
// record or line that names it with a 64-digit hash; a load never changes
// a point held before it.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "checkpoints/checkpoints.h"
#include "el/logging.h"
#include "fuzz_check.h"
#include "hex.h"

namespace
{
  const std::string held_hash(64, 'a');

  void records(const std::string& in)
  {
    std::vector<std::string> lines;
    std::istringstream text(in);
    for (std::string line; std::getline(text, line);)
      lines.push_back(line);
    quillstone::checkpoints cp;
    fuzz_support::check(cp.add_checkpoint(7, held_hash));
    cp.add_dns_checkpoint_records(lines);
    for (const auto& point : cp.get_points())
    {
      const std::string hash = quex::hex_of(point.second);
      if (point.first == 7)
      {
        fuzz_support::check(hash == held_hash);
        continue;
      }
      // The record's hash text, upper-case digits allowed.
      bool named = false;
      for (const std::string& line : lines)
      {
        const std::size_t colon = line.find(':');
        std::string lower = colon == std::string::npos ? std::string() : line.substr(colon + 1);
        for (char& c : lower)
          c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
        named = named || lower == hash;
      }
      fuzz_support::check(named);
    }
  }

  void json_file(const std::string& in)
  {
    static const std::string path = "/tmp/kavrel-fuzz-checkpoints-" + std::to_string(::getpid()) + ".json";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << in;
    quillstone::checkpoints cp;
    fuzz_support::check(cp.add_checkpoint(7, held_hash));
    cp.load_checkpoints_from_json(path);
    for (const auto& point : cp.get_points())
    {
      fuzz_support::check(point.first >= 7);
      if (point.first == 7)
        fuzz_support::check(quex::hex_of(point.second) == held_hash);
    }
    std::remove(path.c_str());
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static const bool quiet = (el::Loggers::setCategoryRules("*:FATAL", true), true);
  (void)quiet;
  if (size == 0)
    return 0;
  const std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1)
    json_file(in);
  else
    records(in);
  return 0;
}
