// YfsxPath: one under-storage URL (a Nimbo, S3-compatible or Lkv bucket, an
// HDFS cluster or the local file system) parsed into its parts and
// classified by the kind of store that serves it.
//
//   scheme://authority[/path | ?query | #fragment]
//
// The URL is parsed once, in the constructor; afterwards the object only
// answers questions, apart from setHost, setPort and setLkvPathFlag. The
// scheme is the text up to the first "://" and must be a URI scheme (a
// letter, then letters, digits, "+", "-" or "."): white space or any other
// byte before it makes the URL invalid. The authority is everything between
// "://" and the first "/", "?" or "#"; it may hold only what a URI's
// authority holds (letters, digits and "-._~%!$&'()*+,;=:@[]"), never white
// space or a control byte. A trailing ":digits" is the port. Text getters
// of an invalid object return the empty text (getKey excepted) and getPort
// returns -1. Nothing throws. Held and passed by shared pointer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/str_util.h"

class YfsxPath {
 public:
  // A null url logs "Input path is nullptr." and gives an invalid object.
  explicit YfsxPath(const YdoStringPtr& url);
  virtual ~YfsxPath() = default;

  bool isValid() const { return valid; }
  std::string getScheme() const { return valid ? scheme : std::string(); }
  // The authority without its port.
  std::string getHost() const { return valid ? host : std::string(); }
  int32_t getPort() const { return valid ? port : -1; }
  // The host up to its first "." (the whole host when it has none).
  std::string getBucket() const { return valid ? bucket : std::string(); }
  // The host after its first "." ("hdfs-fake-endpoint" for hdfs), then
  // ":" and the port when one was given.
  std::string getEndpoint() const;
  // From the path's leading "/" to the end of the text (a "?" after the
  // path belongs to it); "/" when the URL has none.
  std::string getRawPath() const { return valid ? path : std::string(); }
  // The raw path without one trailing "/"; "/" stays "/".
  std::string getPath() const;
  // The object key: the path without its leading "/" ("" for "/"). Answers
  // on an invalid object too.
  std::string getKey() const;
  // scheme://host[:port]
  std::string getRoot() const;
  // getRoot() + raw path; a query is never included.
  std::string toString() const;
  // "hdfs://host[:port]/" for the scheme hdfs, otherwise empty.
  std::string getHdfsUrl() const { return valid ? hdfsUrl : std::string(); }

  // Kind tests read the flags set by parsing (at most one is set).
  bool isNimboPath() const { return nimboFlag; }
  bool isLkvPath() const { return lkvFlag; }
  bool isS3Path() const { return s3Flag; }
  bool isHdfsPath() const { return hdfsFlag; }
  bool isLocalPath() const { return localFlag; }
  // The scheme is nimbo, s3, s3a, cos or obs, whatever the flags say.
  bool isObjectScheme() const { return isObjectScheme(scheme); }
  static bool isObjectScheme(const std::string& scheme);
  // A letter followed by letters, digits, "+", "-" and ".".
  static bool isUriScheme(std::string_view text);
  // Whether a URI's authority may hold `c`.
  static bool isAuthorityChar(char c);

  // True when a "/"-separated component of the raw path is "." or "..".
  // Such a path may leave the directory it names on a file system; object
  // keys may legitimately contain these components.
  bool hasDotComponent() const;
  static bool hasDotComponent(const std::string& path);

  // Marks a Nimbo path as served by the Lkv data-lake service.
  void setLkvPathFlag() {
    lkvFlag = true;
    nimboFlag = false;
  }
  // Each assigns one field; nothing is derived again.
  void setHost(const std::string& h) { host = h; }
  void setPort(int32_t p) { port = p; }

 private:
  void parseUrl();
  void parseFileStorePath();

  bool valid = true;
  std::string url;
  std::string scheme;
  std::string host;
  int32_t port = -1;
  std::string path;
  std::string query;
  std::string bucket;
  std::string endpoint;
  bool nimboFlag = false;
  bool lkvFlag = false;
  bool s3Flag = false;
  bool hdfsFlag = false;
  bool localFlag = false;
  std::string hdfsUrl;
};

using YfsxPathPtr = std::shared_ptr<YfsxPath>;
