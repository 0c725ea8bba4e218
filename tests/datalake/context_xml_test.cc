// The call context's public codes, the request bodies and the reply reader.
#include <gtest/gtest.h>

#include <climits>

#include "common/error_codes.h"
#include "common/log_capture.h"
#include "common/test_strings.h"
#include "datalake/datalake_error_codes.h"
#include "datalake/lkv_context.h"
#include "datalake/ns_messages.h"
#include "datalake/request_xml.h"
#include "datalake/response_xml.h"
#include "datalake/rest_response.h"

namespace {

// Each setStatus call must rewrite both the public code and errorMessage. An OK status still
// leaves the text "Caused by error 0: OK", so a maintainer can't take a non-empty message as a
// sign of failure; reset is what brings the message back to the empty string.
TEST(LkvContextTest, MapsStatusesToPublicCodesAndOneLineMessages) {
  YlkvContext ctx(nullptr, nullptr, nullptr);
  ctx.setStatus(YfsStatus::InvalidArgument("Empty path"));
  EXPECT_EQ(4120, ctx.getErrorCode());
  EXPECT_EQ("Caused by error 30004: Invalid argument: Empty path", *ctx.errorMessage);
  EXPECT_FALSE(ctx.isOk());
  ctx.setStatus(YfsStatus::OK());
  EXPECT_EQ(0, ctx.getErrorCode());
  EXPECT_EQ("Caused by error 0: OK", *ctx.errorMessage);
  // The newline is dropped, not replaced by a blank, so "a\nb" becomes "ab" and the message stays
  // on one line.
  ctx.setStatus(YfsStatus::IOError("a\nb"));
  EXPECT_EQ("Caused by error 30005: IO error: ab", *ctx.errorMessage);
  ctx.reset();
  EXPECT_TRUE(ctx.isOk());
  EXPECT_EQ("", *ctx.errorMessage);
  EXPECT_TRUE(ctx.getStatus()->isOk());

  // Each pair is an internal status code and the public code it must map to. The mapping is many
  // to one: 30018, 30021, 30022 and 30034 all give 5002, so the internal code can't be recovered
  // from the public one. The last pair feeds in 12, a value far from the 30000 range, and expects
  // 3005, the same as for 30005.
  const std::pair<int, int> table[] = {{30001, 3001}, {30003, 4001}, {30014, 4001}, {30007, 4112}, {30008, 4130},
                                       {30009, 4121}, {30013, 4122}, {30015, 4129}, {30018, 5002}, {30021, 5002},
                                       {30022, 5002}, {30034, 5002}, {30019, 4133}, {30020, 4110}, {30026, 4111},
                                       {30027, 4123}, {30028, 4124}, {30029, 4125}, {30038, 4126}, {30044, 1005},
                                       {30045, 1005}, {30060, 4127}, {30061, 4128}, {30002, 3005}, {30005, 3005},
                                       {30006, 3005}, {30012, 3005}, {12, 3005}};
  for (const auto& [code, expected] : table) {
    // The status is built from the bare number through a cast, so the table can also hold values
    // such as 12 without naming an enumerator for them.
    ctx.setStatus(std::make_shared<YfsStatus>(static_cast<YfsCode>(code), "m"));
    EXPECT_EQ(expected, ctx.getErrorCode()) << code;
    EXPECT_FALSE(ctx.isOk());
  }
  EXPECT_TRUE(ycomUnsharedDuplicateCodes(kYlkvErrorCodeFamily).empty());
}

// Builds a body in the order the writer needs: initRequest first, then the parameters from the
// callback, then the finished text. A null user and an empty user are passed on differently, as a
// null pointer and as an empty string, so that both can be tested. The text is returned by value,
// because xml ends with this function.
std::string body(const std::function<void(YfsRequestXml&)>& add, const char* user = nullptr) {
  YfsRequestXml xml;
  xml.initRequest(S("x"), user ? S(user) : nullptr);
  add(xml);
  return *xml.getXmlString();
}

TEST(LkvRequestXmlTest, ValuesAreWrittenInOrderAndEscaped) {
  // With no parameters at all the parameters element is still written, in its self-closed form.
  EXPECT_EQ("<requestType>x</requestType><parameters/>", body([](YfsRequestXml&) {}));
  // An empty user name counts as no user: there is no user element, just as with a null pointer.
  EXPECT_EQ("<requestType>x</requestType><parameters/>", body([](YfsRequestXml&) {}, ""));
  // The elements must come in the order of the calls below. The keys "empty" and "null" are
  // missing from this text on purpose, since a string parameter without content writes no element.
  EXPECT_EQ("<requestType>x</requestType><user>u</user><parameters><s>a&amp;b&lt;c</s><i8>-1</i8>"
            "<min>-9223372036854775808</min><u>18446744073709551615</u><b>true</b><bt>0</bt><cloud>1</cloud>"
            "</parameters>",
            body(
                [](YfsRequestXml& x) {
                  x.addRequestParameter(S("s"), S("a&b<c"));
                  x.addRequestParameter(S("empty"), S(""));
                  x.addRequestParameter(S("null"), YdoStringPtr());
                  // int8_t is a character type in C++, so writing it to a stream unconverted would
                  // give a raw byte. The expected text is the number -1.
                  x.addRequestParameter(S("i8"), static_cast<int8_t>(-1));
                  // The smallest int64_t and, on the next line, the largest uint64_t check that
                  // both ends of the 64-bit ranges keep their digits and that the unsigned value
                  // isn't written as -1.
                  x.addRequestParameter(S("min"), static_cast<int64_t>(INT64_MIN));
                  x.addRequestParameter(S("u"), static_cast<uint64_t>(UINT64_MAX));
                  x.addRequestParameter(S("b"), true);
                  // A backend type of 7 comes out as 0, while YfsBackendType_CLOUD comes out as 1,
                  // so a value the writer doesn't know must not reach the body as it stands.
                  x.addRequestParameter(S("bt"), static_cast<YfsBackendType>(7));
                  x.addRequestParameter(S("cloud"), YfsBackendType_CLOUD);
                },
                "u"));
  auto block = std::make_shared<YfsExtendedBlock>();
  block->setBlockId(5);
  block->setGenerationStamp(6);
  block->setNumBytes(7);
  // The empty location must leave no backendLocation element in the block below, whereas the
  // delta's "loc" is written.
  block->setBackendLocation(S(""));
  auto delta = std::make_shared<YfsDeltaBlockInfo>();
  delta->setNumBytes(3);
  delta->setFileOffset(4);
  delta->setBackendType(YfsBackendType_CLOUD);
  delta->setBackendLocation(S("loc"));
  // The leading null entry checks that the writer skips null pointers in a list; the expected text
  // holds a single deltaBlock.
  auto deltas = std::make_shared<YfsDeltaBlockInfoList>(YfsDeltaBlockInfoList{nullptr, delta});
  // Numbers that were not set still appear with their defaults, such as backendType 0 in the block
  // and dataType 0 in the delta.
  EXPECT_EQ("<requestType>x</requestType><parameters><b><blockId>5</blockId><generationStamp>6</generationStamp>"
            "<numBytes>7</numBytes><backendType>0</backendType></b><d><deltaBlock><numBytes>3</numBytes>"
            "<fileOffset>4</fileOffset><dataType>0</dataType><backendType>1</backendType>"
            "<backendLocation>loc</backendLocation></deltaBlock></d><e/></parameters>",
            body([&](YfsRequestXml& x) {
              x.addRequestParameter(S("b"), block);
              x.addRequestParameter(S("none"), YfsExtendedBlockPtr());
              x.addRequestParameter(S("d"), deltas);
              // An empty delta list and a null one differ: this call writes the empty element e,
              // while the null list under "n" below writes nothing.
              x.addRequestParameter(S("e"), std::make_shared<YfsDeltaBlockInfoList>());
              x.addRequestParameter(S("n"), YfsDeltaBlockInfoListPtr());
            }));

  // The capture has to exist before the failing call, or the log line would be missed.
  LogCapture logs;
  YfsRequestXml early;
  // Without initRequest there is no parameters element to add to, so the call returns -1 and logs
  // exactly one line.
  EXPECT_EQ(-1, early.addRequestParameter(S("k"), S("v")));
  EXPECT_EQ(1u, logs.count("Request Haven't Initiated Parameter."));
}

// A single record is written straight under the caller's key, while a list puts each entry into an
// element of its own, xAttr or aclEntry, below that key.
TEST(LkvRequestXmlTest, RecordsOfTheWholeVocabulary) {
  auto attr = std::make_shared<YdoXAttr>();
  attr->setNameSpace(1);
  attr->setName(S("user.a"));
  attr->setValue(S("v"));
  auto acl = std::make_shared<YdoAclEntry>();
  acl->setScope(0);
  acl->setType(2);
  acl->setPermission(7);
  auto status = std::make_shared<YdoFileStatus>();
  status->length = 3;
  // 493 is octal 0755. The body carries it in decimal, so a reader must not take the digits for
  // octal.
  status->permission = std::make_shared<YdoFilePermission>(493);
  status->owner = S("o");
  status->type = 2;
  // In the file status the numbers left unset are written as 0, but strings left unset, such as
  // the path, have no element.
  EXPECT_EQ("<requestType>x</requestType><parameters><x><namespace>1</namespace><name>user.a</name><value>v</value>"
            "</x><l><xAttr><namespace>1</namespace><name>user.a</name><value>v</value></xAttr></l><a><aclEntry>"
            "<scope>0</scope><type>2</type><permission>7</permission></aclEntry></a><f><length>3</length>"
            "<permission>493</permission><owner>o</owner><mtime>0</mtime><atime>0</atime><fileType>2</fileType>"
            "<storagePolicy>0</storagePolicy><storageState>0</storageState><blockSize>0</blockSize>"
            "<blockReplication>0</blockReplication></f></parameters>",
            body([&](YfsRequestXml& x) {
              x.addRequestParameter(S("x"), attr);
              // The null second entry must be skipped, which leaves one xAttr below "l".
              x.addRequestParameter(S("l"), std::make_shared<YdoXAttrList>(YdoXAttrList{attr, nullptr}));
              // An empty attribute list writes no element, unlike the empty delta block list in
              // the test above, which writes an empty one.
              x.addRequestParameter(S("empty"), std::make_shared<YdoXAttrList>());
              x.addRequestParameter(S("a"), std::make_shared<YdoAclEntry::List>(YdoAclEntry::List{acl}));
              x.addRequestParameter(S("f"), status);
            }));
  LogCapture logs;
  YfsRequestXml xml;
  // The request is initialised first so that the -1 below can come from the null status and not
  // from a missing initRequest.
  xml.initRequest(S("x"), nullptr);
  EXPECT_EQ(-1, xml.addRequestParameter(S("f"), std::shared_ptr<YdoFileStatus>()));
  EXPECT_TRUE(logs.contains("File Status is empty"));
}

TEST(LkvRequestXmlTest, OperationBodiesFollowTheirTables) {
  auto built = [](YlkvOperationRequest& r) {
    // Without a store the framing fails; the body is built all the same.
    auto ctx = std::make_shared<YlkvContext>(nullptr, nullptr, nullptr);
    // Preparing the request is what builds the body, so getBody has to come after it. Each request
    // below is set up in full before it goes through here.
    r.prepareRequest(ctx, kRestServiceDfs);
    return *r.getBody();
  };
  YlkvGetFileInfoRequest info;
  // Paths are percent-encoded before they go into the XML. The slash is encoded too and the blank
  // becomes %20, not a plus sign, so "/a b" turns into "%2Fa%20b".
  info.setPath(S("/a b"));
  info.setRequestUser(S("alice"));
  EXPECT_EQ("<requestType>getFileInfo</requestType><user>alice</user><parameters><path>%2Fa%20b</path>"
            "</parameters>",
            built(info));
  // Block size and replication were not set and go out as 0, while createParent defaults to true.
  // Changing one of these defaults changes what a caller sends without asking for it.
  YlkvCreateFileRequest create;
  create.setPath(S("/f"));
  create.setClientName(S("c"));
  EXPECT_EQ("<requestType>createFile</requestType><parameters><path>%2Ff</path><clientName>c</clientName>"
            "<blockSize>0</blockSize><replication>0</replication><createParent>true</createParent></parameters>",
            built(create));
  // The default for the last block length is -1, which keeps "not given" apart from a real length
  // of 0. The file id, in contrast, defaults to 0.
  YlkvFsyncFileRequest fsync;
  fsync.setPath(S("/f"));
  fsync.setClientName(S("c"));
  EXPECT_EQ("<requestType>fsyncFile</requestType><parameters><path>%2Ff</path><fileId>0</fileId>"
            "<clientName>c</clientName><lastBlockLength>-1</lastBlockLength></parameters>",
            built(fsync));
  // maxkeys goes out as -1 when no limit was set, and needLocation as false.
  YlkvGetListingRequest listing;
  listing.setPath(S("/d"));
  EXPECT_EQ("<requestType>getListing</requestType><parameters><path>%2Fd</path><maxkeys>-1</maxkeys>"
            "<needLocation>false</needLocation></parameters>",
            built(listing));
  YlkvRenewLeaseRequest renew;
  renew.setClientName(S("c"));
  EXPECT_EQ("<requestType>renewLease</requestType><parameters><clientName>c</clientName></parameters>",
            built(renew));
  // The operation's name in the body is "remove", not "delete" as the class name suggests. The
  // recursive flag is sent even when unset, as false.
  YlkvDeleteRequest remove;
  remove.setPath(S("/d"));
  EXPECT_EQ("<requestType>remove</requestType><parameters><path>%2Fd</path><recursive>false</recursive>"
            "</parameters>",
            built(remove));
  YlkvTruncateFileRequest truncate;
  truncate.setPath(S("/f"));
  truncate.setSize(9);
  truncate.setClientName(S("c"));
  EXPECT_EQ("<requestType>truncateFile</requestType><parameters><path>%2Ff</path><size>9</size>"
            "<clientName>c</clientName></parameters>",
            built(truncate));
  YlkvDeltaAddBlockRequest delta;
  delta.setPath(S("/f"));
  // The list is empty but not null, so the deltaBlocks element is still present in its self-closed
  // form.
  delta.setBlocks(std::make_shared<YfsDeltaBlockInfoList>());
  EXPECT_EQ("<requestType>deltaAddBlock</requestType><parameters><path>%2Ff</path>"
            "<deltaGeneration>0</deltaGeneration><fileId>0</fileId><deltaBlocks/></parameters>",
            built(delta));
  YlkvCompleteFileRequest complete;
  complete.setPath(S("/f"));
  EXPECT_EQ("<requestType>completeFile</requestType><parameters><path>%2Ff</path><fileId>0</fileId>"
            "</parameters>",
            built(complete));
  // This reads the first request again after built() has prepared it; the first query key must be
  // the service name "dfs".
  EXPECT_EQ("dfs", info.getQueryParas().begin()->first);
}

// A reply document read by the reader.
struct Reply {
  // The status is initialised by a call on xml, and C++ initialises members in the order of
  // declaration. So xml must stay declared above s, or the parser would be used before it is
  // constructed.
  explicit Reply(const std::string& text) : s(xml.parseResponse(S(text))) {}
  YfsResponseXml xml;
  YfsStatusPtr s;
};

// The fields shared by the file status tests. storagePolicy is left out, so that each test can add
// it or show what its absence does. The id has leading zeros and the permission is larger than 16
// bits, both on purpose.
const std::string kStatus =
    "<fileId>007</fileId><length>10</length><path>p</path><permission>70000</permission><owner>o</owner>"
    "<ownerGroup>g</ownerGroup><mtime>1</mtime><atime>2</atime>";

TEST(LkvResponseXmlTest, DocumentsAndScalarFields) {
  // The key is case sensitive: an element "Response" is not a "response", so the document parses
  // but the key is missing. The empty text below ends the same way.
  EXPECT_EQ("Missing response key", Reply("<Response/>").s->message());
  EXPECT_EQ("Missing response key", Reply("").s->message());
  // The closing tag lacks its last bracket, so this fails in the parser, with another message than
  // a missing key.
  EXPECT_EQ("Bad Rest Response", Reply("<response><a></response").s->message());
  // Long runs of opening brackets, and below them 5000 nested elements that are not closed, must
  // end in an error status and not in a crash of the parser.
  EXPECT_EQ("Bad Rest Response", Reply(std::string(100000, '<')).s->message());
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<a>";
  EXPECT_EQ("Bad Rest Response", Reply("<response>" + deep).s->message());

  // The declaration, a comment and a foreign element come before the response, so the reader has
  // to search for its key and not take the first node it meets.
  Reply r("<?xml version=\"1.0\"?><!-- c --><other/><response><s></s><b>TrUe</b><nb> true</nb><n>12abc</n>"
          "<l>abc</l><e></e><big>99999999999</big></response>");
  ASSERT_TRUE(r.s->isOk());
  auto* root = r.xml.getResponseNode();
  YdoStringPtr text;
  // The arguments after the output are the default and whether the value is required. An element
  // that is present but empty satisfies "required" and gives an empty string.
  EXPECT_TRUE(r.xml.getNodeString(root, "s", text, nullptr, true)->isOk());
  EXPECT_EQ("", *text);
  // Cleared so that the null check below can't pass or fail on the string left by the previous
  // read.
  text = nullptr;
  EXPECT_TRUE(r.xml.getNodeString(root, "absent", text, nullptr, false)->isOk());
  EXPECT_EQ(nullptr, text);
  EXPECT_EQ("Not Found required value : absent", r.xml.getNodeString(root, "absent", text, nullptr, true)->message());
  bool b = false;
  // Bool values are compared without regard to case, so "TrUe" is true.
  EXPECT_TRUE(r.xml.getNodeBool(root, "b", b, false, true)->isOk());
  EXPECT_TRUE(b);
  // The value is not trimmed. The blank before "true" in the message belongs to the value " true",
  // as the int and long messages below, which join the value directly, show.
  EXPECT_EQ(" Invalid bool value true", r.xml.getNodeBool(root, "nb", b, false, true)->message());
  int32_t i = 0;
  // Reading stops at the first character that is not a digit, so "12abc" gives 12 without an
  // error.
  EXPECT_TRUE(r.xml.getNodeInt(root, "n", i, 0, true)->isOk());
  EXPECT_EQ(12, i);
  // For numbers an empty element gives the default, here 5, even though the value is required. A
  // missing element would be an error.
  EXPECT_TRUE(r.xml.getNodeInt(root, "e", i, 5, true)->isOk());
  EXPECT_EQ(5, i);
  // 99999999999 is above the int32_t maximum of 2147483647. The value is refused, not cut to 32
  // bits.
  EXPECT_EQ(" Invalid int value99999999999", r.xml.getNodeInt(root, "big", i, 0, true)->message());
  int64_t l = 0;
  // Trailing letters are tolerated, but a value with no leading digits is an error.
  EXPECT_EQ(" Invalid long valueabc", r.xml.getNodeLong(root, "l", l, 0, true)->message());
  YfsResponseXml unparsed;
  // The check for a parsed document comes before the lookup, so even an optional value fails here
  // and the null node does no harm.
  EXPECT_EQ("Bad Rest Response", unparsed.getNodeString(nullptr, "x", text, nullptr, false)->message());
}

TEST(LkvResponseXmlTest, FileStatusRecords) {
  // The reader and its document end when this lambda returns, so the strings in status must not
  // depend on them.
  auto read = [](const std::string& fields) {
    Reply r("<response><status>" + fields + "</status></response>");
    auto status = std::make_shared<YdoFileStatus>();
    YfsStatusPtr s = r.xml.getFileStatus(r.xml.getResponseNode(), status);
    return std::make_pair(s, status);
  };
  // The empty symlink element is enough to make the type 3; its text doesn't matter.
  auto [s, st] = read(kStatus + "<symlink/><storagePolicy>2</storagePolicy>");
  ASSERT_TRUE(s->isOk()) << s->message();
  EXPECT_EQ(3, st->type);
  // "007" comes back as "7", so the id goes through a number before it is stored as a string.
  EXPECT_EQ("7", *st->fileId);
  // The reply has no backendLocation and no replication. They are optional, with ".lkvdata" and 0
  // as their values.
  EXPECT_EQ(".lkvdata", *st->backendLocation);
  EXPECT_EQ(0, st->replication);
  EXPECT_EQ(2, st->storagePolicy);
  int16_t perm = 0;
  Reply p("<response><permission>70000</permission></response>");
  EXPECT_TRUE(p.xml.getNodeShort(p.xml.getResponseNode(), "permission", perm, -1, true)->isOk());
  // A short keeps the low 16 bits: 70000 - 65536 = 4464. This differs from the int reader, which
  // refuses a value that is too large. The default of -1 isn't used, as the element is present.
  EXPECT_EQ(4464, perm);
  // isDir is stronger than symlink: with both present the type is 1. With neither, as in the next
  // check, it is 2.
  EXPECT_EQ(1, read(kStatus + "<isDir>true</isDir><symlink>x</symlink><storagePolicy>0</storagePolicy>")
                   .second->type);
  EXPECT_EQ(2, read(kStatus + "<storagePolicy>0</storagePolicy>").second->type);
  // Without storagePolicy the call fails, but the fields read earlier are already in the caller's
  // object. A caller must therefore look at the status before using it.
  auto missing = read(kStatus);
  EXPECT_EQ(30002, static_cast<int>(missing.first->code()));
  EXPECT_EQ("Not Found required value : storagePolicy", missing.first->message());
  // Fields read before the failure stay.
  EXPECT_EQ("o", *missing.second->owner);

  // The third entry has an id and no length, so reading stops there. The two complete entries
  // before it stay in the vector, although the call as a whole reports an error.
  Reply list("<response><fileStatuses><status>" + kStatus + "<storagePolicy>0</storagePolicy></status><status>" +
             kStatus + "<storagePolicy>0</storagePolicy></status><status><fileId>1</fileId></status>"
             "</fileStatuses></response>");
  std::vector<std::shared_ptr<YdoFileStatus>> statuses;
  EXPECT_EQ("Not Found required value : length",
            list.xml.getFileStatuses(list.xml.getResponseNode(), statuses)->message());
  EXPECT_EQ(2u, statuses.size());
}

TEST(LkvResponseXmlTest, LocatedBlocksAndDeltaGenerations) {
  // This block has no backendLocation, which the reader must fill in.
  const std::string located =
      "<extendedBlock><poolId>p</poolId><blockId>1</blockId><generationStamp>2</generationStamp><numBytes>3"
      "</numBytes><backendType>1</backendType></extendedBlock><offset>5</offset><corrupt>false</corrupt>";
  // The second block has an empty pool id and backend type 2, and the third has no extendedBlock
  // at all. Neither stops the reading, and both count in the result of three.
  Reply r("<response><fileLength>3</fileLength><underConstruction>false</underConstruction><isLastBlockComplete>"
          "true</isLastBlockComplete><blocks><block>" + located + "</block><block><extendedBlock><poolId/><blockId>"
          "1</blockId><generationStamp>2</generationStamp><numBytes>3</numBytes><backendType>2</backendType>"
          "</extendedBlock><offset>0</offset><corrupt>true</corrupt></block><block><offset>0</offset><corrupt>"
          "false</corrupt></block></blocks><deltaBlocks><deltaBlock><generationStamp>4</generationStamp>"
          "<deltaOpType>0</deltaOpType><blocks><block><fileOffset>1</fileOffset><numBytes>2</numBytes>"
          "<backendType>1</backendType><dataType>1</dataType><backendLocation>l</backendLocation><objImportBlock/>"
          "</block></blocks></deltaBlock></deltaBlocks></response>");
  YfsLocatedBlocksInfoPtr blocks;
  YfsStatusPtr s = r.xml.getLocatedBlocks(r.xml.getResponseNode(), blocks);
  ASSERT_TRUE(s->isOk()) << s->message();
  ASSERT_EQ(3u, blocks->getLocatedBlocks()->size());
  const auto& first = (*blocks->getLocatedBlocks())[0];
  EXPECT_EQ(YfsBackendType_CLOUD, first->getBackendType());
  EXPECT_EQ(".lkvdata", *first->getBackendLocation());
  EXPECT_EQ(5, first->getStartOffset());
  // Type 2 is read as YfsBackendType_LOCAL, in line with the request writer, which turns an
  // unknown 7 into 0.
  EXPECT_EQ(YfsBackendType_LOCAL, (*blocks->getLocatedBlocks())[1]->getBackendType());
  ASSERT_EQ(1u, blocks->getDeltaBlocks()->size());
  const auto delta = (*blocks->getDeltaBlocks())[0];
  // The delta's generation comes from the element named generationStamp.
  EXPECT_EQ(4, delta->getDeltaGeneration());
  ASSERT_EQ(1u, delta->getDeltaBlocks()->size());
  // The objImportBlock element is empty, yet its presence alone must create the object, because a
  // null pointer means that the block is no import.
  EXPECT_NE(nullptr, (*delta->getDeltaBlocks())[0]->getObjImportBlock());

  Reply noBlocks("<response><fileLength>3</fileLength><underConstruction>false</underConstruction>"
                 "<isLastBlockComplete>true</isLastBlockComplete></response>");
  // The output starts out non-null, so that the comparison below proves that a failed read leaves
  // the caller's pointer alone.
  YfsLocatedBlocksInfoPtr keep = blocks;
  EXPECT_EQ("Missing blocks", noBlocks.xml.getLocatedBlocks(noBlocks.xml.getResponseNode(), keep)->message());
  EXPECT_EQ(blocks, keep);
  // In a delta block the location is required, whereas a located block without one gets
  // ".lkvdata".
  Reply noLocation("<response><deltaBlocks><deltaBlock><generationStamp>4</generationStamp><deltaOpType>0"
                   "</deltaOpType><blocks><block><fileOffset>1</fileOffset><numBytes>2</numBytes><backendType>1"
                   "</backendType><dataType>1</dataType></block></blocks></deltaBlock></deltaBlocks></response>");
  std::vector<YfsDeltaBlocksInfoPtr> generations;
  EXPECT_EQ("Not Found required value : backendLocation",
            noLocation.xml.getDeltaBlocksInfos(noLocation.xml.getResponseNode(), generations)->message());
}

TEST(LkvResponseXmlTest, VocabularyReaders) {
  LogCapture quiet;
  // The document has a diffList twice, inside the report with type "rename" and directly under the
  // response with type "moved". The two readers must each find their own.
  Reply r("<response><attrs><xAttr><namespace>1</namespace><name>n</name></xAttr></attrs><accessPolicies><policy>"
          "<policyType>2</policyType><policyStr>p</policyStr></policy></accessPolicies><report><fromSnapshot>a"
          "</fromSnapshot><toSnapshot>b</toSnapshot><snapshotRoot>/</snapshotRoot><diffList><diffEntry><diffType>"
          "rename</diffType><sourcePath>/x</sourcePath><targetPath>/y</targetPath></diffEntry></diffList></report>"
          "<diffList><diffEntry><diffType>moved</diffType><sourcePath>/x</sourcePath><targetPath>/y</targetPath>"
          "</diffEntry></diffList><serverDefaults><blockSize>-1</blockSize></serverDefaults></response>");
  auto* root = r.xml.getResponseNode();
  YdoXAttrList attrs;
  ASSERT_TRUE(r.xml.getXAttrs(root, "attrs", attrs)->isOk());
  ASSERT_EQ(1u, attrs.size());
  // The attribute had no value element; the reader gives an empty string, so callers can
  // dereference it.
  EXPECT_EQ("", *attrs[0]->getValue());
  // An absent attribute list is an error, but an absent diff report further down is OK and leaves
  // the pointer null. A caller of getDiffReport has to check both.
  EXPECT_EQ("Missing xAttrs", r.xml.getXAttrs(root, "none", attrs)->message());
  std::vector<std::shared_ptr<YdoAccessPolicy>> policies;
  ASSERT_TRUE(r.xml.getAccessPolicies(root, policies)->isOk());
  EXPECT_EQ(2, policies.at(0)->getPolicyType());
  std::shared_ptr<YdoSnapshotDiffReport> report;
  ASSERT_TRUE(r.xml.getDiffReport(root, "report", report)->isOk());
  ASSERT_NE(nullptr, report);
  EXPECT_EQ(3, report->getEntries()->at(0)->getType());
  std::shared_ptr<YdoSnapshotDiffReport> none;
  EXPECT_TRUE(r.xml.getDiffReport(root, "absent", none)->isOk());
  EXPECT_EQ(nullptr, none);
  YdoSnapshotDiffReport::EntryList entries;
  // A type word that isn't known fails the read and is named in the message; it is not turned into
  // a default type.
  EXPECT_EQ("Cannot find type for moved", r.xml.getDiffList(root, entries)->message());
  std::shared_ptr<YdoServerDefaults> defaults;
  YfsStatusPtr s = r.xml.getServerDefaults(root, defaults);
  // The block size parses well as a number and is refused for its range, hence 30004, the invalid
  // argument code, and not the 30002 used for a reply that can't be read.
  EXPECT_EQ(30004, static_cast<int>(s->code()));
  EXPECT_EQ("Invalid blockSize -1", s->message());
}

TEST(LkvResponseTest, ErrorDocuments) {
  struct Case {
    std::string body;
    int code;
    std::string message;
  };
  // The message is URL-decoded, with %20 and the plus sign both giving a blank. Codes keep their
  // low 16 bits: 65547 - 65536 = 11. For 65536 those bits are 0, which would mean OK, so 30005
  // takes its place. If the code or the message can't be read, the result is 30002.
  const Case cases[] = {
      {"<response><errCode>12</errCode><errMsg>a%20b+c</errMsg></response>", 12, "a b c"},
      {"<response><errCode>0</errCode><errMsg>m</errMsg></response>", 0, ""},
      {"<response><errCode>12</errCode></response>", 0, ""},
      {"<response><errCode>65547</errCode><errMsg>x</errMsg></response>", 11, "x"},
      // A multiple of 65536 must not read as success.
      {"<response><errCode>65536</errCode><errMsg>x</errMsg></response>", 30005, "x"},
      {"<response><errCode>1</errCode><errMsg>%zz</errMsg></response>", 30002, "Failed to decode error message"},
      {"<response><errCode>x</errCode></response>", 30002, " Invalid int valuex"},
      {"no xml <", 30002, "Bad Rest Response"},
  };
  LogCapture quiet;
  for (const auto& c : cases) {
    // A new response for each row, so that no status is carried over from the row before.
    YlkvAbstractHttpResponse r;
    YfsStatusPtr s = r.parseErrorXml(S(c.body));
    EXPECT_EQ(c.code, static_cast<int>(s->code())) << c.body;
    // The rows with code 0 have an empty message just to fill the field; the text of an OK status
    // isn't checked.
    if (c.code != 0) {
      EXPECT_EQ(c.message, s->message()) << c.body;
    }
  }
  // A failed exchange: the low 16 bits of its code, and never 0.
  YlkvAbstractHttpResponse r;
  auto failed = std::make_shared<YcomHttpResponse>();
  // 6500 fits in 16 bits and passes unchanged, into the response's own status as well as the one
  // from getNimboStatus.
  failed->setStatus(6500, S("busy"));
  r.setYcomHttpResponse(failed);
  EXPECT_EQ(6500, static_cast<int>(r.getStatus()->code()));
  EXPECT_EQ(6500, r.getNimboStatus()->getErrCode());
  // The low 16 bits of 65536 are 0, so the code becomes 30005, and the null message must turn into
  // the text "null" instead of being dereferenced.
  failed->setStatus(65536, nullptr);
  r.setYcomHttpResponse(failed);
  EXPECT_EQ(30005, static_cast<int>(r.getStatus()->code()));
  EXPECT_EQ("null", r.getStatus()->message());
  // No headers were set, yet both getters must return a pointer to an empty string, as the test
  // dereferences them without a check.
  EXPECT_EQ("", *r.getRequestId());
  EXPECT_EQ("", *r.getServerTime());
}

TEST(LkvResponseTest, OperationReaders) {
  // The order matters: the error fields are looked at first, and the operation's own fields are
  // read only if there was no error. parseResponse reports through the response object, so the
  // status is fetched from there afterwards.
  auto parse = [](YlkvAbstractHttpResponse& r, const std::string& body) {
    YfsStatusPtr s = r.parseErrorXml(S(body));
    if (s->isOk()) r.parseResponse();
    return r.getStatus();
  };
  YlkvAddBlockResponse add;
  EXPECT_EQ("Not Found required value : offset",
            parse(add, "<response><extendedBlock><poolId>p</poolId><blockId>1</blockId><generationStamp>2"
                       "</generationStamp><numBytes>3</numBytes><backendType>1</backendType></extendedBlock>"
                       "</response>")
                ->message());
  // The block comes before the missing offset, so it is already stored, with its default location,
  // when the read fails.
  EXPECT_EQ(".lkvdata", *add.getExtendedBlock()->getBackendLocation());
  EXPECT_EQ(1, add.getExtendedBlock()->getBlockId());
  YlkvMkdirsResponse mk;
  EXPECT_EQ("Not Found required value : result", parse(mk, "<response/>")->message());
  // A failed read must leave the result false, so that it can't be mistaken for success.
  EXPECT_FALSE(mk.getResult());
  YlkvGetContentSummaryResponse summary;
  EXPECT_EQ("Missing summary", parse(summary, "<response/>")->message());
  // The same object is read again. Length, file count and directory count come before quota and
  // are kept, while the quota stays at -1, which differs from a quota of 0.
  EXPECT_EQ("Not Found required value : quota",
            parse(summary, "<response><summary><length>1</length><fileCount>2</fileCount><directoryCount>3"
                           "</directoryCount></summary></response>")
                ->message());
  EXPECT_EQ(1, summary.getLength());
  EXPECT_EQ(-1, summary.getQuota());
  YlkvRenewLeaseResponse renew;
  // This operation has no required fields, so a bare response element is a success.
  EXPECT_TRUE(parse(renew, "<response/>")->isOk());
}

}  // namespace
