/*
 * Checks who owns and destroys the elements of the vector and keyed registries, and how per-level
 * lookups, callback installation and hit counters behave. Tracked records the value of each
 * destroyed instance in one list shared by the tests. A test therefore fills its registry, clears
 * that list, and only then takes the step it wants to observe.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "el/registry.h"
#include "el/storage.h"
#include "el/typed_configurations.h"

namespace
{
  // Counts live instances so that tests can see exactly what was destroyed.
  struct Tracked
  {
    static std::vector<int>& destroyed()
    {
      static std::vector<int> d;
      return d;
    }
    explicit Tracked(int v) : value(v) {}
    // Lets a registry be copied element by element; a copy reports its own destruction under the
    // same value.
    Tracked(const Tracked& o) : value(o.value) {}
    virtual ~Tracked() { destroyed().push_back(value); }
    int value;

    // findIf is given a plain int and finds the element whose value equals it.
    struct Predicate
    {
      explicit Predicate(int v) : value(v) {}
      bool operator()(const Tracked* t) const { return t->value == value; }
      int value;
    };
  };

  using VectorRegistry = el::base::utils::RegistryWithPred<Tracked, Tracked::Predicate>;
  using MapRegistry = el::base::utils::Registry<Tracked, std::string>;

  // Keeps the registry's order, so comparing the result checks order as well as content.
  std::vector<int> values(const VectorRegistry& r)
  {
    std::vector<int> out;
    for (const Tracked* t : r.items())
      out.push_back(t->value);
    return out;
  }
}

TEST(logging_registry, remove_item_keeps_order_and_destroys_only_that_element)
{
  struct Case
  {
    int remove;
    std::vector<int> left;
  };
  // Removes the last, the middle and the first element in turn.
  const std::vector<Case> cases = {{3, {1, 2}}, {2, {1, 3}}, {1, {2, 3}}};
  for (const Case& c : cases)
  {
    VectorRegistry r;
    for (int v : {1, 2, 3})
      r.addItem(new Tracked(v));
    // The registry of the previous round destroyed its remaining elements when it went out of
    // scope; without this they would show up in the list below.
    Tracked::destroyed().clear();
    Tracked* item = r.findIf(c.remove);
    ASSERT_NE(item, nullptr);
    r.removeItem(item);
    EXPECT_EQ(values(r), c.left) << c.remove;
    EXPECT_EQ(Tracked::destroyed(), std::vector<int>{c.remove});
  }
}

TEST(logging_registry, remove_item_of_null_or_foreign_element_changes_nothing)
{
  VectorRegistry r;
  r.addItem(new Tracked(1));
  Tracked::destroyed().clear();
  Tracked* none = nullptr;
  r.removeItem(none);
  // Lives on the stack and was never added, so removeItem must not delete it. Its own destructor
  // runs after the checks and does not disturb them.
  Tracked foreign(7);
  Tracked* foreignPtr = &foreign;
  r.removeItem(foreignPtr);
  EXPECT_EQ(values(r), std::vector<int>{1});
  EXPECT_TRUE(Tracked::destroyed().empty());
}

TEST(logging_registry, keyed_add_replaces_and_destroys_old_value)
{
  MapRegistry r;
  r.addItem("a", new Tracked(1));
  Tracked::destroyed().clear();
  // The registry owns the value under a key, so replacing it must destroy the old one at once or
  // it would leak.
  r.addItem("a", new Tracked(2));
  EXPECT_EQ(Tracked::destroyed(), std::vector<int>{1});
  ASSERT_NE(r.findItem("a"), nullptr);
  EXPECT_EQ(r.findItem("a")->value, 2);
  EXPECT_EQ(r.size(), 1u);
  r.removeItem("missing");
  EXPECT_EQ(r.size(), 1u);
}

TEST(logging_registry, remove_all_and_copies_own_their_elements)
{
  VectorRegistry empty;
  empty.removeAll();
  EXPECT_TRUE(empty.empty());

  VectorRegistry r;
  r.addItem(new Tracked(1));
  r.addItem(new Tracked(2));
  VectorRegistry copy(r);
  EXPECT_EQ(values(copy), values(r));
  // Different addresses with equal values prove a deep copy; shared pointers would be destroyed
  // twice.
  EXPECT_NE(copy.items()[0], r.items()[0]);
  Tracked::destroyed().clear();
  r.removeAll();
  EXPECT_EQ(r.size(), 0u);
  EXPECT_TRUE(r.empty());
  // Two and not four: the elements of the copy survive removeAll on the source.
  EXPECT_EQ(Tracked::destroyed().size(), 2u);
  EXPECT_EQ(values(copy), (std::vector<int>{1, 2}));
}

TEST(logging_registry, per_level_read_falls_back_to_global_then_fails_by_reference)
{
  // Trace has its own value, which wins over Global; Debug has none and takes Global's true.
  std::unordered_map<el::Level, bool> flags{{el::Level::Global, true}, {el::Level::Trace, false}};
  EXPECT_FALSE(el::base::TypedConfigurations::unsafeGetConfigByVal(el::Level::Trace, flags));
  EXPECT_TRUE(el::base::TypedConfigurations::unsafeGetConfigByVal(el::Level::Debug, flags));
  std::unordered_map<el::Level, bool> none;
  EXPECT_FALSE(el::base::TypedConfigurations::unsafeGetConfigByVal(el::Level::Debug, none));
  // A lookup by value can answer with a default when both the level and Global are missing. A
  // lookup by reference has nothing to refer to, so it throws.
  std::unordered_map<el::Level, std::string> formats;
  EXPECT_THROW(el::base::TypedConfigurations::unsafeGetConfigByRef(el::Level::Debug, formats), std::out_of_range);
}

TEST(logging_registry, default_dispatch_callback_installs_once)
{
  el::base::Storage* storage = el::base::getStorage();
  auto* first = storage->logDispatchCallback<el::base::DefaultLogDispatchCallback>("DefaultLogDispatchCallback");
  ASSERT_NE(first, nullptr);
  // The id is already taken, so the second installation reports false and the existing callback
  // object stays in place.
  EXPECT_FALSE(storage->installLogDispatchCallback<el::base::DefaultLogDispatchCallback>("DefaultLogDispatchCallback"));
  EXPECT_EQ(storage->logDispatchCallback<el::base::DefaultLogDispatchCallback>("DefaultLogDispatchCallback"), first);
}

TEST(logging_registry, hit_counters_follow_their_rules)
{
  // Hits are counted per file and line; each rule below uses a line of its own and so starts from
  // zero.
  el::base::RegisteredHitCounters counters;
  std::vector<bool> every;
  // With n = 3 the third and sixth hits pass. With n = 0, checked next, no hit does.
  for (int i = 0; i < 6; ++i)
    every.push_back(counters.everyNth("a.cpp", 1, 3));
  EXPECT_EQ(every, (std::vector<bool>{false, false, true, false, false, true}));
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(counters.everyNth("a.cpp", 2, 0));
  std::vector<bool> after;
  // The first two hits are held back and the later ones pass, the mirror image of firstNOnly
  // below.
  for (int i = 0; i < 4; ++i)
    after.push_back(counters.afterFirstN("a.cpp", 3, 2));
  EXPECT_EQ(after, (std::vector<bool>{false, false, true, true}));
  std::vector<bool> first;
  for (int i = 0; i < 3; ++i)
    first.push_back(counters.firstNOnly("a.cpp", 4, 2));
  EXPECT_EQ(first, (std::vector<bool>{true, true, false}));
}
