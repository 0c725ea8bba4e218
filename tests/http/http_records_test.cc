/*
 * Checks the plain data and helper code under the HTTP clients, with no server and no network
 * traffic. Requests, options and responses are filled through their setters and read back, which
 * pins down their defaults, what is derived from the URL and what a reset keeps. The remaining
 * tests call static helpers for Base64, the user agent, status parsing and log redaction. One
 * back-end client is built, just to map status codes to error codes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "http/base64_util.h"
#include "http/brpc_http_client.h"
#include "http/http_log_util.h"
#include "http/http_request.h"

TEST(HttpRecordsTest, RequestHeadersAndDerivedRootAndHost) {
  YcomHttpRequest req;
  // A missing header gives a pointer to an empty string, not null, so callers may dereference it.
  EXPECT_EQ("", *req.getHeader("Missing"));
  req.setHeader("X-A", YdoStrUtil::toPtr("1"));
  EXPECT_EQ("1", *req.getHeader("X-A"));
  EXPECT_EQ("", *req.getHeader("x-a"));  // names are case-sensitive

  struct Case {
    const char* url;
    const char* root;
    const char* host;
  } cases[] = {
      {"http://h.example:8080/a/b?q=1", "http://h.example:8080", "h.example"},
      {"https://bucket.ep/x", "https://bucket.ep", "bucket.ep"},
      {"not a url", "", ""},
  };
  // One request is reused, so a root or host kept from the previous URL would show up here.
  for (const Case& c : cases) {
    req.setUrl(YdoStrUtil::toPtr(c.url));
    EXPECT_EQ(c.root, *req.getRootUrl()) << c.url;
    EXPECT_EQ(c.host, *req.getHost()) << c.url;
  }
  req.setUrl(YdoStrUtil::toPtr("http://other:1/x"));
  // Values set explicitly win over those derived from the URL.
  req.setRootUrl(YdoStrUtil::toPtr("http://fixed:2"));
  req.setHost(YdoStrUtil::toPtr("fixedhost"));
  EXPECT_EQ("http://fixed:2", *req.getRootUrl());
  EXPECT_EQ("fixedhost", *req.getHost());
}

TEST(HttpRecordsTest, BodiesMethodsAndDefaults) {
  YcomHttpRequest req;
  EXPECT_EQ(HTTP_GET, req.getMethod());
  EXPECT_EQ(HTTP_LIB_BRPC, req.getHttpLib());
  EXPECT_FALSE(req.enableHttps());
  // -1 means that no file size was given.
  EXPECT_EQ(-1, req.getBodySizeWithLocalFile());
  // An empty path does not select a file body, even with a size.
  req.setBodyWithLocalFile("", 10);
  EXPECT_FALSE(req.isBodyWithLocalFile());
  req.setBodyWithLocalFile("/tmp/f", 10);
  EXPECT_TRUE(req.isBodyWithLocalFile());
  // The zero byte in the middle shows that the body is taken by length and not as a C string.
  const char bytes[] = {'a', '\0', 'b'};
  req.setBody(bytes, 3);
  EXPECT_EQ(std::string(bytes, 3), *req.getBody());
  EXPECT_FALSE(req.isPortalBody());
  yrpc::IOBuf portal;
  req.setPortal(&portal);
  EXPECT_TRUE(req.isPortalBody());
  EXPECT_EQ("QRV YelvoFS 4.6.9", *YcomHttpRequest::getDefaultUserAgent());

  EXPECT_STREQ("GET", httpMethodToString(HTTP_GET));
  EXPECT_STREQ("HEAD", httpMethodToString(HTTP_HEAD));
  EXPECT_STREQ("PUT", httpMethodToString(HTTP_PUT));
  EXPECT_STREQ("POST", httpMethodToString(HTTP_POST));
  EXPECT_STREQ("DELETE", httpMethodToString(HTTP_DELETE));
  // A value matching none of the methods above still yields printable text.
  EXPECT_STREQ("UNKNOWN", httpMethodToString(static_cast<HTTP_METHOD>(5)));

  YcomHttpRequestOptions def;
  EXPECT_EQ(100, def.getMaxConnsPerHost());
  EXPECT_EQ(5, def.getRetryCount());
  EXPECT_EQ(500, def.getRetryInterval());
  EXPECT_EQ(30000, def.getTimeout());
  EXPECT_EQ(5000, def.getConnectionTimeout());
  EXPECT_EQ(30000, def.getIdleTimeout());
  EXPECT_FALSE(def.getEnableHttps());
  // The arguments are connections per host, retry count, retry interval, time-out and connection
  // time-out; the idle time-out keeps its default.
  YcomHttpRequestOptions five(7, 2, 100, 1000, 200);
  EXPECT_EQ(7, five.getMaxConnsPerHost());
  EXPECT_EQ(2, five.getRetryCount());
  EXPECT_EQ(100, five.getRetryInterval());
  EXPECT_EQ(1000, five.getTimeout());
  EXPECT_EQ(200, five.getConnectionTimeout());
  EXPECT_EQ(30000, five.getIdleTimeout());
  // The setters return the options object, which is what allows chaining.
  EXPECT_EQ(HTTP_LIB_CURL, five.setEnableHttps(true).setHttpLib(HTTP_LIB_CURL).getHttpLib());
}

TEST(HttpRecordsTest, ResponseBodyMovesAndResetKeepsBodyAndHeaders) {
  YcomHttpResponse resp;
  yrpc::IOBuf buf;
  buf.append(std::string("payload"));
  resp.setRespBody(buf);
  // The bytes are moved out of the caller's buffer, which is left empty.
  EXPECT_TRUE(buf.empty());
  EXPECT_EQ("payload", resp.getRespBody()->to_string());
  resp.setHeader("ETag", YdoStrUtil::toPtr("e1"));
  resp.setStatus(6404, YdoStrUtil::toPtr("gone"));
  EXPECT_FALSE(resp.isOk());
  // Only the status is shown to go back to OK here; headers and body are still read below.
  resp.reset();
  EXPECT_TRUE(resp.isOk());
  EXPECT_EQ("e1", *resp.getHeader("ETag"));
  // Reply header names are case-insensitive (servers and HTTP/2 send other
  // letter cases); an exact match wins.
  EXPECT_EQ("e1", *resp.getHeader("etag"));
  // This adds a second entry beside "ETag" instead of replacing it, so each spelling finds its own
  // value.
  resp.setHeader("etag", YdoStrUtil::toPtr("e2"));
  EXPECT_EQ("e1", *resp.getHeader("ETag"));
  EXPECT_EQ("e2", *resp.getHeader("etag"));
  EXPECT_EQ("", *resp.getHeader("e-tag"));
  EXPECT_EQ("payload", resp.getRespBody()->to_string());
}

TEST(HttpRecordsTest, Base64) {
  const unsigned char three[] = {0xfb, 0xff, 0x01};
  char enc[16];
  // The bits of fb ff 01 regroup into the six-bit values 62, 63, 60 and 1, which are '+', '/', '8'
  // and 'B'. This covers both non-alphanumeric digits of the alphabet.
  ASSERT_EQ(4, YcomBase64Util::base64Encode(three, 3, enc));
  EXPECT_EQ("+/8B", std::string(enc, 4));
  // Four characters for each started group of three bytes, plus one: 3 bytes need 4 + 1 = 5, and 4
  // bytes need 8 + 1 = 9.
  EXPECT_EQ(5, YcomBase64Util::base64EncodeMaxLength(3));
  EXPECT_EQ(9, YcomBase64Util::base64EncodeMaxLength(4));
  ASSERT_EQ(8, YcomBase64Util::base64Encode(reinterpret_cast<const unsigned char*>("abcd"), 4, enc));
  EXPECT_EQ("YWJjZA==", std::string(enc, 8));

  unsigned char out[16];
  // The last argument is the room in the output. Three decoded bytes need four, because a zero
  // byte is written after them; with room for three the result is -3.
  EXPECT_EQ(3, YcomBase64Util::base64Decode(out, "+/8B", 4, 4));
  EXPECT_EQ(0, memcmp(out, three, 3));
  EXPECT_EQ(0, out[3]);
  EXPECT_EQ(-3, YcomBase64Util::base64Decode(out, "+/8B", 4, 3));
  // Input whose length is not a multiple of four is refused with -2.
  EXPECT_EQ(-2, YcomBase64Util::base64Decode(out, "+/8", 3, 16));
  EXPECT_EQ(1, YcomBase64Util::base64Decode(out, "YQ==", 4, 16));
  EXPECT_EQ('a', out[0]);
  // Room 0 switches the size check off, so the caller must know that the buffer is large enough.
  EXPECT_EQ(4, YcomBase64Util::base64Decode(out, "YWJjZA==", 8, 0));
  EXPECT_EQ("abcd", std::string(reinterpret_cast<char*>(out)));
  EXPECT_EQ(-2, YcomBase64Util::base64Decode(out, "YW*j", 4, 16));
  // The buffer held "abcd" before this call, so the zero shows that a failed decode leaves an
  // empty string.
  EXPECT_EQ(0, out[0]);
  EXPECT_EQ(-1, YcomBase64Util::base64Decode(nullptr, "YQ==", 4, 16));
}

TEST(HttpRecordsTest, UserAgentStatusParsingAndCodeTable) {
  const YdoStringPtr none;
  // The middle part is split at spaces, empty pieces are dropped and the rest joined with ';', so
  // " a  b " becomes "(a;b)".
  EXPECT_EQ("m(a;b) x", *YcomBrpcHttpClient::getUserAgent(YdoStrUtil::toPtr("m"), YdoStrUtil::toPtr(" a  b "),
                                                          YdoStrUtil::toPtr("x")));
  EXPECT_EQ("QRV YelvoFS 4.6.9 x", *YcomBrpcHttpClient::getUserAgent(none, none, YdoStrUtil::toPtr("x")));
  // A part of nothing but spaces adds no parentheses.
  EXPECT_EQ("QRV YelvoFS 4.6.9", *YcomBrpcHttpClient::getUserAgent(none, YdoStrUtil::toPtr("  "), none));

  // Text without a readable status after the HTTP version gives 4000, the same as for "abc" below.
  EXPECT_EQ(4000, YcomBrpcHttpClient::parseHttpRetCode("Fail to connect"));
  EXPECT_EQ(404, YcomBrpcHttpClient::parseHttpRetCode("HTTP/1.1 404 Not Found: <Error/>"));
  EXPECT_EQ(4000, YcomBrpcHttpClient::parseHttpRetCode("HTTP/1.1 abc"));

  YcomBrpcHttpClient client(10, 1, 10, 1000, 1000, 30000, false);
  for (int s : {203, 400, 403, 404, 405, 409, 411, 412, 416, 424, 500, 503}) {
    EXPECT_EQ(6000 + s, client.httpCodeToYdoErrorCode(s));
    EXPECT_FALSE(client.renewChannel());
  }
  // 502 breaks the 6000 + status rule: it becomes 50502 and makes renewChannel true, which no
  // status in the loop did.
  EXPECT_EQ(50502, client.httpCodeToYdoErrorCode(502));
  EXPECT_TRUE(client.renewChannel());
}

TEST(HttpRecordsTest, LogRedactionAndRequestHeadChecks) {
  EXPECT_EQ("******", YcomHttpLogUtil::headerValueForLog("Authorization", "OSS ak:sig"));
  EXPECT_EQ("******", YcomHttpLogUtil::headerValueForLog("x-hvq-security-token", "tok"));
  EXPECT_EQ("******", YcomHttpLogUtil::headerValueForLog("X-Amz-Signature", "s"));
  EXPECT_EQ("******", YcomHttpLogUtil::headerValueForLog("x-lkv-token", "s"));
  EXPECT_EQ("bytes=0-1", YcomHttpLogUtil::headerValueForLog("Range", "bytes=0-1"));
  // Just the value of Signature is masked, up to the next '&', so the other parameters stay
  // readable in the log.
  EXPECT_EQ("https://sts/?AccessKeyId=ak&Signature=******&Timestamp=t",
            YcomHttpLogUtil::urlForLog("https://sts/?AccessKeyId=ak&Signature=abc%3D&Timestamp=t"));
  EXPECT_EQ("http://h/x", YcomHttpLogUtil::urlForLog("http://h/x"));

  YcomHttpRequest req;
  req.setUrl(YdoStrUtil::toPtr("http://h/x"));
  req.setHeader("X-Ok", YdoStrUtil::toPtr("a\tb"));
  // An empty result means the request may be sent; a tab inside a header value is accepted.
  EXPECT_EQ("", YcomHttpLogUtil::checkRequestHead(req));
  // A line break in a value would end the header and start another one on the wire.
  req.setHeader("X-Bad", YdoStrUtil::toPtr("v\r\nInjected: 1"));
  EXPECT_NE("", YcomHttpLogUtil::checkRequestHead(req));
  // A new request for each check, so that the bad header above cannot cause the later results.
  YcomHttpRequest req2;
  req2.setUrl(YdoStrUtil::toPtr("http://h/role\n"));
  EXPECT_NE("", YcomHttpLogUtil::checkRequestHead(req2));
  YcomHttpRequest req3;
  req3.setUrl(YdoStrUtil::toPtr("http://h/x"));
  req3.setHeader("Bad\nName", YdoStrUtil::toPtr("v"));
  EXPECT_NE("", YcomHttpLogUtil::checkRequestHead(req3));
}
