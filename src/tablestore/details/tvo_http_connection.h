// The table-service client's HTTP connections: a bounded pool (HttpClient)
// of reusable connection objects (HttpConnection), each one libcurl easy
// handle that keeps its TCP or TLS connection open across exchanges.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "common/mutex.h"

namespace nubora::tavlo {

class HttpConfig {
 public:
  // Below 1: "MaxConnections should be larger than 0.".
  void SetMaxConnections(int32_t value);
  // Below 0: "ConnectTimeoutInMS cannot be less than 0.".
  void SetConnectTimeoutInMS(int32_t value);
  // Below 0: "RequestTimeoutInMS cannot be less than 0.".
  void SetRequestTimeoutInMS(int32_t value);
  void SetEnableKeepAlive(bool value) { mEnableKeepAlive = value; }
  void setEnableHttps(bool value) { mEnableHttps = value; }

  int32_t GetMaxConnections() const { return mMaxConnections; }
  int32_t GetConnectTimeoutInMS() const { return mConnectTimeoutInMS; }
  int32_t GetRequestTimeoutInMS() const { return mRequestTimeoutInMS; }
  bool GetEnableKeepAlive() const { return mEnableKeepAlive; }
  bool getEnableHttps() const { return mEnableHttps; }

 private:
  int32_t mMaxConnections = 5000;
  int32_t mConnectTimeoutInMS = 2000;
  int32_t mRequestTimeoutInMS = 10000;
  bool mEnableKeepAlive = true;
  bool mEnableHttps = false;
};

// Opaque to the client; carried for callers that tag connections.
struct ConnectionState {
  std::string mText;
  int64_t mValue = 0;
};

enum HttpMethod : int32_t { HTTP_METHOD_GET = 0, HTTP_METHOD_POST = 1 };

// One connection object, used by one thread at a time. Every exchange is a
// POST; HTTPS verifies the server's chain and host name against the system's
// trusted authorities (SSL_CERT_FILE when set, as for the other HTTP clients).
class HttpConnection {
 public:
  HttpConnection(int32_t connectTimeoutInMS, int32_t requestTimeoutInMS, bool https);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  void SetHttpMethod(HttpMethod method) { mMethod = method; }
  HttpMethod GetHttpMethod() const { return mMethod; }
  // endpoint + "/" + action name.
  void SetURL(const std::string& url) { mURL = url; }
  // Replaces a value already there.
  void AddRequestHeader(const std::string& name, const std::string& value) {
    mRequestHeaders[name] = value;
  }
  // Adds the pairs whose names are not present yet.
  void SetRequestHeaders(const std::map<std::string, std::string>& headers);
  void SetRequestBody(const std::string& body) { mRequestBody = body; }
  const std::map<std::string, std::string>& GetRequestHeaders() const { return mRequestHeaders; }
  const std::string& GetRequestBody() const { return mRequestBody; }

  // One exchange: 200 for any 2xx reply, the reply's status for any other
  // (its body kept), a negative number when no reply came (the error text
  // then says why). Every exchange starts with an empty error text.
  int32_t SendRequest();

  int32_t GetResponseStatus() const { return mResponseStatus; }
  // Names and values cut of spaces, CR and LF; names keep their case; the
  // first of two headers of one name stays.
  const std::map<std::string, std::string>& GetResponseHeaders() const { return mResponseHeaders; }
  const std::string& GetResponseBody() const { return mResponseBody; }
  const std::string& GetCurlMessage() const { return mErrorText; }

  // Clears the request and reply for the next user; the open connection,
  // method, HTTPS flag and connection state stay.
  void Reset();

  void SetConnectionState(const ConnectionState& state) { mConnectionState = state; }
  const ConnectionState& GetConnectionState() const { return mConnectionState; }

  // Cuts spaces, CR and LF from both ends, in place; null does nothing.
  static void StringTrim(std::string* text);

 private:
  // Sets the handle up for the next exchange; false when it cannot be.
  bool initChannel();
  int32_t fail(int32_t status, const std::string& text);

  const int32_t mConnectTimeoutInMS;
  const int32_t mRequestTimeoutInMS;
  ConnectionState mConnectionState;
  void* mHandle = nullptr;  // CURL*
  bool mChannelInitialized = false;
  int32_t mResponseStatus = 0;
  std::map<std::string, std::string> mRequestHeaders;
  std::map<std::string, std::string> mResponseHeaders;
  std::string mURL;
  std::string mRequestBody;
  std::string mResponseBody;
  std::string mErrorText;
  std::string mStatusLine;
  HttpMethod mMethod = HTTP_METHOD_POST;
  const bool mHttps;

  friend struct HttpConnectionCallbacks;
};

// The pool: at most GetMaxConnections() objects exist; returned ones are
// reused most recent first (keep-alive on) or destroyed (off). Never waits.
class HttpClient {
 public:
  explicit HttpClient(const HttpConfig& config);
  // Deletes the idle connections; every connection must have been returned.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // A connection, or null at once when the maximum is reached and none is idle.
  HttpConnection* GetConnection();
  void AddConnection(HttpConnection* connection);

  int32_t GetLiveConnectionCount();
  int32_t GetIdleConnectionCount();
  const HttpConfig& GetConfig() const { return mConfig; }

 private:
  HttpConnection* NewConnection() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mMutex);
  void FreeConnection(HttpConnection* connection) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mMutex);

  const HttpConfig mConfig;
  YcomMutex mMutex;
  std::list<HttpConnection*> mIdle ABSL_GUARDED_BY(mMutex);
  int32_t mLiveCount ABSL_GUARDED_BY(mMutex) = 0;
};

}  // namespace nubora::tavlo
