// The real program: exit codes and messages, persisted storage ids,
// metrics, storage and transfer services on the RPC port, signals.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "metrics/http_get.h"
#include "metrics/promtool.h"
#include "rpc/channel.h"
#include "storage/sts_options.h"
#include "storage/sts_process.h"
#include "storage/version_manager.h"
#include "storage/sts_test_calls.h"
#include "storage/sts_test_util.h"
#include "wire/transfer_file.pb.h"
#include "wire/yelvofsx_rpc_storage.pb.h"

namespace {

void seedId(const std::string& dataDir, const std::string& id) {
  ScopedTempDir confDir;
  auto conf = minimalStorageConf(confDir);
  conf["storage.data-dirs"] = dataDir;
  bool ok = false;
  auto options = loadStsOptions(confDir, conf, {}, &ok);
  ASSERT_TRUE(ok);
  YfsxVersionManager manager(options);
  ASSERT_EQ(manager.init(), 0);
  ASSERT_TRUE(manager.updateStsId(YdoStrUtil::toPtr(id)));
}

TEST(StorageProcessTest, CommandLineExitCodes) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
    std::string out;
  } cases[] = {
      {{"-help"}, 6, "Usage: yelvofsx-storageservice [-_options]", ""},
      {{"-version"}, 7, "", "Version: 4.6.9\nGit Revision: 4.6.9-SNAPSHOT\n"},
      {{"-help", "-version"}, 7, "", "Version: 4.6.9"},
      {{"-version", "-help"}, 6, "        the yelvofsx-server port to connect to", ""},
      {{"-rpc-port", "0"}, 5, "Invalid node port specified", ""},
      {{"-rpc-port", "-5"}, 5, "Invalid node port specified", ""},
      {{"-rpc-port"}, 5, "Invalid node port specified", ""},
      {{"-rpc-port", "65536"}, 5, "Invalid node port specified: -rpc-port 65536 is above 65535", ""},
      // Would wrap to port 1 when narrowed to 32 bits.
      {{"-rpc-port", "4294967297"}, 5, "-rpc-port 4294967297 is above 65535", ""},
      {{"-server-port", "1"}, 5, "Unknown option:-server-port", ""},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    StsProcess p(dir);
    EXPECT_EQ(p.run(c.args), c.code) << c.args[0];
    EXPECT_NE(p.err().find(c.err), std::string::npos) << p.err();
    EXPECT_NE(p.out().find(c.out), std::string::npos) << p.out();
    EXPECT_NE(p.err().find("YfsxMainBase exit with " + std::to_string(c.code)), std::string::npos);
  }
}

TEST(StorageProcessTest, ConfigurationAndValidationFailures) {
  struct Case {
    std::map<std::string, std::string> set;
    std::string drop;
    int code;
    std::string message;
  } cases[] = {
      {{}, "storage.namespace.rpc.address", 9, "No valid server address configured"},
      {{{"storage.data-dirs.capacities", "2g"}}, "", 9,
       "Number of storage.data-dirs.capacities does not equal to storage.data-dirs"},
      {{{"storage.eviction.policy", "LRU"}}, "", 8,
       "Configured storage.eviction.policy is not valid, should be either ACCESS or CREATE"},
      // A value that does not parse is an invalid setting, not a missing
      // file: named with its key.
      {{{"storage.slicelet.buffer.size", "lots"}}, "", 9,
       "Invalid storage.slicelet.buffer.size lots: not a data size (like 64k, 64m, 64g)"},
      {{{"storage.data-dirs.capacities", "lots,1g"}}, "", 9,
       "Invalid storage.data-dirs.capacities lots,1g: lots is not a valid data size (like 64k, 64m, 64g)"},
      {{}, "storage.data-dirs", 1, "storage.data-dirs must not be empty!"},
      {{{"storage.rpc.port", "65536"}}, "", 9, "Invalid storage.rpc.port 65536: a port must be within 0..65535"},
      {{{"storage.rpc.port", "4294967297"}}, "", 9, "Invalid storage.rpc.port 4294967297"},
      {{{"storage.rpc.port", "9101x"}}, "", 9, "Invalid storage.rpc.port 9101x: a port must be a whole number"},
      {{{"storage.handler.threads", "0"}}, "", 9, "storage.handler.threads = 0: a pool needs at least one thread"},
      {{{"storage.data-dirs.volume.types", "disk,disk,disk"}}, "", 1,
       "Internal ERROR: volume types 3 must have the same length with data dirs 2"},
  };
  for (const auto& c : cases) {
    ScopedTempDir dir;
    StsProcess p(dir);
    for (const auto& [k, v] : c.set) p.setKey(k, v);
    if (!c.drop.empty()) p.removeKey(c.drop);
    EXPECT_EQ(p.run(), c.code) << c.message;
    const std::string text = p.err() + p.log();
    EXPECT_NE(text.find(c.message), std::string::npos) << c.message << "\n" << text;
  }
}

// Data directories that cannot be used are named on the terminal with the
// system's reason, in one line each; a capacity below the minimum is raised
// with a warning.
TEST(StorageProcessTest, DataDirectoryAndCapacityProblemsSayWhy) {
  ScopedTempDir dir;
  testfiles::writeFile(dir.sub("file"), "x");
  const std::string underFile = dir.sub("file") + "/cache";
  {
    StsProcess p(dir);
    p.setKey("storage.data-dirs", dir.sub("file") + "," + underFile);
    EXPECT_EQ(p.run(), 9);
    const std::string err = p.err();
    for (const std::string& path : {dir.sub("file"), underFile}) {
      EXPECT_NE(err.find("storage.data-dirs " + path + " cannot be used: Not a directory; left out"),
                std::string::npos)
          << err;
    }
    EXPECT_NE(err.find("No valid data dir: storage.data-dirs " + dir.sub("file") + " cannot be used"),
              std::string::npos)
        << err;
    EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 6) << err;
    EXPECT_TRUE(err.ends_with("YfsxMainBase exit with 9")) << err;
  }
  {
    // One usable directory is enough; the other is left out with a warning.
    // (A pool of no threads ends the start right after the capacities are
    // read.)
    StsProcess p(dir);
    p.setKey("storage.data-dirs", dir.sub("ok") + "," + underFile);
    p.setKey("storage.data-dirs.capacities", "1m,2g");
    p.setKey("storage.handler.threads", "0");
    EXPECT_EQ(p.run(), 9);
    const std::string err = p.err();
    EXPECT_NE(err.find("storage.data-dirs.capacities 1m is below the minimum of 1073741824 bytes (1g); "
                       "raised to 1g"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("storage.data-dirs.capacities 2g is below"), std::string::npos) << err;
    EXPECT_NE(err.find("storage.data-dirs " + underFile + " cannot be used: Not a directory; left out"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("storage.handler.threads = 0"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::is_directory(dir.sub("ok")));
  }
}

TEST(StorageProcessTest, ServesMetricsPersistsTheIdAndStopsOnSignals) {
  ScopedTempDir dir;
  seedId(dir.sub("d2"), "s-42");
  StsProcess p(dir);
  p.setCommonKey("metric.report.on", "true");
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  const HttpGetResult json = httpGet(p.port(), "/yelvo_metrics/json");
  EXPECT_NE(json.head.find("Content-Type: application/json"), std::string::npos) << json.head;
  std::string body = json.body;
  EXPECT_NE(body.find("\"yelvofsx_sts_disk_cap\":0"), std::string::npos) << body;
  EXPECT_NE(body.find("\"yelvofsx_sts_report_local_read_bytes\":0"), std::string::npos) << body;
  // The Prometheus text passes the Prometheus checker: help for every
  // metric, cumulative counts as counters.
  const std::string prom = httpGet(p.port(), "/yelvo_metrics/prometheus").body;
  EXPECT_NE(prom.find("# TYPE yelvofsx_sts_cache_read_disk_size_total counter\n"), std::string::npos) << prom;
  EXPECT_NE(prom.find("# TYPE yelvofsx_sts_disk_cap gauge\n"), std::string::npos) << prom;
  if (promtool::available()) {
    std::string output;
    const int status = promtool::checkMetrics(prom, &output);
    EXPECT_TRUE(status == 0 || status == 3) << status << output;
    EXPECT_EQ(promtool::problemsBesidesFixedNames(output), "") << output << prom;
  }
  const std::string log = p.ownLog();
  for (const char* line : {"Start as YelvoFSx Sts Service", "Sts Service Metrics System Turn On",
                           "Initialize remaining 1 dirs with storage id s-42",
                           "Sts service successfully started",
                           "P2P Tracking manager successfully started",
                           "Sts blocklet thread number : call handler 40, cmdlet thread 4, delete backend blocklet "
                           "thread 4, delete local blocklet thread 1, async task thread 4, P2P tracking task thread 0, "
                           "async cache thread 40 max count 100"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // The namespace service never handed out "s-42": it assigns an id of
  // its own, which replaces the seeded one everywhere.
  const std::string idLine = "Get storage ID from namespace: ";
  const size_t at = log.find(idLine);
  ASSERT_NE(at, std::string::npos) << log;
  const std::string id = log.substr(at + idLine.size(), log.find('\n', at) - at - idLine.size());
  EXPECT_NE(id, "s-42");
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
  EXPECT_NE(p.log().find("Stopping YelvoFSx Sts Service"), std::string::npos);
  // Nothing else of a normal stop is an error.
  EXPECT_EQ(errorLinesBesides(p.log(), kSignalStopErrors), std::vector<std::string>{}) << p.log();
  EXPECT_EQ(storedId(dir, dir.sub("d1")), id);

  // A restart against the same namespace keeps the id; SIGINT stops it the
  // same way.
  StsProcess again(dir);
  again.setKey("storage.namespace.rpc.address", p.ns().address());
  again.start();
  ASSERT_TRUE(again.waitRunning()) << again.err();
  EXPECT_EQ(again.ownLog().find("Initialize remaining"), std::string::npos);
  EXPECT_EQ(again.ownLog().find(idLine), std::string::npos);
  // Metrics off (the default): nothing of the registry on the endpoint.
  const std::string off = httpGet(again.port(), "/yelvo_metrics/json").body;
  EXPECT_EQ(off.find("yelvofsx_sts"), std::string::npos) << off;
  again.signal(SIGINT);
  EXPECT_EQ(again.wait(), 16);
  EXPECT_EQ(storedId(dir, dir.sub("d1")), id);
  EXPECT_EQ(storedId(dir, dir.sub("d2")), id);
}

// Relative folders in the configuration are taken from the directory the
// program starts in, by every component: the partitions' temp-file
// cleaner too.
TEST(StorageProcessTest, RelativeFoldersAreTakenFromTheStartDirectory) {
  ScopedTempDir dir;
  StsProcess p(dir);
  p.runAs(kStsProgram, dir.path(), dir.sub("conf"));
  p.setKey("storage.data-dirs", "data/storage");
  p.setKey("storage.data-dirs.capacities", "1g");  // a cache partition, with its temp folder
  p.setCommonKey("logger.dir", "log");
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  const std::string log = p.ownLog();
  EXPECT_NE(log.find("Add tmp data dir " + dir.sub("data/storage") + "/tmp to tmp file cleaner"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Invalid temp dir"), std::string::npos) << log;
  EXPECT_TRUE(std::filesystem::is_directory(dir.sub("data/storage/tmp")));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
}

TEST(StorageProcessTest, TwoDifferentIdsEndStartUp) {
  ScopedTempDir dir;
  seedId(dir.sub("d1"), "A");
  seedId(dir.sub("d2"), "B");
  StsProcess p(dir);
  EXPECT_EQ(p.run(), 13);
  const std::string log = p.log();
  EXPECT_NE(log.find("Version manager find two different storage id: A and B, storage service "
                     "will shutdown for manual fix"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("YfsxVersionManager init failed."), std::string::npos);
}

// An RPC port another socket listens on ends start-up with the namespace
// service's exit code for the same case (13), the address and the system's
// reason on standard error, and never "successfully started".
TEST(StorageProcessTest, PortInUseEndsStartUp) {
  ScopedTempDir dir;
  StsProcess p(dir);
  const int taken = testports::bindLoopback(p.port());
  ASSERT_GE(taken, 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  // The linked namespace service first: the RPC server starts after the
  // first connection.
  p.start();
  EXPECT_EQ(p.wait(), 13);
  ::close(taken);
  const std::string address = "0.0.0.0:" + std::to_string(p.port());
  const std::string err = p.err();
  for (const std::string& line :
       {"Fail to listen on " + address + ": Address already in use",
        "Failed to start the storage RPC server on port " + std::to_string(p.port()),
        std::string("YfsxMainBase exit with 13")}) {
    EXPECT_NE(err.find(line), std::string::npos) << line << "\n" << err;
  }
  const std::string log = p.log();
  EXPECT_EQ(log.find("Sts service successfully started"), std::string::npos) << log;
  EXPECT_NE(log.find("Stopping storage timer service"), std::string::npos) << log;
}

TEST(StorageProcessTest, PortZeroStartsWithoutServerAndMetricsOff) {
  ScopedTempDir dir;
  StsProcess p(dir);
  p.setKey("storage.rpc.port", "0");
  // A maintenance switch starts the service as usual.
  p.start({"-fix-slots"});
  ASSERT_TRUE(p.waitRunning()) << p.err();
  const std::string log = p.ownLog();
  EXPECT_NE(log.find("Sts Service Metrics System Turn Off"), std::string::npos);
  EXPECT_NE(log.find("Sts service successfully started"), std::string::npos);
  EXPECT_EQ(httpGet(p.port(), "/yelvo_metrics/json").status, 0);
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
}

TEST(StorageProcessTest, OnePortServesStorageTransferAndMetricsAndDestroysFromLoopback) {
  ScopedTempDir dir;
  StsProcess p(dir);
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  EXPECT_NE(p.ownLog().find("Starting RPC server at 0.0.0.0:" + std::to_string(p.port())),
            std::string::npos);
  EXPECT_EQ(httpGet(p.port(), "/yelvo_metrics/json").status, 200);

  yrpc::Channel channel;
  ASSERT_TRUE(connectLoopback(channel, p.port()));
  struct Case {
    yelvofsxrpc::StorageMethod method;
    int code;
    std::string text;
  } cases[] = {
      {yelvofsxrpc::stsBlockletsDeleteRequestId, 14001,
       "s4c RPC request error with incorrect method type"},
      {yelvofsxrpc::stsGetWriteDirRequestId, 13007, "Failed to parse argument"},
      // Loopback may destroy: success at once, empty reply.
      {yelvofsxrpc::stsCacheDestroyRequestId, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    RpcOutcome out = storageCall(channel, c.method, "");
    EXPECT_EQ(out.code, c.code);
    EXPECT_NE(out.text.find(c.text), std::string::npos) << out.text;
    EXPECT_EQ(out.attachment.size(), 0u);
  }
  RpcOutcome transfer = transferCall(channel, static_cast<yelvofsxrpc::TransferMethod>(1), 1, "", 10000);
  EXPECT_EQ(transfer.code, 14001) << transfer.text;

  // The destroy removes the data directories; the process keeps running.
  ASSERT_TRUE(p.waitLog("!!!!! All data has been destroyed in this storage service !!!!!"));
  EXPECT_FALSE(std::filesystem::exists(dir.sub("d1")));
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
}

}  // namespace

namespace {

// A request whose body is larger than storage.rpc.body.size is refused by
// the server before it is read; smaller ones are answered.
TEST(StorageProcessTest, BodyLimitComesFromTheSetting) {
  ScopedTempDir dir;
  StsProcess p(dir);
  p.setKey("storage.rpc.body.size", "1048576");
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  yrpc::Channel channel;
  ASSERT_TRUE(connectLoopback(channel, p.port()));
  for (size_t size : {size_t{1024}, size_t{2} << 20}) {
    SCOPED_TRACE(size);
    RpcOutcome out = storageCall(channel, yelvofsxrpc::stsGetWriteDirRequestId, std::string(size, 'x'));
    if (size < 1048576) {
      EXPECT_EQ(out.code, 13007) << out.text;
    } else {
      EXPECT_NE(out.code, 0);
      EXPECT_NE(out.code, 13007) << out.text;
    }
  }
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(), 16);
}

}  // namespace
