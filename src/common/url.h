// Parsers of location texts: YcomFastUrl splits any scheme://authority/path
// in one pass; YcomUri accepts only this system's file-system schemes.

#pragma once

#include <cstdint>
#include <string>

// What follows the authority's start in a location text: the authority
// [start, stop) split into host and port, the host into bucket (up to its
// first ".") and endpoint, and from stop on the path ("/" to the end; "/"
// when there is none) or the query ("?" up to a blank). Text other than
// blanks after the query's blank, or a port that does not fit a signed
// 32-bit field, makes it invalid (port -1, the host then runs to stop).
struct YcomUrlRest {
  static YcomUrlRest split(const char* start, const char* stop);

  bool valid = true;
  std::string host;
  int32_t port = -1;
  std::string bucket;
  std::string endpoint;
  std::string path;
  std::string query;
};

// scheme://[userInfo@]host[:port][/path | ?query]
//
// The parse never throws; isValid() tells whether the text was usable and
// every getter of an invalid URL returns empty text (port -1). toString() and
// getRoot() carry the user information, which may hold credentials: keep them
// out of log lines.
class YcomFastUrl {
 public:
  explicit YcomFastUrl(const std::string& text);
  virtual ~YcomFastUrl() = default;

  YcomFastUrl(const YcomFastUrl&) = delete;
  YcomFastUrl& operator=(const YcomFastUrl&) = delete;

  bool isValid() const { return valid; }

  std::string getScheme() const { return valid ? scheme : std::string(); }
  std::string getUserInfo() const { return valid ? userInfo : std::string(); }
  std::string getHost() const { return valid ? host : std::string(); }
  int32_t getPort() const { return valid ? port : -1; }
  // The path exactly as written, "/" when the text has none.
  std::string getRawPath() const { return valid ? path : std::string(); }
  // The raw path with one trailing "/" removed (unless it is "/").
  std::string getPath() const;
  std::string getQuery() const { return valid ? query : std::string(); }
  // Host up to its first "." (the whole host when it has none).
  std::string getBucket() const { return valid ? bucket : std::string(); }
  // Host after its first "." (empty when it has none).
  std::string getEndpoint() const { return valid ? endpoint : std::string(); }
  // [userInfo@]host[:port]
  std::string getAuthority() const;
  // scheme://[userInfo@]host[:port]
  std::string getRoot() const;
  // getRoot() + raw path; the query is left out.
  std::string toString() const;

  // Each overwrites one field; nothing is recomputed (bucket, endpoint and
  // the valid flag keep their values).
  void setScheme(const std::string& v) { scheme = v; }
  void setUserInfo(const std::string& v) { userInfo = v; }
  void setHost(const std::string& v) { host = v; }
  void setPath(const std::string& v) { path = v; }
  void setQurey(const std::string& v) { query = v; }
  void setPort(int32_t v) { port = v; }

  // What a one-pass scan of a location does at a character: go on, stop
  // (end of text, "#", "/", "?") or look closer (" ", ":", "@").
  enum CharAction : uint8_t { kPass = 0, kStop, kDecide };
  static constexpr CharAction charAction(char c) {
    switch (c) {
      case '\0':
      case '#':
      case '/':
      case '?':
        return kStop;
      case ' ':
      case ':':
      case '@':
        return kDecide;
      default:
        return kPass;
    }
  }

  // `path` without one trailing "/"; "/" stays "/".
  static std::string withoutTrailingSlash(const std::string& path);
  // `host`, then ":" and the port unless it is -1.
  static std::string hostAndPort(const std::string& host, int32_t port);
  // True when the zero-terminated text at p holds only blanks (or nothing).
  static bool isAllSpaces(const char* p);
  // Splits the authority [start, end) into host and port: stores the port
  // (-1 when there is none) and returns where the host ends. A port that
  // does not fit a signed 32-bit field gives nullptr.
  static const char* SplitHostAndPort(const char* start, const char* end, int32_t* port);

 protected:
  bool valid = true;
  std::string url;
  std::string scheme;
  std::string userInfo;
  std::string host;
  int32_t port = -1;
  std::string path;
  std::string query;
  std::string bucket;
  std::string endpoint;

 private:
  void parse();
};

// scheme://ns[path] for the schemes yfs, nimbo, ysc, hdfs, s3, s3a, s3n, cos,
// obs, file, yms and lkv (lower case). The namespace is one or more characters
// other than "/" and blank; the path is the rest, without trailing slashes
// ("/" when empty). Parsing is linear in the length of the text.
class YcomUri {
 public:
  explicit YcomUri(const std::string& text);
  virtual ~YcomUri() = default;

  bool isValid() const { return valid; }
  const std::string& getUri() const { return uri; }
  std::string getScheme() const { return valid ? scheme : std::string(); }
  std::string getNs() const { return valid ? ns : std::string(); }
  std::string getPath() const { return valid ? path : std::string(); }
  // scheme://ns/
  std::string getRoot() const;
  // scheme://ns + the parent of the path ("/" for a top-level path).
  std::string getParent() const;

 private:
  void parse();

  std::string uri;
  bool valid = true;
  std::string scheme;
  std::string ns;
  std::string path;
};
