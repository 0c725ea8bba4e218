/*
 * Feeds one fuzz input to the reply readers and aborts when a reader leaves no status behind. The
 * first byte, taken modulo 9, picks a response type or the group of XML readers, and the remaining
 * bytes become the document. Rejected input is a normal outcome, so only a crash or a missing
 * status counts as a finding. The seed list uses the same selector values as the switch, so the
 * two have to change together.
 */
#include "fuzz/lkv_reply_fuzz_target.h"

#include <cstdlib>
#include <memory>

#include "datalake/ns_messages.h"
#include "datalake/response_xml.h"

namespace {

// Runs both passes on one response object, in order: the error pass first, then the operation's
// own reader only if that pass returned an ok status. R needs a default constructor,
// parseErrorXml, parseResponse and getStatus.
template <class R>
void read(const std::string& body) {
  R r;
  YfsStatusPtr s = r.parseErrorXml(YdoStrUtil::toPtr(body));
  // Aborting turns a missing status into a crash that the fuzzer records with its input; a plain
  // return would hide it.
  if (s == nullptr) std::abort();
  // A body that is malformed or carries an error ends here, as a correct result.
  if (!s->isOk()) return;
  r.parseResponse();
  // A failed read is a status, never a success with a half-read record.
  if (r.getStatus() == nullptr) std::abort();
}

// A complete status element including its own tag, so seeds 1, 2 and 7 can insert it as it stands;
// seed 2 repeats it to get a list of two.
const std::string kStatus =
    "<status><fileId>7</fileId><length>10</length><path>f</path><permission>420</permission>"
    "<hasAcl>false</hasAcl><owner>o</owner><ownerGroup>g</ownerGroup><mtime>1</mtime><atime>2</atime>"
    "<isDir>false</isDir><storagePolicy>0</storagePolicy><childNum>0</childNum><blockSize>1024</blockSize>"
    "</status>";

// Sibling elements without a common parent, so that the same text fits under response, lastBlock
// or block.
const std::string kLocated =
    "<extendedBlock><poolId>p</poolId><blockId>1</blockId><generationStamp>2</generationStamp>"
    "<numBytes>3</numBytes><backendType>1</backendType><backendLocation>l</backendLocation></extendedBlock>"
    "<offset>0</offset><corrupt>false</corrupt>";

// The readers no operation calls, on one document.
void vocabulary(const std::string& body) {
  YfsResponseXml xml;
  // A document that does not parse has no usable root, so the readers below run only after an ok
  // status.
  if (!xml.parseResponse(YdoStrUtil::toPtr(body))->isOk()) return;
  // All the readers below start from this one node of xml, which therefore stays in scope until
  // the last of them has run.
  auto* root = xml.getResponseNode();
  YdoXAttrList attrs;
  (void)xml.getXAttrs(root, "xAttrs", attrs);  // outcomes differ per input; only crashes count here
  YdoAclStatus acl;
  (void)xml.getAclStatus(root, "aclStatus", acl);
  std::vector<std::shared_ptr<YdoAccessPolicy>> policies;
  (void)xml.getAccessPolicies(root, policies);
  std::shared_ptr<YdoSnapshotDiffReport> report;
  (void)xml.getDiffReport(root, "report", report);
  YdoSnapshotDiffReport::EntryList entries;
  (void)xml.getDiffList(root, entries);
  std::shared_ptr<YdoServerDefaults> defaults;
  (void)xml.getServerDefaults(root, defaults);
}

}  // namespace

int ylkvReplyFuzzOne(const uint8_t* data, size_t size) {
  // Without a first byte there is no selector, and size - 1 would wrap around to a huge length.
  if (size == 0) return 0;
  // The explicit length keeps zero bytes inside the body. An input of one byte gives an empty
  // body, which is still passed to the reader.
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The modulo gives each byte value a reader: 1, 10 and 19 all reach case 1. A new case needs a
  // larger divisor, or its number is never produced.
  switch (data[0] % 9) {
    case 0: read<YlkvAbstractHttpResponse>(body); break;
    case 1: read<YlkvGetFileInfoResponse>(body); break;
    case 2: read<YlkvGetListingResponse>(body); break;
    case 3: read<YlkvGetBlockLocationsResponse>(body); break;
    case 4: read<YlkvAddBlockResponse>(body); break;
    case 5: read<YlkvGetContentSummaryResponse>(body); break;
    case 6: read<YlkvTruncateFileResponse>(body); break;
    case 7: read<YlkvAppendFileResponse>(body); break;
    // Reached only by remainder 8, since 0 to 7 have their own cases.
    default: vocabulary(body); break;
  }
  // libFuzzer takes 0 as an input it may keep in the corpus.
  return 0;
}

std::vector<std::string> ylkvReplyFuzzSeeds() {
  // The selector is added as a string of length one because a literal starting with a zero byte
  // would convert to an empty string. The escapes are octal: '\10' is the value 8, which selects
  // the default branch.
  return {
      std::string(1, '\0') + "<response><errCode>30001</errCode><errMsg>no%20such+file</errMsg></response>",
      std::string(1, '\1') + "<response>" + kStatus + "</response>",
      std::string(1, '\2') + "<response><nextMarker>/d/x</nextMarker><isTruncated>true</isTruncated>"
                             "<fileStatuses>" + kStatus + kStatus + "</fileStatuses></response>",
      std::string(1, '\3') + "<response><fileLength>3</fileLength><underConstruction>false</underConstruction>"
                             "<isLastBlockComplete>true</isLastBlockComplete><lastBlock>" + kLocated +
          "</lastBlock><blocks><block>" + kLocated + "</block></blocks><deltaBlocks><deltaBlock>"
          "<generationStamp>1</generationStamp><deltaOpType>0</deltaOpType><blocks><block><fileOffset>0"
          "</fileOffset><numBytes>1</numBytes><backendType>1</backendType><dataType>0</dataType>"
          "<backendLocation>l</backendLocation><migrateImportBlock><inodeId>9</inodeId></migrateImportBlock>"
          "<objImportBlock><md5>m</md5></objImportBlock></block></blocks></deltaBlock></deltaBlocks></response>",
      std::string(1, '\4') + "<response>" + kLocated + "</response>",
      std::string(1, '\5') + "<response><summary><length>1</length><fileCount>1</fileCount><directoryCount>1"
                             "</directoryCount><quota>0</quota><spaceConsumed>0</spaceConsumed><spaceQuota>0"
                             "</spaceQuota><snapshotLength>0</snapshotLength><snapshotFileCount>0"
                             "</snapshotFileCount><snapshotDirectoryCount>0</snapshotDirectoryCount>"
                             "<snapshotSpaceConsumed>0</snapshotSpaceConsumed></summary></response>",
      std::string(1, '\6') + "<response><result>true</result><truncateResult>FALSE</truncateResult></response>",
      std::string(1, '\7') + "<response>" + kStatus + "<lastBlock>" + kLocated + "</lastBlock></response>",
      std::string(1, '\10') + "<response><xAttrs><xAttr><namespace>1</namespace><name>n</name></xAttr></xAttrs>"
                              "<aclStatus><owner>o</owner><group>g</group><permission>493</permission>"
                              "<stickyBit>false</stickyBit><hasAcl>true</hasAcl><entries><aclEntry><type>0</type>"
                              "<scope>1</scope><permission>7</permission><name>u</name></aclEntry></entries>"
                              "</aclStatus>"
                              "<accessPolicies><policy><policyType>1</policyType><policyStr>p</policyStr></policy>"
                              "</accessPolicies><report><fromSnapshot>a</fromSnapshot><toSnapshot>b</toSnapshot>"
                              "<snapshotRoot>/</snapshotRoot><diffList><diffEntry><diffType>create</diffType>"
                              "<sourcePath>/x</sourcePath><targetPath>/y</targetPath></diffEntry></diffList>"
                              "</report><serverDefaults><blockSize>1</blockSize><bytesPerChecksum>512"
                              "</bytesPerChecksum><writePacketSize>1</writePacketSize><replication>1</replication>"
                              "<fileBufferSize>1</fileBufferSize><encryptDataTransfer>false</encryptDataTransfer>"
                              "<trashInterval>0</trashInterval><checksumType>1</checksumType><keyProviderUri/>"
                              "<storagePolicyId>0</storagePolicyId></serverDefaults></response>",
  };
}
