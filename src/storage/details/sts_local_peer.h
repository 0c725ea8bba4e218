// Whether a peer runs on this machine: a loopback address or one of the
// addresses of the host's own interfaces (read at each call).
#pragma once

#include "rpc/endpoint.h"

[[nodiscard]] bool yfsx_sts_is_local_peer(const yrpc::IpAddress& peer);
