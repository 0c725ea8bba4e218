#include "fscommon/kerberos_principal.h"

#include <regex.h>

namespace {

// Frees the compiled pattern on every path.
class Regex {
 public:
  explicit Regex(const char* pattern) { ok_ = regcomp(&re_, pattern, REG_EXTENDED) == 0; }
  ~Regex() {
    if (ok_) regfree(&re_);
  }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  bool ok() const { return ok_; }
  regex_t* get() { return &re_; }

 private:
  regex_t re_{};
  bool ok_ = false;
};

}  // namespace

YfsStatusPtr YfsParseKerberosPrincipal(const std::string& text, const char* prefix, std::string& name,
                                       std::string& host, std::string& realm) {
  if (text.empty()) return YfsStatus::OK();
  const std::string p = prefix == nullptr ? "" : prefix;
  try {
    Regex re("([^/@]*)(/([^/@]*))?@([^/@]*)");
    if (!re.ok()) return YfsStatus::IOError(p + "Failed to parse Kerberos principal.");
    regmatch_t m[5];
    const int rc = regexec(re.get(), text.c_str(), 5, m, 0);
    if (rc == REG_NOMATCH) {
      if (text.find('@') != std::string::npos) return YfsStatus::IOError(p + "Malformed Kerberos name: " + text);
      name = text;
      return YfsStatus::OK();
    }
    if (rc != 0) return YfsStatus::IOError(p + "Failed to parse Kerberos principal.");
    auto group = [&](int i, std::string& out) {
      if (m[i].rm_so >= 0) out.assign(text, static_cast<size_t>(m[i].rm_so), static_cast<size_t>(m[i].rm_eo - m[i].rm_so));
    };
    group(1, name);
    group(3, host);
    group(4, realm);
    return YfsStatus::OK();
  } catch (...) {
    return YfsStatus::IOError(p + "Unknown error to parse Kerberos principal.");
  }
}
