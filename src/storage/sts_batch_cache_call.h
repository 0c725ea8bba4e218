// Batch filelet cache (2014). Command "add" hands the request's task list
// to the batch filelet cache manager and answers the new batch id with
// state 1; "progress" answers the state and counts of a batch (state -1
// for an id that is not tracked). Everything happens in execute, on the
// RPC thread; the filling runs later on the manager's workers. Any other
// command (comparison is exact: "Add" is not "add") fails 13000, and an
// "add" whose task list does not decode fails 13007; an absent task list
// is a batch of zero tasks.
#pragma once

#include "storage/sts_call_base.h"

class YfsxStsBatchCacheFileletCall : public YfsxStsCallBase {
 public:
  using YfsxStsCallBase::YfsxStsCallBase;

  void execute() override;
  void handle() override {}
};
