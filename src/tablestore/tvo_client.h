// The table-service client: its interface (ITvoClient), the facade callers
// create (TVOClient), its settings (Credential, ClientConfiguration) and the
// iterator that pages through a range read (RowRangeIterator).
//
// Every action is synchronous on the caller's thread: validated and encoded,
// signed, posted over a pooled connection, retried by the configured
// strategy, and its reply checked for a request id and a body digest.
// Failures are thrown: TVOClientException for client-side ones (bad
// settings, no free connection, no reply, an undecodable reply),
// TVOException for an action the service refused or a corrupted reply.
// One client may be used by several threads at once.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "tablestore/tvo_client_types.h"
#include "tablestore/tvo_retry_strategy.h"

namespace nubora::tavlo {

class Credential {
 public:
  Credential(const std::string& accessKeyId, const std::string& accessKeySecret)
      : mAccessKeyId(accessKeyId), mAccessKeySecret(accessKeySecret) {}
  Credential(const std::string& accessKeyId, const std::string& accessKeySecret,
             const std::string& securityToken)
      : mAccessKeyId(accessKeyId), mAccessKeySecret(accessKeySecret), mSecurityToken(securityToken) {}

  const std::string& GetAccessKeyId() const { return mAccessKeyId; }
  void SetAccessKeyId(const std::string& value) { mAccessKeyId = value; }
  // Keys the request signature; never sent or logged.
  const std::string& GetAccessKeySecret() const { return mAccessKeySecret; }
  void SetAccessKeySecret(const std::string& value) { mAccessKeySecret = value; }
  // Sent when not empty; never logged.
  const std::string& GetSecurityToken() const { return mSecurityToken; }
  void SetSecurityToken(const std::string& value) { mSecurityToken = value; }

 private:
  std::string mAccessKeyId;
  std::string mAccessKeySecret;
  std::string mSecurityToken;
};

struct ClientConfiguration {
  int32_t MaxConnections = 5000;
  // Connect time-out, and the whole wait for a free connection.
  int32_t ConnectTimeoutInMS = 2000;
  int32_t RequestTimeoutInMS = 10000;
  // Actions taking at least this long are logged with their timing.
  int32_t ClientTracerThresholdInMS = 100;
  bool EnableCheckResponseMD5 = true;
  bool EnableKeepAlive = true;
  int32_t RetryMaxTimes = 3;
  int32_t RetryIntervalInMS = 500;
  // Shared by copies; the client installs GrellowRetryStrategy when null.
  RetryStrategyPtr RetryStrategy;
  // Carried and printed only.
  std::string DirvaneAddress;
  int32_t DirvaneKeepAliveRequests = 100;

  // One "Label: value\n" line per field but the retry strategy.
  std::string ToString() const;
};

template <typename T>
class Iterator {
 public:
  virtual ~Iterator() = default;
  virtual bool HasNext() const = 0;
  virtual T Next() = 0;
};
using RowIterator = Iterator<RowPtr>;

class ITvoClient {
 public:
  virtual ~ITvoClient() = default;
  virtual std::shared_ptr<CreateTableResult> CreateTable(
      const std::shared_ptr<CreateTableRequest>& request) = 0;
  virtual std::shared_ptr<ListTableResult> ListTable() = 0;
  virtual std::shared_ptr<DescribeTableResult> DescribeTable(
      const std::shared_ptr<DescribeTableRequest>& request) = 0;
  virtual std::shared_ptr<ComputeSplitsBySizeResult> ComputeSplitsBySize(
      const std::shared_ptr<ComputeSplitsBySizeRequest>& request) = 0;
  virtual std::shared_ptr<DeleteTableResult> DeleteTable(
      const std::shared_ptr<DeleteTableRequest>& request) = 0;
  virtual std::shared_ptr<UpdateTableResult> UpdateTable(
      const std::shared_ptr<UpdateTableRequest>& request) = 0;
  virtual std::shared_ptr<GetRowResult> GetRow(const std::shared_ptr<GetRowRequest>& request) = 0;
  virtual std::shared_ptr<PutRowResult> PutRow(const std::shared_ptr<PutRowRequest>& request) = 0;
  virtual std::shared_ptr<UpdateRowResult> UpdateRow(
      const std::shared_ptr<UpdateRowRequest>& request) = 0;
  virtual std::shared_ptr<DeleteRowResult> DeleteRow(
      const std::shared_ptr<DeleteRowRequest>& request) = 0;
  virtual std::shared_ptr<BatchGetRowResult> BatchGetRow(
      const std::shared_ptr<BatchGetRowRequest>& request) = 0;
  virtual std::shared_ptr<BatchWriteRowResult> BatchWriteRow(
      const std::shared_ptr<BatchWriteRowRequest>& request) = 0;
  virtual std::shared_ptr<GetRangeResult> GetRange(
      const std::shared_ptr<GetRangeRequest>& request) = 0;
  // Pages through the range with GetRange; the first page is read here.
  // The client must outlive the iterator.
  virtual std::shared_ptr<RowIterator> GetRangeIterator(
      const std::shared_ptr<GetRangeRequest>& request) = 0;
  virtual std::shared_ptr<StartLocalTransactionResult> StartLocalTransaction(
      const std::shared_ptr<StartLocalTransactionRequest>& request) = 0;
  virtual std::shared_ptr<CommitTransactionResult> CommitTransaction(
      const std::shared_ptr<CommitTransactionRequest>& request) = 0;
  virtual std::shared_ptr<AbortTransactionResult> AbortTransaction(
      const std::shared_ptr<AbortTransactionRequest>& request) = 0;
};

class TVOClientImpl;

class TVOClient : public ITvoClient {
 public:
  // Each validates its settings and throws TVOClientException when one is bad.
  TVOClient(const std::string& endpoint, const std::string& accessKeyId,
            const std::string& accessKeySecret, const std::string& instanceName);
  TVOClient(const std::string& endpoint, const std::string& accessKeyId,
            const std::string& accessKeySecret, const std::string& instanceName,
            const ClientConfiguration& configuration);
  TVOClient(const std::string& endpoint, const std::string& instanceName,
            const Credential& credential, const ClientConfiguration& configuration);
  ~TVOClient() override;
  TVOClient(const TVOClient&) = delete;
  TVOClient& operator=(const TVOClient&) = delete;

  std::shared_ptr<CreateTableResult> CreateTable(
      const std::shared_ptr<CreateTableRequest>& request) override;
  std::shared_ptr<ListTableResult> ListTable() override;
  std::shared_ptr<DescribeTableResult> DescribeTable(
      const std::shared_ptr<DescribeTableRequest>& request) override;
  std::shared_ptr<ComputeSplitsBySizeResult> ComputeSplitsBySize(
      const std::shared_ptr<ComputeSplitsBySizeRequest>& request) override;
  std::shared_ptr<DeleteTableResult> DeleteTable(
      const std::shared_ptr<DeleteTableRequest>& request) override;
  std::shared_ptr<UpdateTableResult> UpdateTable(
      const std::shared_ptr<UpdateTableRequest>& request) override;
  std::shared_ptr<GetRowResult> GetRow(const std::shared_ptr<GetRowRequest>& request) override;
  std::shared_ptr<PutRowResult> PutRow(const std::shared_ptr<PutRowRequest>& request) override;
  std::shared_ptr<UpdateRowResult> UpdateRow(
      const std::shared_ptr<UpdateRowRequest>& request) override;
  std::shared_ptr<DeleteRowResult> DeleteRow(
      const std::shared_ptr<DeleteRowRequest>& request) override;
  std::shared_ptr<BatchGetRowResult> BatchGetRow(
      const std::shared_ptr<BatchGetRowRequest>& request) override;
  std::shared_ptr<BatchWriteRowResult> BatchWriteRow(
      const std::shared_ptr<BatchWriteRowRequest>& request) override;
  std::shared_ptr<GetRangeResult> GetRange(const std::shared_ptr<GetRangeRequest>& request) override;
  std::shared_ptr<RowIterator> GetRangeIterator(
      const std::shared_ptr<GetRangeRequest>& request) override;
  std::shared_ptr<StartLocalTransactionResult> StartLocalTransaction(
      const std::shared_ptr<StartLocalTransactionRequest>& request) override;
  std::shared_ptr<CommitTransactionResult> CommitTransaction(
      const std::shared_ptr<CommitTransactionRequest>& request) override;
  std::shared_ptr<AbortTransactionResult> AbortTransaction(
      const std::shared_ptr<AbortTransactionRequest>& request) override;

  std::shared_ptr<DescribeTableSecretResult> DescribeTableSecret(
      const std::shared_ptr<DescribeTableSecretRequest>& request);
  std::shared_ptr<CreateIndexResult> CreateIndex(const std::shared_ptr<CreateIndexRequest>& request);
  std::shared_ptr<DropIndexResult> DropIndex(const std::shared_ptr<DropIndexRequest>& request);

 private:
  std::unique_ptr<TVOClientImpl> mImpl;
};

// Hands out the rows of a range page by page, fetching the next page only
// when the buffered one is used up. Not thread-safe. A failed fetch throws
// out of the constructor or Next; the walk cannot go on after it (HasNext
// is false), so a truncated walk is never mistaken for a complete one.
class RowRangeIterator : public RowIterator {
 public:
  // Copies the request; the caller's is never changed.
  RowRangeIterator(ITvoClient& client, const std::shared_ptr<GetRangeRequest>& request);
  ~RowRangeIterator() override = default;

  bool HasNext() const override { return !mRows.empty(); }
  // Throws "No more row." on an empty buffer.
  RowPtr Next() override;

 private:
  void MoveNextRange();

  ITvoClient& mClient;
  std::shared_ptr<GetRangeRequest> mRequest;
  std::deque<RowPtr> mRows;
  bool mFinished = false;
};

}  // namespace nubora::tavlo
