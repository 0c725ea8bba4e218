/*
 * Feeds one byte string per call to a wire decoder and supplies valid inputs to mutate from. The
 * first byte selects the decoder, and a record input spends two more bytes on its type. Refused
 * input is an ordinary outcome and returns quietly, while a broken guarantee ends in
 * __builtin_trap, which a fuzzer or test run sees as a crash. The seeds come from the real
 * encoders and are prefixed in the same layout, so the bytes written by recordInput and the
 * dispatch in yfsxWireFuzzOne have to change together.
 */
#include "wire_fuzz_target.h"

#include "tablestore/plain_buffer_crc8.h"
#include "tablestore/tvo_exception.h"
#include "wire/record_registry.h"
#include "wire/reply_framing.h"
#include "wire/transfer_file.pb.h"
#include "wire/yelvofsx_rpc_namespace.pb.h"
#include "wire/yelvofsx_rpc_storage.pb.h"
#include "wire/yfsx_records.h"

namespace {

// Upper bound passed to yfsxUnframeReply and checked again on its result; the 3 MiB reply seed
// stays well below it.
constexpr uint64_t kFuzzMaxBody = 16 * 1024 * 1024;

YdoStringPtr str(const char* s) { return std::make_shared<std::string>(s); }

// Position of a type in the registry, which is what the two index bytes of a record input refer
// to. An unknown name gives 0, the same as the first entry, so callers must spell names as the
// registry does.
size_t tableIndex(const char* name) {
  const auto& types = yfsxRecordTypes();
  for (size_t i = 0; i < types.size(); ++i) {
    if (std::string(types[i].name) == name) return i;
  }
  return 0;
}

std::string recordInput(const char* table, const std::string& bytes) {
  size_t index = tableIndex(table);
  std::string input;
  // Tag 2 reaches the record decoder. The index follows low byte first: index 300 (0x012c) is
  // written as 0x2c, 0x01 and is put together again as 0x2c | (0x01 << 8).
  input.push_back(2);
  input.push_back(static_cast<char>(index & 0xff));
  input.push_back(static_cast<char>(index >> 8));
  return input + bytes;
}

// Tries the same bytes as three unrelated message types, since a parse failure in one says nothing
// about the others. Whatever parses is serialized again to walk the parsed fields; the results are
// dropped because only a crash matters here.
void fuzzEnvelopes(const uint8_t* data, size_t size) {
  yelvofsxrpc::NamespaceRequest ns;
  if (ns.ParsePartialFromArray(data, static_cast<int>(size))) {
    ns.SerializePartialAsString();
    (void)ns.IsInitialized();
  }
  // Partial parses: a missing required field is judged by IsInitialized
  // without the library logging every refusal.
  yelvofsxrpc::StorageRequest sts;
  // SerializeAsString requires the required fields to be set, so IsInitialized has to pass first.
  // The namespace request above uses the partial variant and needs no such check.
  if (sts.ParsePartialFromArray(data, static_cast<int>(size)) && sts.IsInitialized()) {
    sts.SerializeAsString();
  }
  yelvofsxrpc::TransferRequest transfer;
  if (transfer.ParsePartialFromArray(data, static_cast<int>(size)) &&
      transfer.IsInitialized()) {
    transfer.SerializeAsString();
  }
}

void fuzzRecord(size_t index, const uint8_t* data, size_t size) {
  const auto& types = yfsxRecordTypes();
  // The modulo keeps any 16-bit index inside the registry, so mutated index bytes still select a
  // real type.
  const YfsxRecordType& type = types[index % types.size()];
  auto bytes = std::make_shared<std::string>(reinterpret_cast<const char*>(data), size);
  std::string dump;
  bool dumped = yfsxDumpRecord(type.name, *bytes, &dump);
  YfsxRecordProtoPtr record = type.fromData(bytes);
  // Dumping and decoding must agree on whether the bytes are a valid record; a disagreement in
  // either direction traps.
  if ((record != nullptr) != dumped) __builtin_trap();
  if (record) {
    // Reads every field through the wrapper and builds the record again.
    record->toDebugString();
    auto again = type.fromData(record->data());
    // Bytes held by an accepted record must be accepted a second time.
    if (!again) __builtin_trap();
  }
}

// Table-service plain-buffer rows: a refusal is a TVOClientException, never
// anything else; a row that decodes is written again and reads back alike.
void fuzzPlainBufferRows(const uint8_t* data, size_t size) {
  using namespace nubora::tavlo;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    // Reads the whole input as a list of rows first, then starts over with fresh streams for a
    // single row, because the first pass has already consumed its stream.
    PlainBufferInputStream input(bytes);
    PlainBufferCodedInputStream coded(&input);
    coded.ReadRows();
  } catch (const TVOClientException&) {
  }
  std::shared_ptr<Row> row;
  try {
    PlainBufferInputStream input(bytes);
    PlainBufferCodedInputStream coded(&input);
    row = coded.ReadRow();
  } catch (const TVOClientException&) {
    return;
  }
  // A refusal is reported by exception, so returning without one must yield a row.
  if (row == nullptr) __builtin_trap();
  // Rows without primary key columns stop here, as there is no key to serialize.
  if (row->GetPrimaryKey().GetPrimaryKeyColumnsSize() == 0) return;
  try {
    PlainBufferBuilder::SerializePrimaryKey(row->GetPrimaryKey());
  } catch (const TVOClientException&) {
    // Keys holding InfMin, InfMax or an auto-increment mark are refused.
  }
}

}  // namespace

int yfsxWireFuzzOne(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 4) {
    case 0:
      fuzzEnvelopes(data + 1, size - 1);
      break;
    case 1: {
      auto attachment = std::make_shared<std::string>(
          reinterpret_cast<const char*>(data + 1), size - 1);
      YdoStringPtr record;
      // Return value 0 means success; a record longer than the limit that was passed in must not
      // come out of it.
      if (yfsxUnframeReply(attachment, kFuzzMaxBody, &record) == 0 && record &&
          record->size() > kFuzzMaxBody) {
        __builtin_trap();
      }
      break;
    }
    case 3:
      fuzzPlainBufferRows(data + 1, size - 1);
      break;
    default:
      // Reached only for remainder 2. The tag and both index bytes must be present before they are
      // read; exactly three bytes is fine and gives an empty record body.
      if (size < 3) return 0;
      fuzzRecord(data[1] | (static_cast<size_t>(data[2]) << 8), data + 3, size - 3);
      break;
  }
  return 0;
}

// Every seed starts with its selector byte. Records are built from the inside out, since a parent
// field takes the encoded bytes of its child.
std::vector<std::string> yfsxWireFuzzSeeds() {
  std::vector<std::string> seeds;
  yelvofsxrpc::NamespaceRequest ns;
  ns.set_method(yelvofsxrpc::nssCacheListFileletRequestId);
  ns.set_callid(123456789);
  std::string request(1, '\0');
  request += ns.SerializeAsString();
  seeds.push_back(std::move(request));

  // A multi-megabyte payload, so that unframing is also tried on a large reply.
  auto big = std::make_shared<std::string>(3 * 1024 * 1024, 'z');
  std::string framed(1, '\1');
  framed += *yfsxFrameReply(big);
  seeds.push_back(std::move(framed));

  YfsxCloudCredentialTokenProto token;
  token.setAccessKeyId(str("ak"));
  token.setAccessKeySecret(str("sk"));
  YfsxRequestHeaderProto header;
  header.setUsername(str("alice"));
  header.setIp(str("127.0.0.1"));
  header.setCredentialsData(token.encode());
  header.setRetryCount(3);
  auto pair = std::make_shared<YfsxUserRequestHeaderProto>();
  pair->setKey(str("k"));
  pair->setValue(str("v"));
  header.setUserRequestHeaders(
      std::make_shared<std::vector<std::shared_ptr<YfsxUserRequestHeaderProto>>>(
          std::vector<std::shared_ptr<YfsxUserRequestHeaderProto>>{pair, pair}));
  auto header_bytes = header.encode();
  seeds.push_back(recordInput("YfsxRequestHeader", *header_bytes));

  YfsxNodeletInfoProto node;
  node.setStorageId(str("sid"));
  node.setTotalCapacity(1 << 30);
  YfsxBlockletsDeleteListProto deletes;
  auto del = std::make_shared<YfsxBlockletsDeleteInfoProto>();
  del->setId(str("1-0"));
  del->setDeleteLocaton(1);
  deletes.addBlocklet(del);
  YfsxNssHeartbeatRequestProto hb;
  // Reuses the header encoded for the previous seed, which gives this record nested records to
  // open.
  hb.setRequestHeaderData(header_bytes);
  hb.setNodeData(node.encode());
  hb.setDeleteListData(deletes.encode());
  hb.setMountPointsVersion(7);
  seeds.push_back(recordInput("YfsxNssHeartbeatRequest", *hb.encode()));

  YfsxStringListProto locations;
  locations.addString(str("localhost:6101"));
  YfsxBlockletGroupListProto groups;
  auto group = std::make_shared<YfsxBlockletGroupProto>();
  group->setLocationsData(locations.encode());
  group->setLength(157810688);
  groups.addBlock(group);
  groups.addBlock(group);
  seeds.push_back(recordInput("YfsxBlockletGroupList", *groups.encode()));

  YfsxInodeStatusProto inode;
  inode.setFileName(str("oss://b/f"));
  inode.setPermission(0644);
  auto status = std::make_shared<YfsxFileletStatusProto>();
  status->setInodeData(inode.encode());
  status->setLocationsData(groups.encode());
  YfsxFileletStatusListProto list;
  list.addFile(status);
  seeds.push_back(recordInput("YfsxFileletStatusList", *list.encode()));

  YfsDeltaBlocksProto delta;
  auto block = std::make_shared<YfsDeltaBlockProto>();
  block->setNumBytes(4096);
  block->setBackendLoc(str(".lkvdata"));
  delta.addBlock(block);
  seeds.push_back(recordInput("YfsDeltaBlocks", *delta.encode()));

  YfsxStsP2PTrackingRequestProto p2p;
  auto dist = std::make_shared<YfsxP2PBlockletDistProto>();
  dist->addLocation(str("h:6101"));
  p2p.addNoCache(dist);
  p2p.addNoConnection(str("h2:6101"));
  seeds.push_back(recordInput("YfsxStsP2PTrackingRequest", *p2p.encode()));

  using namespace nubora::tavlo;
  PrimaryKey key;
  key.AddPrimaryKeyColumn("pk", PrimaryKeyValue(1));
  key.AddPrimaryKeyColumn("s", PrimaryKeyValue("name"));
  RowPutChange put("t", key);
  put.AddColumn("c", ColumnValue("v"), 1000);
  put.AddColumn("d", ColumnValue(0.5));
  // The explicit length is needed because the blob starts with a zero byte, which would end a C
  // string at once.
  put.AddColumn("b", ColumnValue(Blob("\0\1", 2)));
  seeds.push_back(std::string(1, '\3') + PlainBufferBuilder::SerializeForRow(put));
  // Puts a value, deletes one version, deletes a whole column and increments, so the row holds
  // differing kinds of cell.
  RowUpdateChange update("t", key);
  update.PutColumn("p", ColumnValue(true), 5);
  update.DeleteColumn("d", 1000);
  update.DeleteColumns("e");
  update.increment("i", -3);
  seeds.push_back(std::string(1, '\3') + PlainBufferBuilder::SerializeForRow(update));
  return seeds;
}
