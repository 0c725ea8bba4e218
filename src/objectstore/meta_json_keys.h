// Member names of the file-metadata JSON kept in NIMBO_META_YELVO_KEY.
#pragma once

#include "common/str_util.h"

// These spellings are the stored format: metadata written under one name is not found by a reader
// that looks for another, so a changed text cuts off existing metadata.
inline const YdoStringPtr META_OWNER_KEY = YdoStrUtil::toPtr("owner");
inline const YdoStringPtr META_GROUP_KEY = YdoStrUtil::toPtr("group");
inline const YdoStringPtr META_PERMISSION_KEY = YdoStrUtil::toPtr("permission");
inline const YdoStringPtr META_ATIME_KEY = YdoStrUtil::toPtr("atime");
inline const YdoStringPtr META_MTIME_KEY = YdoStrUtil::toPtr("mtime");
inline const YdoStringPtr META_REPLICATION_KEY = YdoStrUtil::toPtr("replication");
// JSON member names are case-sensitive, and this is the one name here with a capital letter.
inline const YdoStringPtr META_BLOCKSIZE_KEY = YdoStrUtil::toPtr("blockSize");
inline const YdoStringPtr META_XATTRS_KEY_KEY = YdoStrUtil::toPtr("xattrs");
inline const YdoStringPtr META_XATTR_NAME_KEY = YdoStrUtil::toPtr("xattrname");
inline const YdoStringPtr META_XATTR_NS_KEY = YdoStrUtil::toPtr("xattrns");
inline const YdoStringPtr META_XATTR_VALUE_KEY = YdoStrUtil::toPtr("xattrvalue");
inline const YdoStringPtr META_ACL_ENTRIES_KEY = YdoStrUtil::toPtr("acls");
