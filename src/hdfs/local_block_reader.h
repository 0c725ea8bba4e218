// YhdfsLocalBlockReader: reads one block from the replica's files on the
// local disk through a short-circuit read handle, verifying every chunk it
// hands out against the CRC-32C sums of the meta file when asked to. Any
// failed read or skip marks the handle invalid, so its descriptors are not
// cached again. One thread at a time, no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/checksum.h"
#include "fscommon/block.h"
#include "hdfs/block_reader.h"
#include "hdfs/file_wrapper.h"
#include "hdfs/session_config.h"
#include "hdfs/short_circuit.h"

class YhdfsLocalBlockReader : public YhdfsBlockReader {
 public:
  // Bytes per checksum above this are refused (a corrupt or hostile meta
  // header), so buffer sizes stay within 32 bits.
  static constexpr int32_t kMaxChunkSize = 16 << 20;
  // Size of the block metadata header.
  static constexpr int32_t kHeaderSize = 7;

  YhdfsLocalBlockReader(const YhdfsReadShortCircuitInfoPtr& info, const YfsExtendedBlockPtr& block,
                        int64_t offset, bool verify, const YhdfsSessionConfigPtr& config,
                        const std::shared_ptr<std::vector<char>>& buffer);

  YfsStatusPtr init() override;
  // Bytes between the position and the end of the block.
  int64_t available() override;
  YfsStatusPtr read(char* buf, int32_t length, int32_t* count) override;
  YfsStatusPtr skip(int64_t length) override;

 private:
  YfsStatusPtr readInternal(char* buf, int32_t length, int32_t* count);
  // The next size bytes and their sums, checked: into dest when given, else
  // into the reader's buffer (_dataBuf).
  YfsStatusPtr readAndVerify(int32_t size, char* dest);

  YhdfsSessionConfigPtr _config;
  int64_t _offset;
  bool _verify;
  const char* _dataBuf = nullptr;
  const char* _checksumBuf = nullptr;
  YfsExtendedBlockPtr _block;
  int32_t _checksumSize = 0;
  int32_t _chunkSize = 0;
  int32_t _bufferSize = 0;
  int32_t _position = 0;
  int32_t _size = 0;
  int64_t _cursor = 0;
  int64_t _length;
  std::shared_ptr<YhdfsFileWrapper> _dataFile;
  std::shared_ptr<YhdfsFileWrapper> _metaFile;
  YhdfsReadShortCircuitInfoPtr _info;
  std::shared_ptr<std::vector<char>> _buffer;
  std::vector<char> _metaBuffer;
};
