// HTTP request/response head carried by a Controller for calls that came in
// (or go out) over HTTP.

#ifndef YELVO_RPC_HTTP_HEADER_H_
#define YELVO_RPC_HTTP_HEADER_H_

#include <map>
#include <string>

namespace yrpc {

enum class HttpMethod { GET, POST, PUT, DELETE, HEAD, OPTIONS, PATCH };

const char* HttpMethodName(HttpMethod m);

class HttpHeader {
 public:
  struct CaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  using HeaderMap = std::map<std::string, std::string, CaseLess>;

  HttpMethod method() const { return method_; }
  void set_method(HttpMethod m) { method_ = m; }

  // Request path without the query string, e.g. "/yelvo_metrics/json".
  const std::string& path() const { return path_; }
  void set_path(std::string p) { path_ = std::move(p); }
  // Raw query string after '?', without it.
  const std::string& query() const { return query_; }
  void set_query(std::string q) { query_ = std::move(q); }

  const std::string& content_type() const { return content_type_; }
  void set_content_type(std::string t) { content_type_ = std::move(t); }

  int status_code() const { return status_code_; }
  void set_status_code(int c) { status_code_ = c; }

  // Lookup is case-insensitive; returns nullptr when absent.
  const std::string* GetHeader(const std::string& name) const;
  void SetHeader(const std::string& name, const std::string& value) { headers_[name] = value; }
  void RemoveHeader(const std::string& name) { headers_.erase(name); }
  const HeaderMap& headers() const { return headers_; }

  void Clear();

 private:
  HttpMethod method_ = HttpMethod::GET;
  std::string path_;
  std::string query_;
  std::string content_type_;
  int status_code_ = 200;
  HeaderMap headers_;
};

}  // namespace yrpc

#endif  // YELVO_RPC_HTTP_HEADER_H_
