// Protobuf envelopes of the namespace, storage, transfer and HTTP services.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/service.h>
#include <google/protobuf/stubs/callback.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire/transfer_file.pb.h"
#include "wire/yelvofsx_http_rest.pb.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"
#include "wire/yelvofsx_rpc_storage.pb.h"
#include "wire/namespace_methods.h"
#include "wire/record_registry.h"

namespace {

// Checks the generated protobuf envelopes against fixed bytes, enum codes and descriptor names,
// and then compares the namespace method table with that enum. Messages are serialized or parsed
// directly, with hex making the bytes readable. Services are reached through reflection:
// callUnimplemented invokes a method by index on a bare generated base, and RecordingController
// keeps the error it reports. Indexes follow declaration order in the schema, so reordering
// methods or enum values there breaks these checks even when names stay the same.
std::string hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  // The unsigned type matters: a signed char holding 0xc1 would be sign-extended when passed to
  // snprintf and would not print as "c1".
  for (unsigned char c : bytes) {
    // Two digits and the terminating zero need three bytes, so the four-byte buffer is enough.
    snprintf(buf, sizeof(buf), "%02x", c);
    out += buf;
  }
  return out;
}

// Records what a service method reports through its controller.
class RecordingController : public google::protobuf::RpcController {
 public:
  void Reset() override { failed_ = false; }
  bool Failed() const override { return failed_; }
  std::string ErrorText() const override { return text_; }
  void StartCancel() override {}
  // The generated default method reports its failure here; the flag and the text are both kept so
  // the caller can check them after the call returns.
  void SetFailed(const std::string& reason) override {
    failed_ = true;
    text_ = reason;
  }
  bool IsCanceled() const override { return false; }
  void NotifyOnCancel(google::protobuf::Closure*) override {}

 private:
  bool failed_ = false;
  std::string text_;
};

// Plain function target for the completion callback, which writes through the pointer it was bound
// to.
void markDone(bool* done) { *done = true; }

// A generated service base without any method of its own.
template <typename Service>
class Unimplemented : public Service {};

// Calls method |index| of |service| without an implementation.
std::string callUnimplemented(google::protobuf::Service* service, int index) {
  // The index is a position in the service's declaration order and must be below its method count.
  const auto* method = service->GetDescriptor()->method(index);
  // Reflection supplies the right message type for the method, so this helper needs no knowledge
  // of the concrete request class. New hands over ownership, hence the unique_ptr.
  std::unique_ptr<google::protobuf::Message> request(
      service->GetRequestPrototype(method).New());
  std::unique_ptr<google::protobuf::Message> response(
      service->GetResponsePrototype(method).New());
  RecordingController controller;
  bool done = false;
  // The generated base fails the controller and runs the callback before returning, so the pointer
  // to the local flag is still valid. A callback from NewCallback deletes itself once run and must
  // not be freed here.
  service->CallMethod(method, &controller, request.get(), response.get(),
                      google::protobuf::NewCallback(&markDone, &done));
  // An unimplemented method must still complete: without the callback a caller waiting for it
  // would never continue.
  EXPECT_TRUE(done);
  EXPECT_TRUE(controller.Failed());
  return controller.ErrorText();
}

}  // namespace

TEST(WireNamespaceEnvelope, EncodesMethodAndCallId) {
  yelvofsxrpc::NamespaceRequest request;
  EXPECT_FALSE(request.has_method());
  // An unset method reads as the enum's first value, 1001, so only has_method can tell an absent
  // method from a real connect request.
  EXPECT_EQ(request.method(), yelvofsxrpc::nssConnectRequestId);
  EXPECT_EQ(request.callid(), 0u);
  request.set_method(yelvofsxrpc::nssCacheStatusFileletRequestId);
  request.set_callid(7);
  // Tag 08 is field 1 as a varint. 3009 is 23 * 128 + 65, so the low seven bits with the
  // continuation bit give c1 and the rest gives 17. Tag 10 is field 2, followed by call id 07.
  EXPECT_EQ(hex(request.SerializeAsString()), "08c1171007");

  yelvofsxrpc::NamespaceRequest parsed;
  ASSERT_TRUE(parsed.ParseFromString(std::string("\x08\xc1\x17", 3)));
  EXPECT_EQ(parsed.method(), 3009);
  // The parse succeeded without a call id, so that field is optional and reads as 0 when absent.
  EXPECT_FALSE(parsed.has_callid());
  EXPECT_EQ(parsed.callid(), 0u);

  parsed.Clear();
  EXPECT_FALSE(parsed.has_method());
  EXPECT_EQ(parsed.method(), 1001);
  // Clearing removes the required method, so the message is incomplete although method() still
  // returns a value.
  EXPECT_FALSE(parsed.IsInitialized());
  EXPECT_EQ(yelvofsxrpc::NamespaceReply().ByteSizeLong(), 0u);
}

TEST(WireNamespaceEnvelope, UnknownMethodStaysUnrecognised) {
  yelvofsxrpc::NamespaceRequest request;
  const std::string bytes("\x08\x8f\x4e", 3);  // method 9999
  EXPECT_FALSE(request.ParseFromString(bytes));  // fails the required check
  // Partial parsing skips the required check. The enum is closed, so 9999 does not become the
  // method but is kept among the unknown fields.
  ASSERT_TRUE(request.ParsePartialFromString(bytes));
  EXPECT_FALSE(request.has_method());
  EXPECT_FALSE(request.IsInitialized());
  // The unknown value is written back unchanged, so passing the message on does not lose the code.
  EXPECT_EQ(request.SerializePartialAsString(), bytes);
}

// The list holds 13 + 6 + 27 + 7 + 4 = 57 distinct codes. Since each is valid and the enum
// declares 57 values, no further code can be hiding in it.
TEST(WireNamespaceEnvelope, MethodEnumHoldsExactlyTheListedCodes) {
  const auto* e = yelvofsxrpc::NamespaceMethod_descriptor();
  ASSERT_EQ(e->value_count(), 57);
  std::vector<int> valid;
  for (int n = 1001; n <= 1013; ++n) valid.push_back(n);
  for (int n : {2010, 2011, 2017, 2018, 2019, 2036}) valid.push_back(n);
  for (int n = 3001; n <= 3027; ++n) valid.push_back(n);
  for (int n = 3031; n <= 3037; ++n) valid.push_back(n);
  for (int n : {4100, 4101, 4200, 4201}) valid.push_back(n);
  ASSERT_EQ(valid.size(), 57u);
  for (int n : valid) EXPECT_TRUE(yelvofsxrpc::NamespaceMethod_IsValid(n)) << n;
  // Mostly numbers just outside the ranges, such as 1000 and 1014 around 1001 to 1013, to catch a
  // range that has grown by one.
  for (int n : {0, 1000, 1014, 2012, 3028, 3030, 3038, 4102, 9999}) {
    EXPECT_FALSE(yelvofsxrpc::NamespaceMethod_IsValid(n)) << n;
  }
  EXPECT_EQ(e->value(0)->number(), 1001);
  EXPECT_EQ(e->FindValueByNumber(3011)->name(),
            "nssCacheGetFileletBlockLocationsRequestId");
  EXPECT_EQ(e->FindValueByNumber(4201)->name(), "nssSaslAuthRequestId");
}

TEST(WireNamespaceEnvelope, ServiceDescriptorAndDefaultImplementation) {
  const auto* service = yelvofsxrpc::NamespaceService::descriptor();
  EXPECT_EQ(service->full_name(), "yelvofsxrpc.NamespaceService");
  ASSERT_EQ(service->method_count(), 1);
  EXPECT_EQ(service->method(0)->name(), "namespaceRpcCall");
  EXPECT_EQ(service->FindMethodByName("namespaceRpcCall")->index(), 0);
  EXPECT_EQ(service->method(0)->input_type()->full_name(),
            "yelvofsxrpc.NamespaceRequest");

  // The wrapper gives a concrete type to instantiate without overriding the service method, so the
  // call reaches the generated default.
  Unimplemented<yelvofsxrpc::NamespaceService> base;
  EXPECT_EQ(callUnimplemented(&base, 0),
            "Method namespaceRpcCall() not implemented.");
}

TEST(WireStorageEnvelopes, DefaultsAndUnlistedMethods) {
  yelvofsxrpc::StorageRequest storage;
  EXPECT_FALSE(storage.has_method());
  EXPECT_EQ(storage.method(), 1001);
  EXPECT_EQ(storage.callid(), 0u);
  EXPECT_EQ(yelvofsxrpc::StorageMethod_descriptor()->value_count(), 19);
  EXPECT_FALSE(yelvofsxrpc::StorageMethod_IsValid(2016));
  // The bytes decode as 15 * 128 + 96 = 2016. An unlisted code leaves the required method unset,
  // so the whole parse fails.
  EXPECT_FALSE(storage.ParseFromString(std::string("\x08\xe0\x0f", 3)));  // 2016

  yelvofsxrpc::TransferRequest transfer;
  // The transfer enum starts at 1, so its unset method reads as 1 and not as 1001.
  EXPECT_EQ(transfer.method(), 1);
  ASSERT_TRUE(transfer.ParseFromString(std::string("\x08\x03", 2)));
  EXPECT_EQ(transfer.method(), yelvofsxrpc::transmitRequestId);
  EXPECT_EQ(transfer.callid(), 0u);
  EXPECT_EQ(yelvofsxrpc::TransferMethod_descriptor()->value_count(), 8);

  EXPECT_EQ(yelvofsxrpc::StorageReply().SerializeAsString(), "");
  EXPECT_EQ(yelvofsxrpc::TransferReply().SerializeAsString(), "");
  EXPECT_EQ(yelvofsxrpc::StorageService::descriptor()->full_name(),
            "yelvofsxrpc.StorageService");
  Unimplemented<yelvofsxrpc::StorageService> storage_base;
  EXPECT_EQ(callUnimplemented(&storage_base, 0),
            "Method storageRpcCall() not implemented.");
  Unimplemented<yelvofsxrpc::TransferService> transfer_base;
  EXPECT_EQ(callUnimplemented(&transfer_base, 0),
            "Method n4nTransferCall() not implemented.");
}

TEST(WireHttpSchema, ServicesAndMethodsInDeclarationOrder) {
  const auto* file = yelvofsxrpc::WebRequest::descriptor()->file();
  // Both levels are ordered: services as declared in the schema file, and methods as declared in
  // each service. A new entry belongs at the same position here.
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"yelvo_web", {"default_method", "yfs"}},
      {"yelvo_css", {"bootstrap"}},
      {"yelvo_js", {"jquery", "jquery_tmpl"}},
      {"yelvo_json", {"namespaces", "overview", "storage"}},
      {"yelvo_metrics", {"json", "prometheus"}},
      {"yelvo_raft", {"status"}},
      {"yelvo_rest",
       {"NamespaceStatusService", "FileletService", "BlockletService",
        "TaskService", "TaskBlockletsService", "TaskDeleteService",
        "DecommissionService", "FileletDumpService", "StorageServiceInfo",
        "ClusterOverviewService", "DisksUsage", "StorageOverview",
        "StsBlockletAdmin"}},
      {"RestProxyService", {"default_method"}},
  };
  // Has to stop the test on a mismatch, because the loop below indexes the expected list by the
  // descriptor's count.
  ASSERT_EQ(file->service_count(), static_cast<int>(expected.size()));
  for (int i = 0; i < file->service_count(); ++i) {
    const auto* service = file->service(i);
    EXPECT_EQ(service->name(), expected[i].first);
    ASSERT_EQ(service->method_count(),
              static_cast<int>(expected[i].second.size()));
    for (int m = 0; m < service->method_count(); ++m) {
      EXPECT_EQ(service->method(m)->name(), expected[i].second[m]);
      EXPECT_EQ(service->method(m)->input_type()->full_name(),
                "yelvofsxrpc.WebRequest");
    }
  }
  EXPECT_EQ(yelvofsxrpc::WebRequest().ByteSizeLong(), 0u);

  Unimplemented<yelvofsxrpc::yelvo_rest> rest;
  // Index 12 is the last of the thirteen methods, so the dispatch is checked at the far end of the
  // service.
  EXPECT_EQ(callUnimplemented(&rest, 12),
            "Method StsBlockletAdmin() not implemented.");
  Unimplemented<yelvofsxrpc::yelvo_web> web;
  EXPECT_EQ(callUnimplemented(&web, 1), "Method yfs() not implemented.");
}

TEST(WireNamespaceEnvelope, MethodTableNamesKnownRecords) {
  const auto& methods = yfsxNamespaceMethods();
  ASSERT_EQ(methods.size(), 57u);
  int unserved = 0;
  const auto* e = yelvofsxrpc::NamespaceMethod_descriptor();
  for (size_t i = 0; i < methods.size(); ++i) {
    const auto& m = methods[i];
    // The table runs parallel to the enum: row i must carry the code of the i-th declared value.
    EXPECT_EQ(e->value(static_cast<int>(i))->number(), m.code);
    if (!m.served) {
      ++unserved;
      // An unserved row names no request record. The loop then moves on, so its reply name is not
      // examined.
      EXPECT_EQ(m.request_table, nullptr);
      continue;
    }
    // A served method may have no request or reply record, marked by a null name; a name that is
    // given must resolve in the record registry.
    if (m.request_table) {
      EXPECT_NE(yfsxFindRecordType(m.request_table), nullptr) << m.code;
    }
    if (m.reply_table) {
      EXPECT_NE(yfsxFindRecordType(m.reply_table), nullptr) << m.code;
    }
  }
  // 57 rows less 12 leaves 45 served. Starting or ceasing to serve a method means updating this
  // count.
  EXPECT_EQ(unserved, 12);
  EXPECT_STREQ(yfsxFindNamespaceMethod(3017)->request_table, "YfsxNssFileletCreateRequest");
  EXPECT_STREQ(yfsxFindNamespaceMethod(3009)->reply_table, "YfsxNssFileletStatusReply");
  EXPECT_EQ(yfsxFindNamespaceMethod(1011)->request_table, nullptr);
  EXPECT_FALSE(yfsxFindNamespaceMethod(3005)->served);
  // An unlisted code gives null, so callers must check the result before reading a row.
  EXPECT_EQ(yfsxFindNamespaceMethod(9999), nullptr);
}
