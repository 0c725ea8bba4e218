// Every status value of the system: YdoStatus, YdoHandleCtx, YcomHandleCtx,
// YcomErrorStatus (common/handle_ctx.h) and YfsStatus (common/fs_status.h).
#pragma once

#include "common/fs_status.h"
#include "common/handle_ctx.h"
