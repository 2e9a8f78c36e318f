// The wallet data methods on a wallet in memory: the input's first byte picks
// the method (address book, notes, attributes, output and key-image
// imports and exports), the rest is its "params". Every body gets a JSON
// answer with HTTP status 200 that is UTF-8, a refused call leaves the book,
// the notes, the attributes and the transfers as they were, a call adds at
// most one book row, and no text that is not UTF-8 is kept.
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/program_options.hpp>

#include "fuzz_check.h"
#include "utf8_text.h"
#include "wallet/engine/wallet2.h"
#include "wallet_access.h"
#include "wallet/rpc_server/wallet_rpc_server.h"

namespace
{
  using peek = tools::wallet2_test_access;
  using fuzz_support::check;

  const char* const methods[] = {"get_address_book", "add_address_book", "edit_address_book",
                                 "delete_address_book", "set_tx_notes", "get_tx_notes",
                                 "set_attribute", "export_outputs", "import_outputs",
                                 "export_key_images", "import_key_images"};

  struct served
  {
    boost::program_options::variables_map vm;
    tools::wallet_rpc_server server;
    tools::wallet2* wallet = nullptr;
    tools::wallet2_records::wallet_cache_state fresh;

    served()
    {
      boost::program_options::options_description desc;
      tools::wallet_rpc_server::init_options(desc);
      const char* argv[] = {"fuzz", "--rpc-bind-port=0"};
      boost::program_options::store(boost::program_options::parse_command_line(2, argv, desc), vm);

      auto w = fuzz_support::seeded_wallet(quillstone::TESTNET, 9);
      peek::set_offline(*w);
      wallet = w.get();
      fresh = peek::cache(*w);
      server.attach_wallet(std::move(w));
      tools::wallet_rpc_binding binding;
      binding.login = tools::login{std::string("fuzz"), tools::password_container(std::string("fuzz"))};
      check(server.init(&vm, binding));
    }
  };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static served s;
  if (size == 0)
    return 0;
  auto& cache = peek::cache(*s.wallet);
  cache = s.fresh;
  // One row to edit or delete.
  s.wallet->add_address_book_row(cache.m_account_public_address, nullptr, "row", false);
  const auto before = cache;

  const std::string method = methods[data[0] % (sizeof(methods) / sizeof(methods[0]))];
  quex::net_utils::http::http_request_info request;
  request.m_URI = "/json_rpc";
  request.m_http_method_str = "POST";
  request.m_body = R"({"jsonrpc":"2.0","id":0,"method":")" + method + R"(","params":)" +
                   std::string(reinterpret_cast<const char*>(data) + 1, size - 1) + "}";
  quex::net_utils::http::http_response_info response;
  quex::net_utils::connection_context_base context;
  check(s.server.handle_http_request(request, response, context));
  check(response.m_response_code == 200);
  check(response.m_body.size() > 2 && response.m_body.front() == '{' && response.m_body.back() == '}');
  check(quex::utf8::valid(response.m_body));
  for (const auto& row : cache.m_address_book)
    check(quex::utf8::valid(row.m_description));
  for (const auto& note : cache.m_tx_notes)
    check(quex::utf8::valid(note.second));
  for (const auto& attribute : cache.m_attributes)
    check(quex::utf8::valid(attribute.first) && quex::utf8::valid(attribute.second));

  check(cache.m_address_book.size() <= before.m_address_book.size() + 1);
  if (response.m_body.find("\"error\"") != std::string::npos)
  {
    check(cache.m_address_book.size() == before.m_address_book.size());
    check(cache.m_address_book.front().m_description == before.m_address_book.front().m_description);
    check(cache.m_tx_notes == before.m_tx_notes);
    check(cache.m_attributes == before.m_attributes);
    check(cache.m_transfers.size() == before.m_transfers.size());
  }
  return 0;
}
