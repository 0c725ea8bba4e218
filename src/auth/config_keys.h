// Keys of the options the namespace service hands to the JVM-hosted
// authorization provider, which passes every non-empty pair on to the Java
// authorizer.
#pragma once

#include "common/str_util.h"

struct YauthConfigKeys {
  static const YdoStringPtr AUTH_LOGGER_DIR;
  static const YdoStringPtr AUTH_LOGGER_LEVEL;
  static const YdoStringPtr AUTH_META_DIR;
  static const YdoStringPtr AUTH_AUTHENTICATION_ENABLE;
  static const YdoStringPtr AUTH_AUTHENTICATION_PRINCIPAL;
  static const YdoStringPtr AUTH_AUTHENTICATION_KEYTAB_PATH;
  static const YdoStringPtr AUTH_POLICY_CACHE_DIR;
  static const YdoStringPtr AUTH_TO_LOCAL;
  static const YdoStringPtr AUTH_KRB5_CONF;
};
