// Vocabulary of the object store's HTTP protocol and of the S3 protocol:
// header names, storage-class and object-type names, date formats. One
// definition per constant for the whole program; read-only after static
// initialisation (code running during static initialisation of another file
// must not use them).
#pragma once

#include "common/str_util.h"

// Storage class of an object written (put, append, copy, initiate upload)
// and read from head replies; a missing header means STORAGE_CLASS_STANDARD.
inline const YdoStringPtr NIMBO_STORAGE_CLASS_KEY = YdoStrUtil::toPtr("x-nimbo-storage-class");
inline const YdoStringPtr NIMBO_STORAGE_CLASS_DEFAULT = YdoStrUtil::toPtr("");
inline const YdoStringPtr STORAGE_CLASS_COLD_ARCHIVE = YdoStrUtil::toPtr("ColdArchive");
inline const YdoStringPtr STORAGE_CLASS_ARCHIVE = YdoStrUtil::toPtr("Archive");
inline const YdoStringPtr STORAGE_CLASS_IA = YdoStrUtil::toPtr("IA");
inline const YdoStringPtr STORAGE_CLASS_STANDARD = YdoStrUtil::toPtr("Standard");
inline const YdoStringPtr NIMBO_CHECKSUM_DEFAULT = YdoStrUtil::toPtr("");
// User metadata with the client's checksum of the object.
inline const YdoStringPtr NIMBO_CHECKSUM_CRC32_KEY = YdoStrUtil::toPtr("x-nimbo-meta-hash-crc32ecma");
inline const YdoStringPtr NIMBO_HEAD_MTIME_FORMAT = YdoStrUtil::toPtr("%a, %d %h %Y %H:%M:%S GMT");
// The same without the weekday, which the date parser cuts off.
inline const YdoStringPtr NIMBO_CCTZ_HEAD_MTIME_FORMAT = YdoStrUtil::toPtr("%d %h %Y %H:%M:%S GMT");
inline const YdoStringPtr NIMBO_ENCODING_TYPE = YdoStrUtil::toPtr("encoding-type");
// Call options and request headers of the same name: a non-empty value is
// sent as that header.
inline const YdoStringPtr NIMBO_PREFIX_COPY_SOURCE_PREFIX_KEY =
    YdoStrUtil::toPtr("x-nimbo-prefix-link-copy-source-destination-prefix");
inline const YdoStringPtr NIMBO_PREFIX_COMMON_PREFIX_KEY =
    YdoStrUtil::toPtr("x-nimbo-prefix-link-destination-prefix");
// Request headers (and call options) with the parts of the user agent.
inline const YdoStringPtr NIMBO_USER_AGENT_MODULE_KEY = YdoStrUtil::toPtr("user-agent-module");
inline const YdoStringPtr NIMBO_USER_AGENT_FEATURES_KEY = YdoStrUtil::toPtr("user-agent-features");
inline const YdoStringPtr NIMBO_USER_AGENT_EXTENDED_KEY = YdoStrUtil::toPtr("user-agent-extended");
// Values of the "x-nimbo-object-type" reply header.
inline const YdoStringPtr OBJECT_TYPE_NORMAL = YdoStrUtil::toPtr("Normal");
inline const YdoStringPtr OBJECT_TYPE_APPENDABLE = YdoStrUtil::toPtr("Appendable");
inline const YdoStringPtr OBJECT_TYPE_MULTIPART = YdoStrUtil::toPtr("Multipart");
inline const YdoStringPtr S3_STORAGE_CLASS_KEY = YdoStrUtil::toPtr("x-amz-storage-class");
inline const YdoStringPtr S3_STORAGE_CLASS_DEFAULT = YdoStrUtil::toPtr("");
// S3 names, each with the object store's name of the same class (_NIMBO).
inline const YdoStringPtr S3_STORAGE_CLASS_COLD_ARCHIVE = YdoStrUtil::toPtr("DEEP_ARCHIVE");
inline const YdoStringPtr S3_STORAGE_CLASS_COLD_ARCHIVE_NIMBO = YdoStrUtil::toPtr("ColdArchive");
inline const YdoStringPtr S3_STORAGE_CLASS_ARCHIVE = YdoStrUtil::toPtr("GLACIER");
inline const YdoStringPtr S3_STORAGE_CLASS_ARCHIVE_COS = YdoStrUtil::toPtr("ARCHIVE");
inline const YdoStringPtr S3_STORAGE_CLASS_ARCHIVE_NIMBO = YdoStrUtil::toPtr("Archive");
inline const YdoStringPtr S3_STORAGE_CLASS_IA = YdoStrUtil::toPtr("STANDARD_IA");
inline const YdoStringPtr S3_STORAGE_CLASS_IA_NIMBO = YdoStrUtil::toPtr("IA");
inline const YdoStringPtr S3_STORAGE_CLASS_STANDARD = YdoStrUtil::toPtr("STANDARD");
inline const YdoStringPtr S3_STORAGE_CLASS_STANDARD_NIMBO = YdoStrUtil::toPtr("Standard");
inline const YdoStringPtr S3_CHECKSUM_DEFAULT = YdoStrUtil::toPtr("");
inline const YdoStringPtr S3_CHECKSUM_CRC32_KEY = YdoStrUtil::toPtr("x-amz-meta-hash-crc32ecma");
inline const YdoStringPtr S3_HEAD_MTIME_FORMAT = YdoStrUtil::toPtr("%a, %d %h %Y %H:%M:%S GMT");
inline const YdoStringPtr S3_CCTZ_HEAD_MTIME_FORMAT = YdoStrUtil::toPtr("%d %h %Y %H:%M:%S GMT");
inline const YdoStringPtr NIMBO_META_PREFIX = YdoStrUtil::toPtr("x-nimbo-meta-");
// The user metadata that carries a file's metadata (Base64 of a JSON text).
inline const YdoStringPtr NIMBO_META_YELVO_KEY = YdoStrUtil::concat(NIMBO_META_PREFIX, "yelvo");
inline const YdoStringPtr NIMBO_COPY_OBJECT_METADATA_DIRECTIVE = YdoStrUtil::toPtr("x-nimbo-metadata-directive");
