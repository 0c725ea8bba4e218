/*
 * Starts the service's destroy through the root object, if any, and answers code 0 either way.
 */
#include "storage/sts_cache_destroy_call.h"

#include "storage/sts_main.h"

void YfsxStsCacheDestroyCall::execute() {
  if (context_ && context_->root) context_->root->destroy();
  finishWith(0, YdoStringPtr());
}
