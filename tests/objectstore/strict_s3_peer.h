// One S3 server behind the proxy that refuses what AWS S3 refuses: s3rver or
// moto upstream, the proxy over plain HTTP or TLS (its certificate trusted
// through SSL_CERT_FILE for the life of the object, so that the test and
// the programs it starts reach it the standard way), optionally sending
// every reply body at `rate` bytes per second (a slow store, bytes always
// flowing). upstreamEndpoint() reaches the server without the proxy.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/env_guard.h"
#include "objectstore/moto_peer.h"
#include "objectstore/s3rver_peer.h"
#include "objectstore/sigv4_proxy_peer.h"

class StrictS3Peer {
 public:
  // Why the peer cannot run: "" when it can; `fatal` tells whether that is
  // a broken installation (s3rver is installed by the test set-up) rather
  // than a peer to skip.
  static std::string missing(bool moto, bool* fatal) {
    *fatal = false;
    if (moto && !MotoPeer::missing().empty()) return MotoPeer::missing();
    if (!moto && S3rverPeer::script().empty()) {
      *fatal = true;
      return "s3rver missing: run scripts/install-deps.sh --test";
    }
    if (!VerifyingProxy::available()) return "botocore missing: run scripts/install-deps.sh --test";
    return "";
  }
  // missing() for moto where it is installed, else for s3rver; which one
  // in `moto`.
  static std::string missingPreferringMoto(bool* moto, bool* fatal) {
    *moto = MotoPeer::missing().empty();
    return missing(*moto, fatal);
  }

  StrictS3Peer(bool moto, bool tls, const std::vector<std::string>& buckets, const char* keyId,
               const char* secret, int64_t rate = 0) {
    int upstream = 0;
    if (moto) {
      moto_ = std::make_unique<MotoPeer>(buckets);
      if (!moto_->ready()) return;
      upstream = moto_->port();
    } else {
      s3rver_ = std::make_unique<S3rverPeer>(buckets);
      if (!s3rver_->ready()) return;
      upstream = s3rver_->port();
    }
    upstream_ = upstream;
    proxy_ = std::make_unique<VerifyingProxy>(upstream, keyId, secret, tls, rate);
    if (!proxy_->ready()) return;
    if (tls) env_.set("SSL_CERT_FILE", proxy_->certFile());
    ready_ = true;
  }

  bool ready() const { return ready_; }
  bool moto() const { return moto_ != nullptr; }
  std::string endpoint() const { return proxy_->endpoint(); }
  std::string upstreamEndpoint() const { return "127.0.0.1:" + std::to_string(upstream_); }
  std::string log() const { return proxy_ != nullptr ? proxy_->log() : std::string(); }
  std::string certFile() const { return proxy_->certFile(); }
  // Distrusts the proxy's certificate again (until trust()).
  void distrust() { env_.unset("SSL_CERT_FILE"); }
  void trust() { env_.set("SSL_CERT_FILE", proxy_->certFile()); }

 private:
  EnvGuard env_;
  std::unique_ptr<S3rverPeer> s3rver_;
  std::unique_ptr<MotoPeer> moto_;
  std::unique_ptr<VerifyingProxy> proxy_;
  int upstream_ = 0;
  bool ready_ = false;
};
