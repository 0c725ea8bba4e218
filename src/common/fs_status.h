// Status of the HDFS-facing helpers: a 16-bit code of YfsCode with a
// composed message, and the mapping between codes and the class names of
// Hadoop exceptions. A YfsStatus never changes once built.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

enum class YfsCode : uint16_t {
  kOk = 0,
  kFileNotFound = 30001,
  kCorruption = 30002,
  kNotSupported = 30003,
  kInvalidArgument = 30004,
  kIOError = 30005,
  kNotReplicatedYet = 30006,
  kInvalidPath = 30007,
  kStandby = 30008,
  kNotEnoughReplicas = 30010,
  kUnregisteredNode = 30011,
  kFailed = 30012,
  kLeaseExpired = 30013,
  kUnsupportedOperation = 30014,
  kAlreadyBeingCreated = 30015,
  kRecoveryInProgress = 30016,
  kRetriable = 30017,
  kAccessControl = 30018,
  kUnresolvedPath = 30019,
  kParentNotDirectory = 30020,
  kTraverseAccessControl = 30021,
  kAclError = 30022,
  kInvalidTopology = 30023,
  kUnresolvedTopology = 30024,
  kDisallowedDatanode = 30025,
  kFileAlreadyExists = 30026,
  kSnapshot = 30029,
  kNSQuotaExceeded = 30030,
  kSnapshotAccessControl = 30034,
  kEOFError = 30038,
  kIncorrectVersion = 30041,
  kInvalidChecksumSize = 30044,
  kChecksumException = 30045,
  kInconsistentFSState = 30046,
  kReplicaNotFound = 30048,
  kInvalidBlockToken = 30056,
  kUnresolvedLink = 30057,
  kRpcNoSuchMethod = 30058,
  kSaslError = 30059,
  kNotLkvBucket = 30060,
};

class YfsStatus;
using YfsStatusPtr = std::shared_ptr<YfsStatus>;

class YfsStatus {
 public:
  YfsStatus() = default;
  // Stores msg, followed by ": " and detail when detail is not empty.
  // code must not be YfsCode::kOk (asserted).
  YfsStatus(YfsCode code, const std::string& msg, const std::string& detail = "");

  // The calling thread's shared success status.
  static YfsStatusPtr OK();

  static YfsStatusPtr FileNotFound(const std::string& msg);
  static YfsStatusPtr Corruption(const std::string& msg);
  static YfsStatusPtr NotSupported(const std::string& msg);
  static YfsStatusPtr InvalidArgument(const std::string& msg, const std::string& detail = "");
  static YfsStatusPtr IOError(const std::string& msg, const std::string& detail = "");
  static YfsStatusPtr Failed();
  static YfsStatusPtr UnsupportedOperation(const std::string& msg);
  static YfsStatusPtr InvalidTopology(const std::string& msg, const std::string& detail);
  static YfsStatusPtr EOFError(const std::string& msg, const std::string& detail = "");
  static YfsStatusPtr IncorrectVersion(const std::string& msg);
  static YfsStatusPtr InvalidChecksumSizeException(const std::string& msg,
                                                   const std::string& detail);
  static YfsStatusPtr ChecksumException(const std::string& msg, const std::string& detail = "");
  static YfsStatusPtr InconsistentFSState(const std::string& msg);
  static YfsStatusPtr InvalidBlockToken(const std::string& msg, const std::string& detail = "");
  static YfsStatusPtr NotLkvBucket(const std::string& msg);

  YfsCode code() const { return code_; }
  const std::string& message() const { return msg_; }
  bool isOk() const { return code_ == YfsCode::kOk; }
  bool isFileNotFound() const { return code_ == YfsCode::kFileNotFound; }
  bool isNotReplicatedYet() const { return code_ == YfsCode::kNotReplicatedYet; }
  bool isEOFError() const { return code_ == YfsCode::kEOFError; }
  bool isChecksumException() const { return code_ == YfsCode::kChecksumException; }
  bool isReplicaNotFound() const { return code_ == YfsCode::kReplicaNotFound; }
  bool isInvalidBlockToken() const { return code_ == YfsCode::kInvalidBlockToken; }

  // "OK" for success, else the code's prefix followed by the message.
  std::string toString() const;

  // Class name of the code; codes without a class of their own (and values
  // outside the table) give "org.apache.hadoop.ipc.RemoteException". Only the
  // low 16 bits of code are used.
  static const char* getHadoopExceptionClass(int32_t code);
  // Exact match against the class names; unknown names, the IOException and
  // the RemoteException give YfsCode::kIOError. name must be present.
  static YfsCode getCodeByExceptionClass(const char* name);

 private:
  YfsCode code_ = YfsCode::kOk;
  std::string msg_;
};
