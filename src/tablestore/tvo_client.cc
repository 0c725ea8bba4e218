/*
 * Gives the client facade its bodies and runs the paged walk over a range. TVOClient owns one
 * TVOClientImpl, and its actions hand the request to the method of the same name there and return
 * what comes back. RowRangeIterator works through the ITvoClient interface instead: it calls
 * GetRange, buffers the rows and moves the start key of its own request on until a result brings
 * no next key.
 */
#include "tablestore/tvo_client.h"

#include "tablestore/details/tvo_client_impl.h"
#include "tablestore/tvo_exception.h"

namespace nubora::tavlo {

std::string ClientConfiguration::ToString() const {
  std::string out;
  auto line = [&out](const char* label, const std::string& value) {
    out += label;
    out += value;
    out += '\n';
  };
  line("MaxConnections: ", std::to_string(MaxConnections));
  line("ConnectTimeoutInMS: ", std::to_string(ConnectTimeoutInMS));
  line("RequestTimeoutInMS: ", std::to_string(RequestTimeoutInMS));
  line("ClientTracerThresholdInMS: ", std::to_string(ClientTracerThresholdInMS));
  line("EnableCheckResponseMD5: ", EnableCheckResponseMD5 ? "1" : "0");
  line("EnableKeepAlive: ", EnableKeepAlive ? "1" : "0");
  line("RetryMaxTimes: ", std::to_string(RetryMaxTimes));
  line("RetryIntervalInMS: ", std::to_string(RetryIntervalInMS));
  line("DirvaneAddress: ", DirvaneAddress);
  line("DirvaneKeepAliveRequests: ", std::to_string(DirvaneKeepAliveRequests));
  return out;
}

// The arguments are all strings, and the instance name moves from last place here to second in the
// constructor called, so a mix-up of the order would still compile.
TVOClient::TVOClient(const std::string& endpoint, const std::string& accessKeyId,
                     const std::string& accessKeySecret, const std::string& instanceName)
    : TVOClient(endpoint, instanceName, Credential(accessKeyId, accessKeySecret),
                ClientConfiguration()) {}

TVOClient::TVOClient(const std::string& endpoint, const std::string& accessKeyId,
                     const std::string& accessKeySecret, const std::string& instanceName,
                     const ClientConfiguration& configuration)
    : TVOClient(endpoint, instanceName, Credential(accessKeyId, accessKeySecret), configuration) {}

TVOClient::TVOClient(const std::string& endpoint, const std::string& instanceName,
                     const Credential& credential, const ClientConfiguration& configuration)
    : mImpl(std::make_unique<TVOClientImpl>(endpoint, instanceName, credential, configuration)) {}

// Defined here, where TVOClientImpl is a complete type; the header just forward-declares it, and
// std::unique_ptr cannot delete an incomplete type.
TVOClient::~TVOClient() = default;

// Pastes Name into the method and its two types, so GetRow takes a GetRowRequest and returns a
// GetRowResult. An action listed below also needs a declaration in TVOClient and an implementation
// method of the same name.
#define YELVO_TVO_FORWARD(Name)                                                             \
  std::shared_ptr<Name##Result> TVOClient::Name(const std::shared_ptr<Name##Request>& request) { \
    return mImpl->Name(request);                                                            \
  }
YELVO_TVO_FORWARD(CreateTable)
YELVO_TVO_FORWARD(DescribeTable)
YELVO_TVO_FORWARD(ComputeSplitsBySize)
YELVO_TVO_FORWARD(DeleteTable)
YELVO_TVO_FORWARD(UpdateTable)
YELVO_TVO_FORWARD(GetRow)
YELVO_TVO_FORWARD(PutRow)
YELVO_TVO_FORWARD(UpdateRow)
YELVO_TVO_FORWARD(DeleteRow)
YELVO_TVO_FORWARD(BatchGetRow)
YELVO_TVO_FORWARD(BatchWriteRow)
YELVO_TVO_FORWARD(GetRange)
YELVO_TVO_FORWARD(StartLocalTransaction)
YELVO_TVO_FORWARD(CommitTransaction)
YELVO_TVO_FORWARD(AbortTransaction)
YELVO_TVO_FORWARD(DescribeTableSecret)
YELVO_TVO_FORWARD(CreateIndex)
YELVO_TVO_FORWARD(DropIndex)
#undef YELVO_TVO_FORWARD

std::shared_ptr<ListTableResult> TVOClient::ListTable() { return mImpl->ListTable(); }

std::shared_ptr<RowIterator> TVOClient::GetRangeIterator(
    const std::shared_ptr<GetRangeRequest>& request) {
  return mImpl->GetRangeIterator(request);
}

RowRangeIterator::RowRangeIterator(ITvoClient& client, const std::shared_ptr<GetRangeRequest>& request)
    : mClient(client), mRequest(std::make_shared<GetRangeRequest>(*request)) {
  // Reading the first page now lets HasNext answer from the buffer alone. The request was
  // dereferenced for the copy, so it must not be null.
  MoveNextRange();
}

RowPtr RowRangeIterator::Next() {
  if (mRows.empty()) throw TVOClientException("No more row.");
  RowPtr row = mRows.front();
  mRows.pop_front();
  // A failed fetch throws here: the row is lost, but the walk can never end
  // looking complete when it was cut short.
  if (mRows.empty()) MoveNextRange();
  return row;
}

void RowRangeIterator::MoveNextRange() {
  // Loops because a page can be empty and still carry a next start key; stopping there would make
  // HasNext report the end too early.
  while (mRows.empty() && !mFinished) {
    std::shared_ptr<GetRangeResult> result = mClient.GetRange(mRequest);
    for (const RowPtr& row : result->GetRows()) mRows.push_back(row);
    if (result->HasNextStartPrimaryKey()) {
      // The start key is all that changes; limit, direction, end key and filter are sent again as
      // copied.
      mRequest->SetInclusiveStartPrimaryKey(result->GetNextStartPrimaryKey());
    } else {
      mFinished = true;
    }
  }
}

}  // namespace nubora::tavlo
