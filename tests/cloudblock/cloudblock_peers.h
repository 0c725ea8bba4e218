// Peers of the cloud-block tests: s3rver behind the signature-checking
// proxy (BlockStore) and the scripted HTTP store (ScriptedStore of the call
// tests), with block-backend options for each; CRC objects computed by
// python crcmod as the independent reference.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cloudblock/nimbo_backend.h"
#include "common/reference_tools.h"
#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "common/test_strings.h"
#include "iobuf/iobuf.h"
#include "objcalls/call_peers.h"

inline YfsRequestOptionsPtr blockOptions(const std::string& endpoint, ObjectType type, const char* key = "ak",
                                         const char* secret = "sk") {
  auto o = std::make_shared<YfsRequestOptions>(S(endpoint), std::make_shared<YdoCredentialInfo>(S(key), S(secret), S("")));
  o->setSecondLevelDomain(true);  // bucket in the path
  o->setObjectType(type);
  if (type == OBJECT_STORE_S3) o->setRegion(S("us-east-1"));
  o->setRetryCount(2);
  o->setRetryInterval(10);
  o->setTimeout(10000);
  return o;
}

// Bytes that differ from block to block and chunk to chunk.
inline std::string pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

inline std::string hexOf(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

inline std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// The block metadata file of data as python crcmod computes it: version 1,
// CRC-32C, 512 bytes per checksum, one big-endian CRC per chunk. "" when
// python with crcmod is missing.
inline std::string pythonCrcObject(const std::string& data) {
  ScopedTempDir dir;
  testfiles::writeFile(dir.sub("data"), data);
  std::string out = reftools::runPython(
      "import sys, struct, crcmod.predefined as p\n"
      "f = p.mkCrcFun('crc-32c')\n"
      "d = open(sys.argv[1], 'rb').read()\n"
      "m = b'\\x00\\x01\\x02\\x00\\x00\\x02\\x00' + b''.join(struct.pack('>I', f(d[i:i + 512]))"
      " for i in range(0, len(d), 512))\n"
      "print(m.hex())\n",
      {dir.sub("data")});
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return unhex(out);
}

class BlockStore : public S3Store {
 protected:
  void SetUp() override {
    S3Store::SetUp();
    if (IsSkipped()) return;
    if (!reftools::crcmodAvailable()) GTEST_SKIP() << "python3-crcmod missing: run scripts/install-deps.sh --test";
  }
  // Through the verifying proxy, or straight to s3rver (bulk set-up).
  YfsRequestOptionsPtr fsOptions(bool direct = false) {
    return blockOptions(direct ? peer_.endpoint() : proxy_.endpoint(), OBJECT_STORE_S3, "S3RVER", "S3RVER");
  }
  void putObject(const std::string& path, const std::string& data, bool direct = false) {
    auto r = std::make_shared<YfsBePutRequest>(S(path), data.data(), data.size());
    r->options = fsOptions(direct);
    auto st = backend_.put(r);
    ASSERT_TRUE(st->isOk()) << path << ": " << *st->getErrMsg();
  }
  std::string getObject(const std::string& path) {
    std::shared_ptr<yrpc::IOBuf> data;
    auto r = std::make_shared<YfsBeReadRequest>(YfsBeReadRequest{S(path), 0, 0, data, fsOptions()});
    auto st = backend_.read(r);
    if (!st->isOk()) return "<" + std::to_string(st->getErrCode()) + ">";
    std::string out;
    if (data) data->copy_to(&out);
    return out;
  }
  bool exists(const std::string& path) {
    YfsNimboFileStatus s;
    auto r = std::make_shared<YfsBeGetStatusRequest>(S(path), s);
    r->options = fsOptions();
    return backend_.getStatus(r)->isOk();
  }

  YfsNimboBackend backend_;
};

// The scripted store with block-backend options of the store's kind.
class ScriptedBlockStore : public ScriptedStore {
 protected:
  YfsRequestOptionsPtr fsOptions(ObjectType type = OBJECT_STORE_NIMBO) {
    return blockOptions("127.0.0.1:" + std::to_string(server_.port()), type);
  }
  YfsNimboBackend backend_;
};
