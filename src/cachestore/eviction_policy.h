// The order in which watermark eviction picks filelets.
#pragma once

#include <cstdint>

// CREATE: oldest cached first; ACCESS: least recently read first.
enum class EvictionPolicy : int32_t { CREATE = 0, ACCESS = 1 };
