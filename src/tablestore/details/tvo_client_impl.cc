#include "tablestore/details/tvo_client_impl.h"

#include <google/protobuf/message.h>
#include <sys/time.h>

#include <cstdlib>
#include <ctime>
#include <list>
#include <sstream>
#include <vector>

#include "common/logging.h"
#include "tablestore/details/tvo_pause.h"
#include "tablestore/tvo_constants.h"
#include "tablestore/tvo_exception.h"
#include "tablestore/tvo_helper.h"
#include "tablestore/tvo_protocol_builder.h"

namespace nubora::tavlo {
namespace {

int64_t nowMicros() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

const std::string& startState() {
  static const std::string kStart = "START";
  return kStart;
}

}  // namespace

// Named time stamps of one action, oldest first.
class Profiling {
 public:
  struct TimeRecord {
    std::string mState;
    int64_t mTimeInMicros;
  };

  Profiling() { KeepTimeWithState(startState()); }
  void KeepTimeWithState(const std::string& state) { mRecords.push_back({state, nowMicros()}); }
  void KeepTime() { KeepTimeWithState(""); }
  int64_t GetTotalTime() const {
    return mRecords.empty() ? 0 : mRecords.back().mTimeInMicros - mRecords.front().mTimeInMicros;
  }
  const std::list<TimeRecord>& GetRecordList() const { return mRecords; }
  // "STATE: micros " per record, then "TotalTime: " and the total.
  std::string GetProfilingInfo() const {
    std::string out;
    for (const auto& record : mRecords) {
      out += record.mState + ": " + std::to_string(record.mTimeInMicros) + " ";
    }
    return out + "TotalTime: " + std::to_string(GetTotalTime());
  }

 private:
  std::list<TimeRecord> mRecords;
};

struct ResponseInfo {
  int32_t mHttpStatus = 0;
  std::string mErrorCode;
  std::string mErrorMessage;
  std::string mRequestId;
  std::string mTraceId;
  std::string mTraceInfo;
};

// A reply check's verdict: 0 none, 1 corrupt body, 2 a required header missing.
struct InnerError {
  enum ErrorLevel { NO_ERROR = 0, CORRUPTED = 1, MISSING_HEADER = 2 };
  ErrorLevel mLevel = NO_ERROR;
  std::string mMessage;
};

template <typename RequestPtr, typename ResultPtr>
struct RequestContext {
  HttpConnection* mConnection = nullptr;
  std::string mAction;
  std::string mURL;
  ResponseInfo mInfo;
  Profiling mProfiling;
  int32_t mRetryCount = 0;
  std::string mRequestBody;
  std::string mContentDigest;
  std::string mSignature;
  MessagePtr mProtobufRequest;
  MessagePtr mProtobufResponse;
  RequestPtr mRequest;
  ResultPtr mResult;
  MessagePtr mFirstRequest;
  MessagePtr mMergedResponse;
  bool mBodyPrepared = false;
  // The latest attempt's reply passed the checks and was decoded.
  bool mDecoded = false;
};

namespace {

using Headers = std::map<std::string, std::string>;

bool IsSuccessfulResponse(int32_t status) { return status >= 200 && status <= 299; }

template <typename Context>
void logResponseWarning(const Context& context, const std::string& message) {
  LOG(WARNING) << "Response Info ## [Action]: " << context.mAction
               << " [Status]: " << context.mInfo.mHttpStatus
               << " [RetryCount]: " << context.mRetryCount
               << " [RequestId]: " << context.mInfo.mRequestId
               << " [TraceId]: " << context.mInfo.mTraceId << " [ErrorMessage]: " << message;
}

template <typename Context>
InnerError ParseRequestId(Context& context, const Headers& headers) {
  auto it = headers.find(kTVORequestId);
  if (it == headers.end()) {
    static const std::string kMessage = "No x-tvo-requestid in response header.";
    logResponseWarning(context, kMessage);
    return {InnerError::MISSING_HEADER, kMessage};
  }
  context.mInfo.mRequestId = it->second;
  return {};
}

template <typename Context>
InnerError ValidateContent(Context& context, const Headers& headers) {
  auto it = headers.find(kTVOContentMD5);
  if (it == headers.end()) {
    static const std::string kMessage = "No x-tvo-contentmd5 in response header.";
    logResponseWarning(context, kMessage);
    return {InnerError::MISSING_HEADER, kMessage};
  }
  std::string digest;
  std::string actual;
  TVOHelper::MD5String(context.mConnection->GetResponseBody(), &digest);
  TVOHelper::Base64Encode(digest, &actual);
  if (actual != it->second) {
    static const std::string kMessage = "Response content MD5 mismatch.";
    logResponseWarning(context,
                       kMessage + "[ExpectDigest]: " + it->second + "[ActualDigest]: " + actual);
    return {InnerError::CORRUPTED, kMessage};
  }
  return {};
}

template <typename Context>
void LogTraceInfo(Context& context, const Headers& headers) {
  auto it = headers.find(kTVOTraceInfo);
  if (it == headers.end()) return;
  context.mInfo.mTraceInfo = it->second;
  LOG(INFO) << "Trace Info ## [Action]: " << context.mAction
            << " [RequestId]: " << context.mInfo.mRequestId
            << " [TraceId]: " << context.mInfo.mTraceId << " [TraceInfo]: " << it->second;
}

template <typename Context>
InnerError checkHeaders(Context& context, const Headers& headers, bool checkMD5) {
  InnerError error = ParseRequestId(context, headers);
  if (error.mLevel != InnerError::NO_ERROR) return error;
  if (checkMD5) {
    error = ValidateContent(context, headers);
    if (error.mLevel != InnerError::NO_ERROR) return error;
  }
  LogTraceInfo(context, headers);
  return {};
}

template <typename Context>
InnerError ParseSuccessfulResponse(Context& context, const Headers& headers, bool checkMD5) {
  InnerError error = checkHeaders(context, headers, checkMD5);
  if (error.mLevel != InnerError::NO_ERROR) return error;
  TVOProtocolBuilder::ParseProtobufResponse(context.mConnection->GetResponseBody(),
                                            &context.mResult, &context.mProtobufResponse);
  VLOG(99) << "[DEBUG] Response Info ## [Action]: " << context.mAction
           << " [RequestId]: " << context.mInfo.mRequestId
           << " [TraceId]: " << context.mInfo.mTraceId;
  return {};
}

template <typename Context>
InnerError ParseErroneousResponse(Context& context, const Headers& headers, bool checkMD5) {
  InnerError error = checkHeaders(context, headers, checkMD5);
  if (error.mLevel != InnerError::NO_ERROR) return error;
  Error decoded;
  MessagePtr message;
  TVOProtocolBuilder::ParseErrorResponse(context.mConnection->GetResponseBody(), &decoded, &message);
  context.mInfo.mErrorCode = decoded.GetCode();
  context.mInfo.mErrorMessage = decoded.GetMessage();
  LOG(WARNING) << "Response Info ## [Action]: " << context.mAction
               << " [Status]: " << context.mInfo.mHttpStatus
               << " [RetryCount]: " << context.mRetryCount
               << " [RequestId]: " << context.mInfo.mRequestId
               << " [TraceId]: " << context.mInfo.mTraceId
               << " [ErrorCode]: " << context.mInfo.mErrorCode
               << " [ErrorMessage]: " << context.mInfo.mErrorMessage;
  return {};
}

template <typename RequestPtr, typename ResultPtr>
void ParseProtobufResult(RequestContext<RequestPtr, ResultPtr>& context) {
  TVOProtocolBuilder::ParseProtobufResult(context.mProtobufResponse, &context.mResult);
}

template <typename RequestPtr>
void ParseProtobufResult(RequestContext<RequestPtr, std::shared_ptr<BatchWriteRowResult>>& context) {
  TVOProtocolBuilder::ParseProtobufResult(context.mFirstRequest, context.mProtobufResponse,
                                          &context.mResult);
}

// Returns the connection to its pool on every way out of an action.
class ScopedConnection {
 public:
  ScopedConnection(HttpClient& pool, HttpConnection* connection)
      : mPool(pool), mConnection(connection) {}
  ~ScopedConnection() { mPool.AddConnection(mConnection); }
  ScopedConnection(const ScopedConnection&) = delete;
  ScopedConnection& operator=(const ScopedConnection&) = delete;

 private:
  HttpClient& mPool;
  HttpConnection* mConnection;
};

bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

void trimBlanks(std::string* text) {
  const char* blanks = " \t\r\n";
  const size_t begin = text->find_first_not_of(blanks);
  if (begin == std::string::npos) {
    text->clear();
    return;
  }
  *text = text->substr(begin, text->find_last_not_of(blanks) - begin + 1);
}

}  // namespace

TVOClientImpl::TVOClientImpl(const std::string& endpoint, const std::string& instanceName,
                             const Credential& credential, const ClientConfiguration& configuration)
    : mEndpoint(endpoint),
      mCredential(credential),
      mInstanceName(instanceName),
      mConfiguration(configuration) {
  Initialize();
}

TVOClientImpl::~TVOClientImpl() = default;

void TVOClientImpl::Initialize() {
  srand(static_cast<unsigned>(time(nullptr)));
  std::vector<std::string> parts;
  TVOHelper::ParseEndpoint(mEndpoint, &parts);
  if (parts.size() != 3) throw TVOClientException("Invalid TvoEndpoint.");
  mScheme = parts[0];
  mHost = parts[1];
  mPort = parts[2];
  mEndpoint = mScheme + "://" + mHost + ":" + mPort;

  std::string id = mCredential.GetAccessKeyId();
  std::string secret = mCredential.GetAccessKeySecret();
  std::string token = mCredential.GetSecurityToken();
  trimBlanks(&id);
  trimBlanks(&secret);
  trimBlanks(&token);
  mCredential = Credential(id, secret, token);
  if (id.empty() || hasLineBreak(id)) throw TVOClientException("Invalid AccessKeyId.");
  if (secret.empty() || hasLineBreak(secret)) throw TVOClientException("Invalid AccessKeySecret.");
  if (hasLineBreak(token)) throw TVOClientException("Invalid STS Token.");
  if (mInstanceName.empty()) throw TVOClientException("Invalid InstanceName.");
  if (mConfiguration.RetryMaxTimes < 0) {
    throw TVOClientException("RetryMaxTimes cannot be less than 0.");
  }
  if (mConfiguration.RetryIntervalInMS < 0) {
    throw TVOClientException("RetryInternvalInMS cannot be less than 0.");
  }
  if (mConfiguration.RetryStrategy == nullptr) {
    mConfiguration.RetryStrategy = std::make_shared<GrellowRetryStrategy>(
        mConfiguration.RetryMaxTimes, mConfiguration.RetryIntervalInMS);
  }
  HttpConfig config;
  config.SetMaxConnections(mConfiguration.MaxConnections);
  config.SetConnectTimeoutInMS(mConfiguration.ConnectTimeoutInMS);
  config.SetRequestTimeoutInMS(mConfiguration.RequestTimeoutInMS);
  config.SetEnableKeepAlive(mConfiguration.EnableKeepAlive);
  config.setEnableHttps(mScheme == "https");
  mConnectionPool = std::make_unique<HttpClient>(config);
  VLOG(99) << "[DEBUG] TVOClient is ready.";
}

bool TVOClientImpl::IsBatchOperation(const std::string& action) {
  return action == kAPIBatchGetRow || action == kAPIBatchWriteRow;
}

void TVOClientImpl::CreateSignature(const std::string& action, HttpMethod method,
                                    const std::map<std::string, std::string>& headers,
                                    std::string* signature) const {
  std::string text = "/" + action + "\n" + (method == HTTP_METHOD_POST ? "POST" : "GET") + "\n\n";
  for (const auto& [name, value] : headers) {
    if (name.rfind(kTVOHeaderPrefix, 0) == 0 && name != kTVOSignature) {
      text += name + ":" + value + "\n";
    }
  }
  std::string mac;
  TVOHelper::HmacSha1(mCredential.GetAccessKeySecret(), text, &mac);
  signature->clear();
  TVOHelper::Base64Encode(mac, signature);
}

HttpConnection* TVOClientImpl::TryWaitConnection() {
  const int64_t budget = static_cast<int64_t>(mConfiguration.ConnectTimeoutInMS) * 1000;
  int64_t waited = 0;
  for (int i = 0; i < 30; ++i) {
    HttpConnection* connection = mConnectionPool->GetConnection();
    if (connection != nullptr) return connection;
    const int64_t pause = int64_t{2000} << i;
    if (waited + pause >= budget) break;
    details::Pause(pause);
    waited += pause;
  }
  throw TVOClientException("No available connection.");
}

template <typename RequestPtr, typename ResultPtr>
ResultPtr TVOClientImpl::RunAction(const std::string& action, const RequestPtr& request) {
  RequestContext<RequestPtr, ResultPtr> context;
  context.mAction = action;
  context.mRequest = request;
  HandleRequest(context);
  return context.mResult;
}

template <typename RequestPtr, typename ResultPtr>
void TVOClientImpl::HandleRequest(RequestContext<RequestPtr, ResultPtr>& context) {
  if (context.mRequest == nullptr) throw TVOClientException("Request is not set.");
  context.mConnection = TryWaitConnection();
  ScopedConnection guard(*mConnectionPool, context.mConnection);
  context.mURL = mEndpoint + "/" + context.mAction;
  context.mConnection->SetURL(context.mURL);
  TVOProtocolBuilder::BuildProtobufRequest(context.mRequest, &context.mProtobufRequest);
  const IRetryStrategy& strategy = *mConfiguration.RetryStrategy;
  bool retry = false;
  do {
    PreProcessInternal(context);
    ProcessInternal(context);
    std::vector<Error> errors;
    const int32_t status = context.mInfo.mHttpStatus;
    if (IsBatchOperation(context.mAction) && status == 200 && context.mDecoded) {
      std::list<Error> rowErrors;
      TVOProtocolBuilder::MergeBatchResponse(context.mAction, context.mFirstRequest,
                                             context.mMergedResponse, context.mProtobufRequest,
                                             context.mProtobufResponse, &rowErrors);
      errors.assign(rowErrors.begin(), rowErrors.end());
      context.mBodyPrepared = false;
    } else {
      errors.emplace_back(context.mInfo.mErrorCode, context.mInfo.mErrorMessage);
    }
    ++context.mRetryCount;
    retry = strategy.ShouldRetry(context.mAction, errors, status, context.mRetryCount);
    if (retry) {
      details::Pause(strategy.GetPauseDelay(context.mAction, errors, status, context.mRetryCount) *
                     1000);
    }
  } while (retry);
  FinishProcessInternal(context);
}

template <typename RequestPtr, typename ResultPtr>
void TVOClientImpl::PreProcessInternal(RequestContext<RequestPtr, ResultPtr>& context) {
  HttpConnection* connection = context.mConnection;
  if (!context.mBodyPrepared) {
    if (!context.mProtobufRequest->SerializeToString(&context.mRequestBody)) {
      throw TVOClientException("Required fields are missing.");
    }
    connection->SetRequestBody(context.mRequestBody);
    context.mBodyPrepared = true;
    std::string digest;
    TVOHelper::MD5String(context.mRequestBody, &digest);
    context.mContentDigest.clear();
    TVOHelper::Base64Encode(digest, &context.mContentDigest);
    connection->AddRequestHeader(kTVOContentMD5, context.mContentDigest);
  }
  context.mInfo.mErrorCode.clear();
  context.mInfo.mErrorMessage.clear();
  connection->AddRequestHeader(kTVODate, TVOHelper::ISO8601TimeString());
  connection->AddRequestHeader(kTVOAPIVersion, kAPIVersion);
  connection->AddRequestHeader(kTVOAccessKeyId, mCredential.GetAccessKeyId());
  if (!mCredential.GetSecurityToken().empty()) {
    connection->AddRequestHeader(kTVOStsToken, mCredential.GetSecurityToken());
  }
  connection->AddRequestHeader(kTVOInstanceName, mInstanceName);
  if (context.mInfo.mTraceId.empty()) context.mInfo.mTraceId = TVOHelper::UUIDString();
  connection->AddRequestHeader(kTVOTraceId, context.mInfo.mTraceId);
  connection->AddRequestHeader(kUserAgent, kSDKUserAgent);
  CreateSignature(context.mAction, connection->GetHttpMethod(), connection->GetRequestHeaders(),
                  &context.mSignature);
  connection->AddRequestHeader(kTVOSignature, context.mSignature);
  if (VLOG_IS_ON(99)) {
    // Never the token or the secret.
    std::string line;
    for (const std::string* name : {&kTVOAccessKeyId, &kTVOInstanceName, &kTVOAPIVersion, &kTVODate,
                                    &kTVOContentMD5, &kTVOSignature, &kTVOTraceId}) {
      const auto& headers = connection->GetRequestHeaders();
      auto it = headers.find(*name);
      line += " " + *name + ":" + (it == headers.end() ? "" : it->second);
    }
    VLOG(99) << "[DEBUG] Request Info ## [Action]: " << context.mAction << " [Headers]:" << line;
  }
  context.mProfiling.KeepTimeWithState(kProfPreProcess);
}

template <typename RequestPtr, typename ResultPtr>
void TVOClientImpl::ProcessInternal(RequestContext<RequestPtr, ResultPtr>& context) {
  HttpConnection* connection = context.mConnection;
  context.mDecoded = false;
  const int32_t status = connection->SendRequest();
  context.mInfo.mHttpStatus = status;
  const Headers& headers = connection->GetResponseHeaders();
  context.mProfiling.KeepTimeWithState(kProfSendRequest);
  if (VLOG_IS_ON(99)) {
    // The body is row data (or secrets): only its length and digest.
    std::string line;
    for (const auto& [name, value] : headers) line += name + ":" + value + " ";
    std::string digest;
    std::string text;
    TVOHelper::MD5String(connection->GetResponseBody(), &digest);
    TVOHelper::Base64Encode(digest, &text);
    VLOG(99) << "[DEBUG] Response Info ## [Action]: " << context.mAction << " [Status]: " << status
             << " [Retry]: " << context.mRetryCount << " [Headers]: " << line
             << " [BodyLength]: " << connection->GetResponseBody().size()
             << " [BodyMD5]: " << text;
  }
  const bool checkMD5 = mConfiguration.EnableCheckResponseMD5;
  if (IsSuccessfulResponse(status)) {
    InnerError error = ParseSuccessfulResponse(context, headers, checkMD5);
    if (error.mLevel != InnerError::NO_ERROR) {
      context.mInfo.mErrorCode = kErrorCode_CorruptedResponse;
      context.mInfo.mErrorMessage = error.mMessage;
    } else {
      context.mDecoded = true;
    }
  } else {
    InnerError error = ParseErroneousResponse(context, headers, checkMD5);
    if (error.mLevel == InnerError::CORRUPTED) {
      context.mInfo.mErrorCode = kErrorCode_CorruptedResponse;
      context.mInfo.mErrorMessage = error.mMessage;
    } else if (error.mLevel == InnerError::MISSING_HEADER) {
      context.mInfo.mErrorMessage = connection->GetCurlMessage();
      LOG(WARNING) << "Response Info ## [Action]: " << context.mAction << " [Status]: " << status
                   << " [RetryCount]: " << context.mRetryCount
                   << " [TraceId]: " << context.mInfo.mTraceId
                   << " [ErrorMessage]: " << context.mInfo.mErrorMessage;
    }
  }
  context.mProfiling.KeepTimeWithState(kProfPostProcess);
}

template <typename RequestPtr, typename ResultPtr>
void TVOClientImpl::FinishProcessInternal(RequestContext<RequestPtr, ResultPtr>& context) {
  const ResponseInfo& info = context.mInfo;
  if (info.mHttpStatus == 200 && context.mDecoded) {
    ParseProtobufResult(context);
    // A decoded reply always builds a result; never hand out a null one.
    if (context.mResult == nullptr) throw TVOClientException("Invalid response body.");
    context.mResult->SetRequestId(info.mRequestId);
    context.mResult->SetTraceId(info.mTraceId);
  }
  context.mProfiling.KeepTimeWithState(kProfFinishProcess);
  const int64_t threshold = static_cast<int64_t>(mConfiguration.ClientTracerThresholdInMS) * 1000;
  if (context.mProfiling.GetTotalTime() >= threshold) {
    LOG(INFO) << "Profiling Info ## [Action]: " << context.mAction
              << " [Status]: " << info.mHttpStatus << " [RequestId]: " << info.mRequestId
              << " [Profiling]: " << context.mProfiling.GetProfilingInfo();
  }
  if (info.mHttpStatus > 200) {
    throw TVOException(info.mErrorCode, info.mErrorMessage, info.mRequestId, info.mTraceId,
                       info.mHttpStatus);
  }
  if (info.mHttpStatus < 200) throw TVOClientException(info.mErrorMessage);
  if (!context.mDecoded) {
    // A 200 that failed the request-id or digest check: nothing to build from.
    throw TVOException(kErrorCode_CorruptedResponse, info.mErrorMessage, info.mRequestId,
                       info.mTraceId, info.mHttpStatus);
  }
}

#define YELVO_TVO_RUN(Operation, Action, Name)                                        \
  std::shared_ptr<Name##Result> TVOClientImpl::Operation(                             \
      const std::shared_ptr<Name##Request>& request) {                                \
    return RunAction<std::shared_ptr<Name##Request>, std::shared_ptr<Name##Result>>( \
        Action, request);                                                             \
  }
YELVO_TVO_RUN(CreateTable, kAPICreateTable, CreateTable)
YELVO_TVO_RUN(DescribeTable, kAPIDescribeTable, DescribeTable)
YELVO_TVO_RUN(ComputeSplitsBySize, kAPIComputeSplitPointsBySize, ComputeSplitsBySize)
YELVO_TVO_RUN(DeleteTable, kAPIDeleteTable, DeleteTable)
YELVO_TVO_RUN(UpdateTable, kAPIUpdateTable, UpdateTable)
YELVO_TVO_RUN(GetRow, kAPIGetRow, GetRow)
YELVO_TVO_RUN(PutRow, kAPIPutRow, PutRow)
YELVO_TVO_RUN(UpdateRow, kAPIUpdateRow, UpdateRow)
YELVO_TVO_RUN(DeleteRow, kAPIDeleteRow, DeleteRow)
YELVO_TVO_RUN(BatchGetRow, kAPIBatchGetRow, BatchGetRow)
YELVO_TVO_RUN(BatchWriteRow, kAPIBatchWriteRow, BatchWriteRow)
YELVO_TVO_RUN(GetRange, kAPIGetRange, GetRange)
YELVO_TVO_RUN(StartLocalTransaction, kAPIStartLocalTransaction, StartLocalTransaction)
YELVO_TVO_RUN(CommitTransaction, kAPICommitTransaction, CommitTransaction)
YELVO_TVO_RUN(AbortTransaction, kAPIAbortTransaction, AbortTransaction)
YELVO_TVO_RUN(DescribeTableSecret, kAPIDescribeTableSecret, DescribeTableSecret)
YELVO_TVO_RUN(CreateIndex, kAPICreateIndex, CreateIndex)
YELVO_TVO_RUN(DropIndex, kAPIDropIndex, DropIndex)
#undef YELVO_TVO_RUN

std::shared_ptr<ListTableResult> TVOClientImpl::ListTable() {
  return RunAction<std::shared_ptr<ListTableRequest>, std::shared_ptr<ListTableResult>>(
      kAPIListTable, std::make_shared<ListTableRequest>());
}

std::shared_ptr<RowIterator> TVOClientImpl::GetRangeIterator(
    const std::shared_ptr<GetRangeRequest>& request) {
  if (request == nullptr) throw TVOClientException("Request is not set.");
  return std::make_shared<RowRangeIterator>(*this, request);
}

}  // namespace nubora::tavlo
