// The exit-code table of docs/operations.md against the real programs: every row of
// the table is produced by a start of a program that the row describes.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/service_process.h"
#include "common/test_files.h"

namespace {

// Ends in a slash, so the program names below are appended to it as they stand.
const std::string kBin = std::string(YELVO_BINARY_DIR) + "/bin/";

// The rows "| <code> | <meaning> |" of the table that follows the line
// naming the exit codes in docs/operations.md.
std::map<int, std::string> readmeExitCodes() {
  std::istringstream in(testfiles::readFile(std::string(YELVO_SOURCE_DIR) + "/docs/operations.md"));
  // Rows come out in ascending order of code, and a code listed twice keeps the meaning of its
  // later row.
  std::map<int, std::string> rows;
  bool inTable = false;
  for (std::string line; std::getline(in, line);) {
    if (!inTable) {
      // The line that matches is skipped too, so it is not read as a row even if it starts with a
      // pipe.
      inTable = line.find("Exit codes") != std::string::npos;
      continue;
    }
    if (line.rfind("|", 0) != 0) {
      // Text between the heading and the table is passed over while no row has been read. After
      // the first row, a line without a leading pipe ends the scan, so later tables of the
      // document add nothing.
      if (!rows.empty()) break;
      continue;
    }
    // "| 9 | meaning |": a number in the first cell makes a row.
    const size_t second = line.find('|', 1);
    if (second == std::string::npos) continue;
    const std::string cell = line.substr(1, second - 1);
    const size_t digits = cell.find_first_of("0123456789");
    // Digits and spaces alone make a code, which drops the header row and the dashes under it. " 9
    // " passes, while "5-7" or a number in backquotes does not.
    if (digits == std::string::npos || cell.find_first_not_of(" 0123456789") != std::string::npos) continue;
    // For "| 9 | meaning |" the second pipe is at index 4: the cell is " 9 ", from which stoi
    // reads 9, and the meaning is " meaning " once the closing pipe is gone.
    std::string meaning = line.substr(second + 1);
    if (!meaning.empty() && meaning.back() == '|') meaning.pop_back();
    rows[std::stoi(cell)] = meaning;
  }
  return rows;
}

// The namespace service with its own folders and a free port.
struct Ns : ServiceProcess {
  explicit Ns(const ScopedTempDir& dir)
      : ServiceProcess(dir, kBin + "yelvofsx-namespaceservice", "yelvofsx-namespace",
                       "yelvofsx-namespaceservice") {
    // Set in the constructor, so a scenario can set the same key again before it starts the
    // program.
    setKey("namespace.rpc.port", std::to_string(freeLoopbackPort()));
    setKey("namespace.meta-dir", dir.sub("meta"));
    setKey("namespace.sysmanager.threads", "2");
  }
};

// The storage service; it ends before it looks for its namespace service
// in every case below.
struct Sts : ServiceProcess {
  explicit Sts(const ScopedTempDir& dir)
      : ServiceProcess(dir, kBin + "yelvofsx-storageservice", "yelvofsx-storage", "yelvofsx-storageservice") {
    setKey("storage.rpc.port", std::to_string(freeLoopbackPort()));
    setKey("storage.address", "127.0.0.1");
    setKey("storage.namespace.rpc.address", "127.0.0.1:1");
    setKey("storage.data-dirs", dir.sub("d1"));
  }
};

// One start per program that should end with the code: its exit status.
using Scenario = std::function<int(const ScopedTempDir&)>;

// Maps an exit code to the starts that must end with it. The test walks the rows of the document
// and looks codes up here, so a code that has no row there is not run.
std::map<int, std::vector<Scenario>> scenarios() {
  std::map<int, std::vector<Scenario>> s;
  s[1] = {[](const ScopedTempDir& d) {
    Sts p(d);
    p.removeKey("storage.data-dirs");
    return p.run();
  }};
  s[5] = {[](const ScopedTempDir& d) { return Ns(d).run({"-web-port", "1"}); },
          [](const ScopedTempDir& d) { return Sts(d).run({"-server-port", "1"}); }};
  s[6] = {[](const ScopedTempDir& d) { return Ns(d).run({"-help"}); },
          [](const ScopedTempDir& d) { return Sts(d).run({"-help"}); }};
  s[7] = {[](const ScopedTempDir& d) { return Ns(d).run({"-version"}); },
          [](const ScopedTempDir& d) { return Sts(d).run({"-version"}); }};
  // Takes the base type, so one helper serves both programs. The scenarios capture it by copy
  // because they are called after this function has returned.
  auto noConfig = [](ServiceProcess& p) {
    p.setEnv("YELVOFSX_CONF_NAME", "absent.cfg");
    return p.run();
  };
  s[8] = {[=](const ScopedTempDir& d) {
            Ns p(d);
            return noConfig(p);
          },
          [=](const ScopedTempDir& d) {
            Sts p(d);
            return noConfig(p);
          }};
  // Values refused before the program serves: a metadata folder that is a plain file, ports 70000
  // and 65536 (the largest is 65535), and a capacity that is not a number.
  s[9] = {[](const ScopedTempDir& d) {
            // Written before the start, so the path exists but is not a folder.
            testfiles::writeFile(d.sub("file"), "x");
            Ns p(d);
            p.setKey("namespace.meta-dir", d.sub("file"));
            return p.run();
          },
          [](const ScopedTempDir& d) {
            Ns p(d);
            p.setKey("namespace.backend.raft.own-port", "70000");
            return p.run();
          },
          [](const ScopedTempDir& d) {
            Sts p(d);
            p.setKey("storage.data-dirs.capacities", "lots");
            return p.run();
          },
          [](const ScopedTempDir& d) {
            Sts p(d);
            p.setKey("storage.rpc.port", "65536");
            return p.run();
          }};
  s[12] = {[](const ScopedTempDir& d) {
    Ns p(d);
    p.setKey("namespace.authentication.enable", "true");
    return p.run();
  }};
  // Unlike 65536 above, port 0 is not expected to end with 9 but with 13, the code of a start that
  // failed.
  s[13] = {[](const ScopedTempDir& d) {
    Ns p(d);
    p.setKey("namespace.rpc.port", "0");
    return p.run();
  }};
  s[16] = {[](const ScopedTempDir& d) {
             Ns p(d);
             p.start();
             // The signal must reach a program that is already running. If it never gets there, -1
             // matches no row of the table and the case fails.
             if (!p.waitRunning()) return -1;
             p.signal(SIGTERM);
             return p.wait();
           },
           [](const ScopedTempDir& d) {
             Ns p(d);
             p.start();
             if (!p.waitRunning()) return -1;
             p.signal(SIGINT);
             return p.wait();
           }};
  return s;
}

TEST(ExitCodesProcessTest, EveryRowOfTheReadmeTableIsWhatTheProgramsDo) {
  const std::map<int, std::string> rows = readmeExitCodes();
  ASSERT_FALSE(rows.empty()) << "no exit-code table in docs/operations.md";
  const auto known = scenarios();
  for (const auto& [code, meaning] : rows) {
    // A row without a scenario ends the whole test here, while a wrong status below is only
    // recorded and the remaining cases still run.
    auto it = known.find(code);
    ASSERT_NE(it, known.end()) << "docs/operations.md lists exit code " << code << " (" << meaning
                               << ") that no scenario here produces: add one";
    for (size_t i = 0; i < it->second.size(); ++i) {
      // A new folder for each case, so files left by one start cannot change the outcome of the
      // next.
      ScopedTempDir dir;
      EXPECT_EQ(it->second[i](dir), code) << "row " << code << " (" << meaning << "), case " << i;
    }
  }
}

}  // namespace
