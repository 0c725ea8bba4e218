// yrpc::IpAddress against Asio's address as the reference: parsing, text,
// kinds, unmapping and the byte forms, and end points built on it.
#include "rpc/endpoint.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <string>

#include "rpc/details/asio_address.h"

namespace {

// The cases cover both families, the unspecified and loopback addresses, mapped forms and a scoped
// link-local address. Parsing is an ASSERT because the checks after it would otherwise run on a
// default-built address.
TEST(IpAddressTest, MatchesAsioForNumericAddresses) {
  const char* cases[] = {"0.0.0.0",          "127.0.0.1", "10.1.2.3",         "255.255.255.255",
                         "::",               "::1",       "2001:db8::5",      "::ffff:127.0.0.1",
                         "::ffff:192.0.2.7", "fe80::1%1", "1:2:3:4:5:6:7:8"};
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const auto want = boost::asio::ip::make_address(text);
    yrpc::IpAddress got;
    ASSERT_TRUE(yrpc::IpAddress::Parse(text, &got));
    EXPECT_EQ(got.to_string(), want.to_string());
    EXPECT_EQ(got.is_v4(), want.is_v4());
    EXPECT_EQ(got.is_v6(), want.is_v6());
    EXPECT_EQ(got.is_loopback(), want.is_loopback());
    EXPECT_EQ(got.is_unspecified(), want.is_unspecified());
    // Asio's to_v6() throws for an IPv4 address, so is_v6() has to be tested first.
    EXPECT_EQ(got.is_v4_mapped(), want.is_v6() && want.to_v6().is_v4_mapped());
    EXPECT_EQ(yrpc::ToAsio(got), want);
    EXPECT_EQ(yrpc::FromAsio(want), got);
    EXPECT_EQ(yrpc::IpAddress::FromString(text), got);
  }
}

TEST(IpAddressTest, RefusesWhatIsNotANumericAddress) {
  for (const char* text : {"", "localhost", "1.2.3", "1.2.3.256", "::g", "[::1]", "1.2.3.4:80"}) {
    SCOPED_TRACE(text);
    // The target starts with a recognizable value, so a failed Parse that still wrote to it would
    // show. FromString has no way to report failure and gives the unspecified address instead.
    auto out = yrpc::IpAddress::V4(0x01020304);
    EXPECT_FALSE(yrpc::IpAddress::Parse(text, &out));
    EXPECT_EQ(out, yrpc::IpAddress::V4(0x01020304));
    EXPECT_TRUE(yrpc::IpAddress::FromString(text).is_unspecified());
  }
}

TEST(IpAddressTest, ByteFormsUnmappingAndEquality) {
  const auto v4 = yrpc::IpAddress::V4(0xc0000207);
  EXPECT_EQ(v4.to_string(), "192.0.2.7");
  EXPECT_EQ(v4.v4(), 0xc0000207u);
  // The 16-byte form of an IPv4 address is its mapped form, so building a V6 address from it
  // yields ::ffff:192.0.2.7.
  const auto mapped = yrpc::IpAddress::V6(v4.v6_bytes());
  EXPECT_EQ(mapped.to_string(), "::ffff:192.0.2.7");
  EXPECT_TRUE(mapped.is_v4_mapped());
  // Mapped and plain forms of one host compare unequal; code that matches peers by address has to
  // unmap both first.
  EXPECT_NE(mapped, v4);
  EXPECT_EQ(yrpc::UnmapAddress(mapped), v4);
  EXPECT_EQ(yrpc::UnmapAddress(v4), v4);
  const auto v6 = yrpc::IpAddress::FromString("2001:db8::5");
  EXPECT_EQ(yrpc::UnmapAddress(v6), v6);
  // The scope id tells link-local addresses apart, as Asio does.
  EXPECT_NE(yrpc::IpAddress::FromString("fe80::1%1"), yrpc::IpAddress::FromString("fe80::1%2"));
  EXPECT_TRUE(yrpc::IpAddress().is_v4());
  EXPECT_TRUE(yrpc::IpAddress().is_unspecified());
  EXPECT_TRUE(yrpc::IsLocalAddress(yrpc::IpAddress::FromString("::ffff:127.0.0.1")));
  EXPECT_FALSE(yrpc::IsLocalAddress(yrpc::IpAddress::FromString("192.0.2.7")));
}

TEST(IpAddressTest, EndPointsParseAndPrint) {
  const struct {
    const char* text;
    bool ok;
    const char* printed;
  } cases[] = {{"1.2.3.4:80", true, "1.2.3.4:80"}, {"[::1]:8101", true, "[::1]:8101"},
               {":9", true, "0.0.0.0:9"},         {"::1:80", false, ""},
               {"1.2.3.4:65536", false, ""},      {"host:80", false, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    yrpc::EndPoint ep;
    ASSERT_EQ(yrpc::ParseEndPoint(c.text, &ep), c.ok);
    // A refused text leaves nothing to print or convert.
    if (!c.ok) continue;
    EXPECT_EQ(ep.ToString(), c.printed);
    EXPECT_EQ(yrpc::FromAsio(yrpc::ToAsio(ep)), ep);
  }
}

}  // namespace
