#include "auth/config_keys.h"

const YdoStringPtr YauthConfigKeys::AUTH_LOGGER_DIR = YdoStrUtil::toPtr("auth.logger.dir");
const YdoStringPtr YauthConfigKeys::AUTH_LOGGER_LEVEL = YdoStrUtil::toPtr("auth.logger.level");
const YdoStringPtr YauthConfigKeys::AUTH_META_DIR = YdoStrUtil::toPtr("auth.meta.dir");
const YdoStringPtr YauthConfigKeys::AUTH_AUTHENTICATION_ENABLE =
    YdoStrUtil::toPtr("auth.authentication.enable");
const YdoStringPtr YauthConfigKeys::AUTH_AUTHENTICATION_PRINCIPAL =
    YdoStrUtil::toPtr("auth.authentication.principal");
const YdoStringPtr YauthConfigKeys::AUTH_AUTHENTICATION_KEYTAB_PATH =
    YdoStrUtil::toPtr("auth.authentication.keytab.path");
const YdoStringPtr YauthConfigKeys::AUTH_POLICY_CACHE_DIR =
    YdoStrUtil::toPtr("ranger.plugin.yelvo-auth.policy.cache.dir");
const YdoStringPtr YauthConfigKeys::AUTH_TO_LOCAL =
    YdoStrUtil::toPtr("hadoop.security.auth_to_local");
const YdoStringPtr YauthConfigKeys::AUTH_KRB5_CONF = YdoStrUtil::toPtr("java.security.krb5.conf");
