/*
 * Gives the error code declared extern in the header its single definition.
 */
#include "tablestore/tvo_constants.h"

namespace nubora::tavlo {

const std::string kErrorCode_CorruptedResponse = "TVOCorruptedResponse";

}  // namespace nubora::tavlo
