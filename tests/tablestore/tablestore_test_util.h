// Helpers of the table-store tests: hex texts and rows built by hand.
#pragma once

#include <cctype>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tablestore/tvo_exception.h"

namespace tvotest {

// "0A 01 74" (spaces optional) to bytes.
inline std::string unhex(const std::string& text) {
  std::string out;
  int high = -1;
  for (char c : text) {
    if (!isxdigit(static_cast<unsigned char>(c))) continue;
    int v = isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10);
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// Bytes to "0A 01 74".
inline std::string hex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// Bytes to "0a0174" (lower case, no spaces), as openssl and Python print them.
inline std::string hexLower(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// Runs `action`, which must throw TVOClientException with `message`.
inline void expectClientError(const std::function<void()>& action, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const nubora::tavlo::TVOClientException& e) {
    EXPECT_EQ(e.GetMessage(), message);
  }
}

}  // namespace tvotest

#include "common/reference_tools.h"
#include "common/scoped_temp_dir.h"
#include "common/test_files.h"

namespace tvotest {

// protoc's text form of `bytes` decoded as com.nubora.tavlo.protocol.<type>
// (unknown fields shown by number); "<failed>" when protoc refuses them.
inline std::string protocDecode(const std::string& type, const std::string& bytes) {
  ScopedTempDir dir;
  testfiles::writeFile(dir.sub("in"), bytes);
  int status = 0;
  std::string out = reftools::runCommand(
      std::string("protoc -I ") + TABLESTORE_PROTO_DIR + " --decode=com.nubora.tavlo.protocol." + type +
          " tavlo.proto tavlo_filter.proto < " + dir.sub("in") + " 2>/dev/null",
      &status);
  return status == 0 ? out : "<failed>";
}

// Bytes protoc encodes from the text form `text` of <type>.
inline std::string protocEncode(const std::string& type, const std::string& text) {
  ScopedTempDir dir;
  testfiles::writeFile(dir.sub("in"), text);
  int status = 0;
  std::string out = reftools::runCommand(
      std::string("protoc -I ") + TABLESTORE_PROTO_DIR + " --encode=com.nubora.tavlo.protocol." + type +
          " tavlo.proto tavlo_filter.proto < " + dir.sub("in") + " 2>/dev/null",
      &status);
  EXPECT_EQ(status, 0) << text;
  return out;
}

}  // namespace tvotest
