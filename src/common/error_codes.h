// The registries of error codes: one table per code family (the codes of
// one service, client library or module), listing every code with its name
// and meaning.
//
// A family is written once, as a list macro of entries
//     X(kName, number, "meaning")
// from which its header makes both the named constants and the table, so a
// constant cannot exist without its table entry. To add a code, add one
// line to the family's list. To add a family, write its list, generate the
// constants with YCOM_ERROR_CODE_CONSTANT (or _INLINE) and the table with
// YCOM_ERROR_CODE_ENTRY, and add the family to the test of its module
// (see tests/common/error_codes_test.cc).
//
// One number has one meaning within a family. The only exceptions are
// numbers that peers already give two meanings (the protocol fixes them);
// such a number is listed in the family's shared-code list with the reason,
// and the unit test refuses every other number that appears twice.
// Numbers that travel on the wire or are stored never change.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <vector>

struct YcomErrorCodeInfo {
  int32_t code;
  const char* name;
  const char* meaning;
};

// A number that several entries of one family share, and why.
struct YcomSharedErrorCode {
  int32_t code;
  const char* reason;
};

// One family: its name, its table and its shared numbers.
struct YcomErrorCodeFamily {
  const char* name;
  std::span<const YcomErrorCodeInfo> codes;
  std::span<const YcomSharedErrorCode> shared;
};

// A member of a struct, or (INLINE) a constant of a namespace.
#define YCOM_ERROR_CODE_CONSTANT(name, number, meaning) static constexpr int32_t name = number;
#define YCOM_ERROR_CODE_INLINE(name, number, meaning) inline constexpr int32_t name = number;
// An enumerator of an enum of codes.
#define YCOM_ERROR_CODE_ENUMERATOR(name, number, meaning) name = number,
#define YCOM_ERROR_CODE_ENTRY(name, number, meaning) YcomErrorCodeInfo{number, #name, meaning},

// The numbers that appear more than once in the family's table without
// being listed as shared, in increasing order; empty when the family keeps
// one meaning per number.
inline std::vector<int32_t> ycomUnsharedDuplicateCodes(const YcomErrorCodeFamily& family) {
  std::set<int32_t> seen;
  std::set<int32_t> twice;
  for (const auto& info : family.codes) {
    if (!seen.insert(info.code).second) twice.insert(info.code);
  }
  for (const auto& shared : family.shared) twice.erase(shared.code);
  return {twice.begin(), twice.end()};
}
