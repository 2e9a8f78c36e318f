// For targets that parse blobs a daemon sends, which may be large: unless
// the command line sets -max_len, libFuzzer is told to try inputs of up to
// 1 MB. The replay driver never calls this.
#pragma once

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
  for (int i = 1; i < *argc; ++i)
    if (std::strncmp((*argv)[i], "-max_len=", 9) == 0)
      return 0;
  static char max_len[] = "-max_len=1048576";
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  // The flag goes right after the program name, before any corpus
  // directory or "--" that may follow.
  args.insert(args.begin() + 1, max_len);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}
