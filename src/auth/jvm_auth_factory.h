// Makes the JVM-hosted authorization provider without exposing the JVM
// bridge to the caller.
#pragma once

#include "auth/auth_provider.h"
#include "common/option_map.h"
#include "common/str_util.h"

// authConf: the options handed to the Java authorizer; nativeConf: the whole
// configuration as JSON text; schemeAuthMethods: scheme to method.
YauthProviderPtr yauthMakeJvmAuthProvider(YdoOptionsPtr authConf, YdoStringPtr nativeConf,
                                          YdoOptionsPtr schemeAuthMethods);
