#include "datalake/kerberos_name.h"

#include "fscommon/kerberos_principal.h"

YfsStatusPtr YlkvKerberosName::parse(const std::string& text) {
  return YfsParseKerberosPrincipal(text, "YlkvKerberosName: ", name_, host_, realm_);
}
