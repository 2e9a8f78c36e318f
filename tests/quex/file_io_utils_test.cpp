/*
 * Saves, loads and replaces real files, each test in its own kavrel_test::temp_dir, and then looks
 * at the result from outside the library: plain streams read the content, stat reads the mode, and
 * a count of directory entries shows whether a temporary was left. A save passes through a
 * temporary in the same directory, then an optional hook, then the step that gives it the target's
 * name, and the tests break off at each of these stages. Cases that need a lowered file size limit
 * run in a child process, since that limit applies to the whole process.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <csignal>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "allocation_probe.h"
#include "file_io_utils.h"
#include "memwipe.h"
#include "test_support.h"

namespace fio = quex::file_io_utils;

namespace
{
  // Sets up files without the code under test. The unnamed stream closes at the end of the
  // statement, so the bytes are out before the next call looks at the file. An existing file is
  // truncated in place and keeps its mode.
  void write_raw(const std::string& path, const std::string& data)
  {
    std::ofstream(path, std::ios::binary) << data;
  }

  // Binary mode and raw iterators keep zeros and whitespace. A file that can't be opened reads as
  // an empty string, so a match with non-empty content also proves that the file exists.
  std::string read_raw(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // The mask drops the file type from st_mode: a regular file with st_mode 0100600 gives 0600.
  // Links are followed, and a failed stat gives 0.
  mode_t mode_of(const std::string& path)
  {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  // Counts names of any kind except the two dot entries, so a leftover temporary raises the result
  // by one. A directory that can't be opened counts as 0.
  size_t entries_in(const std::string& dir)
  {
    size_t n = 0;
    if (DIR* d = opendir(dir.c_str()))
    {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
          ++n;
      closedir(d);
    }
    return n;
  }

  // The creation mask belongs to the process, so it is put back at scope exit, also when an ASSERT
  // returns early. umask hands out the old mask while setting the new one, hence the capture in
  // the initializer.
  struct umask_guard
  {
    explicit umask_guard(mode_t m) : previous(::umask(m)) {}
    ~umask_guard() { ::umask(previous); }
    mode_t previous;
  };
}

TEST(file_io, saves_and_loads_whole_files)
{
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("wallet");
  // Eleven bytes: the ten spelled out plus the literal's terminating zero. The length must be
  // given, as a string built from the pointer alone would end after "bin".
  const std::string data("bin\0ary\r\n\xff", 11);
  ASSERT_TRUE(fio::save_string_to_file(path, data));
  std::string back = "stale";
  ASSERT_TRUE(fio::load_file_to_string(path, back));
  EXPECT_EQ(back, data);

  // Shorter than the 11 bytes already there, so writing over them without truncation would leave a
  // visible tail.
  ASSERT_TRUE(fio::save_string_to_file(path, "short"));
  EXPECT_EQ(read_raw(path), "short") << "the whole content is replaced";
  EXPECT_EQ(entries_in(dir.path()), 1u) << "no temporary file stays behind";

  // Empty content is a valid save, and loading the empty file must succeed and clear the stale
  // string, not count as a failure.
  ASSERT_TRUE(fio::save_string_to_file(path, ""));
  back = "stale";
  ASSERT_TRUE(fio::load_file_to_string(path, back));
  EXPECT_EQ(back, "");
}

TEST(file_io, failed_save_leaves_the_target_untouched)
{
  kavrel_test::temp_dir dir;
  EXPECT_FALSE(fio::save_string_to_file(dir.file("missing/wallet"), "x"));
  EXPECT_FALSE(fio::save_string_to_file(dir.path(), "x")) << "a directory is no file";

  // A read-only directory refuses the temporary file: the old content stays.
  const std::string sub = dir.file("ro");
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  write_raw(sub + "/wallet", "old content");
  // Mode 0500 forbids creating or renaming entries in the directory but leaves the file's own mode
  // alone, so a save that wrote into the file in place would succeed and be caught here.
  ASSERT_EQ(::chmod(sub.c_str(), 0500), 0);
  if (::access(sub.c_str(), W_OK) != 0)  // root writes anyway
  {
    EXPECT_FALSE(fio::save_string_to_file(sub + "/wallet", "new"));
    EXPECT_EQ(read_raw(sub + "/wallet"), "old content");
  }
  ::chmod(sub.c_str(), 0700);
}

namespace
{
  // Writes a file larger than the process may write, as when the disk fills
  // up half-way; the old content must survive in full.
  int interrupted_write_keeps_the_old_content(const std::string& dir)
  {
    const std::string path = dir + "/wallet";
    write_raw(path, "old content");
    ::signal(SIGXFSZ, SIG_IGN);
    // Set only after the old content is on disk. With SIGXFSZ ignored, a write past 16 bytes fails
    // with EFBIG instead of killing the process, so at most 16 of the 1000 bytes get written.
    rlimit limit{16, 16};
    // The parent sees only the exit status, so each step that can fail returns its own number and
    // 0 means that all held.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
      return 10;
    if (fio::save_string_to_file(path, std::string(1000, 'n')))
      return 11;
    if (read_raw(path) != "old content")
      return 12;
    if (entries_in(dir) != 1)
      return 13;
    return 0;
  }
}

TEST(file_io, interrupted_save_never_leaves_a_torn_file)
{
  kavrel_test::temp_dir dir;
  // EXPECT_EXIT runs the statement in a child, so the lowered limit and the ignored signal end
  // with it. The empty pattern accepts whatever the child prints.
  EXPECT_EXIT(std::exit(interrupted_write_keeps_the_old_content(dir.path())), ::testing::ExitedWithCode(0), "");
}

TEST(file_io, a_replacement_written_in_pieces_shows_only_once_committed)
{
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("wallet");
  write_raw(path, "old content");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  std::string content(300000, '\0');
  // i * 7 alone repeats every 256 bytes. The i / 251 term adds 1 or 2 over that distance, so a
  // piece that lands 256 bytes off no longer matches.
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 7 + i / 251);

  // Pieces out of order, one written twice, and
  // bytes past the end to be cut off: the committed file is the content.
  {
    fio::file_replacement replacement(path);
    ASSERT_TRUE(replacement.opened());
    // Filler covers 200000 to 350000. The next two pieces cover 4096 to 154096 and 154096 to
    // 300000, the second overwriting the filler up to the content's end, and the last supplies the
    // first 4096 bytes. Only the filler from 300000 on is left for the commit to cut.
    EXPECT_TRUE(replacement.write_at(200000, std::string(150000, 'x').data(), 150000));
    EXPECT_TRUE(replacement.write_at(4096, content.data() + 4096, 150000));
    EXPECT_TRUE(replacement.write_at(154096, content.data() + 154096, content.size() - 154096));
    EXPECT_TRUE(replacement.write_at(0, content.data(), 4096));
    EXPECT_EQ(read_raw(path), "old content") << "nothing shows before the commit";
    // The target and one temporary beside it.
    EXPECT_EQ(entries_in(dir.path()), 2u);
    // The size passed here decides the final length: 350000 bytes were written and 300000 stay. A
    // null hook means that nobody is asked.
    ASSERT_TRUE(replacement.commit(content.size(), nullptr));
  }
  EXPECT_TRUE(read_raw(path) == content);
  // The mode set on the old file carries over to the file that replaces it.
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(entries_in(dir.path()), 1u);

  // Given up, dropped, or committed past what was written (which would
  // read as zeros): the target stays and the temporary goes.
  struct giving_up
  {
    const char* what;
    // Runs when three bytes are written and the replacement is still open.
    std::function<void(fio::file_replacement&)> end;
  };
  // The second case does nothing and so leaves the clean-up to the destructor. The third asks for
  // 9 bytes when 3 were written. The fourth has a valid size, so only the hook's answer can stop
  // it.
  for (const giving_up& g : std::vector<giving_up>{
         {"abandoned", [](fio::file_replacement& r) { r.abandon(); }},
         {"dropped", [](fio::file_replacement&) {}},
         {"committed too long", [](fio::file_replacement& r) { EXPECT_FALSE(r.commit(9, nullptr)); }},
         {"refused by the hook",
          [](fio::file_replacement& r) { EXPECT_FALSE(r.commit(3, [](const std::string&) { return false; })); }}})
  {
    {
      // The inner block ends the replacement's life before the checks below, which the dropped
      // case needs.
      fio::file_replacement replacement(path);
      ASSERT_TRUE(replacement.opened()) << g.what;
      EXPECT_TRUE(replacement.write_at(0, "new", 3));
      g.end(replacement);
    }
    EXPECT_TRUE(read_raw(path) == content) << g.what;
    EXPECT_EQ(entries_in(dir.path()), 1u) << g.what;
  }
  // Failure to open is a state to ask for, not an exception. Writing is only meaningful once
  // opened() has returned true.
  EXPECT_FALSE(fio::file_replacement(dir.file("missing/wallet")).opened());
  EXPECT_FALSE(fio::file_replacement(dir.path()).opened());
}

namespace
{
  // As interrupted_write_keeps_the_old_content, for a replacement whose
  // second piece meets the limit: that write fails, so does every one after
  // it and the commit, and nothing is left but the old file.
  int failed_piece_keeps_the_old_content(const std::string& dir)
  {
    const std::string path = dir + "/wallet";
    write_raw(path, "old content");
    ::signal(SIGXFSZ, SIG_IGN);
    // Room for two pieces of 4096 bytes. The first one ends at 4096 and must succeed.
    rlimit limit{8192, 8192};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
      return 10;
    const std::string piece(4096, 'n');
    fio::file_replacement replacement(path);
    if (!replacement.opened() || !replacement.write_at(0, piece.data(), piece.size()))
      return 11;
    // From 6144 the piece would end at 10240, past the limit of 8192, so at most 2048 bytes fit.
    // errno must still hold the cause when write_at returns, whatever clean-up it does first.
    if (replacement.write_at(6144, piece.data(), piece.size()) || errno != EFBIG)
      return 12;
    // These 16 bytes would fit under the limit, and the 4096 bytes to commit were written in full.
    // Only the remembered failure can refuse both calls.
    if (replacement.write_at(4096, piece.data(), 16) || replacement.commit(4096, nullptr))
      return 13;
    // The replacement is still in scope, so the temporary must already be gone without help from
    // the destructor.
    if (read_raw(path) != "old content" || entries_in(dir) != 1)
      return 14;
    return 0;
  }
}

TEST(file_io, a_replacement_whose_write_fails_midway_never_replaces_the_file)
{
  kavrel_test::temp_dir dir;
  EXPECT_EXIT(std::exit(failed_piece_keeps_the_old_content(dir.path())), ::testing::ExitedWithCode(0), "");
}

TEST(file_io, hook_sees_the_complete_file_before_the_rename_and_can_refuse_it)
{
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("wallet.keys");
  write_raw(path, "old");

  // Refused: the target keeps its content and the temporary file is gone.
  std::string seen_temp;
  // The hook's false becomes the result of the save although the write itself succeeded. Its
  // expectations run during the save, while both names exist.
  EXPECT_FALSE(fio::save_string_to_file(path, "new content", [&](const std::string& temp) {
    seen_temp = temp;
    EXPECT_EQ(read_raw(temp), "new content");
    EXPECT_EQ(read_raw(path), "old");
    return false;
  }));
  EXPECT_NE(seen_temp, path);
  EXPECT_EQ(read_raw(path), "old");
  EXPECT_EQ(entries_in(dir.path()), 1u);

  // A throwing hook refuses too.
  EXPECT_FALSE(fio::save_string_to_file(path, "x", [](const std::string&) -> bool { throw std::runtime_error("no"); }));
  EXPECT_EQ(read_raw(path), "old");
  EXPECT_EQ(entries_in(dir.path()), 1u);

  // Accepted: the file the hook saw is the one that now has the name.
  struct stat hooked{};
  ASSERT_TRUE(fio::save_string_to_file(path, "new content", [&](const std::string& temp) {
    return ::stat(temp.c_str(), &hooked) == 0;
  }));
  struct stat after{};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // A rename keeps the inode, while a copy would show another one. Equal numbers prove that what
  // the hook checked is what was put in place.
  EXPECT_EQ(after.st_ino, hooked.st_ino);
  EXPECT_EQ(read_raw(path), "new content");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(file_io, saved_files_keep_or_get_their_mode)
{
  kavrel_test::temp_dir dir;
  // Fixes the result for a new file whatever mask the caller has: 0666 without 022 is 0644.
  umask_guard mask(022);

  const std::string fresh = dir.file("fresh");
  ASSERT_TRUE(fio::save_string_to_file(fresh, "x"));
  EXPECT_EQ(mode_of(fresh), 0644u) << "a new file gets what the creation mask allows";

  const std::string secret = dir.file("secret.keys");
  write_raw(secret, "old");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  ASSERT_TRUE(fio::save_string_to_file(secret, "new secret"));
  EXPECT_EQ(mode_of(secret), 0600u) << "an owner-only file stays owner-only";
  EXPECT_EQ(read_raw(secret), "new secret");

  const std::string shared = dir.file("shared");
  write_raw(shared, "old");
  // 0640 differs from both the 0644 of a new file and an owner-only 0600, so neither a default nor
  // a fixed strict mode would pass.
  ASSERT_EQ(::chmod(shared.c_str(), 0640), 0);
  ASSERT_TRUE(fio::save_string_to_file(shared, "new"));
  EXPECT_EQ(mode_of(shared), 0640u);
}

TEST(file_io, saving_through_a_link_replaces_the_linked_file)
{
  kavrel_test::temp_dir dir;
  const std::string real = dir.file("real");
  const std::string link = dir.file("link");
  write_raw(real, "old");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  ASSERT_TRUE(fio::save_string_to_file(link, "new"));
  struct stat st;
  // lstat looks at the link itself. A rename onto the link's own name would turn it into a regular
  // file and leave the real one old; the two checks below catch both.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_raw(real), "new");
}

TEST(file_io, load_respects_the_size_limit)
{
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("f");
  write_raw(path, "12345");
  struct
  {
    // The limit is inclusive: the file has 5 bytes, so 5 loads it and 4 refuses it. 0 allows no
    // bytes and does not mean unlimited.
    size_t max;
    bool ok;
    std::string target;
  } cases[] = {
    {5, true, "12345"},
    {4, false, "untouched"},
    {0, false, "untouched"},
  };
  for (const auto& c : cases)
  {
    std::string target = "untouched";
    EXPECT_EQ(fio::load_file_to_string(path, target, c.max), c.ok) << c.max;
    EXPECT_EQ(target, c.target) << c.max;
  }
  std::string target = "untouched";
  EXPECT_FALSE(fio::load_file_to_string(dir.file("missing"), target));
  EXPECT_EQ(target, "untouched");
}

TEST(file_io, a_loaded_file_leaves_no_copy_of_its_bytes_in_freed_memory)
{
  // Keys files and password files are read with it: what passes through
  // the stream's buffer must not go back to the heap as the file held it.
  kavrel_test::temp_dir dir;
  const std::string secret(32, '\x5c');
  const std::string data = "keys " + secret + " end";
  write_raw(dir.file("f"), data);
  // Created after write_raw has returned, so the stream buffer which that call filled with the
  // secret and released is not counted.
  kavrel_test::allocation_probe probe;
  probe.watch_freed(secret);
  std::string back;
  ASSERT_TRUE(fio::load_file_to_string(dir.file("f"), back));
  EXPECT_EQ(back, data);
  tools::wipe_contents(back);
  // The strings secret and data are still alive here, so their own memory is not among the freed
  // blocks.
  EXPECT_EQ(probe.freed_with_pattern(), 0u);
}

TEST(file_io, existence_covers_every_kind_of_object)
{
  kavrel_test::temp_dir dir;
  write_raw(dir.file("f"), "x");
  EXPECT_TRUE(fio::is_file_exist(dir.file("f")));
  EXPECT_TRUE(fio::is_file_exist(dir.path()));
  EXPECT_TRUE(fio::is_file_exist("/dev/null"));
  EXPECT_FALSE(fio::is_file_exist(dir.file("missing")));
  // A path below a regular file fails with ENOTDIR instead of ENOENT, and both must read as
  // absent.
  EXPECT_FALSE(fio::is_file_exist(dir.file("f") + "/below_a_file"));
}

namespace
{
  // A process that has ended: a temporary named after it belongs to nobody.
  pid_t ended_pid()
  {
    // The child leaves through _exit so that it doesn't run the exit handlers copied from the test
    // process. Until waitpid has reaped it, its pid still counts as existing, so the number is
    // returned only afterwards.
    const pid_t pid = ::fork();
    if (pid == 0)
      ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
  }
}

TEST(file_io, a_new_file_takes_only_a_free_name)
{
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("new.keys");
  std::string hooked;
  // The string stays empty unless the hook runs, so the check below proves the call as well as the
  // content.
  ASSERT_TRUE(fio::save_string_to_new_file(path, "first", [&](const std::string& temp) {
    hooked = read_raw(temp);
    return true;
  }));
  EXPECT_EQ(hooked, "first");
  EXPECT_EQ(read_raw(path), "first");

  // A taken name, a link, a dangling link: refused, nothing replaced or
  // created, no temporary left.
  write_raw(dir.file("elsewhere"), "theirs");
  ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), dir.file("link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
  for (const char* taken : {"new.keys", "link", "dangling"})
  {
    // Cleared each time so that EEXIST can't be left over from the previous name. A link counts as
    // a taken name by itself, whether or not its target exists.
    errno = 0;
    EXPECT_FALSE(fio::save_string_to_new_file(dir.file(taken), "second", nullptr)) << taken;
    EXPECT_EQ(errno, EEXIST) << taken;
  }
  EXPECT_EQ(read_raw(path), "first");
  EXPECT_EQ(read_raw(dir.file("elsewhere")), "theirs");
  EXPECT_FALSE(fio::is_file_exist(dir.file("nowhere")));
  // new.keys, elsewhere, link and dangling.
  EXPECT_EQ(entries_in(dir.path()), 4u);

  // A refusing hook publishes nothing.
  EXPECT_FALSE(fio::save_string_to_new_file(dir.file("refused"), "x", [](const std::string&) { return false; }));
  EXPECT_FALSE(fio::is_file_exist(dir.file("refused")));
  EXPECT_EQ(entries_in(dir.path()), 4u);
}

TEST(file_io, of_two_writers_of_one_new_name_exactly_one_wins_and_keeps_its_content)
{
  kavrel_test::temp_dir dir;
  for (int round = 0; round < 8; ++round)
  {
    const std::string path = dir.file("w" + std::to_string(round));
    // Both children block reading this empty pipe. When the parent closes the write end they see
    // end of file together and race for the name.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t writers[2];
    for (int w = 0; w < 2; ++w)
    {
      writers[w] = ::fork();
      if (writers[w] == 0)
      {
        // Each child has to close its own copy of the write end first: while any copy is open,
        // read reports no end of file and the children would wait for ever.
        char c;
        ::close(go[1]);
        if (::read(go[0], &c, 1) != 0)
          ::_exit(3);
        // Each writer has its own letter, so mixed content would show. Exit code 0 means won, 1
        // lost because the name was taken, 2 any other error and 3 an unexpected result from the
        // pipe.
        const bool won = fio::save_string_to_new_file(path, std::string(50000, static_cast<char>('a' + w)), nullptr);
        ::_exit(won ? 0 : errno == EEXIST ? 1 : 2);
      }
    }
    ::close(go[0]);
    ::close(go[1]);  // both start at once
    int codes[2];
    for (int w = 0; w < 2; ++w)
    {
      int status = 0;
      ::waitpid(writers[w], &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      codes[w] = WEXITSTATUS(status);
    }
    // Two zeros would mean that one writer replaced the other's file, and a 2 that the loser
    // failed for some other reason than the taken name.
    ASSERT_TRUE((codes[0] == 0 && codes[1] == 1) || (codes[0] == 1 && codes[1] == 0))
      << "round " << round << ": " << codes[0] << " " << codes[1];
    EXPECT_EQ(read_raw(path), std::string(50000, codes[0] == 0 ? 'a' : 'b')) << round;
  }
  EXPECT_EQ(entries_in(dir.path()), 8u) << "no temporary stays behind";
}

TEST(file_io, stale_temporaries_of_ended_writers_go_and_nothing_else)
{
  kavrel_test::temp_dir dir;
  const std::string path = dir.file("w");
  write_raw(path, "wallet");
  const std::string ended = std::to_string(ended_pid());
  // The parent stands for another writer still at work, and the test's own pid for one in this
  // process.
  const std::string alive = std::to_string(::getppid());
  const std::string own = std::to_string(::getpid());

  struct entry
  {
    std::string name;
    enum { file, link, directory, foreign } kind;
    bool stays;
  };
  // Only the first two names match in full: target name, .tmp, the pid of an ended process, a
  // dash, and digits to the end. The others differ in one respect each, such as a live pid, a
  // missing or malformed counter, pid 0, a number too large for a pid, another target's name, or
  // an object that is no regular file.
  std::vector<entry> entries = {
    {"w.tmp" + ended + "-0", entry::file, false},
    {"w.tmp" + ended + "-12345", entry::file, false},
    {"w.tmp" + alive + "-0", entry::file, true},
    {"w.tmp" + own + "-0", entry::file, true},
    {"w.tmp" + ended, entry::file, true},
    {"w.tmp" + ended + "-", entry::file, true},
    {"w.tmp" + ended + "-0x", entry::file, true},
    {"w.tmp-" + ended + "-0", entry::file, true},
    {"w.tmp0-0", entry::file, true},
    {"w.tmp99999999999-0", entry::file, true},
    {"w.keys.tmp" + ended + "-0", entry::file, true},  // another file's
    {"x.tmp" + ended + "-0", entry::file, true},
    {"w.tmp" + ended + "-1", entry::link, true},
    {"w.tmp" + ended + "-2", entry::directory, true},
  };
  // Giving a file to another user takes root, so the case of a foreign owner is added only then.
  if (::geteuid() == 0)
    entries.push_back({"w.tmp" + ended + "-3", entry::foreign, true});
  for (const entry& e : entries)
  {
    const std::string p = dir.file(e.name);
    switch (e.kind)
    {
      case entry::file: write_raw(p, "half"); break;
      case entry::link: ASSERT_EQ(::symlink(path.c_str(), p.c_str()), 0); break;
      case entry::directory: ASSERT_EQ(::mkdir(p.c_str(), 0700), 0); break;
      case entry::foreign:
        write_raw(p, "theirs");
        ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
        break;
    }
  }
  EXPECT_EQ(fio::remove_stale_temporaries(path), 2u);
  for (const entry& e : entries)
  {
    struct stat st;
    // lstat makes the link count as an entry of its own, whatever it points to.
    EXPECT_EQ(::lstat(dir.file(e.name).c_str(), &st) == 0, e.stays) << e.name;
  }
  EXPECT_EQ(read_raw(path), "wallet");
  // A directory that doesn't exist is nothing to clean: the result is 0 and not an error.
  EXPECT_EQ(fio::remove_stale_temporaries(dir.file("missing/w")), 0u);
}
