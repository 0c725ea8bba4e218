// The Raft transport of a peer: libraft's TCP transport wrapped so that it
// accepts connections only from members and turns Nagle's algorithm off.
#pragma once

#include "metastore/raft/details/raft_peer.h"

// Wraps libraft's TCP transport to accept connections only from members.
struct YdoxRaftPeerImpl::FilterTransport {
  raft_uv_transport base{};
  raft_uv_transport* inner = nullptr;
  raft_uv_accept_cb acceptCb = nullptr;
  raft_uv_transport_close_cb closeCb = nullptr;
  YdoxRaftPeerImpl* peer = nullptr;

  static FilterTransport* of(raft_uv_transport* t) {
    return static_cast<FilterTransport*>(t->impl);
  }

  static int init(raft_uv_transport* t, raft_id id, const char* address) {
    auto* f = of(t);
    return f->inner->init(f->inner, id, address);
  }
  // libraft leaves Nagle's algorithm on: a small append or its reply would
  // then wait for the peer's delayed ACK (about 40 ms) behind the previous one.
  static void noDelay(uv_stream_t* stream) {
    if (stream != nullptr && stream->type == UV_TCP)
      uv_tcp_nodelay(reinterpret_cast<uv_tcp_t*>(stream), 1);
  }
  static void accepted(raft_uv_transport* inner, raft_id id, const char* address,
                       uv_stream_t* stream) {
    auto* f = static_cast<FilterTransport*>(inner->data);
    if (!f->peer->acceptPeer(id, address, stream)) {
      uv_close(reinterpret_cast<uv_handle_t*>(stream), [](uv_handle_t* h) { raft_free(h); });
      return;
    }
    noDelay(stream);
    f->acceptCb(&f->base, id, address, stream);
  }
  static int listen(raft_uv_transport* t, raft_uv_accept_cb cb) {
    auto* f = of(t);
    f->acceptCb = cb;
    f->inner->data = f;
    const int rv = f->inner->listen(f->inner, accepted);
    // libraft's TCP transport gives no reason: find the port's own.
    if (rv != 0) f->peer->noteListenFailure();
    return rv;
  }
  // The transport always answers a connect request, with RAFT_CANCELED when
  // it closes first, so the wrapper is freed in the callback.
  struct Connect {
    raft_uv_connect req{};
    raft_uv_connect* outer = nullptr;
    raft_uv_connect_cb cb = nullptr;
  };
  static int connect(raft_uv_transport* t, raft_uv_connect* req, raft_id id, const char* address,
                     raft_uv_connect_cb cb) {
    auto* f = of(t);
    auto* c = new Connect();
    c->req.data = c;
    c->outer = req;
    c->cb = cb;
    int rv = f->inner->connect(f->inner, &c->req, id, address,
                               [](raft_uv_connect* r, uv_stream_t* stream, int status) {
                                 auto* self = static_cast<Connect*>(r->data);
                                 raft_uv_connect* outer = self->outer;
                                 raft_uv_connect_cb done = self->cb;
                                 delete self;
                                 if (status == 0) noDelay(stream);
                                 done(outer, stream, status);
                               });
    if (rv != 0) delete c;
    return rv;
  }
  static void close(raft_uv_transport* t, raft_uv_transport_close_cb cb) {
    auto* f = of(t);
    f->closeCb = cb;
    f->inner->data = f;
    f->inner->close(f->inner, [](raft_uv_transport* inner) {
      auto* self = static_cast<FilterTransport*>(inner->data);
      if (self->closeCb) self->closeCb(&self->base);
    });
  }
};
