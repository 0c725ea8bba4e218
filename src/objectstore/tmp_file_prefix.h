#pragma once

#include "common/str_util.h"

// Name prefix of the local files in which object writers stage data; the
// store system's temporary-file cleaner removes old files with it.
inline const YdoStringPtr OBJECT_WRITER_TMP_FILE_PREFIX = YdoStrUtil::toPtr("object-tmp-");
