// The exception family and the options of the chain database.
#include <gtest/gtest.h>

#include <boost/program_options.hpp>
#include <functional>
#include <memory>

#include "blockchain_db/blockchain_db.h"
#include "blockchain_db/db_exceptions.h"

namespace
{
  using namespace quillstone;

  // Wraps the throw of E in a std::function, so that classes of different types fit one table; E
  // must be constructible from a C string.
  template <class E>
  std::function<void(const std::string&)> thrower()
  {
    return [](const std::string& text) { throw E(text.c_str()); };
  }

  TEST(db_exceptions, every_class_carries_its_text_and_is_caught_as_the_family)
  {
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> classes = {
      {"DB_ERROR", thrower<DB_ERROR>()},           {"DB_ERROR_TXN_START", thrower<DB_ERROR_TXN_START>()},
      {"DB_OPEN_FAILURE", thrower<DB_OPEN_FAILURE>()}, {"BLOCK_DNE", thrower<BLOCK_DNE>()},
      {"BLOCK_PARENT_DNE", thrower<BLOCK_PARENT_DNE>()}, {"BLOCK_EXISTS", thrower<BLOCK_EXISTS>()},
      {"TX_DNE", thrower<TX_DNE>()},               {"TX_EXISTS", thrower<TX_EXISTS>()},
      {"OUTPUT_DNE", thrower<OUTPUT_DNE>()},       {"KEY_IMAGE_EXISTS", thrower<KEY_IMAGE_EXISTS>()},
    };
    // An empty text, an ordinary one and one of 300 characters, which would come back shortened if
    // a class kept its text in a smaller fixed buffer.
    const std::vector<std::string> texts = {"", "Attempted to retrieve non-existent block height", std::string(300, 'x')};
    for (const auto& c : classes)
      for (const std::string& text : texts)
      {
        SCOPED_TRACE(c.first);
        // Both flags start false for each pair of class and text, so a thrower that returns
        // without throwing fails the two checks after the handlers instead of passing unnoticed.
        bool as_family = false, as_std = false;
        try
        {
          c.second(text);
        }
        catch (const DB_EXCEPTION& e)
        {
          as_family = true;
          EXPECT_EQ(text, e.what());
          // A copy outlives the exception it was copied from.
          std::unique_ptr<std::exception_ptr> copy;
          try
          {
            throw;
          }
          catch (...)
          {
            copy = std::make_unique<std::exception_ptr>(std::current_exception());
          }
          try
          {
            // Catching this one as std::exception shows that the family can also be handled by
            // callers that know only the standard base.
            std::rethrow_exception(*copy);
          }
          catch (const std::exception& again)
          {
            as_std = true;
            EXPECT_EQ(text, again.what());
          }
        }
        EXPECT_TRUE(as_family);
        EXPECT_TRUE(as_std);
      }
  }

  TEST(db_options, registers_sync_mode_and_salvage_with_their_defaults_and_texts)
  {
    namespace po = boost::program_options;
    po::options_description desc;
    BlockchainDB::init_options(desc);
    // With false the name must match in full, not as a prefix. An unknown name gives null, hence
    // the ASSERTs before the pointers are used.
    const po::option_description* sync = desc.find_nothrow("db-sync-mode", false);
    const po::option_description* salvage = desc.find_nothrow("db-salvage", false);
    ASSERT_NE(nullptr, sync);
    ASSERT_NE(nullptr, salvage);
    EXPECT_EQ("Specify sync option, using format "
              "[safe|fast|fastest]:[sync|async]:[<nblocks_per_sync>[blocks]|<nbytes_per_sync>[bytes]].",
              sync->description());
    EXPECT_EQ("Try to salvage a blockchain database if it seems corrupted", salvage->description());

    // With the program name alone nothing is set by the user, so store fills the map from the
    // registered defaults.
    const char* argv[] = {"prog"};
    po::variables_map vm;
    po::store(po::parse_command_line(1, argv, desc), vm);
    // as<> throws when the stored type differs, so these lines check the options' types along with
    // their values.
    EXPECT_EQ("fast:async:250000000bytes", vm["db-sync-mode"].as<std::string>());
    EXPECT_FALSE(vm["db-salvage"].as<bool>());
    // The switch is given without a value and must read as true; a second map keeps the first
    // parse's defaults out of the result.
    const char* argv2[] = {"prog", "--db-salvage"};
    po::variables_map vm2;
    po::store(po::parse_command_line(2, argv2, desc), vm2);
    EXPECT_TRUE(vm2["db-salvage"].as<bool>());
  }
}
