// The document model, section and entry access, and arrays of values and
// sections.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <boost/variant/get.hpp>

#include "log_capture.h"
#include "storages/portable_storage.h"

using quex::serialization::array_entry;
using quex::serialization::array_entry_t;
using quex::serialization::harray;
using quex::serialization::hsection;
using quex::serialization::portable_storage;
using quex::serialization::section;
using quex::serialization::storage_entry;
using kavrel_test::log_capture;

namespace
{
  // Collects the names in the order m_entries yields them, so comparing the result checks both
  // which names exist and how they are ordered.
  std::vector<std::string> names_of(const section& s)
  {
    std::vector<std::string> names;
    for (const auto& e : s.m_entries)
      names.push_back(e.first);
    return names;
  }

  // Passes the root section explicitly because find_storage_entry returns null for a null section.
  // The tests dereference the result unchecked, so the name must already be present.
  storage_entry* root_entry(portable_storage& ps, const std::string& name)
  {
    return ps.find_storage_entry(name, ps.root_section());
  }
}

// The "\x80z" name settles the signedness: as unsigned, byte 0x80 is 128 and sorts after '~'
// (126); compared as signed char it would be -128 and come first. "B" (66) precedes "a" (97), and
// "a" precedes "ab" because a prefix sorts before the longer name.
TEST(portable_storage, walks_entries_in_unsigned_byte_order_of_names)
{
  portable_storage ps;
  for (const char* name : {"b", "a", "ab", "\x80z", "B", "~"})
    ASSERT_TRUE(ps.set_value(name, std::uint64_t(1), nullptr));
  EXPECT_EQ(names_of(*ps.root_section()), (std::vector<std::string>{"B", "a", "ab", "b", "~", "\x80z"}));
}

TEST(portable_storage, set_value_replaces_whatever_the_name_held)
{
  portable_storage ps;
  ASSERT_TRUE(ps.set_value("a", std::uint64_t(5), nullptr));
  ASSERT_TRUE(ps.set_value("a", std::string("x"), nullptr));
  ASSERT_EQ(ps.root_section()->m_entries.size(), 1u);
  // boost::get by reference throws when the variant holds another type, so this line also proves
  // that the entry changed from integer to string.
  EXPECT_EQ(boost::get<std::string>(*root_entry(ps, "a")), "x");

  // A section put over a section replaces it whole: nothing is merged.
  section old_sec, new_sec;
  // Both sections hold "y", with values 2 apart in meaning: old has y=1 and z=2, new has x=3 and
  // y=4. A merge would leave x, y and z; replacement leaves x and y, with y equal to 4.
  old_sec.m_entries["y"] = std::uint64_t(1);
  old_sec.m_entries["z"] = std::uint64_t(2);
  new_sec.m_entries["x"] = std::uint64_t(3);
  new_sec.m_entries["y"] = std::uint64_t(4);
  ASSERT_TRUE(ps.set_value("s", std::move(old_sec), nullptr));
  ASSERT_TRUE(ps.set_value("s", std::move(new_sec), nullptr));
  // This reference points into the document. It is good only until "s" is set to a string below,
  // which destroys the section it names.
  const section& s = boost::get<section>(*root_entry(ps, "s"));
  EXPECT_EQ(names_of(s), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(boost::get<std::uint64_t>(s.m_entries.at("y")), 4u);

  // A string over a section leaves nothing of the section.
  ASSERT_TRUE(ps.set_value("s", std::string("x"), nullptr));
  EXPECT_EQ(boost::get<std::string>(*root_entry(ps, "s")), "x");
}

// A non-null result does not mean the value was inserted. Here the call offers a signed 7, finds
// "a" already there and returns the existing entry, still an unsigned 5.
TEST(portable_storage, insert_new_entry_keeps_an_existing_entry)
{
  portable_storage ps;
  ASSERT_TRUE(ps.set_value("a", std::uint64_t(5), nullptr));
  storage_entry* e = ps.insert_new_entry_get_storage_entry("a", ps.root_section(), std::int64_t(7));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(boost::get<std::uint64_t>(*e), 5u);
  // A null section is refused here, whereas set_value takes null to mean the root.
  EXPECT_EQ(ps.insert_new_entry_get_storage_entry("b", nullptr, std::int64_t(7)), nullptr);
}

TEST(portable_storage, refuses_empty_names_and_null_sections_silently)
{
  // Must exist before the calls under test, since the last check of this test relies on it having
  // captured any error they log.
  log_capture logs("*:ERROR");
  portable_storage ps;
  ASSERT_TRUE(ps.set_value("a", std::uint64_t(1), nullptr));
  EXPECT_FALSE(ps.set_value("", std::uint64_t(5), nullptr));
  EXPECT_EQ(ps.open_section("", nullptr, true), nullptr);
  EXPECT_EQ(ps.open_section("", nullptr, false), nullptr);
  EXPECT_EQ(ps.insert_new_section("x", nullptr), nullptr);
  // No root substitution for the lookup itself.
  EXPECT_EQ(ps.find_storage_entry("a", nullptr), nullptr);
  hsection child = nullptr;
  EXPECT_EQ(ps.insert_first_value("", std::string("v"), nullptr), nullptr);
  EXPECT_EQ(ps.insert_first_section("", child, nullptr), nullptr);
  // Comparing the whole list of names shows that none of the refused calls left a half-made entry
  // behind in the root.
  EXPECT_EQ(names_of(*ps.root_section()), std::vector<std::string>{"a"});
  EXPECT_TRUE(logs.empty()) << logs.all_text();
}

TEST(portable_storage, get_value_copies_a_whole_entry_or_leaves_the_target)
{
  portable_storage ps;
  hsection s = ps.open_section("s", nullptr, true);
  ASSERT_TRUE(ps.set_value("n", std::int16_t(-3), s));
  // Starts with a recognisable value so that a failed lookup which cleared or overwrote the target
  // would show up.
  storage_entry out = std::string("old");
  EXPECT_FALSE(ps.get_value("missing", out, nullptr));
  EXPECT_EQ(boost::get<std::string>(out), "old");
  ASSERT_TRUE(ps.get_value("s", out, nullptr));
  EXPECT_EQ(boost::get<std::int16_t>(boost::get<section>(out).m_entries.at("n")), -3);
  // The copy is independent of the document.
  boost::get<section>(out).m_entries.clear();
  // The handle s still points at the section inside the document, so its single entry shows that
  // clearing the copy did not reach it.
  EXPECT_EQ(s->m_entries.size(), 1u);
  // Named explicitly, the template copies as well.
  storage_entry out2;
  ASSERT_TRUE(ps.get_value<storage_entry>("n", out2, s));
  EXPECT_EQ(boost::get<std::int16_t>(out2), -3);
}

// The third argument decides what happens when no section has the name: false returns null and
// changes nothing, true creates an empty section, and an existing section is returned as it is in
// both cases.
TEST(portable_storage, open_section_creates_reuses_and_replaces_on_request)
{
  portable_storage ps;
  EXPECT_EQ(ps.open_section("s", nullptr, false), nullptr);
  EXPECT_TRUE(ps.root_section()->m_entries.empty());
  hsection s = ps.open_section("s", nullptr, true);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ps.open_section("s", nullptr, false), s);
  EXPECT_EQ(ps.open_section("s", nullptr, true), s);

  ASSERT_TRUE(ps.set_value("n", std::uint64_t(9), nullptr));
  EXPECT_EQ(ps.open_section("n", nullptr, false), nullptr);
  EXPECT_EQ(boost::get<std::uint64_t>(*root_entry(ps, "n")), 9u);
  // With the flag set, an entry of another kind is overwritten: the 9 is lost and an empty section
  // takes its place. Callers that must keep such a value have to pass false.
  hsection n = ps.open_section("n", nullptr, true);
  ASSERT_NE(n, nullptr);
  EXPECT_TRUE(n->m_entries.empty());
  // Comparing addresses shows that the handle is a plain pointer to the section stored in the
  // entry, not to a copy.
  EXPECT_EQ(&boost::get<section>(*root_entry(ps, "n")), n);
}

// Unlike open_section with its create flag, insert_new_section does not replace a value of another
// kind. The failed boost::get is caught inside the call, logged once and turned into a null
// result, and the text stays in place.
TEST(portable_storage, insert_new_section_over_another_kind_fails_through_the_wrapper)
{
  log_capture logs("*:ERROR");
  portable_storage ps;
  ASSERT_TRUE(ps.set_value("a", std::string("text"), nullptr));
  EXPECT_EQ(ps.insert_new_section("a", ps.root_section()), nullptr);
  EXPECT_EQ(boost::get<std::string>(*root_entry(ps, "a")), "text");
  EXPECT_EQ(logs.count("serialization", "Exception at [portable_storage::insert_new_section], what=boost::bad_get: "
                                        "failed value get using boost::get"),
            1u)
    << logs.all_text();
}

TEST(portable_storage, array_copy_has_no_walk_in_progress)
{
  array_entry_t<std::uint64_t> arr;
  arr.m_array = {1, 2, 3};
  ASSERT_NE(arr.get_first_val(), nullptr);
  array_entry_t<std::uint64_t> copy = arr;
  // The walk position is not copied with the elements. Had it been, the copy would return 2 here,
  // because the original already stands on its first element.
  EXPECT_EQ(copy.get_next_val(), nullptr);
  ASSERT_NE(copy.get_first_val(), nullptr);
  EXPECT_EQ(*copy.get_next_val(), 2u);
  // The original's walk goes on where it was.
  EXPECT_EQ(*arr.get_next_val(), 2u);
}

TEST(portable_storage, boolean_arrays_keep_every_element_through_growth_copies_and_moves)
{
  // Booleans are stored one object per element; a long array regrows its
  // storage several times on the way.
  portable_storage ps;
  std::vector<bool> expected;
  // The one handle is used for all 99 appends that follow, so it must stay valid while the array
  // behind it grows.
  harray h = ps.insert_first_value("flags", true, nullptr);
  ASSERT_NE(h, nullptr);
  expected.push_back(true);
  for (int i = 1; i < 100; ++i)
  {
    // Indexes 0, 3, 6 and so on hold true and the rest false, so a lost or shifted element breaks
    // the pattern; an array of equal values would hide it.
    const bool value = i % 3 == 0;
    ASSERT_TRUE(ps.insert_next_value(h, bool(value)));
    expected.push_back(value);
  }
  // Reads the array from its start on each call, because get_first_value restarts the walk. A
  // missing or unsuitable entry gives an empty vector, which then fails the comparison with
  // expected.
  const auto read = [](portable_storage& from) {
    std::vector<bool> out;
    bool value = false;
    harray walk = from.get_first_value("flags", value, nullptr);
    if (!walk)
      return out;
    out.push_back(value);
    while (from.get_next_value(walk, value))
      out.push_back(value);
    return out;
  };
  EXPECT_EQ(read(ps), expected);

  const auto& stored = boost::get<array_entry_t<bool>>(*h);
  array_entry_t<bool> copy = stored;
  EXPECT_EQ(copy.m_array, stored.m_array);
  array_entry_t<bool> moved = std::move(copy);
  EXPECT_EQ(moved.m_array.size(), 100u);
  // The type promises more than a usable moved-from object: its array has to be empty after the
  // move.
  EXPECT_TRUE(copy.m_array.empty());
  moved.m_array = stored.m_array;
  EXPECT_EQ(moved.m_array, stored.m_array);
  // Flips element 99, which is true because 99 is divisible by 3. If the assignment above had
  // shared storage, both arrays would change together and still compare equal; the check also
  // shows that comparison reaches the last element.
  moved.m_array.back() = !moved.m_array.back();
  EXPECT_NE(moved.m_array, stored.m_array);

  std::string json;
  // Sends the booleans through text and back. Reading them with the same helper needs the loaded
  // array to deliver bool values in the original order.
  ps.dump_as_json(json, 0, false);
  portable_storage again;
  ASSERT_TRUE(again.load_from_json(json));
  EXPECT_EQ(read(again), expected);
}

TEST(portable_storage, destroys_nested_sections_and_arrays)
{
  // Run under the address sanitizer, this shows that a deep tree is released whole.
  auto ps = std::make_unique<portable_storage>();
  // Null stands for the root on the first pass; afterwards parent is the "next" section made by
  // the pass before.
  hsection parent = nullptr;
  // Each pass adds two levels, the section inside "list" and the "next" section inside that, so 50
  // passes nest 100 sections. The strings of 100 and 64 characters give the levels memory of their
  // own to release.
  for (int depth = 0; depth < 50; ++depth)
  {
    hsection child = nullptr;
    ASSERT_NE(ps->insert_first_section("list", child, parent), nullptr);
    ASSERT_TRUE(ps->set_value("text", std::string(100, 'x'), child));
    ASSERT_NE(ps->insert_first_value("values", std::string(64, 'y'), child), nullptr);
    parent = ps->open_section("next", child, true);
  }
  // Ends the life of the nodes that parent points to, so the handle must not be used after this.
  ps.reset();
}

TEST(portable_storage, insert_first_value_starts_the_array_afresh)
{
  portable_storage ps;
  ASSERT_TRUE(ps.set_value("num", std::uint64_t(1), nullptr));
  ASSERT_TRUE(ps.set_value("str", std::string("s"), nullptr));
  ps.open_section("sec", nullptr, true);
  harray strings = ps.insert_first_value("five", std::string("1"), nullptr);
  for (const char* v : {"2", "3", "4", "5"})
    ASSERT_TRUE(ps.insert_next_value(strings, std::string(v)));
  ASSERT_NE(ps.insert_first_value("other_kind", std::uint64_t(1), nullptr), nullptr);

  // The names cover a number, a string, a section, an array of another element type and a
  // five-element array of the same type. The last one matters most: a call that appended would
  // leave six elements instead of just "only".
  for (const char* name : {"num", "str", "sec", "other_kind", "five"})
  {
    SCOPED_TRACE(name);
    harray h = ps.insert_first_value(name, std::string("only"), nullptr);
    ASSERT_NE(h, nullptr);
    // Two steps are needed because an entry holds the array_entry variant, which in turn holds the
    // array of one concrete element type.
    const auto& arr = boost::get<array_entry_t<std::string>>(boost::get<array_entry>(*root_entry(ps, name)));
    EXPECT_EQ(arr.m_array, std::vector<std::string>{"only"});
  }
  // A handle taken earlier still names the entry's (new) array.
  EXPECT_TRUE(ps.insert_next_value(strings, std::string("more")));
}

// An array keeps the element type of its first value, and even a signed 2 offered to an unsigned
// array is refused rather than converted. Reading, by contrast, does convert.
TEST(portable_storage, insert_next_value_refuses_another_kind_and_null_handles)
{
  log_capture logs("*:ERROR");
  portable_storage ps;
  harray h = ps.insert_first_value("a", std::uint64_t(1), nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(ps.insert_next_value(h, std::int64_t(2)));
  EXPECT_EQ(boost::get<array_entry_t<std::uint64_t>>(*h).m_array.size(), 1u);
  // The type named in this message is the one offered, int64, not the one the array holds.
  EXPECT_EQ(logs.count("default", std::string("unexpected type in insert_next_value: ") +
                                    typeid(array_entry_t<std::int64_t>).name()),
            1u)
    << logs.all_text();

  harray strings = ps.insert_first_value("s", std::string("x"), nullptr);
  hsection child = nullptr;
  EXPECT_FALSE(ps.insert_next_section(strings, child));
  EXPECT_EQ(child, nullptr);
  // Here the message names the type the array really holds, and it is logged under "serialization"
  // rather than "default" as for values.
  EXPECT_EQ(logs.count("serialization", std::string("unexpected type(not 'section') in insert_next_section, type: ") +
                                          typeid(array_entry_t<std::string>).name()),
            1u)
    << logs.all_text();

  // The earlier refusals have already filled the capture, so silence for null handles is shown by
  // an unchanged record count.
  const size_t before = logs.records().size();
  EXPECT_FALSE(ps.insert_next_value(nullptr, std::uint64_t(1)));
  EXPECT_FALSE(ps.insert_next_section(nullptr, child));
  EXPECT_EQ(logs.records().size(), before);
}

// Both insert calls must take the text over. If either copied it, the caller's variable would
// still hold its 40 characters.
TEST(portable_storage, moves_strings_into_arrays)
{
  portable_storage ps;
  std::string first(40, 'a'), next(40, 'b');
  harray h = ps.insert_first_value("s", std::move(first), nullptr);
  ASSERT_TRUE(ps.insert_next_value(h, std::move(next)));
  EXPECT_TRUE(first.empty());
  EXPECT_TRUE(next.empty());
}

TEST(portable_storage, builds_and_walks_arrays_of_sections)
{
  portable_storage ps;
  hsection child = nullptr;
  harray h = ps.insert_first_section("list", child, nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(ps.set_value("i", std::uint64_t(0), child));
  for (std::uint64_t i = 1; i < 3; ++i)
  {
    hsection next = nullptr;
    ASSERT_TRUE(ps.insert_next_section(h, next));
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(ps.set_value("i", std::uint64_t(i), next));
  }

  hsection walk = nullptr;
  for (int pass = 0; pass < 2; ++pass)  // a second first-step restarts the walk
  {
    harray w = ps.get_first_section("list", walk, nullptr);
    // Reading returns the same handle that building did: both point at the one array entry in the
    // document.
    ASSERT_EQ(w, h);
    std::vector<std::uint64_t> seen;
    // The first section has already been delivered by get_first_section, so the body must run once
    // before the first step; a plain while loop would skip the section with i equal to 0.
    do
    {
      // 99 is not among the stored values 0, 1 and 2, so a get_value that reported success without
      // writing would be noticed.
      std::uint64_t v = 99;
      ASSERT_TRUE(ps.get_value("i", v, walk));
      seen.push_back(v);
    } while (ps.get_next_section(w, walk));
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(walk, nullptr);
    // Gives walk some non-null address, which the test never follows, to show that a step past the
    // end writes null itself rather than leaving an earlier null in place.
    walk = reinterpret_cast<hsection>(&seen);
    EXPECT_FALSE(ps.get_next_section(w, walk));
    EXPECT_EQ(walk, nullptr);
  }
}

TEST(portable_storage, get_first_section_is_null_for_anything_but_a_non_empty_array_of_sections)
{
  portable_storage ps;
  ASSERT_TRUE(ps.set_value("number", std::uint64_t(1), nullptr));
  ASSERT_NE(ps.insert_first_value("ints", std::uint64_t(1), nullptr), nullptr);
  hsection child = nullptr;
  ASSERT_NE(ps.insert_first_section("empty", child, nullptr), nullptr);
  // insert_first_section makes an array with one element, so an empty one is obtained by clearing
  // the stored array directly.
  boost::get<array_entry_t<section>>(boost::get<array_entry>(*root_entry(ps, "empty"))).m_array.clear();

  section marker;
  for (const char* name : {"missing", "number", "ints", "empty"})
  {
    SCOPED_TRACE(name);
    // A failed first step leaves the handle alone, so it must still point at marker. This differs
    // from get_next_section, which sets it to null at the end.
    hsection out = &marker;
    EXPECT_EQ(ps.get_first_section(name, out, nullptr), nullptr);
    EXPECT_EQ(out, &marker);
  }
}

TEST(portable_storage, walks_arrays_of_values_with_conversion)
{
  portable_storage ps;
  harray h = ps.insert_first_value("v", std::int64_t(1), nullptr);
  ASSERT_TRUE(ps.insert_next_value(h, std::int64_t(2)));
  ASSERT_TRUE(ps.insert_next_value(h, std::int64_t(3)));
  std::uint32_t v = 0;
  ASSERT_EQ(ps.get_first_value("v", v, nullptr), h);
  std::vector<std::uint32_t> seen{v};
  // The walk position is kept in the array, not in the caller, so get_first_value has to run
  // first, and h serves for stepping because it is the same handle.
  while (ps.get_next_value(h, v))
    seen.push_back(v);
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_FALSE(ps.get_next_value(h, v));

  // An element that does not convert throws; the target is untouched and
  // the element counts as read.
  harray strings = ps.insert_first_value("s", std::string("a"), nullptr);
  ASSERT_TRUE(ps.insert_next_value(strings, std::string("b")));
  std::uint32_t target = 77;
  EXPECT_THROW(ps.get_first_value("s", target, nullptr), std::runtime_error);
  EXPECT_EQ(target, 77u);
  // The array holds "a" and "b". The first read threw on "a" and yet moved on, so this one throws
  // on "b" and the next finds the end and returns false. If a failed element were not counted, the
  // same one would throw again and a loop that catches and retries would not finish.
  EXPECT_THROW(ps.get_next_value(strings, target), std::runtime_error);
  EXPECT_FALSE(ps.get_next_value(strings, target));

  // A single value is not an array of one.
  ASSERT_TRUE(ps.set_value("single", std::uint64_t(4), nullptr));
  EXPECT_EQ(ps.get_first_value("single", target, nullptr), nullptr);
  EXPECT_EQ(ps.get_first_value("missing", target, nullptr), nullptr);
  EXPECT_EQ(target, 77u);
}

TEST(portable_storage, value_operations_reach_nested_sections_through_handles)
{
  portable_storage ps;
  hsection a = ps.open_section("a", nullptr, true);
  hsection b = ps.open_section("b", a, true);
  ASSERT_TRUE(ps.set_value("x", std::uint64_t(42), b));
  ASSERT_NE(ps.insert_first_value("list", std::string("v"), b), nullptr);
  std::uint64_t x = 0;
  // The inner call yields the handle of "a", which becomes the parent for looking up "b". A null
  // parent at either step would mean the root instead.
  ASSERT_TRUE(ps.get_value("x", x, ps.open_section("b", ps.open_section("a", nullptr), false)));
  EXPECT_EQ(x, 42u);
  // Lookup covers the given section alone and does not descend, so "x", which lives in a.b, is not
  // found from the root.
  EXPECT_FALSE(ps.get_value("x", x, nullptr));
  std::string v;
  EXPECT_NE(ps.get_first_value("list", v, b), nullptr);
  EXPECT_EQ(v, "v");
}

TEST(portable_storage, sections_taken_out_of_a_document_outlive_it)
{
  // The document's nodes live in memory it owns; a section moved out keeps
  // that memory alive, a copied one owns its own.
  section moved;
  section copied;
  std::unique_ptr<section> move_constructed;
  {
    portable_storage ps;
    ASSERT_TRUE(ps.load_from_json("{\"s\": {\"a\": 1, \"b\": \"longer than the short-string buffer\", "
                                  "\"c\": {\"d\": [1, 2]}, \"e\": [{\"f\": true}]}, \"t\": {\"x\": 2}}"));
    section& s = boost::get<section>(*ps.find_storage_entry("s", ps.root_section()));
    // The copy has to come before the move, since the next line takes the contents out of s.
    copied = s;
    moved = std::move(s);
    // Covers construction by move, a separate path from the move assignment above.
    move_constructed = std::make_unique<section>(std::move(boost::get<section>(*ps.find_storage_entry("t", ps.root_section()))));
    // The document goes on being used after the move.
    ps.set_value("s", std::string("replaced"), nullptr);
    ASSERT_NE(ps.open_section("u", nullptr, true), nullptr);
  }
  // The document is gone by now. Adding "g" makes each map allocate as well as read: a, b, c and e
  // were loaded, and "g" brings the count to 5.
  for (section* s : {&moved, &copied})
  {
    s->m_entries["g"] = std::uint64_t(7);
    EXPECT_EQ(boost::get<std::uint64_t>(s->m_entries.at("a")), 1u);
    EXPECT_EQ(boost::get<std::string>(s->m_entries.at("b")), "longer than the short-string buffer");
    const auto& c = boost::get<section>(s->m_entries.at("c"));
    EXPECT_EQ(boost::get<array_entry_t<std::uint64_t>>(boost::get<array_entry>(c.m_entries.at("d"))).m_array.size(), 2u);
    EXPECT_EQ(s->m_entries.size(), 5u);
  }
  EXPECT_EQ(boost::get<std::uint64_t>(move_constructed->m_entries.at("x")), 2u);
  // Erasing and inserting checks that the section can still release an old node and make a new one
  // after its document has been destroyed, leaving "y" alone.
  move_constructed->m_entries.erase("x");
  move_constructed->m_entries["y"] = std::string(40, 'y');
  EXPECT_EQ(move_constructed->m_entries.size(), 1u);
}
