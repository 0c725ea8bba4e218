/*
 * Keeps one table that ties each status code to a printed prefix and a Hadoop exception class, and
 * builds, prints and translates statuses with it. The error factories go through make() to the
 * three-argument constructor, which joins message and detail and refuses the success code.
 * toString() and getHadoopExceptionClass() find their row by number through findCode(), while
 * getCodeByExceptionClass() scans the same table by name. Translation to a class and back can lose
 * the code: codes without a class, and kNotSupported, come back as kIOError.
 */
#include "common/fs_status.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

// Not a name in kCodeTable, so it does not lead back to the code it came from: kEOFError goes out
// under this name and returns as kIOError.
const char kRemoteException[] = "org.apache.hadoop.ipc.RemoteException";

// One row of kCodeTable. A new YfsCode needs a row of its own; without one, toString() prints its
// message with no prefix and its exception class falls back to kRemoteException.
struct CodeInfo {
  YfsCode code;
  // Put directly in front of the message, so it brings its own separator, as in "IO error: ". It
  // must not be null, because toString() builds a std::string from it.
  const char* prefix;
  const char* exception_class;  // null: no class of its own
};

// Every code, its printed prefix and its Hadoop exception class.
const CodeInfo kCodeTable[] = {
    {YfsCode::kOk, "", nullptr},
    {YfsCode::kFileNotFound, "", "java.io.FileNotFoundException"},
    {YfsCode::kCorruption, "Corruption: ",
     "org.apache.hadoop.hdfs.server.namenode.CorruptionException"},
    {YfsCode::kNotSupported, "Not implemented: ", "java.io.IOException"},
    {YfsCode::kInvalidArgument, "Invalid argument: ",
     "org.apache.hadoop.HadoopIllegalArgumentException"},
    {YfsCode::kIOError, "IO error: ", "java.io.IOException"},
    {YfsCode::kNotReplicatedYet, "",
     "org.apache.hadoop.hdfs.server.namenode.NotReplicatedYetException"},
    {YfsCode::kInvalidPath, "", "org.apache.hadoop.fs.InvalidPathException"},
    {YfsCode::kStandby, "", "org.apache.hadoop.ipc.StandbyException"},
    {YfsCode::kNotEnoughReplicas, "",
     "org.apache.hadoop.hdfs.server.blockmanagement.NotEnoughReplicasException"},
    {YfsCode::kUnregisteredNode, "",
     "org.apache.hadoop.hdfs.protocol.UnregisteredNodeException"},
    {YfsCode::kFailed, "", nullptr},
    {YfsCode::kLeaseExpired, "",
     "org.apache.hadoop.hdfs.server.namenode.LeaseExpiredException"},
    {YfsCode::kUnsupportedOperation, "", "java.lang.UnsupportedOperationException"},
    {YfsCode::kAlreadyBeingCreated, "Already being created ",
     "org.apache.hadoop.hdfs.protocol.AlreadyBeingCreatedException"},
    {YfsCode::kRecoveryInProgress, "",
     "org.apache.hadoop.hdfs.protocol.RecoveryInProgressException"},
    {YfsCode::kRetriable, "", "org.apache.hadoop.ipc.RetriableException"},
    {YfsCode::kAccessControl, "", "org.apache.hadoop.security.AccessControlException"},
    {YfsCode::kUnresolvedPath, "",
     "org.apache.hadoop.hdfs.protocol.UnresolvedPathException"},
    {YfsCode::kParentNotDirectory, "Parent not directory ",
     "org.apache.hadoop.fs.ParentNotDirectoryException"},
    {YfsCode::kTraverseAccessControl, "",
     "org.apache.hadoop.hdfs.server.namenode.TraverseAccessControlException"},
    {YfsCode::kAclError, "", "org.apache.hadoop.hdfs.protocol.AclException"},
    {YfsCode::kInvalidTopology, "", "org.apache.hadoop.net.InvalidTopologyException"},
    {YfsCode::kUnresolvedTopology, "",
     "org.apache.hadoop.hdfs.server.blockmanagement.UnresolvedTopologyException"},
    {YfsCode::kDisallowedDatanode, "",
     "org.apache.hadoop.hdfs.server.protocol.DisallowedDatanodeException"},
    {YfsCode::kFileAlreadyExists, "", "org.apache.hadoop.fs.FileAlreadyExistsException"},
    {YfsCode::kSnapshot, "", "org.apache.hadoop.hdfs.protocol.SnapshotException"},
    {YfsCode::kNSQuotaExceeded, "",
     "org.apache.hadoop.hdfs.protocol.NSQuotaExceededException"},
    {YfsCode::kSnapshotAccessControl, "",
     "org.apache.hadoop.hdfs.protocol.SnapshotAccessControlException"},
    {YfsCode::kEOFError, "", nullptr},
    {YfsCode::kIncorrectVersion, "", nullptr},
    {YfsCode::kInvalidChecksumSize, "", nullptr},
    {YfsCode::kChecksumException, "", "org.apache.hadoop.fs.ChecksumException"},
    {YfsCode::kInconsistentFSState, "", nullptr},
    {YfsCode::kReplicaNotFound, "",
     "org.apache.hadoop.hdfs.server.datanode.ReplicaNotFoundException"},
    {YfsCode::kInvalidBlockToken, "",
     "org.apache.hadoop.security.token.SecretManager$InvalidToken"},
    {YfsCode::kUnresolvedLink, "", "org.apache.hadoop.fs.UnresolvedLinkException"},
    {YfsCode::kRpcNoSuchMethod, "", "org.apache.hadoop.ipc.RpcNoSuchMethodException"},
    {YfsCode::kSaslError, "", "javax.security.sasl.SaslException"},
    {YfsCode::kNotLkvBucket, "", nullptr},
};

// Linear search by number. The result points into the static table, so it stays valid and is not
// the caller's to free; null means that no row has this code, and callers must check for it.
const CodeInfo* findCode(uint16_t code) {
  for (const auto& info : kCodeTable) {
    if (static_cast<uint16_t>(info.code) == code) return &info;
  }
  return nullptr;
}

// Shared last step of the error factories. Passing kOk here would end the process in the
// constructor.
YfsStatusPtr make(YfsCode code, const std::string& msg, const std::string& detail = "") {
  return std::make_shared<YfsStatus>(code, msg, detail);
}

}  // namespace

YfsStatus::YfsStatus(YfsCode code, const std::string& msg, const std::string& detail)
    : code_(code), msg_(msg) {
  // Because of this check a kOk status cannot carry a message, so toString() loses nothing by
  // printing a plain "OK".
  if (code == YfsCode::kOk) {
    // Success values come only from the default constructor and OK().
    std::cerr << "Check failed: code != kOk" << std::endl;
    std::abort();
  }
  // IOError("open", "disk full") stores "open: disk full", which toString() prints as "IO error:
  // open: disk full". The prefix is not stored, so message() returns the text without it.
  if (!detail.empty()) {
    msg_.append(": ");
    msg_.append(detail);
  }
}

// Built on a thread's first call and then reused, so success costs no new allocation. Different
// threads get different objects: test with isOk(), not by comparing pointers. A returned pointer
// shares ownership and may outlive the thread that made it.
YfsStatusPtr YfsStatus::OK() {
  thread_local YfsStatusPtr ok = std::make_shared<YfsStatus>();
  return ok;
}

YfsStatusPtr YfsStatus::FileNotFound(const std::string& msg) {
  return make(YfsCode::kFileNotFound, msg);
}
YfsStatusPtr YfsStatus::Corruption(const std::string& msg) {
  return make(YfsCode::kCorruption, msg);
}
YfsStatusPtr YfsStatus::NotSupported(const std::string& msg) {
  return make(YfsCode::kNotSupported, msg);
}
YfsStatusPtr YfsStatus::InvalidArgument(const std::string& msg, const std::string& detail) {
  return make(YfsCode::kInvalidArgument, msg, detail);
}
YfsStatusPtr YfsStatus::IOError(const std::string& msg, const std::string& detail) {
  return make(YfsCode::kIOError, msg, detail);
}
YfsStatusPtr YfsStatus::Failed() { return make(YfsCode::kFailed, ""); }
YfsStatusPtr YfsStatus::UnsupportedOperation(const std::string& msg) {
  return make(YfsCode::kUnsupportedOperation, msg);
}
YfsStatusPtr YfsStatus::InvalidTopology(const std::string& msg, const std::string& detail) {
  return make(YfsCode::kInvalidTopology, msg, detail);
}
YfsStatusPtr YfsStatus::EOFError(const std::string& msg, const std::string& detail) {
  return make(YfsCode::kEOFError, msg, detail);
}
YfsStatusPtr YfsStatus::IncorrectVersion(const std::string& msg) {
  return make(YfsCode::kIncorrectVersion, msg);
}
YfsStatusPtr YfsStatus::InvalidChecksumSizeException(const std::string& msg,
                                                     const std::string& detail) {
  return make(YfsCode::kInvalidChecksumSize, msg, detail);
}
YfsStatusPtr YfsStatus::ChecksumException(const std::string& msg, const std::string& detail) {
  return make(YfsCode::kChecksumException, msg, detail);
}
YfsStatusPtr YfsStatus::InconsistentFSState(const std::string& msg) {
  return make(YfsCode::kInconsistentFSState, msg);
}
YfsStatusPtr YfsStatus::InvalidBlockToken(const std::string& msg, const std::string& detail) {
  return make(YfsCode::kInvalidBlockToken, msg, detail);
}
YfsStatusPtr YfsStatus::NotLkvBucket(const std::string& msg) {
  return make(YfsCode::kNotLkvBucket, msg);
}

// The prefix is looked up on each call. A code cast from a number outside the table has no row,
// and then the message is printed alone.
std::string YfsStatus::toString() const {
  if (code_ == YfsCode::kOk) return "OK";
  const CodeInfo* info = findCode(static_cast<uint16_t>(code_));
  std::string out = info ? info->prefix : "";
  out.append(msg_);
  return out;
}

// The mask drops whatever the caller keeps above the low 16 bits: 95537 is 65536 + 30001, so it is
// looked up as 30001 and gives java.io.FileNotFoundException. A missing row and a row with a null
// class end in the same fallback, so the result is never null.
const char* YfsStatus::getHadoopExceptionClass(int32_t code) {
  const CodeInfo* info = findCode(static_cast<uint16_t>(code & 0xffff));
  return info && info->exception_class ? info->exception_class : kRemoteException;
}

YfsCode YfsStatus::getCodeByExceptionClass(const char* name) {
  // Handled before the loop because strcmp() must not be given a null pointer.
  if (name == nullptr) return YfsCode::kIOError;
  // The first matching row wins. kNotSupported stands before kIOError in the table, so without its
  // exclusion the shared class name would give kNotSupported.
  for (const auto& info : kCodeTable) {
    // "java.io.IOException" names both kNotSupported and kIOError; it maps
    // back to kIOError.
    if (info.exception_class && info.code != YfsCode::kNotSupported &&
        std::strcmp(info.exception_class, name) == 0) {
      return info.code;
    }
  }
  return YfsCode::kIOError;
}
