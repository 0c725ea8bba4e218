// A Kerberos realm of a test's own: "TEST.REALM" with a KDC on a loopback
// port, principals yelvofsx/localhost, other/localhost and user, and the
// keytabs server.keytab (yelvofsx/localhost) and user.keytab. The
// environment points Kerberos at it (and at a ticket cache of the realm's
// own, holding user's ticket) for the life of the object; the KDC is
// stopped by its process id at the end.
#pragma once

#include <signal.h>

#include <filesystem>
#include <string>

#include "common/env_guard.h"
#include "common/reference_tools.h"
#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "common/test_ports.h"
#include "common/test_wait.h"

class TestKerberosRealm {
 public:
  static constexpr const char* kServicePrincipal = "yelvofsx/localhost@TEST.REALM";

  TestKerberosRealm() {
    if (!std::filesystem::exists("/usr/sbin/krb5kdc") || !std::filesystem::exists("/usr/bin/kinit")) return;
    const std::string d = dir_.path();
    const std::string port = std::to_string(testports::freeLoopbackPort());
    testfiles::writeFile(d + "/krb5.conf",
                         "[libdefaults]\n default_realm = TEST.REALM\n dns_lookup_kdc = false\n"
                         " dns_lookup_realm = false\n rdns = false\n udp_preference_limit = 1\n"
                         "[realms]\n TEST.REALM = {\n  kdc = 127.0.0.1:" + port + "\n }\n");
    testfiles::writeFile(d + "/kdc.conf", "[kdcdefaults]\n kdc_ports = " + port + "\n kdc_tcp_ports = " + port +
                                              "\n[realms]\n TEST.REALM = {\n  database_name = " + d +
                                              "/principal\n  key_stash_file = " + d + "/stash\n  acl_file = " + d +
                                              "/kadm5.acl\n }\n[logging]\n kdc = FILE:" + d + "/kdc.log\n");
    env_.set("KRB5_CONFIG", d + "/krb5.conf");
    env_.set("KRB5_KDC_PROFILE", d + "/kdc.conf");
    // Replays are found by the acceptor's own cache.
    env_.set("KRB5RCACHEDIR", d);
    env_.set("KRB5CCNAME", "FILE:" + d + "/ccache");
    int status = -1;
    reftools::runCommand("kdb5_util create -s -r TEST.REALM -P master-pw >/dev/null 2>&1", &status);
    for (const char* p : {"yelvofsx/localhost", "other/localhost", "user"}) {
      if (status == 0) {
        reftools::runCommand(std::string("kadmin.local -q 'addprinc -randkey ") + p + "@TEST.REALM' >/dev/null 2>&1",
                             &status);
      }
    }
    if (status == 0) {
      reftools::runCommand("kadmin.local -q 'ktadd -k " + d + "/server.keytab yelvofsx/localhost@TEST.REALM' && "
                           "kadmin.local -q 'ktadd -k " + d + "/user.keytab user@TEST.REALM' >/dev/null 2>&1",
                           &status);
    }
    if (status == 0) reftools::runCommand("krb5kdc -P " + d + "/kdc.pid 2>&1", &status);
    if (status != 0) return;
    // Ready once a ticket can be had.
    ready_ = waitFor(
        [&] {
          int rc = -1;
          reftools::runCommand("kinit -kt " + d + "/user.keytab user@TEST.REALM 2>&1", &rc);
          return rc == 0;
        },
        20000, 50);
  }
  ~TestKerberosRealm() {
    const std::string pid = testfiles::readFile(dir_.path() + "/kdc.pid");
    if (!pid.empty()) ::kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
  }
  TestKerberosRealm(const TestKerberosRealm&) = delete;
  TestKerberosRealm& operator=(const TestKerberosRealm&) = delete;

  // False when the Kerberos programs are missing or the KDC did not start.
  bool ready() const { return ready_; }
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

 private:
  ScopedTempDir dir_;
  EnvGuard env_;
  bool ready_ = false;
};
