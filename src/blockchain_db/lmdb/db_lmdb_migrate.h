// What the schema conversions share: one uncounted transaction guard per
// run, reused for every transaction of it (the conversions run inside open,
// before anyone else uses the environment, and a map resize must not wait
// for them); the progress line; entry counts; the version record; and the
// rebuild of "block_info" into a longer record layout.
//
// A conversion commits every 1000 records (2000 in the first steps of the
// oldest one), deletes each old record in the transaction that writes its
// replacement and resumes from the count of records already moved, so a stop
// at any moment loses at most one batch of work and never leaves a record
// twice or nowhere. Rebuilt tables take their final name in the transaction
// that writes the new version, so a stored version always names the layout
// the records have.
#pragma once

#include <lmdb.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "blockchain_db/lmdb/db_lmdb.h"

namespace quillstone
{
  namespace lmdb_migrate
  {
#ifdef KAVREL_DB_FAULTS
    // Test builds: called at the moments of a conversion a test stops it at
    // ("record" after each record moved, "committed" after each batch
    // commit, "version" right before the commit that stores the version).
    extern void (*g_probe)(const char* moment);
    inline void probe(const char* moment)
    {
      if (g_probe)
        g_probe(moment);
    }
#else
    inline void probe(const char*) {}
#endif

    // The commit step of the batch loops.
    constexpr std::uint64_t batch_records = 1000;

    // "1000 / 5000  \r": moved so far over the total, for a terminal.
    std::string progress_text(std::uint64_t done, std::uint64_t total);
    // Writes the progress line to standard output when Info is on for
    // "global".
    void show_progress(std::uint64_t done, std::uint64_t total);

    // The trace record, the banner every user sees, the line naming the
    // work.
    void start_lines(const char* operation, const char* banner, const char* work);

    // One run's transaction guard.
    class run_txn
    {
    public:
      explicit run_txn(MDB_env* env) : m_env(env) {}
      // What is open when an exception leaves the run is rolled back.
      ~run_txn() { abort(); }
      run_txn(const run_txn&) = delete;
      run_txn& operator=(const run_txn&) = delete;
      // Begins a transaction into the guard.
      void begin();
      // Commits it; the guard is empty afterwards.
      void commit();
      // Commits and begins the next.
      void next() { commit(); begin(); }
      void abort() { if (m_guard.m_txn) m_guard.abort(); }
      operator MDB_txn*() { return m_guard.m_txn; }
      mdb_txn_safe& guard() { return m_guard; }

    private:
      MDB_env* m_env;
      mdb_txn_safe m_guard{false};
    };

    // A cursor of a write transaction, freed by LMDB when the transaction
    // ends; "Failed to open a cursor for <name>: " and LMDB's text on failure.
    MDB_cursor* open_cursor(MDB_txn* txn, MDB_dbi dbi, const std::string& name);

    std::uint64_t entries(MDB_txn* txn, MDB_dbi dbi, const std::string& error_text);

    // Puts the schema version into "properties" in `txn`.
    void put_version(MDB_txn* txn, MDB_dbi properties, std::uint32_t version);

    // The schema version a stored "block_info" record size can belong to at
    // a stored version: whether `size` is a layout that version's table may
    // hold (its own, or the next one's when a conversion by an older build
    // stopped after its rebuild and before its version write).
    bool block_info_size_fits(std::uint32_t version, std::size_t size);

    // The median of a list: 0 when empty, else the middle value, or the mean
    // of the two middle values rounded down (computed without overflow).
    // Reorders `values`.
    std::uint64_t median_of(std::vector<std::uint64_t>& values);

    // The last (up to) 100000 long-term weights, oldest dropped first.
    class long_term_window
    {
    public:
      static constexpr std::size_t capacity = 100000;
      long_term_window() { m_ring.reserve(capacity); }
      void push(std::uint64_t v);
      // The median of the window, using `scratch` for the copy.
      std::uint64_t median(std::vector<std::uint64_t>& scratch) const;
      std::size_t size() const { return m_ring.size(); }

    private:
      std::vector<std::uint64_t> m_ring;
      std::size_t m_next = 0;
    };

    // A block's long-term weight once the long-term rule is in force: its
    // weight, capped by the window's median (at least 300000) plus two
    // fifths of it.
    std::uint64_t capped_long_term_weight(std::uint64_t weight, std::uint64_t window_median);

    // The converter of one "block_info" rebuild: the record sizes and the
    // per-record work. A run calls begin_batch at the top of every batch,
    // resume once with the new table's records when earlier runs moved some,
    // and convert for every old record in height order.
    class block_info_converter
    {
    public:
      virtual ~block_info_converter() = default;
      virtual std::size_t new_size() const = 0;
      // Whether an old record of this size is accepted.
      virtual bool accepts(std::size_t old_size) const = 0;
      // Called once with the chain height before anything is moved.
      virtual void prepare(std::uint64_t) {}
      virtual void begin_batch(MDB_txn*) {}
      // Called with a cursor on the new table when it already holds `moved`
      // records.
      virtual void resume(MDB_txn*, MDB_cursor*, std::uint64_t) {}
      virtual void convert(const MDB_val& old_record, unsigned char* out) = 0;
    };
  }
}
