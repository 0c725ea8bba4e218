/*
 * Translates between the client's request, result and value classes and the protobuf messages of
 * the table service. A build call checks the request and puts a fresh message in the caller's
 * slot; a parse call decodes the reply body into another slot, and a result call turns that
 * message into a client result. Row and key data travel as plain-buffer bytes inside protobuf
 * fields. Batches have an extra path: rows are matched by position alone, so the merge step folds
 * retry answers into the first reply and builds the next request from the rows still failing. All
 * state lives in the slots the caller passes.
 */
#include "tablestore/tvo_protocol_builder.h"

#include <google/protobuf/message.h>

#include <deque>
#include <vector>

#include "tablestore/plain_buffer_crc8.h"
#include "tablestore/tavlo.pb.h"
#include "tablestore/tavlo_filter.pb.h"
#include "tablestore/tvo_helper.h"

namespace nubora::tavlo {

namespace {

// Shared by body parse failures and by replies whose tables or rows do not line up with the
// request, so the text alone does not tell the two apart.
constexpr const char* kInvalidResponseBody = "Invalid response body.";

// Ends every enumeration check that fails. The number is appended to the text, so an index type of
// 7 gives "Unsupported index type 7"; callers put any colon and the trailing space into the text
// themselves.
[[noreturn]] void refuse(const char* text, uint32_t number) {
  throw TVOClientException(text + TVOHelper::Int64ToString(number));
}

// Protobuf enumerations convert to int while refuse() takes an unsigned number. A negative value
// wraps, so -1 is reported as 4294967295.
uint32_t asUnsigned(int value) { return static_cast<uint32_t>(value); }

// Decodes one plain-buffer row from the start of the bytes. Keys sent by the service, such as
// split points and the next start key, use the same row form, so callers read them here and keep
// just the primary key.
std::shared_ptr<Row> readRow(const std::string& bytes) {
  PlainBufferInputStream input(bytes);
  PlainBufferCodedInputStream coded(&input);
  return coded.ReadRow();
}

// Counterpart of readRow() for a field that holds several rows back to back, as a range reply
// does.
std::list<std::shared_ptr<Row>> readRows(const std::string& bytes) {
  PlainBufferInputStream input(bytes);
  PlainBufferCodedInputStream coded(&input);
  return coded.ReadRows();
}

// Run this ahead of CheckPrimaryKeyInfValue(), which loops over the columns and therefore accepts
// a key that has none.
void checkPrimaryKeyPresent(const PrimaryKey& key) {
  if (key.GetPrimaryKeyColumnsSize() == 0) throw TVOClientException("Primary key is not set.");
}

// Allocates a new message on each call instead of clearing the old one. Other slots may still
// share the old message, as mergeBatch() arranges, and they must keep their contents when this
// slot is reused. The raw pointer stays valid only while some slot holds the message.
template <typename Message>
Message* replaceSlot(MessagePtr* slot) {
  auto message = std::make_shared<Message>();
  Message* raw = message.get();
  *slot = std::move(message);
  return raw;
}

// The slot is replaced before parsing, so after a failure it holds the new, unusable message and
// the previous one is gone from it.
template <typename Message>
void parseInto(const std::string& body, MessagePtr* slot) {
  Message* message = replaceSlot<Message>(slot);
  if (!message->ParseFromString(body)) throw TVOClientException(kInvalidResponseBody);
}

// Lenient lookup: a null slot or a message of another type gives null. The result parsers then
// return without touching the caller's result pointer.
template <typename Message>
const Message* responseOf(const MessagePtr& response) {
  return dynamic_cast<const Message*>(response.get());
}

// Strict lookup for the merge code, where a null slot or a message of another type is an error and
// not a reason to skip the work.
template <typename Message>
Message* messageOf(const MessagePtr& slot) {
  auto* message = dynamic_cast<Message*>(slot.get());
  if (message == nullptr) throw TVOClientException(kInvalidResponseBody);
  return message;
}

// Copies just the halves that are present, so a missing read or write number stays unset in the
// client object and is not mistaken for 0.
void toCapacityUnit(const protocol::CapacityUnit& pb, CapacityUnit* unit) {
  if (pb.has_read()) unit->SetReadCapacityUnit(pb.read());
  if (pb.has_write()) unit->SetWriteCapacityUnit(pb.write());
}

// columns_to_get, time_range, max_versions, then (with `limit` between for
// ranges) cache_blocks and filter.
template <typename Pb>
void writeQueryHead(const RowQueryCriteria& criteria, Pb* pb) {
  // An empty list adds no names. The optional settings below are likewise written only when the
  // caller set them, which keeps "not set" distinct from zero on the wire.
  for (const auto& name : criteria.GetColumnsToGet()) pb->add_columns_to_get(name);
  if (criteria.HasTimeRange()) {
    TVOProtocolBuilder::ToTimeRange(criteria.GetTimeRange(), pb->mutable_time_range());
  }
  if (criteria.HasMaxVersions()) pb->set_max_versions(criteria.GetMaxVersions());
}

// Split from writeQueryHead() so that the range builder can write its limit in between.
// HasFilter() must be tested first, because the filter pointer is handed on to ToFilter(), which
// dereferences it.
template <typename Pb>
void writeQueryTail(const RowQueryCriteria& criteria, Pb* pb) {
  if (criteria.HasCacheBlocks()) pb->set_cache_blocks(criteria.GetCacheBlocks());
  if (criteria.HasFilter()) pb->set_filter(TVOProtocolBuilder::ToFilter(criteria.GetFilter().get()));
}

// The row expectation is written for every change, while the column condition is optional and its
// field stays absent when the pointer is null.
void writeCondition(const RowChange& change, protocol::Condition* pb) {
  pb->set_row_existence(TVOProtocolBuilder::ToRowExistence(change.GetCondition().GetRowCondition()));
  if (change.GetCondition().GetColumnCondition() != nullptr) {
    pb->set_column_condition(
        TVOProtocolBuilder::ToFilter(change.GetCondition().GetColumnCondition().get()));
  }
}

// Shared body of the put, update and delete builders. bytesField must point into *pb: it is the
// one field whose name differs between the three messages (row, row_change or primary_key). The
// checks run before the row is serialized, so a refused change throws with the message only partly
// filled.
template <typename Pb, typename Change>
void writeSingleRowChange(const TVOTxnRequest& request, const Change& change, bool checkColumns,
                          bool returnColumns, Pb* pb, std::string* bytesField) {
  pb->set_table_name(change.GetTableName());
  checkPrimaryKeyPresent(change.GetPrimaryKey());
  TVOProtocolBuilder::CheckPrimaryKeyInfValue(change.GetPrimaryKey());
  // The test is made at compile time, so the column check is not even instantiated for deletes. A
  // delete needs no columns, while a put or update without any is refused when checkColumns is
  // set.
  if constexpr (!std::is_same_v<Change, RowDeleteChange>) {
    if (checkColumns && change.GetColumnsSize() == 0) {
      throw TVOClientException("Column is not set.");
    }
  }
  *bytesField = PlainBufferBuilder::SerializeForRow(change);
  auto* content = pb->mutable_return_content();
  content->set_return_type(TVOProtocolBuilder::ToReturnType(change.GetReturnType()));
  if (returnColumns) {
    for (const auto& name : change.getReturnColumnNames()) content->add_return_column_names(name);
  }
  // mutable_condition() creates the sub-message, so the condition is present in the request even
  // when it holds nothing but the row expectation.
  writeCondition(change, pb->mutable_condition());
  // An empty ID means the change runs outside a transaction, and the field is then left absent
  // instead of being sent as an empty string.
  if (!request.GetTransactionID().empty()) pb->set_transaction_id(request.GetTransactionID());
}

// Common to the four single-row results. If the slot does not hold a Response, *result keeps its
// former value, so the caller has to look at the pointer before using it.
template <typename Result, typename Response>
void parseSingleRowResult(const MessagePtr& response, std::shared_ptr<Result>* result) {
  const auto* pb = responseOf<Response>(response);
  if (pb == nullptr) return;
  *result = std::make_shared<Result>();
  ConsumedCapacity consumed;
  // If the reply has no consumed part, protobuf returns its default instance, and the result gets
  // a capacity with neither half set.
  TVOProtocolBuilder::ToConsumedCapacity(pb->consumed(), &consumed);
  (*result)->SetConsumedCapacity(consumed);
  // Absent and empty row bytes are treated alike: no row is set on the result and the decoder is
  // not run.
  if (pb->has_row() && !pb->row().empty()) (*result)->SetRow(readRow(pb->row()));
}

// Fills a batch row result from one reply row.
template <typename RowResult, typename PbRow>
void fillBatchRowResult(const PbRow& row, RowResult* out) {
  // The reply's flag decides which half is filled. A successful row gets its capacity and perhaps
  // a row; a failed one gets only the error.
  if (row.is_ok()) {
    out->SetIsSuccessful(true);
    ConsumedCapacity consumed;
    TVOProtocolBuilder::ToConsumedCapacity(row.consumed(), &consumed);
    out->SetConsumedCapacity(consumed);
    if (row.has_row() && !row.row().empty()) out->SetRow(readRow(row.row()));
  } else {
    out->SetIsSuccessful(false);
    Error error;
    TVOProtocolBuilder::ToError(row.error(), &error);
    out->SetError(error);
  }
}

// Pads a key that is shorter than the schema, taking the missing column names from the schema.
// With schema (a, b, c), key (a=5) and InfMin as the fill, the result is (5, InfMin, InfMin). A
// key that is already long enough is left as it is.
void complementPrimaryKey(PrimaryKey* key, const IVector<PrimaryKeySchema>& schema,
                          const PrimaryKeyValue& fill) {
  // The size is cast to the signed type that the schema container counts in, so the loop compares
  // like with like.
  for (int64_t i = static_cast<int64_t>(key->GetPrimaryKeyColumnsSize()); i < schema.Size(); ++i) {
    key->AddPrimaryKeyColumn(schema.Get(i).GetName(), fill);
  }
}

// These two overloads hide that a read request counts primary keys and a write request counts
// rows, which lets the shape checks and the merge be written once as templates.
int requestRowCount(const protocol::TableInBatchGetRowRequest& table) {
  return table.primary_key_size();
}

int requestRowCount(const protocol::TableInBatchWriteRowRequest& table) {
  return table.rows_size();
}

// True when `response` has the request's table count and per-table row counts.
template <typename Request, typename Response>
bool sameShape(const Request& request, const Response& response) {
  // Only counts are compared here; table names are not. The table counts must be checked first,
  // since the loop uses one index for both messages.
  if (request.tables_size() != response.tables_size()) return false;
  for (int t = 0; t < request.tables_size(); ++t) {
    if (requestRowCount(request.tables(t)) != response.tables(t).rows_size()) return false;
  }
  return true;
}

// Counts the rows not marked ok. In the merged reply this is also the number of rows the matching
// table of the retry request must have.
template <typename Response>
int failedRows(const Response& table) {
  int failed = 0;
  for (const auto& row : table.rows()) failed += row.is_ok() ? 0 : 1;
  return failed;
}

// Puts the answers of the last response back into the failed rows of the
// merged response. The retry request held, in order, exactly the merged
// tables that had failed rows, each with those rows in order.
template <typename Response>
void foldRetryAnswers(Response* merged, Response* last) {
  // j walks the tables of the last reply, and moves only past merged tables with failures. If A
  // has rows (ok, failed, failed), B (ok) and C (failed), the last reply must hold A with 2 rows
  // and C with 1, and B is passed over.
  int j = 0;
  for (int i = 0; i < merged->tables_size(); ++i) {
    auto* table = merged->mutable_tables(i);
    // Counted before any swap in this table, because a swapped-in answer may turn a failed row
    // into a successful one and change the count.
    int failed = failedRows(*table);
    if (failed == 0) continue;
    if (j >= last->tables_size()) throw TVOClientException(kInvalidResponseBody);
    auto* answer = last->mutable_tables(j);
    // The name is compared as well as the row count, since two tables with equally many failures
    // could otherwise have their answers exchanged.
    if (answer->table_name() != table->table_name() || answer->rows_size() != failed) {
      throw TVOClientException(kInvalidResponseBody);
    }
    int k = 0;
    for (int r = 0; r < table->rows_size(); ++r) {
      // k advances once per failed row, so for rows (ok, failed, failed) answer 0 goes to row 1
      // and answer 1 to row 2. Swap avoids copying the row and leaves the old failure in the last
      // reply. An answer may itself be a failure; that row then stays a candidate for the next
      // retry.
      if (!table->rows(r).is_ok()) table->mutable_rows(r)->Swap(answer->mutable_rows(k++));
    }
    ++j;
  }
  // Tables left over in the last reply answer nothing in the merged reply, so they are an error
  // and not ignored.
  if (j != last->tables_size()) throw TVOClientException(kInvalidResponseBody);
}

// Runs before mergeBatch() changes any slot and itself changes nothing. It checks that the last
// reply fits the request it answers, that the merged reply fits the first request, and that the
// retry request fits the failures still in the merged reply.
template <typename Request, typename Response>
void checkMergeShape(const MessagePtr& firstRequest, const MessagePtr& mergedResponse,
                     const MessagePtr& retryRequest, const MessagePtr& lastResponse) {
  const auto* retry = messageOf<Request>(retryRequest);
  const auto* last = messageOf<Response>(lastResponse);
  if (!sameShape(*retry, *last)) throw TVOClientException(kInvalidResponseBody);
  // Both are null on the first round and both are set on later ones. Having one without the other
  // would leave row positions with nothing to refer to.
  if ((firstRequest == nullptr) != (mergedResponse == nullptr)) {
    throw TVOClientException(kInvalidResponseBody);
  }
  if (mergedResponse != nullptr) {
    const auto* first = messageOf<Request>(firstRequest);
    const auto* merged = messageOf<Response>(mergedResponse);
    if (!sameShape(*first, *merged)) throw TVOClientException(kInvalidResponseBody);
    // The retry request must be the one built from the merged reply's failures.
    int t = 0;
    for (const auto& table : merged->tables()) {
      int failed = failedRows(table);
      if (failed == 0) continue;
      // t counts retry tables and advances only for merged tables with failures. Failure counts of
      // 2, 0 and 1 require exactly two retry tables, with 2 rows and then 1 row.
      if (t >= retry->tables_size() || requestRowCount(retry->tables(t)) != failed) {
        throw TVOClientException(kInvalidResponseBody);
      }
      ++t;
    }
    // Catches a retry request with more tables than there are merged tables with failures.
    if (t != retry->tables_size()) throw TVOClientException(kInvalidResponseBody);
  }
}

// Copies the query settings that apply to all keys of the table, leaving out the keys themselves.
// Optional fields are copied only if present, so the retry asks the same question as the first
// request. A new table-level field has to be added here too, or retries will lose it.
void copyRetryTable(const protocol::TableInBatchGetRowRequest& from,
                    protocol::TableInBatchGetRowRequest* to) {
  to->set_table_name(from.table_name());
  for (const auto& name : from.columns_to_get()) to->add_columns_to_get(name);
  if (from.has_time_range()) *to->mutable_time_range() = from.time_range();
  if (from.has_max_versions()) to->set_max_versions(from.max_versions());
  if (from.has_cache_blocks()) to->set_cache_blocks(from.cache_blocks());
  if (from.has_filter()) to->set_filter(from.filter());
}

// The key is already serialized and is copied as bytes, without being decoded and encoded again.
void copyRetryRow(const protocol::TableInBatchGetRowRequest& from, int r,
                  protocol::TableInBatchGetRowRequest* to) {
  to->add_primary_key(from.primary_key(r));
}

// The name is enough for writes, because the operation type, condition and return content are
// stored in each row and move along with it.
void copyRetryTable(const protocol::TableInBatchWriteRowRequest& from,
                    protocol::TableInBatchWriteRowRequest* to) {
  to->set_table_name(from.table_name());
}

// The index refers to the first request, whose rows sit at the same positions as those of the
// merged reply.
void copyRetryRow(const protocol::TableInBatchWriteRowRequest& from, int r,
                  protocol::TableInBatchWriteRowRequest* to) {
  *to->add_rows() = from.rows(r);
}

// A batch read has no request-wide fields to carry over. The empty overload lets mergeBatch() make
// the same call for both kinds.
void copyRetryEnvelope(const protocol::BatchGetRowRequest&, protocol::BatchGetRowRequest*) {}

// A retry stays inside the first request's transaction and atomicity.
void copyRetryEnvelope(const protocol::BatchWriteRowRequest& from,
                       protocol::BatchWriteRowRequest* to) {
  if (from.has_transaction_id() && !from.transaction_id().empty()) {
    to->set_transaction_id(from.transaction_id());
  }
  // Copied by presence and not by value, so an explicit false is repeated in the retry while an
  // unset flag stays unset.
  if (from.has_is_atomic()) to->set_is_atomic(from.is_atomic());
}

// One merge round. Suppose table A has three rows and row 1 failed: the new retry request holds A
// with that row alone, and errors holds one entry. On the next round the single answer is swapped
// into row 1 of the merged reply. Afterwards the merged and last slots share one message with the
// full answer, and an empty error list means nothing is left to retry.
template <typename Request, typename Response>
void mergeBatch(MessagePtr& firstRequest, MessagePtr& mergedResponse, MessagePtr& retryRequest,
                MessagePtr& lastResponse, std::list<Error>* errors) {
  checkMergeShape<Request, Response>(firstRequest, mergedResponse, retryRequest, lastResponse);
  // Cleared only once the shape check has passed, so a mismatch thrown there leaves the caller's
  // earlier list as it was.
  errors->clear();
  // On the first round the request just sent is the first request. Sharing the pointer is enough,
  // because the retry slot is pointed at a new message at the end and this one is not modified.
  if (firstRequest == nullptr) firstRequest = retryRequest;
  if (mergedResponse == nullptr) {
    mergedResponse = lastResponse;
  } else {
    foldRetryAnswers(messageOf<Response>(mergedResponse), messageOf<Response>(lastResponse));
    // Whoever reads the last slot now sees the complete answer, not just the rows of the latest
    // retry.
    lastResponse = mergedResponse;
  }
  const auto* first = messageOf<Request>(firstRequest);
  const auto* merged = messageOf<Response>(mergedResponse);
  // Always built from the first request and not from the previous retry, because rows in the
  // merged reply are numbered as in the first request.
  auto retry = std::make_shared<Request>();
  copyRetryEnvelope(*first, retry.get());
  for (int t = 0; t < merged->tables_size(); ++t) {
    const auto& replyTable = merged->tables(t);
    const auto& requestTable = first->tables(t);
    // decltype does not evaluate its operand, so no table is added here. The table is created at
    // its first failed row, which keeps fully successful tables out of the retry, as
    // foldRetryAnswers() expects.
    decltype(retry->add_tables()) entry = nullptr;
    for (int r = 0; r < replyTable.rows_size(); ++r) {
      const auto& row = replyTable.rows(r);
      if (row.is_ok()) continue;
      if (entry == nullptr) {
        entry = retry->add_tables();
        copyRetryTable(requestTable, entry);
      }
      // Row r of the reply answers row r of the request. Failed rows are appended in ascending
      // order, and the next fold relies on that order to put their answers back.
      copyRetryRow(requestTable, r, entry);
      Error error;
      error.SetCode(row.error().code());
      error.SetMessage(row.error().message());
      // Errors are listed in the same order as the rows of the new retry request, so the n-th
      // error belongs to its n-th row counted across the tables.
      errors->push_back(error);
    }
  }
  // Moves the slot to the new message. When all rows succeeded this is a request without tables,
  // not a null pointer.
  retryRequest = std::move(retry);
}

}  // namespace

// ---- Enumerations ----

protocol::PrimaryKeyType TVOProtocolBuilder::ToPrimaryKeyType(PrimaryKeyType type) {
  // The value is checked first and then cast by number, so both enumerations must keep the same
  // numbers for the same types. The other casting converters below depend on this too.
  if (type < PKT_INTEGER || type > PKT_BINARY) refuse("Unsupported primary key type: ", type);
  return static_cast<protocol::PrimaryKeyType>(type);
}

PrimaryKeyType TVOProtocolBuilder::ToPrimaryKeyType(protocol::PrimaryKeyType type) {
  if (!protocol::PrimaryKeyType_IsValid(type)) {
    refuse("Unsupported primary key type: ", asUnsigned(type));
  }
  return static_cast<PrimaryKeyType>(type);
}

protocol::PrimaryKeyOption TVOProtocolBuilder::ToPrimaryKeyOption(PrimaryKeyOption option) {
  // Only one option exists on either side, so it is tested and returned by name and no cast is
  // needed.
  if (option != AUTO_INCREMENT) refuse("Unsupported primary key option: ", option);
  return protocol::AUTO_INCREMENT;
}

PrimaryKeyOption TVOProtocolBuilder::ToPrimaryKeyOption(protocol::PrimaryKeyOption option) {
  if (option != protocol::AUTO_INCREMENT) {
    refuse("Unsupported primary key option: ", asUnsigned(option));
  }
  return AUTO_INCREMENT;
}

protocol::DefinedColumnType TVOProtocolBuilder::ToDefinedColumnType(DefinedColumnType type) {
  // The protobuf check takes an int. Values above 0x7fffffff do not fit in one, so they are turned
  // away before the cast is made.
  if (type > 0x7fffffffu || !protocol::DefinedColumnType_IsValid(static_cast<int>(type))) {
    refuse("Unsupported defined column type ", type);
  }
  return static_cast<protocol::DefinedColumnType>(type);
}

DefinedColumnType TVOProtocolBuilder::ToDefinedColumnType(protocol::DefinedColumnType type) {
  if (!protocol::DefinedColumnType_IsValid(type)) {
    refuse("Unsupported defined column type ", asUnsigned(type));
  }
  return static_cast<DefinedColumnType>(type);
}

protocol::IndexType TVOProtocolBuilder::ToIndexType(IndexType type) {
  // Tests only against the last known value. An index type added after it must raise this bound,
  // or it will be refused.
  if (type > IT_LOCAL_INDEX) refuse("Unsupported index type ", type);
  return static_cast<protocol::IndexType>(type);
}

IndexType TVOProtocolBuilder::ToIndexType(protocol::IndexType type) {
  if (!protocol::IndexType_IsValid(type)) refuse("Unsupported index type ", asUnsigned(type));
  return static_cast<IndexType>(type);
}

protocol::IndexUpdateMode TVOProtocolBuilder::ToIndexUpdateMode(IndexUpdateMode mode) {
  if (mode > IUM_SYNC_INDEX) refuse("Unsupported index update mode ", mode);
  return static_cast<protocol::IndexUpdateMode>(mode);
}

IndexUpdateMode TVOProtocolBuilder::ToIndexUpdateMode(protocol::IndexUpdateMode mode) {
  if (!protocol::IndexUpdateMode_IsValid(mode)) {
    refuse("Unsupported index update mode ", asUnsigned(mode));
  }
  return static_cast<IndexUpdateMode>(mode);
}

protocol::Direction TVOProtocolBuilder::ToDirection(RangeRowQueryCriteria::Direction direction) {
  if (direction > RangeRowQueryCriteria::BACKWARD) refuse("Unsupported direction: ", direction);
  return static_cast<protocol::Direction>(direction);
}

protocol::ComparatorType TVOProtocolBuilder::ToComparatorType(
    SingleColumnCondition::CompareOperator op) {
  if (op < SingleColumnCondition::EQUAL || op > SingleColumnCondition::LESS_EQUAL) {
    refuse("Unsupported compare operator: ", op);
  }
  return static_cast<protocol::ComparatorType>(op);
}

protocol::LogicalOperator TVOProtocolBuilder::ToLogicalOperator(
    CompositeColumnCondition::LogicOperator op) {
  if (op < CompositeColumnCondition::NOT || op > CompositeColumnCondition::OR) {
    refuse("Unsupported logic operator: ", op);
  }
  return static_cast<protocol::LogicalOperator>(op);
}

protocol::FilterType TVOProtocolBuilder::ToFilterType(ColumnConditionType type) {
  // Compared with the two known kinds one by one, so the check does not depend on their numbers
  // being adjacent.
  if (type != SINGLE_COLUMN_CONDITION && type != COMPOSITE_COLUMN_CONDITION) {
    refuse("Unsupported filter type: ", type);
  }
  return static_cast<protocol::FilterType>(type);
}

protocol::RowExistenceExpectation TVOProtocolBuilder::ToRowExistence(
    RowExistenceExpectation expectation) {
  if (expectation > EXPECT_NOT_EXIST) {
    refuse("Unsupported RowExistenceExpectation type: ", expectation);
  }
  return static_cast<protocol::RowExistenceExpectation>(expectation);
}

protocol::ReturnType TVOProtocolBuilder::ToReturnType(ReturnType type) {
  if (type > RT_AFTER_MODIFY) refuse("Unsupported ReturnContent: ", type);
  return static_cast<protocol::ReturnType>(type);
}

protocol::BuildInAggFunctionType TVOProtocolBuilder::ToBuildInAggFunctionType(
    AggFunctionType type) {
  if (type < COUNT_ROW_FUNC || type > SUM_FUNC) refuse("Unsupported agg function type: ", type);
  return static_cast<protocol::BuildInAggFunctionType>(type);
}

protocol::BuildInGroupByFunctionType TVOProtocolBuilder::ToBuildInGroupByFunctionType(
    GroupByFunctionType type) {
  if (type != GROUP_BY_COLUMN_NAME) refuse("Unsupported group by function type: ", type);
  return protocol::GROUP_BY_COLUMN_NAME;
}

// ---- Values ----

void TVOProtocolBuilder::ToTableMeta(const TableMeta& meta, protocol::TableMeta* pb) {
  pb->set_table_name(meta.GetTableName());
  // A table needs at least one key column, whereas the defined columns below may be empty.
  if (meta.GetPrimaryKeySchemas().empty()) {
    throw TVOClientException("Primary key schema is not set.");
  }
  for (const auto& schema : meta.GetPrimaryKeySchemas()) {
    auto* column = pb->add_primary_key();
    column->set_name(schema.GetName());
    column->set_type(ToPrimaryKeyType(schema.GetType()));
    if (schema.HasOption()) column->set_option(ToPrimaryKeyOption(schema.GetOption()));
  }
  for (const auto& schema : meta.GetDefinedColumnSchemas()) {
    auto* column = pb->add_defined_column();
    column->set_name(schema.GetName());
    column->set_type(ToDefinedColumnType(schema.GetType()));
  }
}

void TVOProtocolBuilder::ToTableMeta(const protocol::TableMeta& pb, TableMeta* meta) {
  meta->SetTableName(pb.table_name());
  for (const auto& column : pb.primary_key()) {
    // Two calls are used so that a column without an option reaches the client schema with its
    // option unset.
    if (column.has_option()) {
      meta->AddPrimaryKeySchema(column.name(), ToPrimaryKeyType(column.type()),
                                ToPrimaryKeyOption(column.option()));
    } else {
      meta->AddPrimaryKeySchema(column.name(), ToPrimaryKeyType(column.type()));
    }
  }
  for (const auto& column : pb.defined_column()) {
    meta->AddDefinedColumnSchema(column.name(), ToDefinedColumnType(column.type()));
  }
}

void TVOProtocolBuilder::ToIndexMeta(const IndexMeta& meta, protocol::IndexMeta* pb) {
  pb->set_name(meta.GetIndexName());
  for (const auto& name : meta.GetPrimaryKeyColumns()) pb->add_primary_key(name);
  // The client speaks of attribute columns where the message says defined_column; the two names
  // mean the same list in both directions.
  for (const auto& name : meta.GetAttributeColumns()) pb->add_defined_column(name);
  pb->set_index_type(ToIndexType(meta.GetIndexType()));
  pb->set_index_update_mode(ToIndexUpdateMode(meta.GetIndexUpdateMode()));
}

void TVOProtocolBuilder::ToIndexMeta(const protocol::IndexMeta& pb, IndexMeta* meta) {
  meta->SetIndexName(pb.name());
  for (const auto& name : pb.primary_key()) meta->AddPrimaryKeyColumn(name);
  for (const auto& name : pb.defined_column()) meta->AddAttributeColumn(name);
  meta->SetIndexUpdateMode(ToIndexUpdateMode(pb.index_update_mode()));
  meta->SetIndexType(ToIndexType(pb.index_type()));
}

// Only options the caller set are written. In an update this is how an option that was not
// mentioned differs from one set to zero.
void TVOProtocolBuilder::ToTableOptions(const TableOptions& options, protocol::TableOptions* pb) {
  if (options.HasTimeToLive()) pb->set_time_to_live(options.GetTimeToLive());
  if (options.HasMaxVersions()) pb->set_max_versions(options.GetMaxVersions());
  if (options.HasBloomFilterType()) {
    BloomFilterType type = options.GetBloomFilterType();
    if (type < NONE || type > ROW) refuse("Unsupported bloom filter type: ", type);
    pb->set_bloom_filter_type(static_cast<protocol::BloomFilterType>(type));
  }
  if (options.HasBlockSize()) pb->set_block_size(options.GetBlockSize());
  if (options.HasDeviationCellVersionInSec()) {
    pb->set_deviation_cell_version_in_sec(options.GetDeviationCellVersionInSec());
  }
}

void TVOProtocolBuilder::ToTableOptions(const protocol::TableOptions& pb, TableOptions& options) {
  if (pb.has_time_to_live()) options.SetTimeToLive(pb.time_to_live());
  if (pb.has_max_versions()) options.SetMaxVersions(pb.max_versions());
  if (pb.has_bloom_filter_type()) {
    options.SetBloomFilterType(static_cast<BloomFilterType>(pb.bloom_filter_type()));
  }
  if (pb.has_block_size()) options.SetBlockSize(pb.block_size());
  if (pb.has_deviation_cell_version_in_sec()) {
    options.SetDeviationCellVersionInSec(pb.deviation_cell_version_in_sec());
  }
}

void TVOProtocolBuilder::ToReservedThroughput(const ReservedThroughput& throughput,
                                              protocol::ReservedThroughput* pb) {
  // Creates the capacity sub-message even if neither half is set, so the request then carries an
  // empty unit and not a missing one.
  auto* unit = pb->mutable_capacity_unit();
  const CapacityUnit& from = throughput.GetCapacityUnit();
  if (from.HasReadCapacityUnit()) unit->set_read(from.GetReadCapacityUnit());
  if (from.HasWriteCapacityUnit()) unit->set_write(from.GetWriteCapacityUnit());
}

void TVOProtocolBuilder::ToReservedThroughput(const protocol::ReservedThroughput& pb,
                                              ReservedThroughput* throughput) {
  CapacityUnit unit;
  toCapacityUnit(pb.capacity_unit(), &unit);
  throughput->SetCapacityUnit(unit);
}

void TVOProtocolBuilder::ToReservedThroughputDetails(const protocol::ReservedThroughputDetails& pb,
                                                     ReservedThroughputDetails* details) {
  CapacityUnit unit;
  toCapacityUnit(pb.capacity_unit(), &unit);
  details->SetCapacityUnit(unit);
  details->SetLastIncreaseTime(pb.last_increase_time());
  // The decrease time is optional and stays unset when missing, while the increase time above is
  // copied without a presence test.
  if (pb.has_last_decrease_time()) details->SetLastDecreaseTime(pb.last_decrease_time());
}

void TVOProtocolBuilder::ToConsumedCapacity(const protocol::ConsumedCapacity& pb,
                                            ConsumedCapacity* consumed) {
  CapacityUnit unit;
  toCapacityUnit(pb.capacity_unit(), &unit);
  consumed->SetCapacityUnit(unit);
}

// Writes either specific_time or the start and end pair, not both. [5, 6) becomes specific_time 5,
// and [5, 9) becomes start 5 and end 9. Testing min < max first means max is above the lowest
// possible value, so max - 1 cannot underflow. An empty or reversed range is passed on as start
// and end.
void TVOProtocolBuilder::ToTimeRange(const TimeRange& range, protocol::TimeRange* pb) {
  // One stamp exactly: [min, min + 1). Compared without overflow.
  if (range.GetMinStamp() < range.GetMaxStamp() &&
      range.GetMaxStamp() - 1 == range.GetMinStamp()) {
    pb->set_specific_time(range.GetMinStamp());
  } else {
    pb->set_start_time(range.GetMinStamp());
    pb->set_end_time(range.GetMaxStamp());
  }
}

void TVOProtocolBuilder::ToError(const protocol::Error& pb, Error* error) {
  error->SetCode(pb.code());
  // A missing message leaves the text already in *error unchanged, so callers here pass a new
  // Error object.
  if (pb.has_message()) error->SetMessage(pb.message());
}

// ---- Filters ----

std::string TVOProtocolBuilder::ToSingleCondition(const SingleColumnCondition* condition) {
  protocol::SingleColumnValueFilter filter;
  filter.set_column_name(condition->GetColumnName());
  filter.set_comparator(ToComparatorType(condition->GetCompareOperator()));
  filter.set_column_value(PlainBufferBuilder::SerializeColumnValue(condition->GetColumnValue()));
  // The two flags have opposite senses: letting a row pass when the column is missing (true) is
  // sent as filter_if_missing false.
  filter.set_filter_if_missing(!condition->GetPassIfMissing());
  filter.set_latest_version_only(condition->GetLatestVersionsOnly());
  std::string bytes;
  if (!filter.SerializeToString(&bytes)) throw TVOClientException("Invalid filter.");
  return bytes;
}

// Each sub-condition serializes itself and is stored as a type plus bytes, so trees nest to any
// depth without this code knowing the concrete classes. Sub-conditions keep the order in which
// they were added.
std::string TVOProtocolBuilder::ToCompositeCondition(const CompositeColumnCondition* condition) {
  protocol::CompositeColumnValueFilter filter;
  filter.set_combinator(ToLogicalOperator(condition->GetLogicOperator()));
  for (const auto& sub : condition->GetSubConditions()) {
    auto* entry = filter.add_sub_filters();
    entry->set_type(ToFilterType(sub->GetColumnConditionType()));
    entry->set_filter(sub->Serialize());
  }
  std::string bytes;
  if (!filter.SerializeToString(&bytes)) throw TVOClientException("Invalid filter.");
  return bytes;
}

// The outermost wrapper for a condition tree, used both for query filters and for the column
// condition of a row change. It has the same type-plus-bytes form as a sub-filter. The pointer
// must not be null.
std::string TVOProtocolBuilder::ToFilter(const ColumnCondition* condition) {
  protocol::Filter filter;
  filter.set_type(ToFilterType(condition->GetColumnConditionType()));
  filter.set_filter(condition->Serialize());
  std::string bytes;
  if (!filter.SerializeToString(&bytes)) throw TVOClientException("Invalid filter.");
  return bytes;
}

// Range reads may use infinite key values as bounds, so their builder does not call this. The
// builders for row reads and row changes do, because those must name one concrete row.
void TVOProtocolBuilder::CheckPrimaryKeyInfValue(const PrimaryKey& key) {
  for (size_t i = 0; i < key.GetPrimaryKeyColumnsSize(); ++i) {
    const PrimaryKeyValue& value = key.GetColumn(i).GetValue();
    if (value.IsInfMin() || value.IsInfMax()) {
      throw TVOClientException("InfMin or InfMax is allowed in GetRange only.");
    }
  }
}

// ---- Responses ----

#define YELVO_TVO_PARSE_RESPONSE(Result, Response)                                        \
  void TVOProtocolBuilder::ParseProtobufResponse(                                         \
      const std::string& body, std::shared_ptr<Result>* /*resultType*/, MessagePtr* slot) { \
    parseInto<protocol::Response>(body, slot);                                            \
  }
// In these functions the result pointer is unnamed and never read; its type merely selects the
// overload, and with it the message to parse. The names of a pair usually match, but
// ComputeSplitsBySizeResult goes with ComputeSplitPointsBySizeResponse.
YELVO_TVO_PARSE_RESPONSE(CreateTableResult, CreateTableResponse)
YELVO_TVO_PARSE_RESPONSE(ListTableResult, ListTableResponse)
YELVO_TVO_PARSE_RESPONSE(DescribeTableResult, DescribeTableResponse)
YELVO_TVO_PARSE_RESPONSE(DeleteTableResult, DeleteTableResponse)
YELVO_TVO_PARSE_RESPONSE(UpdateTableResult, UpdateTableResponse)
YELVO_TVO_PARSE_RESPONSE(DescribeTableSecretResult, DescribeTableSecretResponse)
YELVO_TVO_PARSE_RESPONSE(ComputeSplitsBySizeResult, ComputeSplitPointsBySizeResponse)
YELVO_TVO_PARSE_RESPONSE(StartLocalTransactionResult, StartLocalTransactionResponse)
YELVO_TVO_PARSE_RESPONSE(CommitTransactionResult, CommitTransactionResponse)
YELVO_TVO_PARSE_RESPONSE(AbortTransactionResult, AbortTransactionResponse)
YELVO_TVO_PARSE_RESPONSE(CreateIndexResult, CreateIndexResponse)
YELVO_TVO_PARSE_RESPONSE(DropIndexResult, DropIndexResponse)
YELVO_TVO_PARSE_RESPONSE(GetRowResult, GetRowResponse)
YELVO_TVO_PARSE_RESPONSE(PutRowResult, PutRowResponse)
YELVO_TVO_PARSE_RESPONSE(UpdateRowResult, UpdateRowResponse)
YELVO_TVO_PARSE_RESPONSE(DeleteRowResult, DeleteRowResponse)
YELVO_TVO_PARSE_RESPONSE(BatchGetRowResult, BatchGetRowResponse)
YELVO_TVO_PARSE_RESPONSE(BatchWriteRowResult, BatchWriteRowResponse)
YELVO_TVO_PARSE_RESPONSE(GetRangeResult, GetRangeResponse)
#undef YELVO_TVO_PARSE_RESPONSE

void TVOProtocolBuilder::ParseErrorResponse(const std::string& body, Error* error,
                                            MessagePtr* slot) {
  // The parsed message stays in the slot after its code and text are copied out, so the slot now
  // holds a protocol::Error. A result parser given this slot finds no response of its own type.
  auto* pb = replaceSlot<protocol::Error>(slot);
  if (!pb->ParseFromString(body)) throw TVOClientException(kInvalidResponseBody);
  error->SetCode(pb->code());
  error->SetMessage(pb->message());
}

// ---- Table administration ----

void TVOProtocolBuilder::BuildProtobufRequest(const std::shared_ptr<CreateTableRequest>& request,
                                              MessagePtr* slot) {
  auto* pb = replaceSlot<protocol::CreateTableRequest>(slot);
  ToTableMeta(request->GetTableMeta(), pb->mutable_table_meta());
  // Throughput and options are sub-messages that are created in any case, even if all their fields
  // turn out to be unset.
  ToReservedThroughput(request->GetReservedThroughput(), pb->mutable_reserved_throughput());
  ToTableOptions(request->GetTableOptions(), pb->mutable_table_options());
  if (request->HasPartitionRanges()) {
    for (const auto& range : request->GetPartitionRanges()) {
      auto* partition = pb->add_partitions();
      // A partition bound is a single key value and not a whole key, hence the value serializer
      // and not SerializePrimaryKey().
      partition->set_begin(PlainBufferBuilder::SerializePrimaryKeyValue(range.GetBegin()));
      partition->set_end(PlainBufferBuilder::SerializePrimaryKeyValue(range.GetEnd()));
    }
  }
  for (const auto& index : request->GetIndex()) ToIndexMeta(index, pb->add_index_metas());
  // The flag is sent only if the caller chose a value, so an explicit false differs from leaving
  // the choice open.
  if (request->HasEnableLocalTxnSet()) pb->set_enable_local_txn(request->IsLocalTxnEnabled());
}

void TVOProtocolBuilder::BuildProtobufRequest(const std::shared_ptr<ListTableRequest>& /*request*/,
                                              MessagePtr* slot) {
  // The request has no fields, but the slot still needs a message of the right type to be
  // serialized and sent.
  replaceSlot<protocol::ListTableRequest>(slot);
}

void TVOProtocolBuilder::BuildProtobufRequest(const std::shared_ptr<DescribeTableRequest>& request,
                                              MessagePtr* slot) {
  replaceSlot<protocol::DescribeTableRequest>(slot)->set_table_name(request->GetTableName());
}

void TVOProtocolBuilder::BuildProtobufRequest(const std::shared_ptr<DeleteTableRequest>& request,
                                              MessagePtr* slot) {
  replaceSlot<protocol::DeleteTableRequest>(slot)->set_table_name(request->GetTableName());
}

void TVOProtocolBuilder::BuildProtobufRequest(const std::shared_ptr<UpdateTableRequest>& request,
                                              MessagePtr* slot) {
  auto* pb = replaceSlot<protocol::UpdateTableRequest>(slot);
  pb->set_table_name(request->GetTableName());
  // Each part is sent only if it is to be changed. Unlike in table creation, calling a mutable
  // accessor without the test would put an empty sub-message into the update.
  if (request->HasReservedThroughputForUpdate()) {
    ToReservedThroughput(request->GetReservedThroughputForUpdate(),
                         pb->mutable_reserved_throughput());
  }
  if (request->HasTableOptionsForUpdate()) {
    ToTableOptions(request->GetTableOptionsForUpdate(), pb->mutable_table_options());
  }
}

void TVOProtocolBuilder::BuildProtobufRequest(
    const std::shared_ptr<DescribeTableSecretRequest>& request, MessagePtr* slot) {
  replaceSlot<protocol::DescribeTableSecretRequest>(slot)->set_table_name(request->GetTableName());
}

void TVOProtocolBuilder::BuildProtobufRequest(
    const std::shared_ptr<ComputeSplitsBySizeRequest>& request, MessagePtr* slot) {
  auto* pb = replaceSlot<protocol::ComputeSplitPointsBySizeRequest>(slot);
  pb->set_table_name(request->GetTableName());
  pb->set_split_size(request->GetSplitSize());
  pb->set_split_size_unit_in_byte(request->GetSplitSizeUnitInByte());
  pb->set_split_point_limit(request->GetSplitPointLimit());
}

void TVOProtocolBuilder::BuildProtobufRequest(
    const std::shared_ptr<StartLocalTransactionRequest>& request, MessagePtr* slot) {
  auto* pb = replaceSlot<protocol::StartLocalTransactionRequest>(slot);
  pb->set_table_name(request->GetTableName());
  // The key is sent in its serialized form, in the same encoding as the key of a single-row read.
  pb->set_key(PlainBufferBuilder::SerializePrimaryKey(request->GetPrimaryKey()));
}

void TVOProtocolBuilder::BuildProtobufRequest(
    const std::shared_ptr<CommitTransactionRequest>& request, MessagePtr* slot) {
  replaceSlot<protocol::CommitTransactionRequest>(slot)->set_transaction_id(
      request->GetTransactionID());
}

void TVOProtocolBuilder::BuildProtobufRequest(
    const std::shared_ptr<AbortTransactionRequest>& request, MessagePtr* slot) {
  replaceSlot<protocol::AbortTransactionRequest>(slot)->set_transaction_id(
      request->GetTransactionID());
}

void TVOProtocolBuilder::BuildProtobufRequest(const std::shared_ptr<CreateIndexRequest>& request,
                                              MessagePtr* slot) {
  auto* pb = replaceSlot<protocol::CreateIndexRequest>(slot);
  pb->set_main_table_name(request->GetMainTableName());
  ToIndexMeta(request->GetIndexMeta(), pb->mutable_index_meta());
}

void TVOProtocolBuilder::BuildProtobufRequest(const std::shared_ptr<DropIndexRequest>& request,
                                              MessagePtr* slot) {
  auto* pb = replaceSlot<protocol::DropIndexRequest>(slot);
  pb->set_main_table_name(request->GetMainTableName());
  pb->set_index_name(request->GetIndexName());
}

// These replies carry nothing the client keeps. The result is created without looking at the
// response, so it is set even for a null or differently typed message, where the other result
// parsers would leave it alone.
#define YELVO_TVO_EMPTY_RESULT(Result)                                        \
  void TVOProtocolBuilder::ParseProtobufResult(const MessagePtr& /*response*/, \
                                               std::shared_ptr<Result>* result) { \
    *result = std::make_shared<Result>();                                     \
  }
YELVO_TVO_EMPTY_RESULT(CreateTableResult)
YELVO_TVO_EMPTY_RESULT(DeleteTableResult)
YELVO_TVO_EMPTY_RESULT(UpdateTableResult)
YELVO_TVO_EMPTY_RESULT(CommitTransactionResult)
YELVO_TVO_EMPTY_RESULT(AbortTransactionResult)
YELVO_TVO_EMPTY_RESULT(CreateIndexResult)
YELVO_TVO_EMPTY_RESULT(DropIndexResult)
#undef YELVO_TVO_EMPTY_RESULT

void TVOProtocolBuilder::ParseProtobufResult(const MessagePtr& response,
                                             std::shared_ptr<ListTableResult>* result) {
  const auto* pb = responseOf<protocol::ListTableResponse>(response);
  if (pb == nullptr) return;
  *result = std::make_shared<ListTableResult>();
  for (const auto& name : pb->table_names()) (*result)->AddTableName(name);
}

void TVOProtocolBuilder::ParseProtobufResult(const MessagePtr& response,
                                             std::shared_ptr<DescribeTableResult>* result) {
  const auto* pb = responseOf<protocol::DescribeTableResponse>(response);
  if (pb == nullptr) return;
  *result = std::make_shared<DescribeTableResult>();
  TableMeta meta;
  ToTableMeta(pb->table_meta(), &meta);
  (*result)->SetTableMeta(meta);
  ReservedThroughputDetails details;
  ToReservedThroughputDetails(pb->reserved_throughput_details(), &details);
  (*result)->SetReservedThroughputDetails(details);
  TableOptions options;
  ToTableOptions(pb->table_options(), options);
  (*result)->SetTableOptions(options);
  (*result)->SetTableStatus(static_cast<TableStatus>(pb->table_status()));
  std::deque<PrimaryKey> splits;
  // Split points arrive as encoded rows, of which only the key is kept. Their order is that of the
  // reply.
  for (const auto& split : pb->shard_splits()) splits.push_back(readRow(split)->GetPrimaryKey());
  (*result)->SetShardSplits(splits);
  std::list<IndexMeta> indexes;
  for (const auto& index : pb->index_metas()) {
    // The element is added first and filled in place, which saves copying a finished IndexMeta
    // into the list.
    indexes.emplace_back();
    ToIndexMeta(index, &indexes.back());
  }
  (*result)->SetIndexMetas(indexes);
}

void TVOProtocolBuilder::ParseProtobufResult(const MessagePtr& response,
                                             std::shared_ptr<DescribeTableSecretResult>* result) {
  const auto* pb = responseOf<protocol::DescribeTableSecretResponse>(response);
  if (pb == nullptr) return;
  *result = std::make_shared<DescribeTableSecretResult>();
  switch (pb->table_meta_secret().model_type()) {
    case protocol::HBASE_COMPATIBLE:
      *(*result)->MutableTableMetaSecret()->MutableModelType() = TableMetaSecret::MT_HBASE_COMPATIBLE;
      break;
    case protocol::TAVLO:
      *(*result)->MutableTableMetaSecret()->MutableModelType() = TableMetaSecret::MT_TAVLO;
      break;
    // Catches whatever is not one of the two models named above, so the result always gets a model
    // type.
    default:
      *(*result)->MutableTableMetaSecret()->MutableModelType() = TableMetaSecret::MT_LEGACY;
      break;
  }
}

// Turns n split points into n + 1 adjoining splits that cover the whole key space, then assigns a
// location to each. With key columns (a, b) and the one point (a=m), the splits run from (InfMin,
// InfMin) to (m, InfMin) and from there to (InfMax, InfMax).
void TVOProtocolBuilder::ParseProtobufResult(const MessagePtr& response,
                                             std::shared_ptr<ComputeSplitsBySizeResult>* result) {
  const auto* pb = responseOf<protocol::ComputeSplitPointsBySizeResponse>(response);
  if (pb == nullptr) return;
  *result = std::make_shared<ComputeSplitsBySizeResult>();
  ComputeSplitsBySizeResult& out = **result;
  toCapacityUnit(pb->consumed().capacity_unit(), out.MutableConsumedCapacity());
  // The schema must be complete before the bounds are built, because complementPrimaryKey() takes
  // the number and names of the key columns from it.
  for (const auto& column : pb->schema()) {
    PrimaryKeySchema& schema = out.MutableSchema()->Append();
    schema.SetName(column.name());
    schema.SetType(ToPrimaryKeyType(column.type()));
    if (column.has_option()) schema.SetOption(ToPrimaryKeyOption(column.option()));
  }
  auto lower = std::make_shared<PrimaryKey>();
  // The starting key has no columns, so padding fills all of them with InfMin and gives the lowest
  // possible bound.
  complementPrimaryKey(lower.get(), out.GetSchema(), PrimaryKeyValue(InfMin()));
  for (const auto& point : pb->split_points()) {
    Split& split = out.MutableSplits()->Append();
    split.mLowerBound = lower;
    auto upper = std::make_shared<PrimaryKey>(readRow(point)->GetPrimaryKey());
    // A point may name only the leading key columns. Filling the rest with InfMin puts the border
    // before all rows that share those leading values.
    complementPrimaryKey(upper.get(), out.GetSchema(), PrimaryKeyValue(InfMin()));
    split.mUpperBound = upper;
    // Neighbouring splits share one key object: the upper bound of this split is the lower bound
    // of the next. Changing it through one split changes the other as well.
    lower = upper;
  }
  // The last split has no point of its own and ends at InfMax in all columns. With no points at
  // all it is the only split and covers everything.
  Split& last = out.MutableSplits()->Append();
  last.mLowerBound = lower;
  last.mUpperBound = std::make_shared<PrimaryKey>();
  complementPrimaryKey(last.mUpperBound.get(), out.GetSchema(), PrimaryKeyValue(InfMax()));

  // Locations are run-length coded. For three splits, repeats of 2 and 1 give the first location
  // to splits 0 and 1 and the second to split 2.
  int64_t cursor = 0;
  int64_t count = out.GetSplits().Size();
  for (const auto& location : pb->locations()) {
    int64_t repeat = location.repeat();
    while (cursor < count && repeat > 0) {
      out.MutableSplits()->MutableGet(cursor).mLocation = location.location();
      ++cursor;
      --repeat;
    }
    // Some of the run is left although all splits have a location, as with repeats 2 and 2 for
    // three splits.
    if (repeat > 0) throw TVOClientException("Locations length is incorrect.");
  }
  // The opposite case, where the runs end too early. There is always at least one split, so a
  // reply without locations is refused here too.
  if (cursor != count) throw TVOClientException("Locations length is incorrect.");
}

void TVOProtocolBuilder::ParseProtobufResult(const MessagePtr& response,
                                             std::shared_ptr<StartLocalTransactionResult>* result) {
  const auto* pb = responseOf<protocol::StartLocalTransactionResponse>(response);
  if (pb == nullptr) return;
  *result = std::make_shared<StartLocalTransactionResult>();
  (*result)->SetTransactionID(pb->transaction_id());
}

// ---- Single rows ----

void TVOProtocolBuilder::BuildProtobufRequest(const std::shared_ptr<GetRowRequest>& request,
                                              MessagePtr* slot) {
  auto* pb = replaceSlot<protocol::GetRowRequest>(slot);
  const SingleRowQueryCriteria& criteria = request->GetRowQueryCriteria();
  pb->set_table_name(criteria.GetTableName());
  checkPrimaryKeyPresent(criteria.GetPrimaryKey());
  // Follows the presence check, so the key has at least one column and each must hold a concrete
  // value.
  CheckPrimaryKeyInfValue(criteria.GetPrimaryKey());
  pb->set_primary_key(PlainBufferBuilder::SerializePrimaryKey(criteria.GetPrimaryKey()));
  writeQueryHead(criteria, pb);
  writeQueryTail(criteria, pb);
  if (!request->GetTransactionID().empty()) pb->set_transaction_id(request->GetTransactionID());
}

void TVOProtocolBuilder::BuildProtobufRequest(const std::shared_ptr<PutRowRequest>& request,
                                              MessagePtr* slot) {
  auto* pb = replaceSlot<protocol::PutRowRequest>(slot);
  writeSingleRowChange(*request, request->GetRowChange(), true, true, pb, pb->mutable_row());
}

void TVOProtocolBuilder::BuildProtobufRequest(const std::shared_ptr<UpdateRowRequest>& request,
                                              MessagePtr* slot) {
  auto* pb = replaceSlot<protocol::UpdateRowRequest>(slot);
  // Same path as a put; only the message type and the field that takes the row bytes differ.
  writeSingleRowChange(*request, request->GetRowChange(), true, true, pb,
                       pb->mutable_row_change());
}

void TVOProtocolBuilder::BuildProtobufRequest(const std::shared_ptr<DeleteRowRequest>& request,
                                              MessagePtr* slot) {
  auto* pb = replaceSlot<protocol::DeleteRowRequest>(slot);
  // Deletes pass false twice: no columns are demanded and no return column names are written. The
  // serialized change goes into the primary_key field.
  writeSingleRowChange(*request, request->GetRowChange(), false, false, pb,
                       pb->mutable_primary_key());
}

void TVOProtocolBuilder::ParseProtobufResult(const MessagePtr& response,
                                             std::shared_ptr<GetRowResult>* result) {
  parseSingleRowResult<GetRowResult, protocol::GetRowResponse>(response, result);
}

void TVOProtocolBuilder::ParseProtobufResult(const MessagePtr& response,
                                             std::shared_ptr<PutRowResult>* result) {
  parseSingleRowResult<PutRowResult, protocol::PutRowResponse>(response, result);
}

void TVOProtocolBuilder::ParseProtobufResult(const MessagePtr& response,
                                             std::shared_ptr<UpdateRowResult>* result) {
  parseSingleRowResult<UpdateRowResult, protocol::UpdateRowResponse>(response, result);
}

void TVOProtocolBuilder::ParseProtobufResult(const MessagePtr& response,
                                             std::shared_ptr<DeleteRowResult>* result) {
  parseSingleRowResult<DeleteRowResult, protocol::DeleteRowResponse>(response, result);
}

// ---- Batches ----

void TVOProtocolBuilder::BuildProtobufRequest(const std::shared_ptr<BatchGetRowRequest>& request,
                                              MessagePtr* slot) {
  auto* pb = replaceSlot<protocol::BatchGetRowRequest>(slot);
  // The map key is not used; the table name comes from the criteria itself. Each entry becomes one
  // table of the request.
  for (const auto& [key, criteria] : request->GetCriterias()) {
    auto* table = pb->add_tables();
    table->set_table_name(criteria.GetTableName());
    if (criteria.GetPrimaryKeys().empty()) throw TVOClientException("Primary key is not set.");
    // Keys are added in the caller's order. The reply is matched to them by position, so
    // reordering or dropping one here would shift the answers.
    for (const auto& primaryKey : criteria.GetPrimaryKeys()) {
      checkPrimaryKeyPresent(primaryKey);
      CheckPrimaryKeyInfValue(primaryKey);
      table->add_primary_key(PlainBufferBuilder::SerializePrimaryKey(primaryKey));
    }
    writeQueryHead(criteria, table);
    writeQueryTail(criteria, table);
  }
}

// Called once for each table and operation type. An existing entry for the table is reused, so
// puts, updates and deletes of one table end up in a single entry, one after the other. The
// operation type is stored in each row because the entry mixes them.
template <typename Change>
void TVOProtocolBuilder::BuildRowChange(protocol::OperationType type, const std::string& tableName,
                                        const std::list<Change>& changes,
                                        protocol::BatchWriteRowRequest* pb) {
  protocol::TableInBatchWriteRowRequest* table = nullptr;
  // A linear search that stops at the first match. Tables are found by name, since an earlier
  // operation type may have added them.
  for (int i = 0; i < pb->tables_size() && table == nullptr; ++i) {
    if (pb->tables(i).table_name() == tableName) table = pb->mutable_tables(i);
  }
  if (table == nullptr) {
    table = pb->add_tables();
    table->set_table_name(tableName);
  }
  // A table listed without changes is an error; the exception leaves the request message in the
  // slot incomplete.
  if (changes.empty()) throw TVOClientException("RowChange is not set.");
  for (const auto& change : changes) {
    checkPrimaryKeyPresent(change.GetPrimaryKey());
    CheckPrimaryKeyInfValue(change.GetPrimaryKey());
    auto* row = table->add_rows();
    row->set_type(type);
    row->set_row_change(PlainBufferBuilder::SerializeForRow(change));
    row->mutable_return_content()->set_return_type(ToReturnType(change.GetReturnType()));
    writeCondition(change, row->mutable_condition());
  }
}

// Puts are written first, then updates, then deletes. Two puts and a delete on A with an update on
// B give A (PUT, PUT, DELETE) and B (UPDATE). ParseProtobufResult() reads the types back from
// these positions.
void TVOProtocolBuilder::BuildProtobufRequest(const std::shared_ptr<BatchWriteRowRequest>& request,
                                              MessagePtr* slot) {
  auto* pb = replaceSlot<protocol::BatchWriteRowRequest>(slot);
  for (const auto& [name, changes] : request->GetRowPutChanges()) {
    BuildRowChange(protocol::PUT, name, changes, pb);
  }
  for (const auto& [name, changes] : request->GetRowUpdateChanges()) {
    BuildRowChange(protocol::UPDATE, name, changes, pb);
  }
  for (const auto& [name, changes] : request->GetRowDeleteChanges()) {
    BuildRowChange(protocol::DELETE, name, changes, pb);
  }
  if (!request->GetTransactionID().empty()) pb->set_transaction_id(request->GetTransactionID());
  if (request->HasIsAtomic()) pb->set_is_atomic(request->GetIsAtomic());
}

// Results are added in reply order, table by table. Failed rows are included with their error, so
// one bad row does not hide the others.
void TVOProtocolBuilder::ParseProtobufResult(const MessagePtr& response,
                                             std::shared_ptr<BatchGetRowResult>* result) {
  const auto* pb = responseOf<protocol::BatchGetRowResponse>(response);
  if (pb == nullptr) return;
  *result = std::make_shared<BatchGetRowResult>();
  for (const auto& table : pb->tables()) {
    for (const auto& row : table.rows()) {
      BatchGetRowResult::RowResult rowResult(table.table_name());
      fillBatchRowResult(row, &rowResult);
      (*result)->AddRowResult(rowResult);
    }
  }
}

// The request is needed to tell which operation a reply row answers. It must be the one the reply
// belongs to: after retries that is the first request with the merged reply, not the latest retry
// request.
void TVOProtocolBuilder::ParseProtobufResult(const MessagePtr& request, const MessagePtr& response,
                                             std::shared_ptr<BatchWriteRowResult>* result) {
  const auto* pb = responseOf<protocol::BatchWriteRowResponse>(response);
  if (pb == nullptr) return;
  const auto* sent = responseOf<protocol::BatchWriteRowRequest>(request);
  // Checked before the loops, which use the reply's indexes on the request. A request slot that is
  // null or of another type is refused as well, whereas a missing response just returns.
  if (sent == nullptr || !sameShape(*sent, *pb)) throw TVOClientException(kInvalidResponseBody);
  *result = std::make_shared<BatchWriteRowResult>();
  for (int t = 0; t < pb->tables_size(); ++t) {
    const auto& table = pb->tables(t);
    for (int r = 0; r < table.rows_size(); ++r) {
      BatchWriteRowResult::RowResult rowResult(table.table_name());
      fillBatchRowResult(table.rows(r), &rowResult);
      // Sorts each result into the list for its operation. Within one list the order of tables and
      // rows in the request is kept.
      switch (sent->tables(t).rows(r).type()) {
        case protocol::PUT:
          (*result)->AddPutRowResult(rowResult);
          break;
        case protocol::UPDATE:
          (*result)->AddUpdateRowResult(rowResult);
          break;
        case protocol::DELETE:
          (*result)->AddDeleteRowResult(rowResult);
          break;
      }
    }
  }
}

void TVOProtocolBuilder::MergeBatchResponse(const std::string& action, MessagePtr& firstRequest,
                                            MessagePtr& mergedResponse, MessagePtr& retryRequest,
                                            MessagePtr& lastResponse, std::list<Error>* errors) {
  // Only the two batch actions have rows to merge. For any other action nothing happens: the slots
  // and the error list stay as the caller passed them.
  if (action == kAPIBatchGetRow) {
    MergeBatchGetRowResponse(firstRequest, mergedResponse, retryRequest, lastResponse, errors);
  } else if (action == kAPIBatchWriteRow) {
    MergeBatchWriteRowResponse(firstRequest, mergedResponse, retryRequest, lastResponse, errors);
  }
}

void TVOProtocolBuilder::MergeBatchGetRowResponse(MessagePtr& firstRequest,
                                                  MessagePtr& mergedResponse,
                                                  MessagePtr& retryRequest,
                                                  MessagePtr& lastResponse,
                                                  std::list<Error>* errors) {
  mergeBatch<protocol::BatchGetRowRequest, protocol::BatchGetRowResponse>(
      firstRequest, mergedResponse, retryRequest, lastResponse, errors);
}

void TVOProtocolBuilder::MergeBatchWriteRowResponse(MessagePtr& firstRequest,
                                                    MessagePtr& mergedResponse,
                                                    MessagePtr& retryRequest,
                                                    MessagePtr& lastResponse,
                                                    std::list<Error>* errors) {
  mergeBatch<protocol::BatchWriteRowRequest, protocol::BatchWriteRowResponse>(
      firstRequest, mergedResponse, retryRequest, lastResponse, errors);
}

// ---- Range reads ----

void TVOProtocolBuilder::BuildProtobufRequest(const std::shared_ptr<GetRangeRequest>& request,
                                              MessagePtr* slot) {
  auto* pb = replaceSlot<protocol::GetRangeRequest>(slot);
  const RangeRowQueryCriteria& criteria = request->GetRowQueryCriteria();
  pb->set_table_name(criteria.GetTableName());
  // Direction has no default here and must be set explicitly; it is tested before its value is
  // read.
  if (!criteria.HasDirection()) throw TVOClientException("Direction is not set.");
  pb->set_direction(ToDirection(criteria.GetDirection()));
  writeQueryHead(criteria, pb);
  if (criteria.HasLimit()) pb->set_limit(criteria.GetLimit());
  writeQueryTail(criteria, pb);
  // Both bounds need at least one column. Infinite values are accepted in them, so there is no
  // call to CheckPrimaryKeyInfValue() as for single-row reads.
  if (criteria.GetInclusiveStartPrimaryKey().GetPrimaryKeyColumnsSize() == 0) {
    throw TVOClientException("Inclusive start primary key is not set.");
  }
  if (criteria.GetExclusiveEndPrimaryKey().GetPrimaryKeyColumnsSize() == 0) {
    throw TVOClientException("Exclusive end primary key is not set.");
  }
  pb->set_inclusive_start_primary_key(
      PlainBufferBuilder::SerializePrimaryKey(criteria.GetInclusiveStartPrimaryKey()));
  pb->set_exclusive_end_primary_key(
      PlainBufferBuilder::SerializePrimaryKey(criteria.GetExclusiveEndPrimaryKey()));
  if (!request->GetTransactionID().empty()) pb->set_transaction_id(request->GetTransactionID());
  if (criteria.HasScanOperation()) {
    const ScanOperation& scan = criteria.GetScanOperation();
    // The scan operation is stored in the request as bytes, so it is built in a separate message
    // and serialized at the end.
    protocol::ScanOperation scanPb;
    if (scan.HasAggFunctions()) {
      for (const auto& function : scan.GetAggFunctions()) {
        auto* agg = scanPb.add_agg_fn();
        agg->set_type(ToBuildInAggFunctionType(function.GetAggFunctionType()));
        // The column name is optional and is passed on only if set, so a function that was given
        // none is sent without one.
        if (function.HasColumnName()) agg->set_column_name(function.GetColumnName());
      }
    }
    if (scan.HasGroupByFunction()) {
      const GroupByFunction& groupBy = scan.GetGroupByFunction();
      auto* groupByPb = scanPb.mutable_groupby_fn();
      groupByPb->set_type(ToBuildInGroupByFunctionType(groupBy.GetGroupByFunctionType()));
      if (groupBy.HasColumnNames()) {
        // Encoded twice: the names are serialized into the bytes of the group-by function, and
        // that function then becomes part of the serialized scan operation. The inner step must
        // finish first.
        protocol::BuildInGroupByColumnNamePB names;
        for (const auto& name : groupBy.GetColumnNames()) names.add_column_name(name);
        if (!names.SerializeToString(groupByPb->mutable_fn())) {
          throw TVOClientException("Failed to serialize group by column name pb to std::string.");
        }
      }
    }
    if (!scanPb.SerializeToString(pb->mutable_scan_operation())) {
      throw TVOClientException("Failed to serialize scan operation pb to std::string.");
    }
  }
}

void TVOProtocolBuilder::ParseProtobufResult(const MessagePtr& response,
                                             std::shared_ptr<GetRangeResult>* result) {
  const auto* pb = responseOf<protocol::GetRangeResponse>(response);
  if (pb == nullptr) return;
  *result = std::make_shared<GetRangeResult>();
  ConsumedCapacity consumed;
  ToConsumedCapacity(pb->consumed(), &consumed);
  (*result)->SetConsumedCapacity(consumed);
  // With no row bytes the row list is left untouched and the decoder is not called.
  if (!pb->rows().empty()) (*result)->SetRows(readRows(pb->rows()));
  // The key is set only when the reply contains one, so its absence in the result shows that the
  // service sent no point to continue from. It arrives as an encoded row, like the split points.
  if (pb->has_next_start_primary_key()) {
    (*result)->SetNextStartPrimaryKey(readRow(pb->next_start_primary_key())->GetPrimaryKey());
  }
}

}  // namespace nubora::tavlo
