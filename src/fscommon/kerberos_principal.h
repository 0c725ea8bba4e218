// Splitting a user name written as a Kerberos principal (name/host@REALM)
// into its three parts, shared by the data-lake and HDFS clients.
#pragma once

#include <string>

#include "common/fs_status.h"

// An empty text succeeds and changes nothing. Otherwise the first match of
// "([^/@]*)(/([^/@]*))?@([^/@]*)" (not anchored) sets name, host and realm
// from its groups 1, 3 and 4, each only when that group took part. Without
// a match the whole text is the name, unless it holds "@": IOError
// prefix + "Malformed Kerberos name: " + text. Engine failures give IOError
// prefix + "Failed to parse Kerberos principal.", anything unexpected
// prefix + "Unknown error to parse Kerberos principal.".
YfsStatusPtr YfsParseKerberosPrincipal(const std::string& text, const char* prefix, std::string& name,
                                       std::string& host, std::string& realm);
