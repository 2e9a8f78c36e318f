// The balance book against a count of every output with the unlock rules,
// after each of a long run of random changes (outputs received, spent in
// the pool and mined, unspent, frozen, thawed, their amounts corrected, the
// chain growing and the index pruned, the book made again); sums past the
// largest amount; and what a chain height below the book's is answered.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "wallet/rules/balance_book.h"

namespace rules = tools::rules;

namespace
{
  using unlocked_map = std::map<std::uint32_t, rules::balance_book::subaddress_balance>;

  // Every output counted as the wallet did before the book: a pass over
  // the whole list per question.
  struct recount
  {
    const std::vector<rules::output_state>& outputs;

    bool balances(std::uint32_t major, bool strict, std::map<std::uint32_t, std::uint64_t>& out) const
    {
      out.clear();
      for (const auto& o : outputs)
      {
        if (o.index.major != major || !rules::counts_for_balance(o, strict))
          continue;
        std::uint64_t& b = out[o.index.minor];
        if (__builtin_add_overflow(b, o.amount, &b))
          return false;
      }
      return true;
    }

    bool unlocked(std::uint32_t major, bool strict, std::uint64_t height, std::uint64_t now, unlocked_map& out) const
    {
      out.clear();
      for (const auto& o : outputs)
      {
        if (o.index.major != major || !rules::counts_for_balance(o, strict))
          continue;
        auto& b = out[o.index.minor];
        if (__builtin_add_overflow(b.balance, o.amount, &b.balance))
          return false;
        if (rules::transfer_unlocked(o.unlock_time, o.block_height, height, quillstone::TESTNET, [now] { return now; }))
          b.unlocked += o.amount;
        else
        {
          const rules::unlock_wait w = rules::time_to_unlock(o.unlock_time, o.block_height, height, now);
          b.wait.blocks = std::max(b.wait.blocks, w.blocks);
          b.wait.seconds = std::max(b.wait.seconds, w.seconds);
        }
      }
      return true;
    }

    std::map<std::uint32_t, std::uint64_t> unspent(std::uint32_t major) const
    {
      std::map<std::uint32_t, std::uint64_t> counts;
      for (const auto& o : outputs)
        if (!o.spent && o.index.major == major)
          ++counts[o.index.minor];
      return counts;
    }
  };

  std::string text_of(const unlocked_map& m)
  {
    std::string t;
    for (const auto& e : m)
      t += std::to_string(e.first) + ":" + std::to_string(e.second.balance) + "/" + std::to_string(e.second.unlocked) +
           "/" + std::to_string(e.second.wait.blocks) + "/" + std::to_string(e.second.wait.seconds) + " ";
    return t;
  }

  // The book and the recount agree on every account and kind of balance.
  void expect_same(const rules::balance_book& book, const std::vector<rules::output_state>& outputs,
                   std::uint64_t height, std::uint64_t now, const std::string& step)
  {
    const recount counted{outputs};
    for (std::uint32_t major = 0; major < 3; ++major)
    {
      for (const bool strict : {false, true})
      {
        std::map<std::uint32_t, std::uint64_t> a, b;
        EXPECT_EQ(book.balances(major, strict, a), counted.balances(major, strict, b)) << step;
        EXPECT_EQ(a, b) << step << " account " << major << (strict ? " strict" : "");
        unlocked_map c, d;
        ASSERT_TRUE(book.covers(height)) << step;
        EXPECT_EQ(book.unlocked_balances(major, strict, height, [now] { return now; }, now, c),
                  counted.unlocked(major, strict, height, now, d))
          << step;
        // The book leaves the unlocked amount of the recount's waits as the
        // balance less the locked part.
        EXPECT_EQ(text_of(c), text_of(d)) << step << " account " << major << (strict ? " strict" : "");
      }
      EXPECT_EQ(book.unspent_counts(major), counted.unspent(major)) << step;
    }
  }
}

TEST(balance_book, follows_every_kind_of_change_as_a_recount_sees_it)
{
  std::mt19937_64 random(58);
  const auto pick = [&random](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random); };
  std::mt19937_64 random_remake(59);
  std::uniform_int_distribution<int> remake(0, 49);
  rules::balance_book book(quillstone::TESTNET);
  std::vector<rules::output_state> outputs;
  std::uint64_t height = 100;
  const std::uint64_t now = 1700000000;
  for (int step = 0; step < 3000; ++step)
  {
    const std::uint64_t what = pick(10);
    std::string name;
    if (what <= 2 || outputs.empty())
    {
      name = "receive";
      rules::output_state o;
      o.index = {static_cast<std::uint32_t>(pick(3)), static_cast<std::uint32_t>(pick(4))};
      o.amount = 1 + pick(1000000);
      o.block_height = height - pick(20);
      // Mostly no lock; some a height ahead or behind; a few a time.
      const std::uint64_t lock = pick(10);
      o.unlock_time = lock < 6 ? 0 : lock < 8 ? height + pick(30) : lock < 9 ? height - pick(50) : now - 500 + pick(1000);
      outputs.push_back(o);
      book.set(outputs.size() - 1, o, height);
    }
    else
    {
      const std::size_t id = pick(outputs.size());
      rules::output_state& o = outputs[id];
      switch (what)
      {
      case 3:
        name = "spent in the pool";
        o.spent = true;
        o.spent_height = 0;
        break;
      case 4:
        name = "spent, mined";
        o.spent = true;
        o.spent_height = height - pick(5);
        break;
      case 5:
        name = "unspent";
        o.spent = false;
        o.spent_height = 0;
        break;
      case 6:
        name = "frozen";
        o.frozen = true;
        break;
      case 7:
        name = "thawed";
        o.frozen = false;
        break;
      case 8:
        name = "amount corrected";
        o.amount = 1 + pick(1000000);
        break;
      default:
        name = "chain grows";
        height += 1 + pick(4);
        if (pick(2) == 0)
        {
          name += ", index pruned";
          book.prune(height);
        }
        break;
      }
      book.set(id, o, height);
      // Now and then the book is made again from the whole list at once,
      // and the changes after go on from what that made.
      if (remake(random_remake) == 0)
      {
        name += ", book made again";
        book.assign(outputs, height);
      }
    }
    expect_same(book, outputs, height, now, "step " + std::to_string(step) + ": " + name);
    if (HasFailure())
      return;
  }
  // Made again from the list: the same answers, and no more locked
  // entries than outputs still locked.
  rules::balance_book again(quillstone::TESTNET);
  for (std::size_t i = 0; i < outputs.size(); ++i)
    again.set(i, outputs[i], height);
  expect_same(again, outputs, height, now, "made again");
  book.prune(height);
  EXPECT_EQ(book.locked_entries(), again.locked_entries());
  EXPECT_LT(again.locked_entries(), outputs.size() / 2);
  // At once, from a chain height where most outputs are still locked (their
  // unlock heights out of the list's order): the same as one at a time.
  const std::uint64_t early = height - 40;
  rules::balance_book one_by_one(quillstone::TESTNET), at_once(quillstone::TESTNET);
  for (std::size_t i = 0; i < outputs.size(); ++i)
    one_by_one.set(i, outputs[i], early);
  at_once.assign(outputs, early);
  expect_same(at_once, outputs, early, now, "made at once, early");
  EXPECT_EQ(at_once.locked_entries(), one_by_one.locked_entries());
}

TEST(balance_book, refuses_a_sum_past_the_largest_amount_and_takes_it_back_exactly)
{
  rules::balance_book book(quillstone::TESTNET);
  rules::output_state big;
  big.index = {0, 1};
  big.amount = UINT64_MAX / 2 + 1;
  book.set(0, big, 1000);
  std::map<std::uint32_t, std::uint64_t> out;
  ASSERT_TRUE(book.balances(0, false, out));
  EXPECT_EQ(out.at(1), UINT64_MAX / 2 + 1);
  book.set(1, big, 1000);
  EXPECT_FALSE(book.balances(0, false, out));
  std::map<std::uint32_t, rules::balance_book::subaddress_balance> unlocked;
  EXPECT_FALSE(book.unlocked_balances(0, false, 1000, [] { return 0; }, 0, unlocked));
  // Another account is unaffected; and once one goes, the sum is exact.
  EXPECT_TRUE(book.balances(1, false, out));
  rules::output_state spent = big;
  spent.spent = true;
  spent.spent_height = 900;
  book.set(1, spent, 1000);
  ASSERT_TRUE(book.balances(0, false, out));
  EXPECT_EQ(out.at(1), UINT64_MAX / 2 + 1);
  // Strict: each total fits, the two together do not.
  rules::output_state pool = big;
  pool.spent = true;
  pool.spent_height = 0;
  book.set(1, pool, 1000);
  EXPECT_TRUE(book.balances(0, false, out));
  EXPECT_FALSE(book.balances(0, true, out));
}

TEST(balance_book, answers_only_from_the_chain_height_it_was_built_at)
{
  rules::balance_book book(quillstone::TESTNET);
  rules::output_state o;
  o.amount = 5;
  o.block_height = 100;
  book.set(0, o, 200);  // unlocked at 200, so left out of the index
  EXPECT_EQ(book.locked_entries(), 0u);
  EXPECT_TRUE(book.covers(200));
  EXPECT_TRUE(book.covers(300));
  // At 105 it would be locked again, which the book cannot tell.
  EXPECT_FALSE(book.covers(105));
  book.clear(quillstone::TESTNET);
  book.set(0, o, 105);
  EXPECT_EQ(book.locked_entries(), 1u);
  std::map<std::uint32_t, rules::balance_book::subaddress_balance> out;
  ASSERT_TRUE(book.unlocked_balances(0, false, 105, [] { return 0; }, 0, out));
  EXPECT_EQ(out.at(0).unlocked, 0u);
  EXPECT_EQ(out.at(0).wait.blocks, 5u);
  ASSERT_TRUE(book.unlocked_balances(0, false, 110, [] { return 0; }, 0, out));
  EXPECT_EQ(out.at(0).unlocked, 5u);
  book.prune(110);
  EXPECT_EQ(book.locked_entries(), 0u);
  EXPECT_FALSE(book.covers(109));
}
