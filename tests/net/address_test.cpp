// Tor and I2P addresses, the net error category and the address-text
// parsers.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "net/error.h"
#include "net/i2p_address.h"
#include "net/parse.h"
#include "net/tor_address.h"
#include "storages/portable_storage.h"

namespace nu = quex::net_utils;

namespace
{
  const std::string v2_onion = "abcdefghijklmnop.onion";
  const std::string v3_onion = std::string(56, 'a') + ".onion";
  const std::string b32 = std::string(52, 'z') + ".b32.i2p";
}

TEST(net_error, names_its_codes_and_conditions)
{
  EXPECT_STREQ("net::error_category", net::net_category().name());
  EXPECT_EQ("Invalid port value (expected 0-65535)", make_error_code(net::error::invalid_port).message());
  EXPECT_EQ("Unknown net::error", std::error_code(42, net::net_category()).message());
  EXPECT_EQ(std::error_code(net::error::invalid_port), std::errc::result_out_of_range);
  EXPECT_EQ(std::error_code(net::error::invalid_netmask), std::errc::result_out_of_range);
  EXPECT_NE(std::error_code(net::error::invalid_tor_address), std::errc::result_out_of_range);
}

TEST(tor_address, checks_hosts_and_ports)
{
  const struct
  {
    std::string text;
    std::error_code error;
    std::uint16_t port;
  } cases[] = {
    {v2_onion, {}, 7},
    {"ABCDEFGHIJKLMNOP.onion", {}, 7},
    {v3_onion, {}, 7},
    {v2_onion + ":8080", {}, 8080},
    {v2_onion + ":", {}, 7},
    {v2_onion + ":0", {}, 0},
    {"abcdefghijklmnopq.onion", net::error::invalid_tor_address, 0},
    {std::string(32, 'a') + ".onion", net::error::invalid_tor_address, 0},
    {"abcdefghijklmno1.onion", net::error::invalid_tor_address, 0},
    {"abcdefghijklmno8.onion", net::error::invalid_tor_address, 0},
    {"abcdefghijklmnop.ONION", net::error::expected_top_level_domain, 0},
    {"abcdefghijklmnoponion", net::error::expected_top_level_domain, 0},
    {"abcdefghijklmnop", net::error::expected_top_level_domain, 0},
    {v2_onion + ":65536", net::error::invalid_port, 0},
    {v2_onion + ":-1", net::error::invalid_port, 0},
    {"a:b.onion", net::error::expected_top_level_domain, 0},
  };
  for (const auto& c : cases)
  {
    const auto parsed = net::tor_address::make(c.text, 7);
    EXPECT_EQ(c.error, parsed.error()) << c.text;
    if (parsed)
    {
      EXPECT_EQ(c.port, parsed->port()) << c.text;
      EXPECT_EQ(c.text.substr(0, c.text.rfind(':') == std::string::npos ? c.text.size() : c.text.rfind(':')),
                parsed->host_str());
    }
  }
  EXPECT_EQ(v2_onion, net::tor_address::make(v2_onion + ":0")->str());
  EXPECT_EQ(v2_onion + ":80", net::tor_address::make(v2_onion + ":80")->str());
  EXPECT_EQ("<unknown tor host>", net::tor_address::unknown().str());
  EXPECT_TRUE(net::tor_address{}.is_unknown());
  EXPECT_FALSE(net::tor_address{}.is_blockable());

  const auto a9 = *net::tor_address::make("a" + v2_onion.substr(1) + ":9");
  const auto b1 = *net::tor_address::make("b" + v2_onion.substr(1) + ":1");
  const auto a10 = *net::tor_address::make("a" + v2_onion.substr(1) + ":10");
  EXPECT_TRUE(a9 < b1);
  EXPECT_TRUE(a9 < a10);
  EXPECT_TRUE(a9.is_same_host(a10));
  EXPECT_FALSE(a9 == a10);

  const nu::network_address held{a9};
  EXPECT_EQ(nu::address_type::tor, held.get_type_id());
  EXPECT_EQ(nu::zone::tor, held.get_zone());
  EXPECT_EQ(9, held.port());
  EXPECT_FALSE(held.is_loopback());
}

TEST(i2p_address, checks_hosts_and_ignores_ports)
{
  EXPECT_FALSE(net::i2p_address::make(b32).error());
  EXPECT_EQ(1, net::i2p_address::make(b32 + ":1234")->port());
  EXPECT_EQ(b32, net::i2p_address::make(b32 + ":abc")->str());
  EXPECT_EQ(std::error_code(net::error::invalid_i2p_address),
            net::i2p_address::make(std::string(51, 'z') + ".b32.i2p").error());
  EXPECT_EQ(std::error_code(net::error::invalid_i2p_address),
            net::i2p_address::make(std::string(53, 'z') + ".b32.i2p").error());
  EXPECT_EQ(std::error_code(net::error::expected_top_level_domain),
            net::i2p_address::make(std::string(52, 'z') + ".i2p").error());
  const nu::network_address held{*net::i2p_address::make(b32)};
  EXPECT_EQ(nu::address_type::i2p, held.get_type_id());
  EXPECT_EQ(nu::zone::i2p, held.get_zone());
  EXPECT_EQ(1, held.port());
}

TEST(tor_address, round_trips_its_key_value_form)
{
  quex::serialization::portable_storage document;
  const auto original = *net::tor_address::make(v3_onion + ":18081");
  ASSERT_TRUE(original.store(document, nullptr));
  net::tor_address loaded;
  ASSERT_TRUE(loaded.load(document, nullptr));
  EXPECT_EQ(original, loaded);

  quex::serialization::portable_storage unknown;
  unknown.set_value("host", std::string("<unknown tor host>"), nullptr);
  unknown.set_value("port", std::uint16_t(5), nullptr);
  ASSERT_TRUE(loaded.load(unknown, nullptr));
  EXPECT_TRUE(loaded.is_unknown());
  EXPECT_EQ(5, loaded.port());

  quex::serialization::portable_storage too_long;
  too_long.set_value("host", std::string(57, 'a') + ".onion", nullptr);
  EXPECT_FALSE(loaded.load(too_long, nullptr));
  EXPECT_TRUE(loaded.is_unknown());
  EXPECT_EQ(0, loaded.port());

  quex::serialization::portable_storage i2p_document;
  ASSERT_TRUE(net::i2p_address::make(b32)->store(i2p_document, nullptr));
  net::i2p_address i2p;
  ASSERT_TRUE(i2p.load(i2p_document, nullptr));
  EXPECT_EQ(b32, i2p.str());
}

TEST(net_parse, reads_tcp_endpoints)
{
  const auto v4 = net::get_tcp_endpoint("127.0.0.1:9050");
  ASSERT_TRUE(v4);
  EXPECT_EQ("127.0.0.1", v4->address().to_string());
  EXPECT_EQ(9050, v4->port());
  const auto v6 = net::get_tcp_endpoint("[::1]:9050");
  ASSERT_TRUE(v6);
  EXPECT_EQ("::1", v6->address().to_string());
  EXPECT_EQ(9050, v6->port());

  const struct
  {
    const char* text;
    net::error error;
  } failures[] = {
    {"127.0.0.1", net::error::invalid_port},     {"127.0.0.1:0", net::error::invalid_port},
    {"127.0.0.1:65536", net::error::invalid_port}, {"127.0.0.1:90x", net::error::invalid_port},
    {"localhost:80", net::error::unsupported_address}, {"::1", net::error::invalid_port},
    {":80", net::error::invalid_host},           {"", net::error::invalid_host},
  };
  for (const auto& f : failures)
    EXPECT_EQ(std::error_code(f.error), net::get_tcp_endpoint(f.text).error()) << f.text;
  EXPECT_EQ(std::error_code(net::error::unsupported_address), net::get_tcp_endpoint(v2_onion + ":80").error());

  const auto tor = net::get_network_address(v2_onion, 9050);
  ASSERT_TRUE(tor);
  EXPECT_EQ(nu::address_type::tor, tor->get_type_id());
  EXPECT_EQ(9050, tor->port());
  EXPECT_EQ(nu::address_type::i2p, net::get_network_address(b32, 0)->get_type_id());
}

TEST(net_parse, reads_ipv4_subnets)
{
  const auto subnet = net::get_ipv4_subnet_address("10.0.0.0/8");
  ASSERT_TRUE(subnet);
  EXPECT_EQ(8, subnet->prefix_length());
  EXPECT_EQ(std::error_code(net::error::invalid_netmask), net::get_ipv4_subnet_address("10.0.0.0/33").error());
  EXPECT_EQ(std::error_code(net::error::invalid_netmask), net::get_ipv4_subnet_address("10.0.0.0/x").error());
  EXPECT_EQ(std::error_code(net::error::invalid_netmask), net::get_ipv4_subnet_address("10.0.0.1").error());
  EXPECT_EQ(32, net::get_ipv4_subnet_address("10.0.0.1", true)->prefix_length());
  EXPECT_EQ(std::error_code(net::error::invalid_host), net::get_ipv4_subnet_address("host/8").error());
}
