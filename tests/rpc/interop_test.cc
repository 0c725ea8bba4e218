// The request-meta fields of current baidu_std clients (content type,
// checksums and the fields the layer skips) against the server, and the
// client's checksums against hand-made servers. Packets are encoded with the
// test's own meta definition and checksummed with a bitwise CRC-32C, so
// neither depends on the RPC layer's encoder.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "interop_meta.pb.h"
#include "raw_client.h"
#include "rpc/active_standby_channel.h"
#include "rpc/channel.h"
#include "rpc/controller.h"
#include "rpc/errno.h"
#include "rpc/server.h"
#include "test_service.h"

namespace yrpc::test {
namespace {

using interop::RpcMeta;

// CRC-32C bit by bit (reflected polynomial 0x82F63B78).
uint32_t BitwiseCrc32c(const std::string& data) {
  // CRC-32C starts from all ones and inverts the result at the end. Without these two steps,
  // leading zero bytes would not change the sum.
  uint32_t crc = 0xFFFFFFFFu;
  // The bytes must be unsigned: a signed char of 0x80 or more would be sign-extended and spoil the
  // upper 24 bits in the XOR.
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
  }
  return ~crc;
}

// The 4 bytes of checksum_value: masked CRC-32C in network order.
std::string ChecksumValue(const std::string& data) {
  const uint32_t crc = BitwiseCrc32c(data);
  // The mask rotates the sum right by 15 bits and adds a constant, wrapping at 32 bits. Empty data
  // has a CRC of 0, so its masked value is 0xa282ead8: even an empty body has a checksum that is
  // not zero.
  return raw::U32(((crc >> 15) | (crc << 17)) + 0xa282ead8u);
}

// A packet of meta (attachment_size filled in), payload and attachment;
// raw_meta is appended to the encoded meta (a later field wins).
std::string Packet(RpcMeta meta, const std::string& payload, const std::string& attachment,
                   const std::string& raw_meta = "") {
  // The field stays absent for an empty attachment rather than being written as 0.
  if (!attachment.empty()) meta.set_attachment_size(static_cast<int32_t>(attachment.size()));
  // The extra bytes are appended before the size is taken, so they count as part of the meta.
  const std::string m = meta.SerializeAsString() + raw_meta;
  const std::string body = m + payload + attachment;
  // The header is 12 bytes: the magic, the size of everything after the header, and the size of
  // the meta alone. With a meta of 30 bytes, a payload of 10 and an attachment of 3, the two sizes
  // are 43 and 30.
  return "PRPC" + raw::U32(static_cast<uint32_t>(body.size())) +
         raw::U32(static_cast<uint32_t>(m.size())) + body;
}

// The least a request needs: an id to match the reply by, and the service and method to run.
RpcMeta RequestMeta(int64_t cid, const std::string& method = "Echo") {
  RpcMeta meta;
  meta.set_correlation_id(cid);
  meta.mutable_request()->set_service_name("yrpc.test.EchoService");
  meta.mutable_request()->set_method_name(method);
  return meta;
}

// One packet taken apart. It serves for replies read by the tests and for requests read by the
// hand-made server.
struct Received {
  RpcMeta meta;
  std::string payload;
  std::string attachment;
};

// Reads exactly one packet, so a following one stays in the stream. Gives nothing on a short read,
// a wrong magic, sizes that contradict each other or a meta that does not parse.
std::optional<Received> ReadPacket(raw::Socket& s) {
  std::string head, body;
  if (!s.ReadN(&head, 12) || head.compare(0, 4, "PRPC") != 0) return std::nullopt;
  uint32_t body_n, meta_n;
  std::memcpy(&body_n, head.data() + 4, 4);
  std::memcpy(&meta_n, head.data() + 8, 4);
  const size_t body_size = ntohl(body_n), meta_size = ntohl(meta_n);
  if (meta_size > body_size || !s.ReadN(&body, body_size)) return std::nullopt;
  Received r;
  if (!r.meta.ParseFromString(body.substr(0, meta_size))) return std::nullopt;
  // A negative size turns into a huge unsigned number here, and the check below refuses it along
  // with sizes that are merely too large.
  const size_t att = static_cast<size_t>(r.meta.attachment_size());
  if (att > body_size - meta_size) return std::nullopt;
  // The payload is what lies between meta and attachment. For a body of 43 with a meta of 30 and
  // an attachment of 3, it is the 10 bytes from offset 30, and the attachment starts at 40.
  r.payload = body.substr(meta_size, body_size - meta_size - att);
  r.attachment = body.substr(body_size - att);
  return r;
}

class InteropTest : public testing::Test {
 protected:
  // Each test gets its own server on a free port, so the call counter starts fresh. A failed
  // ASSERT here keeps the test body from running.
  void SetUp() override {
    service_ = new EchoServiceImpl();
    ASSERT_EQ(server_.AddService(service_, SERVER_OWNS_SERVICE), 0);
    ASSERT_EQ(server_.Start("127.0.0.1:0", nullptr), 0);
    port_ = server_.listen_address().port;
  }

  Server server_;
  // Owned by server_; kept here so tests can read its call counter.
  EchoServiceImpl* service_ = nullptr;
  int port_ = 0;
};

// Walks 2 attachments, 6 content types, 4 checksum types, 7 checksum values and 3 coverage
// settings, 1008 requests in all. The expected answer to each is worked out from these choices
// alone and compared with the server's reply.
TEST_F(InteropTest, EveryCombinationOfContentTypeAndChecksumFields) {
  ASSERT_EQ(BitwiseCrc32c("123456789"), 0xE3069283u);  // the published check value
  // The value of checksum_value: absent, empty, right, right for the other
  // choice of checksum_with_attachment, one bit off, 3 and 8 bytes long.
  enum Value { kAbsent, kEmpty, kRight, kOtherCoverage, kWrong, kShort, kLong, kValues };
  const std::optional<int> content_types[] = {std::nullopt, 0, 1, 2, 3, 9};
  const std::optional<int> checksum_types[] = {std::nullopt, 0, 1, 2};
  const std::optional<bool> with_attachments[] = {std::nullopt, false, true};
  // All requests share this connection, so a refusal that closed it would fail the next round.
  raw::Socket s(port_);
  ASSERT_TRUE(s.connected());
  int64_t cid = 0;
  int served = 0;
  for (const std::string attachment : {"", "attached bytes"}) {
    for (const std::optional<int> ct : content_types) {
      for (const std::optional<int> cst : checksum_types) {
        for (int value = kAbsent; value < kValues; ++value) {
          for (const std::optional<bool> with : with_attachments) {
            ++cid;
            // The id makes each message unique, so a reply that belongs to another request cannot
            // pass.
            const std::string message = "combination " + std::to_string(cid);
            std::string payload;
            // The body matches the declared type for JSON and text. The types that must be refused
            // get valid protobuf, so their refusal cannot come from a body that fails to parse.
            if (ct == 2) {
              payload = "{\"message\": \"" + message + "\"}";
            } else if (ct == 3) {
              payload = "message: \"" + message + "\"";
            } else {
              EchoRequest req;
              req.set_message(message);
              payload = req.SerializeAsString();
            }
            // An absent coverage flag means the attachment is not covered.
            const bool covers_attachment = with.value_or(false);
            // `covered` is what the flag says the sum spans, `other` is the opposite choice. With
            // the flag off and an attachment present, `covered` is the payload alone and `other`
            // adds the attachment. With no attachment both are equal, and the "other" checksum is
            // right after all.
            const std::string covered = payload + (covers_attachment ? attachment : "");
            const std::string other = payload + (covers_attachment ? "" : attachment);
            RpcMeta meta = RequestMeta(cid);
            std::string raw_meta;
            if (ct.has_value()) {
              if (*ct <= 3) {
                meta.set_content_type(static_cast<interop::ContentType>(*ct));
              } else {
                // Encoded by hand as field 10, because the test's enum has no such value to pass
                // to the setter.
                raw_meta = raw::IntField(10, static_cast<uint64_t>(*ct));  // no such type
              }
            }
            if (cst.has_value()) meta.set_checksum_type(*cst);
            if (with.has_value()) meta.set_checksum_with_attachment(*with);
            std::string v = ChecksumValue(covered);
            switch (value) {
              case kEmpty:
                meta.set_checksum_value("");
                break;
              case kRight:
                meta.set_checksum_value(v);
                break;
              case kOtherCoverage:
                meta.set_checksum_value(ChecksumValue(other));
                break;
              case kWrong:
                // Flips one bit and keeps the length at 4, so this must be refused as a mismatch
                // and not for its size.
                v[3] ^= 1;
                meta.set_checksum_value(v);
                break;
              case kShort:
                meta.set_checksum_value(v.substr(0, 3));
                break;
              case kLong:
                // The first 4 bytes are right, so a server that read those and ignored the length
                // would wrongly accept it.
                meta.set_checksum_value(v + v);
                break;
              default:
                break;
            }

            // What the server must answer, and a word its refusal names.
            int code = 0;
            std::string names;
            // A checksum value matters when the type is 1. With the type absent or 0, even a wrong
            // value is ignored and the call is served.
            if (cst == 1) {
              if (value == kAbsent || value == kEmpty || value == kShort || value == kLong) {
                code = EREQUEST;
                names = "checksum_value";
              } else if (value == kWrong || (value == kOtherCoverage && covered != other)) {
                code = EREQUEST;
                names = "mismatch";
              }
            } else if (cst == 2) {
              code = EREQUEST;
              names = "checksum_type=2";
            }
            // Checksum errors come first: a request with checksum type 2 and content type 1 is
            // refused for its checksum. Hence the content type is looked at when no error was
            // found so far.
            if (code == 0 && ct == 1) {
              code = EREQUEST;
              names = "(JSON)";
            } else if (code == 0 && ct == 9) {
              code = EREQUEST;
              names = "content_type=9";
            }
            const std::string what = "content_type " + (ct ? std::to_string(*ct) : "-") +
                                     ", checksum_type " + (cst ? std::to_string(*cst) : "-") +
                                     ", value " + std::to_string(value) + ", with_attachment " +
                                     (with ? std::to_string(*with) : "-") + ", attachment \"" +
                                     attachment + "\"";

            ASSERT_TRUE(s.Send(Packet(meta, payload, attachment, raw_meta))) << what;
            auto r = ReadPacket(s);
            ASSERT_TRUE(r.has_value()) << what;
            EXPECT_EQ(r->meta.correlation_id(), cid) << what;
            EXPECT_EQ(r->meta.response().error_code(), code)
                << what << ": " << r->meta.response().error_text();
            // A reply to a checksummed request is checksummed the same way.
            if (cst == 1) {
              // This holds for refusals too, but those carry no attachment, so their checksum
              // never claims to cover one.
              EXPECT_EQ(r->meta.checksum_type(), 1) << what;
              const bool reply_covers = r->meta.checksum_with_attachment();
              EXPECT_EQ(reply_covers, code == 0 && covers_attachment) << what;
              EXPECT_EQ(r->meta.checksum_value(),
                        ChecksumValue(r->payload + (reply_covers ? r->attachment : "")))
                  << what;
            } else {
              EXPECT_FALSE(r->meta.has_checksum_type() || r->meta.has_checksum_value()) << what;
            }
            if (code != 0) {
              // The code is the same for every refusal, so the text has to show that the expected
              // check made it.
              EXPECT_NE(r->meta.response().error_text().find(names), std::string::npos)
                  << what << ": " << r->meta.response().error_text();
              EXPECT_TRUE(r->payload.empty() && r->attachment.empty()) << what;
              continue;
            }
            ++served;
            // Answered in protobuf whatever the request's content type.
            EchoResponse resp;
            EXPECT_EQ(r->meta.content_type(), interop::CONTENT_TYPE_PB) << what;
            EXPECT_TRUE(resp.ParseFromString(r->payload)) << what;
            EXPECT_EQ(resp.message(), message) << what;
            EXPECT_EQ(r->attachment, attachment) << what;
          }
        }
      }
    }
  }
  // Refused requests must not have reached the service. The served ones are 336 with no checksum
  // type or type 0, 24 with a right checksum, and 12 where the other coverage is the same bytes:
  // 372.
  EXPECT_EQ(service_->calls.load(), served);
  // Refusals, checksum mismatches included, left the connection serving.
  RpcMeta meta = RequestMeta(++cid);
  EchoRequest req;
  req.set_message("still here");
  ASSERT_TRUE(s.Send(Packet(meta, req.SerializeAsString(), "")));
  auto r = ReadPacket(s);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->meta.response().error_code(), 0);
}

TEST_F(InteropTest, FieldsTheServerDoesNotUseAreSkipped) {
  // Sets tracing, time-out and user fields as well as an empty checksum under type 0, and still
  // expects a normal echo.
  RpcMeta full = RequestMeta(1);
  interop::RpcRequestMeta* rm = full.mutable_request();
  rm->set_log_id(7);
  rm->set_trace_id(11);
  rm->set_span_id(12);
  rm->set_parent_span_id(13);
  rm->set_request_id("req-1");
  rm->set_timeout_ms(500);
  (*full.mutable_user_fields())["key"] = "value";
  full.set_content_type(interop::CONTENT_TYPE_PB);
  full.set_checksum_type(0);
  full.set_checksum_value("");
  // `raw_meta` carries fields as raw bytes after the encoded meta. Field 200 has a tag two bytes
  // long, while the tags of fields 14 and 15 fit in one, so skipping is tried with both.
  struct Case {
    const char* name;
    RpcMeta meta;
    std::string raw_meta;
  } cases[] = {
      {"every field a current client writes", full, ""},
      {"stream settings", RequestMeta(2), raw::BytesField(8, raw::IntField(1, 5))},
      {"later varint field", RequestMeta(3), raw::IntField(14, 1) + raw::IntField(200, 3)},
      {"later length-delimited field", RequestMeta(4), raw::BytesField(15, "future")},
  };
  raw::Socket s(port_);
  for (const Case& c : cases) {
    EchoRequest req;
    req.set_message(c.name);
    ASSERT_TRUE(s.Send(Packet(c.meta, req.SerializeAsString(), "att", c.raw_meta))) << c.name;
    auto r = ReadPacket(s);
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(r->meta.correlation_id(), c.meta.correlation_id()) << c.name;
    EXPECT_EQ(r->meta.response().error_code(), 0)
        << c.name << ": " << r->meta.response().error_text();
    EchoResponse resp;
    EXPECT_TRUE(resp.ParseFromString(r->payload));
    EXPECT_EQ(resp.message(), c.name);
    EXPECT_EQ(r->attachment, "att") << c.name;
  }
}

TEST_F(InteropTest, UnreadableTextBodiesAreRefused) {
  // A cut-off JSON object, JSON with a field the message lacks, and a text-format string without
  // quotes. Each declares its content type correctly, so the parser is what refuses it.
  struct Case {
    interop::ContentType type;
    std::string body;
  } cases[] = {
      {interop::CONTENT_TYPE_PROTO_JSON, "{\"message\": 12"},
      {interop::CONTENT_TYPE_PROTO_JSON, "{\"no_such_field\": 1}"},
      {interop::CONTENT_TYPE_PROTO_TEXT, "message: unquoted"},
  };
  // One connection for all cases: a body that fails to parse must not cost the client its
  // connection.
  raw::Socket s(port_);
  int64_t cid = 0;
  for (const Case& c : cases) {
    RpcMeta meta = RequestMeta(++cid);
    meta.set_content_type(c.type);
    ASSERT_TRUE(s.Send(Packet(meta, c.body, "")));
    auto r = ReadPacket(s);
    ASSERT_TRUE(r.has_value()) << c.body;
    EXPECT_EQ(r->meta.response().error_code(), EREQUEST) << c.body;
    EXPECT_NE(r->meta.response().error_text().find("Fail to parse"), std::string::npos)
        << r->meta.response().error_text();
  }
  EXPECT_EQ(service_->calls.load(), 0);
}

// The checksum spans the compressed bytes as they travel, not the message they unpack to. The same
// packet is sent twice, with the sum taken over one and then the other, and the second must be
// refused.
TEST_F(InteropTest, ChecksumCoversTheCompressedBodyAsSent) {
  EchoRequest req;
  req.set_message(std::string(1000, 'c'));
  const std::string plain = req.SerializeAsString();
  std::string zipped(compressBound(plain.size()), '\0');
  // zlib takes the buffer's capacity in this variable and replaces it with the length written.
  uLongf zipped_size = zipped.size();
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(zipped.data()), &zipped_size,
                     reinterpret_cast<const Bytef*>(plain.data()), plain.size()),
            Z_OK);
  // Without this the unused end of the worst-case buffer would be sent and checksummed as part of
  // the payload.
  zipped.resize(zipped_size);
  raw::Socket s(port_);
  for (const bool over_sent_bytes : {true, false}) {
    RpcMeta meta = RequestMeta(over_sent_bytes ? 1 : 2);
    meta.set_compress_type(3);  // zlib
    meta.set_checksum_type(1);
    meta.set_checksum_value(ChecksumValue(over_sent_bytes ? zipped : plain));
    ASSERT_TRUE(s.Send(Packet(meta, zipped, "")));
    auto r = ReadPacket(s);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->meta.response().error_code(), over_sent_bytes ? 0 : EREQUEST)
        << r->meta.response().error_text();
  }
}

// A server on a raw socket: hands each request to `answer`, which returns
// the reply's meta, payload and attachment.
class HandMadeServer {
 public:
  using Answer = std::function<std::string(const Received&)>;
  // The port is known before the thread starts, so address() can be used as soon as the
  // constructor returns.
  explicit HandMadeServer(Answer answer) : answer_(std::move(answer)) {
    lfd_ = raw::ListenLoopback(4, &port_);
    EXPECT_GE(lfd_, 0);
    thread_ = std::thread([this] { Serve(); });
  }
  // The shutdown wakes a thread still waiting in accept. A thread already serving ends when its
  // client closes, so the client must be gone before this runs or the join waits forever. The
  // socket is closed after the join, when the thread can no longer use it.
  ~HandMadeServer() {
    ::shutdown(lfd_, SHUT_RDWR);
    thread_.join();
    ::close(lfd_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  // Serves a single connection, one request at a time, until the client closes or a send fails. A
  // second connection would not be answered.
  void Serve() {
    const int fd = ::accept(lfd_, nullptr, nullptr);
    if (fd < 0) return;
    raw::Socket conn(raw::Socket::Accepted{fd});
    for (;;) {
      auto req = ReadPacket(conn);
      if (!req || !conn.Send(answer_(*req))) break;
    }
  }

  Answer answer_;
  int lfd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(InteropClientTest, ClientSendsChecksumsOnlyWhenAskedAndChecksReplies) {
  // What the reply meta carries besides the correlation id.
  struct Case {
    const char* name;
    ChecksumType request_checksum;
    // Edits the reply's meta before it is sent; `covered` is the reply's payload followed by its
    // attachment.
    std::function<void(RpcMeta*, const std::string& covered)> reply;
    int code;
  } cases[] = {
      {"plain call", CHECKSUM_TYPE_NONE, [](RpcMeta*, const std::string&) {}, 0},
      {"checksummed call", CHECKSUM_TYPE_CRC32C,
       [](RpcMeta* m, const std::string& covered) {
         m->set_checksum_type(1);
         m->set_checksum_value(ChecksumValue(covered));
         m->set_checksum_with_attachment(true);
       },
       0},
      {"reply checksum wrong", CHECKSUM_TYPE_CRC32C,
       [](RpcMeta* m, const std::string& covered) {
         m->set_checksum_type(1);
         // The sum of slightly different data has the right form and length, so the comparison
         // itself has to catch it.
         m->set_checksum_value(ChecksumValue(covered + "x"));
         m->set_checksum_with_attachment(true);
       },
       ERESPONSE},
      {"reply checksum of 3 bytes", CHECKSUM_TYPE_NONE,
       [](RpcMeta* m, const std::string&) {
         // This call asked for no checksum, so the client must check a checksum in the reply even
         // when it sent none.
         m->set_checksum_type(1);
         m->set_checksum_value("abc");
       },
       ERESPONSE},
      {"unknown reply checksum type", CHECKSUM_TYPE_NONE,
       [](RpcMeta* m, const std::string&) { m->set_checksum_type(5); }, ERESPONSE},
      {"reply in proto-text", CHECKSUM_TYPE_NONE,
       [](RpcMeta* m, const std::string&) {
         m->set_content_type(interop::CONTENT_TYPE_PROTO_TEXT);
       },
       ERESPONSE},
      {"fields the client does not use", CHECKSUM_TYPE_NONE,
       [](RpcMeta* m, const std::string&) {
         m->set_content_type(interop::CONTENT_TYPE_PB);
         m->set_checksum_type(0);
         m->set_checksum_value("");
         (*m->mutable_user_fields())["k"] = "v";
       },
       0},
  };
  // Every case runs over both kinds of channel, so the checksum choice and the reply's errors must
  // pass through the outer channel unchanged.
  for (const bool standby : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(standby ? "active/standby channel" : "channel");
      std::string seen_error;  // read once the server's thread is joined
      std::optional<HandMadeServer> server;
      server.emplace([&](const Received& req) {
        // The request: no field of a later protocol version unless asked.
        const RpcMeta& m = req.meta;
        // Problems are noted in seen_error from the server's thread and checked by the test's
        // thread after the join.
        if (c.request_checksum == CHECKSUM_TYPE_NONE) {
          if (m.has_content_type() || m.has_checksum_type() || m.has_checksum_value() ||
              m.has_checksum_with_attachment()) {
            seen_error = "unasked field in " + m.ShortDebugString();
          }
        } else if (m.checksum_type() != 1 || !m.checksum_with_attachment() ||
                   m.checksum_value() != ChecksumValue(req.payload + req.attachment)) {
          seen_error = "bad request checksum in " + m.ShortDebugString();
        }
        EchoRequest er;
        er.ParseFromString(req.payload);
        EchoResponse resp;
        resp.set_message(er.message());
        RpcMeta reply;
        reply.set_correlation_id(m.correlation_id());
        // Creates an empty response part, so it is present in the reply and reports no error.
        reply.mutable_response();
        const std::string payload = resp.SerializeAsString();
        c.reply(&reply, payload + req.attachment);
        return Packet(reply, payload, req.attachment);
      });
      ChannelOptions opt;
      opt.timeout_ms = 10000;
      // The hand-made server takes one connection, so a retry over a new one would wait there
      // instead of showing the first error.
      opt.max_retry = 0;
      auto sub = std::make_unique<Channel>();
      ASSERT_EQ(sub->Init(server->address().c_str(), &opt), 0);
      std::unique_ptr<ChannelBase> ch = std::move(sub);
      if (standby) {
        // Its sub-calls carry the caller's checksum choice.
        auto as = std::make_unique<ActiveStandbyChannel>();
        ASSERT_EQ(as->Init(&opt), 0);
        // The pointer is given up after AddChannel succeeded. Until then `ch` still owns it, so a
        // failed ASSERT does not leak it.
        ASSERT_EQ(as->AddChannel(ch.get(), nullptr), 0);
        (void)ch.release();
        ch = std::move(as);
      }
      EchoService_Stub stub(ch.get());
      Controller cntl;
      cntl.set_request_checksum_type(c.request_checksum);
      cntl.request_attachment().append(std::string(100000, 'a'));
      EchoRequest req;
      req.set_message(c.name);
      EchoResponse resp;
      stub.Echo(&cntl, &req, &resp, nullptr);
      // The channel goes first: closing its connection ends the server's read loop, which lets the
      // join in the server's destructor return. After that join seen_error can be read without a
      // race.
      ch.reset();
      server.reset();
      EXPECT_EQ(seen_error, "") << c.name;
      EXPECT_EQ(cntl.ErrorCode(), c.code) << c.name << ": " << cntl.ErrorText();
      if (c.code == 0) {
        EXPECT_EQ(resp.message(), c.name);
        // The replies that pass must also bring the whole attachment back, not just the message.
        EXPECT_EQ(cntl.response_attachment().size(), 100000u) << c.name;
      }
    }
  }
}

TEST_F(InteropTest, ChecksummedCallsBetweenOurClientAndServer) {
  Channel ch;
  ChannelOptions opt;
  opt.timeout_ms = 10000;
  ASSERT_EQ(ch.Init(server_.listen_address().ToString().c_str(), &opt), 0);
  EchoService_Stub stub(&ch);
  // No attachment, a single byte, and 3 MiB, which is far more than one socket read is likely to
  // bring.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{3} << 20}) {
    Controller cntl;
    cntl.set_request_checksum_type(CHECKSUM_TYPE_CRC32C);
    std::string data(size, '\0');
    // The first term repeats every 256 bytes; the second adds 1 every 512, so blocks that were
    // swapped or repeated show up. Byte 0 is 0, while byte 512 is 67072 + 1, which is 1 in its low
    // eight bits.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + (i >> 9));
    cntl.request_attachment().append(data);
    EchoRequest req;
    req.set_message("checksummed");
    EchoResponse resp;
    stub.Echo(&cntl, &req, &resp, nullptr);
    ASSERT_FALSE(cntl.Failed()) << size << ": " << cntl.ErrorText();
    EXPECT_EQ(resp.message(), "checksummed");
    EXPECT_TRUE(cntl.response_attachment().equals(data)) << size;
  }
}

}  // namespace
}  // namespace yrpc::test
