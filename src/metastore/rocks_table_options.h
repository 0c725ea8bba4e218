// Block-based table settings shared by the project's RocksDB stores: an LRU
// block cache of the given size (2^10 shards, half of it for high-priority
// blocks), binary-and-hash data block index, 10-bit Bloom filters and 64 KiB
// blocks.

#ifndef YELVO_METASTORE_ROCKS_TABLE_OPTIONS_H_
#define YELVO_METASTORE_ROCKS_TABLE_OPTIONS_H_

#include <rocksdb/table.h>

#include <cstdint>

rocksdb::BlockBasedTableOptions ydoxBlockTableOptions(uint64_t blockCacheBytes);

#endif  // YELVO_METASTORE_ROCKS_TABLE_OPTIONS_H_
