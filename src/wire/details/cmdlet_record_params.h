// Parameter lists of command and command result records. Both record kinds
// carry `cmd`, `nodeAddress` and `params` (an encoded YfsxStringList).
#pragma once

#include <memory>

#include "common/str_util.h"
#include "wire/yfsx_common_proto.h"

namespace yfsx_cmdlet_params {

// The record's parameter strings; an empty list when the record, its list
// or any of its strings is missing.
template <class Record>
YdoStringListPtr stringsOf(const std::shared_ptr<Record>& record) {
  auto params = record ? record->getParams() : nullptr;
  auto strings = params ? params->getStrings() : nullptr;
  if (!strings) return std::make_shared<YdoStringList>();
  for (const auto& s : *strings) {
    if (!s) return std::make_shared<YdoStringList>();
  }
  return strings;
}

// A new record of `type` for `nodeAddress` holding `params` in order.
template <class Record, class Type>
std::shared_ptr<Record> recordWith(Type type, const YdoStringPtr& nodeAddress,
                                   const YdoStringList& params) {
  auto record = std::make_shared<Record>();
  record->setCmd(type);
  record->setNodeAddress(nodeAddress);
  YfsxStringListProto list;
  for (const auto& p : params) list.addString(p);
  record->setParamsData(list.encode());
  return record;
}

}  // namespace yfsx_cmdlet_params
