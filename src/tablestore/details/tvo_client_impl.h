// The client behind TVOClient: validated settings, the connection pool and
// the request pipeline every action runs.
#pragma once

#include <memory>
#include <string>

#include "tablestore/details/tvo_http_connection.h"
#include "tablestore/tvo_client.h"

namespace nubora::tavlo {

// The private templates below name it only by reference, so this declaration is enough here; the
// definition has to be visible wherever their bodies are instantiated.
template <typename RequestPtr, typename ResultPtr>
struct RequestContext;

// Keeps its settings by value and owns the pool through a unique_ptr, so a client cannot be
// copied. The pool deletes only idle connections when it is destroyed, so no action may still hold
// one when the client goes away.
class TVOClientImpl : public ITvoClient {
 public:
  TVOClientImpl(const std::string& endpoint, const std::string& instanceName,
                const Credential& credential, const ClientConfiguration& configuration);
  ~TVOClientImpl() override;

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

  // This and the two index actions below are not marked override, unlike the actions above, so
  // call them through TVOClientImpl itself.
  std::shared_ptr<DescribeTableSecretResult> DescribeTableSecret(
      const std::shared_ptr<DescribeTableSecretRequest>& request);
  std::shared_ptr<CreateIndexResult> CreateIndex(const std::shared_ptr<CreateIndexRequest>& request);
  std::shared_ptr<DropIndexResult> DropIndex(const std::shared_ptr<DropIndexRequest>& request);

  // Normalised: scheme + "://" + host + ":" + port.
  const std::string& GetEndpoint() const { return mEndpoint; }
  // Refers to the client's own copy of the settings, so the reference is good only while the
  // client lives.
  const ClientConfiguration& GetConfiguration() const { return mConfiguration; }
  // Dereferences the unique_ptr without a check, so the pool must exist by then. A connection
  // taken from it has to go back through AddConnection; until then it counts against the maximum.
  HttpClient& GetConnectionPool() { return *mConnectionPool; }

  // "/" + action, the method, an empty line, then every "x-tvo-" header but
  // the signature as "name:value", in name order; HMAC-SHA1 under the
  // secret, Base64.
  void CreateSignature(const std::string& action, HttpMethod method,
                       const std::map<std::string, std::string>& headers,
                       std::string* signature) const;
  // Static: the answer depends on the action name alone, not on any client's settings.
  static bool IsBatchOperation(const std::string& action);

 private:
  void Initialize();
  // A pooled connection, waiting with doubling pauses up to the connect
  // time-out; "No available connection." after that.
  HttpConnection* TryWaitConnection();

  // ResultPtr occurs only in the return type, so it cannot be deduced; callers must spell out both
  // template arguments.
  template <typename RequestPtr, typename ResultPtr>
  ResultPtr RunAction(const std::string& action, const RequestPtr& request);
  // This method and the three stages below take the same context by non-const reference, so what
  // one stage stores in it is there for the next.
  template <typename RequestPtr, typename ResultPtr>
  void HandleRequest(RequestContext<RequestPtr, ResultPtr>& context);
  template <typename RequestPtr, typename ResultPtr>
  void PreProcessInternal(RequestContext<RequestPtr, ResultPtr>& context);
  template <typename RequestPtr, typename ResultPtr>
  void ProcessInternal(RequestContext<RequestPtr, ResultPtr>& context);
  template <typename RequestPtr, typename ResultPtr>
  void FinishProcessInternal(RequestContext<RequestPtr, ResultPtr>& context);

  std::string mEndpoint;
  std::string mScheme;
  std::string mHost;
  std::string mPort;
  Credential mCredential;
  std::string mInstanceName;
  ClientConfiguration mConfiguration;
  // Declared last, so it is destroyed first, while the settings above still exist. Its destructor
  // closes the idle connections.
  std::unique_ptr<HttpClient> mConnectionPool;
};

}  // namespace nubora::tavlo
