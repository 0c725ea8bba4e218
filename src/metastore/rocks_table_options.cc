/*
 * Builds the table settings afresh on each call, with a new block cache every time, so stores
 * share a cache only if they copy the same returned options.
 */
#include "metastore/rocks_table_options.h"

#include <rocksdb/cache.h>
#include <rocksdb/filter_policy.h>

rocksdb::BlockBasedTableOptions ydoxBlockTableOptions(uint64_t blockCacheBytes) {
  rocksdb::LRUCacheOptions cacheOptions;
  cacheOptions.capacity = blockCacheBytes;
  cacheOptions.num_shard_bits = 10;
  // Lets the cache grow past its capacity while blocks are pinned, instead of failing the insert.
  cacheOptions.strict_capacity_limit = false;
  cacheOptions.high_pri_pool_ratio = 0.5;
  rocksdb::BlockBasedTableOptions table;
  table.block_cache = rocksdb::NewLRUCache(cacheOptions);
  table.data_block_index_type = rocksdb::BlockBasedTableOptions::kDataBlockBinaryAndHash;
  table.filter_policy.reset(rocksdb::NewBloomFilterPolicy(10, false));
  table.block_size = 65536;
  return table;
}
