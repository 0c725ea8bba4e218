// Older spelling of SAFE_LOG (common/safe_log.h) for callers that pass the
// whole text at once: YCOM_LOG_TWICE(ERROR, text) is SAFE_LOG(ERROR) << text.
#pragma once

#include "common/safe_log.h"

#define YCOM_LOG_TWICE(severity, text) SAFE_LOG(severity) << (text)
