// Codec between the table-service client's types and the protobuf messages
// of the table service: enumeration and value conversions, per-action
// request building and reply parsing, batch-reply merging and error replies.
// Stateless; every failure throws TVOClientException.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "tablestore/tvo_client_types.h"
#include "tablestore/tvo_types.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace com::nubora::tavlo::protocol {
enum PrimaryKeyType : int;
enum PrimaryKeyOption : int;
enum DefinedColumnType : int;
enum IndexType : int;
enum IndexUpdateMode : int;
enum Direction : int;
enum RowExistenceExpectation : int;
enum ReturnType : int;
enum OperationType : int;
enum BuildInAggFunctionType : int;
enum BuildInGroupByFunctionType : int;
enum ComparatorType : int;
enum LogicalOperator : int;
enum FilterType : int;
class TableMeta;
class IndexMeta;
class TableOptions;
class ReservedThroughput;
class ReservedThroughputDetails;
class ConsumedCapacity;
class TimeRange;
class Error;
class BatchWriteRowRequest;
}  // namespace com::nubora::tavlo::protocol

namespace nubora::tavlo {

namespace protocol = ::com::nubora::tavlo::protocol;
using MessagePtr = std::shared_ptr<google::protobuf::Message>;

class TVOProtocolBuilder {
 public:
  TVOProtocolBuilder() = delete;

  // ---- Enumerations: identity on the accepted numbers, refusal otherwise.
  static protocol::PrimaryKeyType ToPrimaryKeyType(PrimaryKeyType type);
  static PrimaryKeyType ToPrimaryKeyType(protocol::PrimaryKeyType type);
  static protocol::PrimaryKeyOption ToPrimaryKeyOption(PrimaryKeyOption option);
  static PrimaryKeyOption ToPrimaryKeyOption(protocol::PrimaryKeyOption option);
  static protocol::DefinedColumnType ToDefinedColumnType(DefinedColumnType type);
  static DefinedColumnType ToDefinedColumnType(protocol::DefinedColumnType type);
  static protocol::IndexType ToIndexType(IndexType type);
  static IndexType ToIndexType(protocol::IndexType type);
  static protocol::IndexUpdateMode ToIndexUpdateMode(IndexUpdateMode mode);
  static IndexUpdateMode ToIndexUpdateMode(protocol::IndexUpdateMode mode);
  static protocol::Direction ToDirection(RangeRowQueryCriteria::Direction direction);
  static protocol::ComparatorType ToComparatorType(SingleColumnCondition::CompareOperator op);
  static protocol::LogicalOperator ToLogicalOperator(CompositeColumnCondition::LogicOperator op);
  static protocol::FilterType ToFilterType(ColumnConditionType type);
  static protocol::RowExistenceExpectation ToRowExistence(RowExistenceExpectation expectation);
  static protocol::ReturnType ToReturnType(ReturnType type);
  static protocol::BuildInAggFunctionType ToBuildInAggFunctionType(AggFunctionType type);
  static protocol::BuildInGroupByFunctionType ToBuildInGroupByFunctionType(GroupByFunctionType type);

  // ---- Values.
  static void ToTableMeta(const TableMeta& meta, protocol::TableMeta* pb);
  static void ToTableMeta(const protocol::TableMeta& pb, TableMeta* meta);
  static void ToIndexMeta(const IndexMeta& meta, protocol::IndexMeta* pb);
  static void ToIndexMeta(const protocol::IndexMeta& pb, IndexMeta* meta);
  // Refuses a bloom filter type outside 1 to 3.
  static void ToTableOptions(const TableOptions& options, protocol::TableOptions* pb);
  static void ToTableOptions(const protocol::TableOptions& pb, TableOptions& options);
  static void ToReservedThroughput(const ReservedThroughput& throughput,
                                   protocol::ReservedThroughput* pb);
  static void ToReservedThroughput(const protocol::ReservedThroughput& pb,
                                   ReservedThroughput* throughput);
  static void ToReservedThroughputDetails(const protocol::ReservedThroughputDetails& pb,
                                          ReservedThroughputDetails* details);
  static void ToConsumedCapacity(const protocol::ConsumedCapacity& pb, ConsumedCapacity* consumed);
  static void ToTimeRange(const TimeRange& range, protocol::TimeRange* pb);
  static void ToError(const protocol::Error& pb, Error* error);

  // ---- Column conditions as serialised filter bytes.
  static std::string ToSingleCondition(const SingleColumnCondition* condition);
  static std::string ToCompositeCondition(const CompositeColumnCondition* condition);
  static std::string ToFilter(const ColumnCondition* condition);

  // Throws when a column of the key holds InfMin or InfMax.
  static void CheckPrimaryKeyInfValue(const PrimaryKey& key);

  // ---- Per action: the request message placed in *slot, the reply body
  // parsed into a new response in *slot ("Invalid response body." when it
  // does not parse), and the result built from a response message.
#define YELVO_TVO_ACTION(Name)                                                        \
  static void BuildProtobufRequest(const std::shared_ptr<Name##Request>& request,     \
                                   MessagePtr* slot);                                 \
  static void ParseProtobufResponse(const std::string& body,                          \
                                    std::shared_ptr<Name##Result>* resultType,        \
                                    MessagePtr* slot);
  YELVO_TVO_ACTION(CreateTable)
  YELVO_TVO_ACTION(ListTable)
  YELVO_TVO_ACTION(DescribeTable)
  YELVO_TVO_ACTION(DeleteTable)
  YELVO_TVO_ACTION(UpdateTable)
  YELVO_TVO_ACTION(DescribeTableSecret)
  YELVO_TVO_ACTION(StartLocalTransaction)
  YELVO_TVO_ACTION(CommitTransaction)
  YELVO_TVO_ACTION(AbortTransaction)
  YELVO_TVO_ACTION(CreateIndex)
  YELVO_TVO_ACTION(DropIndex)
  YELVO_TVO_ACTION(GetRow)
  YELVO_TVO_ACTION(PutRow)
  YELVO_TVO_ACTION(UpdateRow)
  YELVO_TVO_ACTION(DeleteRow)
  YELVO_TVO_ACTION(BatchGetRow)
  YELVO_TVO_ACTION(BatchWriteRow)
  YELVO_TVO_ACTION(GetRange)
#undef YELVO_TVO_ACTION
  static void BuildProtobufRequest(const std::shared_ptr<ComputeSplitsBySizeRequest>& request,
                                   MessagePtr* slot);
  static void ParseProtobufResponse(const std::string& body,
                                    std::shared_ptr<ComputeSplitsBySizeResult>* resultType,
                                    MessagePtr* slot);

  // The result of each action. Those that read the reply return at once,
  // leaving *result untouched, when `response` holds no message.
  static void ParseProtobufResult(const MessagePtr& response,
                                  std::shared_ptr<CreateTableResult>* result);
  static void ParseProtobufResult(const MessagePtr& response,
                                  std::shared_ptr<ListTableResult>* result);
  static void ParseProtobufResult(const MessagePtr& response,
                                  std::shared_ptr<DescribeTableResult>* result);
  static void ParseProtobufResult(const MessagePtr& response,
                                  std::shared_ptr<DeleteTableResult>* result);
  static void ParseProtobufResult(const MessagePtr& response,
                                  std::shared_ptr<UpdateTableResult>* result);
  static void ParseProtobufResult(const MessagePtr& response,
                                  std::shared_ptr<DescribeTableSecretResult>* result);
  static void ParseProtobufResult(const MessagePtr& response,
                                  std::shared_ptr<ComputeSplitsBySizeResult>* result);
  static void ParseProtobufResult(const MessagePtr& response,
                                  std::shared_ptr<StartLocalTransactionResult>* result);
  static void ParseProtobufResult(const MessagePtr& response,
                                  std::shared_ptr<CommitTransactionResult>* result);
  static void ParseProtobufResult(const MessagePtr& response,
                                  std::shared_ptr<AbortTransactionResult>* result);
  static void ParseProtobufResult(const MessagePtr& response,
                                  std::shared_ptr<CreateIndexResult>* result);
  static void ParseProtobufResult(const MessagePtr& response,
                                  std::shared_ptr<DropIndexResult>* result);
  static void ParseProtobufResult(const MessagePtr& response, std::shared_ptr<GetRowResult>* result);
  static void ParseProtobufResult(const MessagePtr& response, std::shared_ptr<PutRowResult>* result);
  static void ParseProtobufResult(const MessagePtr& response,
                                  std::shared_ptr<UpdateRowResult>* result);
  static void ParseProtobufResult(const MessagePtr& response,
                                  std::shared_ptr<DeleteRowResult>* result);
  static void ParseProtobufResult(const MessagePtr& response,
                                  std::shared_ptr<BatchGetRowResult>* result);
  // Pairs the response's rows with the rows of `request`; a reply whose shape
  // differs from the request's throws "Invalid response body.".
  static void ParseProtobufResult(const MessagePtr& request, const MessagePtr& response,
                                  std::shared_ptr<BatchWriteRowResult>* result);
  static void ParseProtobufResult(const MessagePtr& response,
                                  std::shared_ptr<GetRangeResult>* result);

  // Decodes the Error body of a failed reply into *error; "Invalid response
  // body." when it does not parse, leaving *error untouched.
  static void ParseErrorResponse(const std::string& body, Error* error, MessagePtr* slot);

  // After each successful attempt of a batch action: folds the last
  // response into the merged one, rebuilds the retry request from the rows
  // still failed and lists their errors. Other action names: no-op. A last
  // response whose shape differs from the retry request throws "Invalid
  // response body.".
  static void MergeBatchResponse(const std::string& action, MessagePtr& firstRequest,
                                 MessagePtr& mergedResponse, MessagePtr& retryRequest,
                                 MessagePtr& lastResponse, std::list<Error>* errors);
  static void MergeBatchGetRowResponse(MessagePtr& firstRequest, MessagePtr& mergedResponse,
                                       MessagePtr& retryRequest, MessagePtr& lastResponse,
                                       std::list<Error>* errors);
  static void MergeBatchWriteRowResponse(MessagePtr& firstRequest, MessagePtr& mergedResponse,
                                         MessagePtr& retryRequest, MessagePtr& lastResponse,
                                         std::list<Error>* errors);

  template <typename Change>
  static void BuildRowChange(protocol::OperationType type, const std::string& tableName,
                             const std::list<Change>& changes, protocol::BatchWriteRowRequest* pb);
};

}  // namespace nubora::tavlo
