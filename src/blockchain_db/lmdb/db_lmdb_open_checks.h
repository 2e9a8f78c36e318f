// What open checks before it trusts a directory's data file. LMDB keeps no
// checksums and maps the file as it finds it: a file shorter than the pages
// its newest commit uses (a copy cut off, a full disk) is read past its end,
// which the kernel answers with SIGBUS in the middle of the first table
// open. The length is compared with the meta page's count of pages in use
// before the environment that open keeps is made, through a throw-away
// read-only environment that reads the two meta pages alone (they lie in
// the file's first two pages, which LMDB checks it holds).
#pragma once

#include <string>

namespace quillstone
{
  namespace lmdb_detail
  {
    // Throws DB_ERROR naming the file, its length, the length its pages in
    // use need and the ways out, when "data.mdb" in `folder` is shorter than
    // its newest commit (the previous one with `previous_snapshot`) needs.
    // A missing or empty file (a new database) and one LMDB cannot read as
    // an environment pass, for the real open to create or refuse.
    void refuse_short_data_file(const std::string& folder, bool previous_snapshot);
  }
}
