// The namespace RPC method table: which request and reply records belong to
// each method code, and which codes the namespace service serves.
#ifndef YELVO_WIRE_NAMESPACE_METHODS_H_
#define YELVO_WIRE_NAMESPACE_METHODS_H_

#include <cstdint>
#include <vector>

#include "wire/yelvofsx_rpc_namespace.pb.h"

struct YfsxNamespaceMethodInfo {
  yelvofsxrpc::NamespaceMethod code;
  // Table of the request attachment; null when the request carries none.
  const char* request_table;
  // Table of a successful reply; null when success is an empty attachment.
  const char* reply_table;
  // False for the codes kept only because outside clients may send them.
  bool served;
};

// All 56 codes in enumeration order.
const std::vector<YfsxNamespaceMethodInfo>& yfsxNamespaceMethods();

// The entry of |code|, or null when |code| is not a NamespaceMethod value.
const YfsxNamespaceMethodInfo* yfsxFindNamespaceMethod(int32_t code);

#endif  // YELVO_WIRE_NAMESPACE_METHODS_H_
