// What the chain database checks before it trusts its data file, and what
// the stored records can prove about themselves. LMDB keeps no checksums:
// a damaged page is served as it is found.
//
// The file's length: LMDB maps the file as it finds it, so a file shorter
// than the pages its newest commit uses (a copy cut off, a full disk) is
// read past its end, which the kernel answers with SIGBUS at the first
// table open. The length is compared with the meta page's count of pages in
// use before the environment open keeps is made, through a throw-away
// read-only environment that reads the two meta pages alone (they lie in
// the file's first two pages, which LMDB checks it holds). Another process
// may be committing meanwhile: the length is read after the meta page. An
// empty file is refused too: LMDB would take it for a new environment.
//
// Block ids: a block record hashes to the id "block_info" stores for its
// height, and names the id stored below it as its previous block. Open
// checks the top blocks so (BlockchainLMDB::check_top_blocks), and a block
// read to answer under its id or its height is checked against that id
// before it is handed out. A mismatch is a DB_ERROR naming the file and the
// height, never an answer.
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <optional>
#include <string>

#include "crypto/hash.h"
#include "quillstone_basic/quillstone_basic.h"

namespace quillstone
{
  namespace lmdb_detail
  {
    // The top blocks open checks: their records parse, hash to their
    // stored ids, link to the ids below them and are found by those ids.
    // About 0.07 ms each in a release build, most of it the first touch of
    // each page read in the freshly mapped file.
    constexpr std::uint64_t checked_top_blocks = 100;

    // Throws DB_ERROR naming the file, its length, the length its pages in
    // use need and the ways out, when "data.mdb" in `folder` is empty or
    // shorter than its newest commit (the previous one with
    // `previous_snapshot`) needs. A missing file (a new database) and one
    // LMDB cannot read as an environment pass, for the real open to create
    // or refuse.
    void refuse_short_data_file(const std::string& folder, bool previous_snapshot);

    // The number of the last commit of the data file in `folder`, read
    // without the lock file (it neither waits for nor disturbs another
    // process); none when it cannot be read.
    std::optional<std::uint64_t> last_commit_of(const std::string& folder);

    // Whether an LMDB status met reading the data file tells of damage: a
    // page missing or not what it should be, a file LMDB does not know.
    bool status_tells_damage(int status);

    // LMDB's text for `status` after `text` and, when the status tells of
    // damage, the data file in `folder` and the ways out.
    std::string read_error_text(const std::string& folder, const std::string& text, int status);

    // The text of a DB_ERROR for a record found damaged: the data file in
    // `folder`, the height, what is wrong, and the ways out.
    std::string damage_text(const std::string& folder, std::uint64_t height, const std::string& what);

    // Checks that a block read for `height` hashes to `id`, the id stored
    // for that height; DB_ERROR with damage_text otherwise.
    void check_block_id(const std::string& folder, std::uint64_t height, const block& b, const crypto::hash& id);

    // The block a stored blob holds, which must parse and hash to `id`.
    block block_with_id(const std::string& folder, std::uint64_t height, const blobdata_ref& blob,
                        const crypto::hash& id);

    // The id "block_info" stores for `height`, through a cursor on that
    // table: found by the height, or, with `next`, as the record after the
    // one the cursor stands on (a walk up the heights). A missing record, or
    // one of another size or height, is damage.
    crypto::hash stored_block_id(MDB_cursor* block_info, const std::string& folder, std::uint64_t height, bool next);
  }
}
