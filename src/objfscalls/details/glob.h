// Wildcard paths of the rename and delete calls: only the last component
// may hold "*", and it matches the names of the directory the components
// before it name.
#pragma once

#include <string>

#include "common/str_util.h"
#include "objectstore/obj_status.h"
#include "objectstore/request_options.h"

namespace yobjfscall {

bool hasWildcard(const YdoStringPtr& path);
// False when a component before the last holds "*".
bool wildcardOnlyLast(const YdoStringPtr& path);
// The name after the last "/" of key (the whole key without one), trailing
// slashes ignored; key itself is not changed.
std::string lastName(const std::string& key);

// The keys (without trailing "/") of the entries of the wildcard's
// directory whose names match the last component; names starting with "_"
// or "." are left out with ignoreHidden. False when the listing failed
// (ctx holds its failure).
bool resolveGlob(const YobjRequestOptionsPtr& options, const YdoStringPtr& bucket,
                 const YdoStringPtr& path, bool ignoreHidden, const YobjContextPtr& ctx,
                 YdoStringList& matches);

}  // namespace yobjfscall
