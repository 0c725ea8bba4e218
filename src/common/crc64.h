// CRC-64/XZ (polynomial 0x42F0E1EBA9EA3693, reflected, init and final XOR all
// ones), as the object store reports it for payloads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace YcomCrc64 {

// The CRC-64 of len bytes at data, continuing from crc (0 to start):
// CalcCrc(CalcCrc(0, A), B) == CalcCrc(0, A || B). Pure; any thread.
uint64_t CalcCrc(uint64_t crc, const void* data, size_t len);

// The CRC-64 of A || B from crc1 = CRC(A), crc2 = CRC(B) and len2 = |B|.
// len2 == 0 returns crc1.
uint64_t CombineCrc(uint64_t crc1, uint64_t crc2, size_t len2);

}  // namespace YcomCrc64
