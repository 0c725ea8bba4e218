// Slicelet reads of the real storage program whose opens hang (pipes nobody
// writes, in a mounted directory): each is answered within the setting's
// bound, 13018, and SIGTERM ends the program within its stop time while
// more of them wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/scoped_temp_dir.h"
#include "common/test_files.h"
#include "common/test_wait.h"
#include "rpc/channel.h"
#include "storage/sts_call_base.h"
#include "storage/sts_error_codes.h"
#include "storage/sts_process.h"
#include "storage/sts_test_calls.h"
#include "wire/yelvofsx_rpc_storage.pb.h"
#include "wire/yfsx_lock_mount_proto.h"
#include "wire/yfsx_transmit_proto.h"

namespace {

RpcOutcome mount(int port, const std::string& mountPath, const std::string& underPath) {
  YfsxNssMountRequestProto r;
  r.setRequestHeaderData(make_request_header_data());
  r.setMountPath(YdoStrUtil::toPtr(mountPath));
  r.setUnderPath(YdoStrUtil::toPtr(underPath));
  yrpc::Channel channel;
  EXPECT_TRUE(connectLoopback(channel, port));
  return namespaceCall(channel, 3033, *r.encode());
}

// Each call opens a channel of its own, so the reader threads below share no connection. The four
// bytes asked for from offset 0 are the whole of the healthy file, "ffff".
RpcOutcome readSlicelet(int port, const std::string& url) {
  YfsxStsGetSliceletRequestProto r;
  r.setPath(YdoStrUtil::toPtr(url));
  r.setEtag(YdoStrUtil::toPtr("e1"));
  r.setOffset(0);
  r.setSize(4);
  yrpc::Channel channel;
  EXPECT_TRUE(connectLoopback(channel, port));
  return transferCall(channel, yelvofsxrpc::TransferMethod::getSliceletRequestId, 1, *r.encode(),
                      30000);
}

// Threads of process `pid` waiting in the open of a pipe nobody writes; -1
// when the kernel does not tell.
int threadsOpeningPipes(int pid) {
  int n = 0;
  bool told = false;
  // With the error code passed, a task directory that cannot be opened gives an empty loop instead
  // of an exception, and the result is then -1.
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const std::string wchan = testfiles::readFile(task.path().string() + "/wchan");
    // An empty or "0" wchan says nothing by itself: a running thread shows it, and so does a
    // kernel that hides the names. One real name from any thread proves that names are shown.
    if (!wchan.empty() && wchan != "0") told = true;
    // The kernel function in which opening one end of a FIFO sleeps until the other end is opened.
    if (wchan == "wait_for_partner") ++n;
  }
  // Threads showing "0", "futex_wait_queue" and "wait_for_partner" give 1; if all show "0" the
  // result is -1, not 0.
  return told ? n : -1;
}

TEST(StsHungReadsProcessTest, HungReadsAreAnsweredWithinTheBoundAndTheStopDoesNotWaitForThem) {
  ScopedTempDir dir;
  const std::string ufs = dir.sub("ufs");
  std::filesystem::create_directories(ufs);
  testfiles::writeFile(ufs + "/f", "ffff");
  StsProcess p(dir);
  p.setKey("storage.data-dirs.capacities", "1g,1g");
  // Fewer than the three reads that hang below.
  p.setKey("storage.handler.threads", "2");
  p.setCommonKey("yelvofsx.ufs.hung.seconds", "5");
  p.ns().setKey("namespace.mount.local.roots", dir.path());
  p.ns().start();
  ASSERT_TRUE(p.ns().waitRunning()) << p.ns().err();
  ASSERT_EQ(mount(p.ns().port(), "/m", "local://" + ufs).code, 0);
  p.start();
  ASSERT_TRUE(p.waitRunning()) << p.err();
  ASSERT_TRUE(p.waitLog(" initialized with partition id ")) << p.ownLog();

  std::vector<std::string> pipes;
  // Runs on the test's thread only, so the list of pipes needs no lock.
  auto hang = [&](const std::string& name) {
    pipes.push_back(ufs + "/" + name);
    EXPECT_EQ(::mkfifo(pipes.back().c_str(), 0644), 0);
    return "local://" + pipes.back();
  };
  // A non-blocking open for writing wakes a reader waiting in its open, and the close then gives
  // it end of file. Where nobody reads, it fails at once instead of hanging the test, so pipes
  // released earlier may stay in the list.
  auto release = [&pipes] {
    for (const auto& pipe : pipes) {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  };
  // A count of -1 passes at once, so the test also runs where the kernel hides the names.
  auto opening = [&p](int n) {
    return waitFor([&] {
      const int waiting = threadsOpeningPipes(p.pid());
      return waiting < 0 || waiting >= n;
    });
  };
  std::vector<std::string> hung;
  for (int i = 0; i < 3; ++i) hung.push_back(hang("pipe" + std::to_string(i)));
  // Sized before the threads start: each writes its own slot, and nothing is reallocated under
  // them.
  std::vector<RpcOutcome> answers(hung.size());
  std::vector<std::thread> readers;
  for (size_t i = 0; i < hung.size(); ++i)
    readers.emplace_back([&, i] { answers[i] = readSlicelet(p.port(), hung[i]); });
  // Another file of the mount is read meanwhile.
  EXPECT_TRUE(opening(2));
  const RpcOutcome healthy = readSlicelet(p.port(), "local://" + ufs + "/f");
  EXPECT_EQ(healthy.code, 0) << healthy.text;
  EXPECT_EQ(healthy.attachment, "ffff");
  for (auto& reader : readers) reader.join();
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.code, YfsxStsErrorCode::kPlaceNotAnswering) << answer.text;
    EXPECT_NE(answer.text.find("the under-storage at "), std::string::npos) << answer.text;
  }
  // The opens return: the file system is read again.
  release();
  // Polled, since the release only wakes the opens and the program notices their return a little
  // later.
  EXPECT_TRUE(waitFor([&] { return readSlicelet(p.port(), "local://" + ufs + "/f").code == 0; }));

  // More reads wait on pipes of their own when the stop comes.
  std::vector<std::thread> waiting;
  for (int i = 0; i < 4; ++i) {
    // New names, because release has already let go of the first three pipes.
    const std::string url = hang("late" + std::to_string(i));
    waiting.emplace_back([&p, url] { (void)readSlicelet(p.port(), url); });
  }
  EXPECT_TRUE(opening(2));
  p.signal(SIGTERM);
  // Checked before the release, which would end the hung opens and let even a stop that waits for
  // them pass.
  EXPECT_EQ(p.wait(std::chrono::seconds(30)), 16) << "the stop waits for hung reads";
  release();
  for (auto& t : waiting) t.join();
  p.ns().signal(SIGTERM);
  EXPECT_EQ(p.ns().wait(), 16);
}

}  // namespace
