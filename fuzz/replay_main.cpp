// Replays a fuzz target's seed corpus outside libFuzzer, so that every
// ordinary test build runs each parser over its corpus (under the sanitizers
// in the sanitizer build).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
  namespace fs = std::filesystem;
  size_t runs = 0;
  for (int i = 1; i < argc; ++i)
  {
    std::vector<fs::path> files;
    if (fs::is_directory(argv[i]))
    {
      for (const auto& e : fs::recursive_directory_iterator(argv[i]))
        if (e.is_regular_file())
          files.push_back(e.path());
    }
    else if (fs::exists(argv[i]))
      files.push_back(argv[i]);
    for (const auto& p : files)
    {
      std::ifstream in(p, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : bytes.data(), bytes.size());
      ++runs;
    }
  }
  // An empty input is always worth one run.
  LLVMFuzzerTestOneInput(nullptr, 0);
  std::printf("replayed %zu inputs\n", runs + 1);
  return 0;
}
