// What of an HTTP exchange may be written to a log line, and which request
// heads may be sent at all.
#pragma once

#include <string>

class YcomHttpRequest;
class YcomHttpResponse;

class YcomHttpLogUtil {
 public:
  // True for Authorization and for any header whose name contains "token" or
  // "signature" (any letter case; "security-token" included).
  static bool isSecretHeader(const std::string& name);
  // The value to log for a header: "******" for a secret header's value.
  static std::string headerValueForLog(const std::string& name, const std::string& value);
  // The URL with the value of every query parameter named Signature (any
  // letter case), SecurityToken or AccessKeySecret masked.
  static std::string urlForLog(const std::string& url);
  // True when text holds a byte below 0x20 other than tab, or 0x7f.
  static bool hasControlChars(const std::string& text);
  // Empty when the request's URL and headers are safe to send; otherwise
  // the reason (a control character would let the request be split).
  static std::string checkRequestHead(YcomHttpRequest& request);
  // When the request head is unsafe: logs why, sets status 2000 with the
  // reason on the response and returns true.
  [[nodiscard]] static bool refuseUnsafeRequest(YcomHttpRequest& request, YcomHttpResponse& response);
};
