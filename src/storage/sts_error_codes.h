// Error codes of the storage service.
#pragma once

#include <cstdint>

// A local database or service failed.
constexpr int32_t kStsErrInternal = 13000;
// A request record or attachment could not be parsed.
constexpr int32_t kStsErrParse = 13007;
// The service does not know its storage id yet.
constexpr int32_t kStsErrNotReady = 12001;
