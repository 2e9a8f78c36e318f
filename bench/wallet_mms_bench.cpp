// Saving and loading a message store of 20 signers and 200 messages, next
// to the least work such a state file needs:
//
//   save:  the store's write_to_file (serialize, slow-hash key, ChaCha20,
//          envelope, synced temporary file and rename).
//   reference save: one slow hash, ChaCha20 of a body of the same size and
//          one save_string_to_file of a file of the same size.
//   load:  the store's read_from_file (read, parse the envelope, slow-hash
//          key, ChaCha20, parse the body into a fresh record).
//   reference load: one file read, one slow hash, ChaCha20 of the bytes.
//
// The pairs run back to back in each iteration, each side timed alone, and
// report the medians of both sides and of the per-pair ratio (goal: within
// 1.2). A message check is measured the same way (see below). Run in the
// release build:
//   wallet_mms_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "crypto/chacha.h"
#include "file_io_utils.h"
#include "net/http_client.h"
#include "storages/portable_storage.h"
#include "string_encoding.h"
#include "wallet/mms/bitmessage_xml.h"
#include "wallet/mms/message_store.h"

namespace
{
  struct fixture
  {
    std::string dir;
    std::string path;
    std::string reference_path;
    mms::multisig_wallet_state state;
    std::unique_ptr<mms::message_store> store;
    std::size_t body_size = 0;
    std::size_t file_size = 0;

    fixture()
    {
      char pattern[] = "/tmp/kavrel-bench-mms-XXXXXX";
      dir = ::mkdtemp(pattern);
      path = dir + "/w.mms";
      reference_path = dir + "/reference";
      std::memset(state.view_secret_key.data, 0x21, 32);
      state.view_secret_key.data[31] = 5;

      mms::message_store_record record;
      record.m_active = true;
      record.m_num_authorized_signers = 20;
      record.m_num_required_signers = 11;
      record.m_nettype = 0;
      for (std::uint32_t i = 0; i < 20; ++i)
      {
        mms::authorized_signer s;
        s.label = "signer " + std::to_string(i);
        s.transport_address = "BM-2cUqBbiJhTCQsTeocfocNP6t4Z" + std::to_string(i);
        s.kavrel_address_known = true;
        std::memset(s.kavrel_address.m_spend_public_key.data, static_cast<int>(i), 32);
        s.is_me = i == 0;
        s.index = i;
        record.m_signers.push_back(s);
      }
      for (std::uint32_t i = 0; i < 200; ++i)
      {
        mms::message m;
        m.id = i + 1;
        m.type = mms::message_type::partially_signed_tx;
        // A partially signed transaction set is some kilobytes.
        m.content = std::string(4000 + i, static_cast<char>('a' + i % 26));
        m.created_time = m.modified_time = 1700000000 + i;
        m.signer_index = i % 20;
        record.m_messages.push_back(m);
      }
      record.m_next_message_id = 201;

      // The file written once by hand, then read by the store.
      std::string body;
      mms::store_record_to_bytes(record, body);
      body_size = body.size();
      crypto::chacha_key key;
      mms::derive_file_key(state.view_secret_key, key);
      mms::file_data envelope;
      envelope.magic_string = "MMS";
      envelope.encrypted_data.resize(body.size());
      crypto::chacha20(body.data(), body.size(), key, envelope.iv, &envelope.encrypted_data[0]);
      std::string bytes;
      mms::file_data_to_bytes(envelope, bytes);
      file_size = bytes.size();
      quex::file_io_utils::save_string_to_file(path, bytes);
      store = std::make_unique<mms::message_store>(nullptr);
      store->read_from_file(state, path, false);
    }

    ~fixture() { std::system(("rm -rf '" + dir + "'").c_str()); }
  };

  fixture& the_fixture()
  {
    static fixture f;
    return f;
  }

  double ms_of(const std::function<void()>& f)
  {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }

  double median(std::vector<double> v)
  {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }

  void reference_save(fixture& f, const std::string& body)
  {
    crypto::chacha_key key;
    mms::derive_file_key(f.state.view_secret_key, key);
    crypto::chacha_iv iv{};
    std::string bytes(f.file_size, '\0');
    crypto::chacha20(body.data(), body.size(), key, iv, &bytes[f.file_size - body.size()]);
    if (!quex::file_io_utils::save_string_to_file(f.reference_path, bytes))
      std::abort();
  }

  void reference_load(fixture& f)
  {
    std::string bytes;
    if (!quex::file_io_utils::load_file_to_string(f.path, bytes))
      std::abort();
    crypto::chacha_key key;
    mms::derive_file_key(f.state.view_secret_key, key);
    crypto::chacha_iv iv{};
    std::string plain(bytes.size(), '\0');
    crypto::chacha20(bytes.data(), bytes.size(), key, iv, &plain[0]);
    benchmark::DoNotOptimize(plain.data());
  }

  void BM_save_pairs(benchmark::State& state)
  {
    fixture& f = the_fixture();
    const std::string body(f.body_size, 'b');
    std::vector<double> ours, theirs, ratios;
    for (auto _ : state)
    {
      const double t_reference = ms_of([&] { reference_save(f, body); });
      const double t_store = ms_of([&] { f.store->write_to_file(f.state, f.path); });
      theirs.push_back(t_reference);
      ours.push_back(t_store);
      ratios.push_back(t_store / t_reference);
    }
    state.counters["reference_ms"] = median(theirs);
    state.counters["store_ms"] = median(ours);
    state.counters["ratio"] = median(ratios);
    state.counters["file_bytes"] = static_cast<double>(f.file_size);
  }
  BENCHMARK(BM_save_pairs)->Unit(benchmark::kMillisecond)->Iterations(21);

  void BM_load_pairs(benchmark::State& state)
  {
    fixture& f = the_fixture();
    std::vector<double> ours, theirs, ratios;
    for (auto _ : state)
    {
      const double t_reference = ms_of([&] { reference_load(f); });
      // The loaded store is freed outside the timing.
      auto store = std::make_unique<mms::message_store>(nullptr);
      const double t_store = ms_of([&] { store->read_from_file(f.state, f.path, false); });
      if (store->record().m_messages.size() != 200)
        state.SkipWithError("not all messages read");
      store.reset();
      theirs.push_back(t_reference);
      ours.push_back(t_store);
      ratios.push_back(t_store / t_reference);
    }
    state.counters["reference_ms"] = median(theirs);
    state.counters["store_ms"] = median(ours);
    state.counters["ratio"] = median(ratios);
  }
  BENCHMARK(BM_load_pairs)->Unit(benchmark::kMillisecond)->Iterations(21);
}

namespace
{
  // The body's serialization alone (no key, no cipher, no file).
  void BM_serialize_body(benchmark::State& state)
  {
    fixture& f = the_fixture();
    for (auto _ : state)
    {
      std::string body;
      mms::store_record_to_bytes(f.store->record(), body);
      benchmark::DoNotOptimize(body.data());
    }
  }
  BENCHMARK(BM_serialize_body)->Unit(benchmark::kMicrosecond);
}

// A message check over an inbox of 200 messages for this wallet, served by
// a loopback HTTP server in this process that gives the same answer to
// every request, next to the least work the check needs:
//
//   check: a fresh store's check_for_messages (fetch, decode, verify,
//          decrypt, store 200 messages; the store has no file).
//   reference check: the same fetch with the same client, the inbox JSON
//          read, and per message: base64 twice, the JSON read, one Keccak,
//          one signature check, one key derivation, one slow hash and
//          ChaCha20.
// Goal: within 1.3.
namespace
{
  constexpr std::size_t inbox_size = 200;

  // Answers each connection's one request with the fixed reply, then closes.
  class fixed_reply_server
  {
  public:
    explicit fixed_reply_server(std::string reply) : m_reply(std::move(reply))
    {
      m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof(address);
      if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(m_listen, 8) != 0 ||
          ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
      m_port = ntohs(address.sin_port);
      m_thread = std::thread([this] { serve(); });
    }
    ~fixed_reply_server()
    {
      m_stop = true;
      ::shutdown(m_listen, SHUT_RDWR);
      ::close(m_listen);
      m_thread.join();
    }
    std::uint16_t port() const { return m_port; }

  private:
    void serve()
    {
      while (!m_stop)
      {
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0)
          return;
        std::string in;
        char chunk[4096];
        std::size_t end = std::string::npos, body = 0;
        while (true)
        {
          if (end == std::string::npos && (end = in.find("\r\n\r\n")) != std::string::npos)
          {
            const std::size_t at = in.find("Content-Length: ");
            body = at == std::string::npos ? 0 : std::strtoul(in.c_str() + at + 16, nullptr, 10);
          }
          if (end != std::string::npos && in.size() >= end + 4 + body)
            break;
          const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
          if (got <= 0)
            break;
          in.append(chunk, static_cast<std::size_t>(got));
        }
        std::size_t sent = 0;
        while (sent < m_reply.size())
        {
          const ssize_t wrote = ::send(fd, m_reply.data() + sent, m_reply.size() - sent, MSG_NOSIGNAL);
          if (wrote <= 0)
            break;
          sent += static_cast<std::size_t>(wrote);
        }
        ::close(fd);
      }
    }

    std::string m_reply;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
  };

  class plain_http_client : public quex::net_utils::http::http_simple_client
  {
  public:
    using quex::net_utils::http::http_simple_client::set_server;
    void set_server(std::string host, std::string port, boost::optional<quex::net_utils::http::login> user,
                    quex::net_utils::ssl_options_t) override
    {
      quex::net_utils::http::http_simple_client::set_server(
        std::move(host), std::move(port), std::move(user),
        quex::net_utils::ssl_options_t{quex::net_utils::ssl_support_t::disabled});
    }
  };

  std::string base64_of(const std::string& s)
  {
    return quex::string_encoding::base64_encode(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  }

  struct inbox_fixture
  {
    mms::multisig_wallet_state sender, receiver;
    std::unique_ptr<fixed_reply_server> server;
    const std::string own_address = "BM-2cVE8v7L4qb14R5iU2no9oizkx8MpuvRZ7";
    const std::string sender_address = "BM-2cTux3PGRqHTEH6wyUP2sWeT4LrsGgy63z";

    inbox_fixture()
    {
      crypto::secret_key spend;
      crypto::generate_keys(sender.address.m_spend_public_key, spend);
      crypto::generate_keys(sender.address.m_view_public_key, sender.view_secret_key);
      crypto::generate_keys(receiver.address.m_spend_public_key, spend);
      crypto::generate_keys(receiver.address.m_view_public_key, receiver.view_secret_key);

      std::string json = "{\"inboxMessages\": [";
      for (std::size_t i = 0; i < inbox_size; ++i)
      {
        mms::transport_message m{};
        m.source_kavrel_address = sender.address;
        m.source_transport_address = sender_address;
        m.destination_kavrel_address = receiver.address;
        m.destination_transport_address = own_address;
        m.timestamp = 1714564800 + i;
        m.type = static_cast<std::uint32_t>(mms::message_type::multisig_sync_data);
        m.subject = mms::message_store::message_subject(m.timestamp);
        // Multisig sync data of a few outputs: some kilobytes.
        mms::message_store::encrypt(receiver.address.m_view_public_key, std::string(3000 + i, char('a' + i % 26)),
                                    m.content, m.encryption_public_key, m.iv);
        m.hash = crypto::qs_fast_hash(m.content.data(), m.content.size());
        crypto::generate_signature(m.hash, sender.address.m_view_public_key, sender.view_secret_key, m.signature);
        quex::serialization::portable_storage stg;
        m.store(stg);
        std::string text;
        stg.dump_as_json(text, 0, true);
        json += std::string(i ? "," : "") + "{\"msgid\": \"" + std::to_string(i) + "\", \"toAddress\": \"" +
                own_address + "\", \"message\": \"" + base64_of(base64_of(text)) + "\", \"encodingType\": 2}";
      }
      json += "]}";
      const std::string body = "<?xml version='1.0'?>\n<methodResponse>\n<params>\n<param>\n<value><string>" +
                               mms::bitmessage_xml::escape(json) +
                               "</string></value>\n</param>\n</params>\n</methodResponse>\n";
      server = std::make_unique<fixed_reply_server>("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                                                    std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(server->port()) + "/"; }
  };

  inbox_fixture& the_inbox()
  {
    static inbox_fixture f;
    return f;
  }

  std::size_t reference_check(inbox_fixture& f)
  {
    plain_http_client client;
    client.set_server("127.0.0.1", std::to_string(f.server->port()), boost::none, quex::net_utils::ssl_options_t{});
    const quex::net_utils::http::http_response_info* response = nullptr;
    quex::net_utils::http::fields_list fields{{"Authorization", "Basic dXNlcjpwYXNz"},
                                              {"Content-Type", "application/xml; charset=utf-8"}};
    if (!client.invoke("/", "POST", "<methodCall/>", std::chrono::seconds(15), &response, fields) || !response)
      std::abort();
    const mms::bitmessage_xml::answer a = mms::bitmessage_xml::read_answer(response->m_body);
    mms::bitmessage_rpc::inbox_messages_response_t inbox;
    if (!mms::bitmessage_xml::parse_inbox(a.text, inbox))
      std::abort();
    std::size_t taken = 0;
    for (const auto& entry : inbox.inboxMessages)
    {
      mms::transport_message m{};
      if (!mms::bitmessage_xml::decode_inbox_message(entry.message, m))
        continue;
      const crypto::hash h = crypto::qs_fast_hash(m.content.data(), m.content.size());
      if (!crypto::check_signature(h, m.source_kavrel_address.m_view_public_key, m.signature))
        continue;
      std::string plain;
      mms::message_store::decrypt(m.content, m.encryption_public_key, m.iv, f.receiver.view_secret_key, plain);
      benchmark::DoNotOptimize(plain.data());
      ++taken;
    }
    return taken;
  }

  void BM_check_pairs(benchmark::State& state)
  {
    inbox_fixture& f = the_inbox();
    std::vector<double> ours, theirs, ratios;
    for (auto _ : state)
    {
      std::size_t reference_taken = 0;
      const double t_reference = ms_of([&] { reference_taken = reference_check(f); });
      auto store = std::make_unique<mms::message_store>(std::make_unique<plain_http_client>());
      store->set_transport_options(f.url(), quex::wipeable_string("user:pass"));
      store->setup_store(f.receiver, "me", f.own_address, 2, 2);
      store->set_signer(f.receiver, 1, std::string("sender"), f.sender_address, f.sender.address);
      std::vector<mms::message> got;
      const double t_store = ms_of([&] { store->check_for_messages(f.receiver, got); });
      if (got.size() != inbox_size || reference_taken != inbox_size)
        state.SkipWithError("not all messages taken");
      store.reset();
      theirs.push_back(t_reference);
      ours.push_back(t_store);
      ratios.push_back(t_store / t_reference);
    }
    state.counters["reference_ms"] = median(theirs);
    state.counters["store_ms"] = median(ours);
    state.counters["ratio"] = median(ratios);
  }
  BENCHMARK(BM_check_pairs)->Unit(benchmark::kMillisecond)->Iterations(5);
}
