// Peer addresses, zones, connection texts and connection type names.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <string>

#include <boost/uuid/random_generator.hpp>

#include "net/connection_basic.h"
#include "net/connection_type.h"
#include "net/net_utils_base.h"

namespace nu = quex::net_utils;

namespace
{
  nu::ipv4_network_address v4(const char* text, std::uint16_t port = 0)
  {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
    return {a.s_addr, port};
  }

  nu::ipv6_network_address v6(const char* text, std::uint64_t scope = 0, std::uint16_t port = 0)
  {
    nu::ipv6_network_address::bytes_type bytes{};
    EXPECT_EQ(inet_pton(AF_INET6, text, bytes.data()), 1) << text;
    return {bytes, scope, port};
  }
}

TEST(ipv4_address, texts_and_classes)
{
  struct
  {
    const char* ip;
    std::uint16_t port;
    const char* str;
    bool loopback, local;
  } cases[] = {
    {"1.2.3.4", 0, "1.2.3.4:0", false, false},
    {"192.168.1.5", 8080, "192.168.1.5:8080", false, true},
    {"127.255.0.1", 1, "127.255.0.1:1", true, false},
    {"10.9.8.7", 2, "10.9.8.7:2", false, true},
    {"172.15.0.1", 3, "172.15.0.1:3", false, false},
    {"172.16.0.1", 4, "172.16.0.1:4", false, true},
    {"172.31.255.255", 5, "172.31.255.255:5", false, true},
    {"172.32.0.1", 6, "172.32.0.1:6", false, false},
    {"192.169.0.1", 7, "192.169.0.1:7", false, false},
  };
  for (const auto& c : cases)
  {
    const auto a = v4(c.ip, c.port);
    EXPECT_EQ(a.str(), c.str);
    EXPECT_EQ(a.host_str(), c.ip);
    EXPECT_EQ(a.is_loopback(), c.loopback) << c.ip;
    EXPECT_EQ(a.is_local(), c.local) << c.ip;
    const nu::network_address holder{a};
    EXPECT_EQ(holder.str(), c.str);
    EXPECT_EQ(holder.get_type_id(), nu::address_type::ipv4);
    EXPECT_EQ(holder.get_zone(), nu::zone::public_);
    EXPECT_TRUE(holder.is_blockable());
    EXPECT_EQ(holder.port(), c.port);
  }
}

TEST(ipv4_address, orders_by_the_stored_value_read_little_endian_then_port)
{
  // The fourth octet weighs most: 10.0.0.2 comes before 9.0.0.3.
  EXPECT_TRUE(v4("10.0.0.2") < v4("9.0.0.3"));
  EXPECT_FALSE(v4("9.0.0.3") < v4("10.0.0.2"));
  EXPECT_TRUE(v4("1.1.1.1", 1) < v4("1.1.1.1", 2));
  EXPECT_FALSE(v4("1.1.1.1", 2) < v4("1.1.1.1", 2));
  EXPECT_TRUE(v4("1.1.1.1", 2) == v4("1.1.1.1", 2));
  EXPECT_TRUE(v4("1.1.1.1", 2).is_same_host(v4("1.1.1.1", 3)));
  EXPECT_EQ(nu::ip_to_string(v4("8.8.4.4").ip()), "8.8.4.4");
}

TEST(ipv6_address, texts_and_classes)
{
  const unsigned lo = if_nametoindex("lo");
  ASSERT_NE(lo, 0u);
  struct
  {
    nu::ipv6_network_address address;
    const char* host;
    bool loopback, local;
  } cases[] = {
    {v6("::1", 0, 18081), "::1", true, false},
    {v6("fe80::1"), "fe80::1", false, true},
    {v6("febf::1"), "febf::1", false, true},
    {v6("fec0::1"), "fec0::1", false, false},
    {v6("2001:db8::1", 5, 7), "2001:db8::1%5", false, false},
    {v6("fe80::2", lo), "fe80::2%lo", false, true},
    {v6("ff02::1", lo, 65535), "ff02::1%lo", false, false},
    {v6("fe80::3", 4242424), "fe80::3%4242424", false, true},
    {v6("::ffff:1.2.3.4", 0, 9), "::ffff:1.2.3.4", false, false},
    {v6("::", 0, 0), "::", false, false},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(c.address.host_str(), c.host);
    EXPECT_EQ(c.address.str(), "[" + std::string(c.host) + "]:" + std::to_string(c.address.port()));
    EXPECT_EQ(c.address.is_loopback(), c.loopback) << c.host;
    EXPECT_EQ(c.address.is_local(), c.local) << c.host;
  }
  EXPECT_TRUE(v6("::1", 0, 1) < v6("::1", 0, 2));
  EXPECT_TRUE(v6("::1", 1, 9) < v6("::1", 2, 1));
  EXPECT_TRUE(v6("::1") < v6("::2"));
  EXPECT_FALSE(v6("::1", 1).is_same_host(v6("::1", 2)));
}

TEST(ipv4_subnet, masks_prefixes_and_matches)
{
  const nu::ipv4_subnet net{v4("10.1.2.3").ip(), 20};
  EXPECT_EQ(net.str(), "10.1.0.0/20");
  EXPECT_EQ(net.host_str(), "10.1.0.0/20");
  EXPECT_TRUE(net.matches(v4("10.1.15.255")));
  EXPECT_FALSE(net.matches(v4("10.1.16.0")));
  EXPECT_TRUE(net.is_local());
  EXPECT_TRUE(net == (nu::ipv4_subnet{v4("10.1.0.0").ip(), 20}));
  const nu::ipv4_subnet all{v4("1.2.3.4").ip(), 0};
  EXPECT_EQ(all.str(), "0.0.0.0/0");
  EXPECT_TRUE(all.matches(v4("255.255.255.255")));
  EXPECT_EQ((nu::ipv4_subnet{v4("1.2.3.4").ip(), 32}).str(), "1.2.3.4/32");
  EXPECT_TRUE((nu::ipv4_subnet{v4("127.0.0.0").ip(), 8}).is_loopback());
}

TEST(network_address, compares_across_kinds_and_empty_holders)
{
  const nu::network_address four{v4("1.2.3.4", 80)};
  const nu::network_address mapped{v6("::ffff:1.2.3.4", 0, 9)};
  const nu::network_address other{v6("::ffff:1.2.3.5", 0, 9)};
  const nu::network_address empty;

  EXPECT_TRUE(four.is_same_host(mapped));
  EXPECT_TRUE(mapped.is_same_host(four));
  EXPECT_FALSE(four.is_same_host(other));
  EXPECT_FALSE(four == mapped);
  EXPECT_TRUE(four < mapped);
  EXPECT_FALSE(mapped < four);

  EXPECT_TRUE(empty < four);
  EXPECT_FALSE(four < empty);
  EXPECT_FALSE(empty == four);
  const nu::network_address copy = four;
  EXPECT_TRUE(copy == four);
  EXPECT_FALSE(copy < four);
  EXPECT_TRUE(copy.is_same_host(four));
  EXPECT_FALSE(empty.is_same_host(four));

  EXPECT_EQ(empty.str(), "<none>");
  EXPECT_EQ(empty.host_str(), "<none>");
  EXPECT_EQ(empty.get_type_id(), nu::address_type::invalid);
  EXPECT_TRUE(four.is<nu::ipv4_network_address>());
  EXPECT_FALSE(four.is<nu::ipv6_network_address>());
  EXPECT_THROW(four.as<nu::ipv6_network_address>(), std::bad_cast);
  EXPECT_EQ(mapped.as<nu::ipv6_network_address>().port(), 9);
}

TEST(zones, names_round_trip_exactly)
{
  struct
  {
    std::string text;
    nu::zone value;
  } cases[] = {{"public", nu::zone::public_}, {"i2p", nu::zone::i2p}, {"tor", nu::zone::tor},
               {"Tor", nu::zone::invalid},    {"tor ", nu::zone::invalid}, {"", nu::zone::invalid}};
  for (const auto& c : cases)
    EXPECT_EQ(nu::zone_from_string(c.text), c.value) << c.text;
  EXPECT_STREQ(nu::zone_to_string(nu::zone::public_), "public");
  EXPECT_STREQ(nu::zone_to_string(nu::zone::invalid), "invalid");
  EXPECT_STREQ(nu::zone_to_string(static_cast<nu::zone>(4)), "invalid");
}

TEST(connection_context, prints_peer_direction_and_id)
{
  nu::connection_context_base context;
  EXPECT_EQ(nu::print_connection_context(context), "<none> OUT");
  context.fill_details(boost::uuids::random_generator()(), v4("127.0.0.1", 54321), true, false);
  EXPECT_EQ(nu::print_connection_context(context), "127.0.0.1:54321 INC");
  const std::string with_id = nu::print_connection_context_with_id(context);
  // "127.0.0.1:54321 xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx INC", a version-4 id.
  ASSERT_EQ(with_id.size(), 16u + 36u + 4u) << with_id;
  EXPECT_EQ(with_id.substr(0, 16), "127.0.0.1:54321 ");
  EXPECT_EQ(with_id.substr(52), " INC");
  const std::string id = with_id.substr(16, 36);
  for (std::size_t i = 0; i < id.size(); ++i)
  {
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(id[i], '-') << id;
    else
      EXPECT_NE(std::string("0123456789abcdef").find(id[i]), std::string::npos) << id;
  }
  EXPECT_EQ(id[14], '4') << id;
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;

  // A copy keeps the identity and starts its counters afresh.
  context.m_bytes_received = 10;
  context.m_max_send_speed = 3;
  const nu::connection_context_base copy = context;
  EXPECT_EQ(copy.m_id, context.m_id);
  EXPECT_TRUE(copy.m_peer_address == context.m_peer_address);
  EXPECT_TRUE(copy.m_incoming);
  EXPECT_EQ(copy.m_bytes_received, 0u);
  EXPECT_EQ(copy.m_max_send_speed, 0);
}

TEST(connection_type, names_and_unknown_values)
{
  EXPECT_EQ(nu::connection_type_to_string(nu::NET), "NET");
  EXPECT_EQ(nu::connection_type_to_string(nu::RPC), "RPC");
  EXPECT_EQ(nu::connection_type_to_string(nu::P2P), "P2P");
  EXPECT_EQ(nu::connection_type_to_string(static_cast<nu::connection_type>(3)), "UNKNOWN");
  EXPECT_EQ(nu::connection_type_to_string(static_cast<nu::connection_type>(-1)), "UNKNOWN");

  const nu::connection_basic_pimpl record("peer");
  EXPECT_EQ(record.m_throttle.m_in.short_name(), "in/peer");
  EXPECT_EQ(record.m_throttle.m_in.name(), "peer-DOWNLOAD");
  EXPECT_EQ(record.m_throttle.m_inreq.short_name(), "inreq/peer");
  EXPECT_EQ(record.m_throttle.m_inreq.name(), "peer-DOWNLOAD-REQUESTS");
  EXPECT_EQ(record.m_throttle.m_out.short_name(), "out/peer");
  EXPECT_EQ(record.m_throttle.m_out.name(), "peer-UPLOAD");
  EXPECT_EQ(record.m_throttle.m_out.window_size(), 10u);
  EXPECT_EQ(record.m_peer_number, 0);
}
