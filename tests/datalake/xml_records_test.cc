// Request-body records no operation of this client sends (datanode, user
// groups, proxy-user rules, concat sources) and the ACL-status reply reader.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "common/log_capture.h"
#include "common/test_strings.h"
#include "datalake/request_xml.h"
#include "datalake/response_xml.h"

namespace {

// Shared vector of shared records, the shape the repeated-key writers take. Both levels can be
// null: the list pointer itself and each entry in it.
template <class T>
using ListPtr = std::shared_ptr<std::vector<std::shared_ptr<T>>>;

// Callers name T explicitly because it cannot be deduced from a braced list that is empty or mixes
// records with nullptr.
template <class T>
ListPtr<T> listOf(std::initializer_list<std::shared_ptr<T>> items) {
  return std::make_shared<std::vector<std::shared_ptr<T>>>(items);
}

// A nullptr item becomes a null list entry rather than an empty string, so tests can feed both
// kinds of blank entry to a writer.
YdoStringListPtr names(std::initializer_list<const char*> items) {
  auto out = std::make_shared<YdoStringList>();
  for (const char* i : items) out->push_back(i == nullptr ? nullptr : S(i));
  return out;
}

// Runs the writers in `add` on a freshly initialised request and returns the XML after the fixed
// requestType element, so expectations start at `<parameters>`. If the text does not begin with
// that element, the whole of it comes back behind "bad head: ", which makes the caller's
// comparison fail with the real output visible.
std::string params(const std::function<void(YfsRequestXml&)>& add) {
  YfsRequestXml xml;
  xml.initRequest(S("x"), nullptr);
  add(xml);
  const std::string text = *xml.getXmlString();
  const std::string head = "<requestType>x</requestType>";
  return text.substr(0, head.size()) == head ? text.substr(head.size()) : "bad head: " + text;
}

TEST(LkvRequestXmlRecordsTest, DatanodeRecordKeepsItsOrder) {
  // The constructor takes the ports as transfer, info, secure info, ipc, while the XML puts ipc
  // third and secure info last, after the host name. Four different numbers make any swap show up.
  // The empty third string appears nowhere in the output.
  auto node = std::make_shared<YfsDatanodeInfo>(
      std::make_shared<YfsDatanodeID>(S("10.0.0.1"), S("h&'\">1"), S(""), 9866, 9864, 9865, 9867));
  EXPECT_EQ(
      "<parameters><dn><xferPort>9866</xferPort><infoPort>9864</infoPort><ipcPort>9867</ipcPort>"
      "<ipAddr>10.0.0.1</ipAddr><hostName>h&amp;&apos;&quot;&gt;1</hostName>"
      "<infoSecurePort>9865</infoSecurePort></dn><after>1</after></parameters>",
      params([&](YfsRequestXml& x) {
        EXPECT_EQ(0, x.addRequestParameter(S("dn"), node));
        EXPECT_EQ(0, x.addRequestParameter(S("none"), YfsDatanodeInfoPtr()));
        x.addRequestParameter(S("after"), static_cast<int32_t>(1));
      }));
}

TEST(LkvRequestXmlRecordsTest, RepeatedKeyListsWriteOneElementPerEntry) {
  auto alice = std::make_shared<YdoUserGroupsMapping>();
  alice->setUser(S("alice"));
  // Blank entries are dropped whether empty or null, so four names give two group elements, and
  // the `<` in the last one is escaped.
  alice->setGroups(names({"g1", "", nullptr, "g<2"}));
  // A missing user leaves out the user element, but groups is written as `<groups/>` for an empty
  // list and a null one alike, as the next record shows.
  auto lonely = std::make_shared<YdoUserGroupsMapping>();  // no user, empty groups
  auto noList = std::make_shared<YdoUserGroupsMapping>();
  noList->setUser(S("bob"));
  noList->setGroups(nullptr);

  auto rule = std::make_shared<YdoProxyUserRule>();
  rule->setProxyUser(S("hue"));
  rule->setUsers(names({"u1", "", "u2"}));
  rule->setGroups(nullptr);
  rule->setHosts(names({"h1"}));
  // With nothing set, all three list elements are still written empty and only proxyUser is left
  // out.
  auto bare = std::make_shared<YdoProxyUserRule>();

  auto src = std::make_shared<YdoConcatSource>();
  src->setPath(S("/a b"));
  auto noPath = std::make_shared<YdoConcatSource>();

  EXPECT_EQ(
      "<parameters>"
      "<m><user>alice</user><groups><group>g1</group><group>g&lt;2</group></groups></m>"
      "<m><groups/></m><m><user>bob</user><groups/></m>"
      "<r><proxyUser>hue</proxyUser><users><user>u1</user><user>u2</user></users><groups/>"
      "<hosts><host>h1</host></hosts></r><r><users/><groups/><hosts/></r>"
      "<c><source>/a b</source></c><c/>"
      "</parameters>",
      params([&](YfsRequestXml& x) {
        // The key is repeated for each record with no wrapper around the list. The null entry is
        // skipped, so four entries give three `<m>` elements.
        EXPECT_EQ(0, x.addRequestParameter(
                         S("m"), listOf<YdoUserGroupsMapping>({alice, nullptr, lonely, noList})));
        // A null list and an empty list both return 0 and leave no trace of their key.
        EXPECT_EQ(0, x.addRequestParameter(S("mNone"), ListPtr<YdoUserGroupsMapping>()));
        EXPECT_EQ(0, x.addRequestParameter(S("mEmpty"), listOf<YdoUserGroupsMapping>({})));
        EXPECT_EQ(0,
                  x.addRequestParameter(S("r"), listOf<YdoProxyUserRule>({rule, nullptr, bare})));
        EXPECT_EQ(0, x.addRequestParameter(S("rEmpty"), listOf<YdoProxyUserRule>({})));
        EXPECT_EQ(0,
                  x.addRequestParameter(S("c"), listOf<YdoConcatSource>({src, nullptr, noPath})));
        EXPECT_EQ(0, x.addRequestParameter(S("cNone"), ListPtr<YdoConcatSource>()));
      }));
}

TEST(LkvRequestXmlRecordsTest, ConfigurationNameAndTypeLists) {
  using Conf = std::map<YdoStringPtr, YdoStringPtr>;
  // The map is keyed by string pointers, so its order follows the pointers and not the text. A
  // single entry keeps the expected XML fixed.
  auto conf = std::make_shared<Conf>(Conf{{S("dfs.k"), S("a&b")}});
  EXPECT_EQ(
      "<parameters><NamespaceConfiguration><property><name>dfs.k</name><value>a&amp;b</value>"
      "</property></NamespaceConfiguration><NamespaceConfiguration><name>n1</name><name>n2</name>"
      "</NamespaceConfiguration><t><type>hot</type></t><t/></parameters>",
      params([&](YfsRequestXml& x) {
        EXPECT_EQ(0, x.addRequestParameterForConfig(nullptr, conf));
        // An empty map succeeds without adding a NamespaceConfiguration element; the second one in
        // the expected text comes from the names call.
        EXPECT_EQ(0, x.addRequestParameterForConfig(nullptr, std::make_shared<Conf>()));
        EXPECT_EQ(0, x.addRequestParameterForNames(nullptr, names({"n1", "n2"})));
        // Three entries give two `<t>` elements, one holding hot and one empty, so one of the two
        // blank entries writes nothing at all.
        EXPECT_EQ(0, x.addRequestParameterRename2Types(S("t"), names({"hot", nullptr, ""})));
        EXPECT_EQ(0, x.addRequestParameterRename2Types(S("none"), YdoStringListPtr()));
      }));

  // A null entry stops the writer and leaves no configuration element.
  LogCapture logs;
  auto bad = std::make_shared<Conf>(Conf{{S("k"), nullptr}});
  EXPECT_EQ("<parameters/>", params([&](YfsRequestXml& x) {
              EXPECT_EQ(-1, x.addRequestParameterForConfig(nullptr, bad));
              // The valid n1 comes before the blank entry, yet no part of it remains in the
              // output: failure is all or nothing. This is stricter than the group lists, which
              // skip blanks and succeed.
              EXPECT_EQ(-1, x.addRequestParameterForNames(nullptr, names({"n1", ""})));
            }));
  EXPECT_EQ(1u, logs.count("Invalid config: contain null parameter"));
  EXPECT_EQ(1u, logs.count("Invalid name: contain null parameter"));
}

// Without initRequest each writer returns -1 and logs once, giving four messages for four calls.
// The records are non-null and the lists non-empty, so the result cannot come from the
// nothing-to-write case.
TEST(LkvRequestXmlRecordsTest, WritersBeforeInitWriteNothing) {
  LogCapture logs;
  YfsRequestXml xml;
  EXPECT_EQ(-1, xml.addRequestParameter(
                    S("dn"), std::make_shared<YfsDatanodeInfo>(std::make_shared<YfsDatanodeID>(
                                 S("ip"), S("h"), S("u"), 1, 2, 3, 4))));
  EXPECT_EQ(-1, xml.addRequestParameter(S("m"), listOf<YdoUserGroupsMapping>(
                                                    {std::make_shared<YdoUserGroupsMapping>()})));
  EXPECT_EQ(-1, xml.addRequestParameter(
                    S("r"), listOf<YdoProxyUserRule>({std::make_shared<YdoProxyUserRule>()})));
  EXPECT_EQ(-1, xml.addRequestParameter(
                    S("c"), listOf<YdoConcatSource>({std::make_shared<YdoConcatSource>()})));
  EXPECT_EQ(4u, logs.count("Request Haven't Initiated Parameter."));
  // The string pointer is dereferenced directly, so even an uninitialised request has to return a
  // non-null, empty string.
  EXPECT_EQ("", *xml.getXmlString());
}

TEST(LkvResponseXmlAclTest, ReadsOwnerPermissionAndEntries) {
  YfsResponseXml xml;
  // The reply mixes edge cases: an empty but present group, an upper-case boolean, an unknown
  // element between the entries and a second entry without a name.
  ASSERT_TRUE(
      xml.parseResponse(
             S("<response><acl><owner>o</owner><group></group><permission>70000</permission>"
               "<stickyBit>TRUE</stickyBit><hasAcl>true</hasAcl><entries>"
               "<aclEntry><type>1</type><scope>0</scope><permission>5</permission>"
               "<name>staff</name></aclEntry><other/>"
               "<aclEntry><type>2</type><scope>1</scope><permission>7</permission></aclEntry>"
               "</entries></acl></response>"))
          ->isOk());
  YdoAclStatus acl;
  ASSERT_TRUE(xml.getAclStatus(xml.getResponseNode(), "acl", acl)->isOk());
  EXPECT_EQ("o", *acl.getOwner());
  EXPECT_EQ("", *acl.getGroup());
  EXPECT_TRUE(acl.isStickyBit());
  ASSERT_NE(nullptr, acl.getPermission());
  // 70000 does not fit in 16 bits and is narrowed instead of rejected: 70000 - 65536 = 4464. The
  // expected value goes through YdoFilePermission too, so both sides undergo the same conversion.
  EXPECT_EQ(static_cast<int16_t>(YdoFilePermission(static_cast<int16_t>(4464)).toShort()),
            acl.getPermission()->toShort());
  EXPECT_TRUE(acl.getPermission()->getAclBit());
  ASSERT_EQ(2u, acl.getEntries()->size());
  const auto& first = *acl.getEntries()->at(0);
  EXPECT_EQ(1, first.getType());
  EXPECT_EQ(0, first.getScope());
  EXPECT_EQ(5, first.getPermission());
  EXPECT_EQ("staff", *first.getName());
  const auto& second = *acl.getEntries()->at(1);
  EXPECT_EQ(2, second.getType());
  EXPECT_EQ(1, second.getScope());
  // An absent name is read as an empty string, not as null.
  ASSERT_NE(nullptr, second.getName());
  EXPECT_EQ("", *second.getName());

  // Without entries or hasAcl: no entries and no ACL flag.
  YfsResponseXml plain;
  ASSERT_TRUE(plain
                  .parseResponse(S(
                      "<response><acl><owner>o</owner><group>g</group><permission>493</permission>"
                      "<stickyBit>false</stickyBit></acl></response>"))
                  ->isOk());
  YdoAclStatus bare;
  ASSERT_TRUE(plain.getAclStatus(plain.getResponseNode(), "acl", bare)->isOk());
  // The entry list is non-null even when the reply has no entries element, so callers can iterate
  // without a check.
  EXPECT_TRUE(bare.getEntries()->empty());
  EXPECT_FALSE(bare.getPermission()->getAclBit());
  // 493 is octal 0755, sent in decimal.
  EXPECT_EQ(493, bare.getPermission()->toShort());
}

TEST(LkvResponseXmlAclTest, FailuresEndTheReaderWithCorruption) {
  LogCapture quiet;
  // Holds the four fields of a complete reply, so in the cases built on it the failure can only
  // come from the part appended.
  const std::string head =
      "<owner>o</owner><group>g</group><permission>1</permission><stickyBit>false</stickyBit>";
  struct Case {
    std::string acl;
    std::string message;
  };
  // Messages for bad values join the text to the raw value with no separator, hence "valuex".
  // hasAcl may be absent, but must parse when present. The last permission, 99999999999, exceeds
  // the 32-bit maximum of 2147483647 and is rejected, unlike the 70000 that was narrowed above.
  const Case cases[] = {
      {"<group>g</group><permission>1</permission><stickyBit>false</stickyBit>",
       "Not Found required value : owner"},
      {"<owner>o</owner><group>g</group><permission>1</permission>",
       "Not Found required value : stickyBit"},
      {"<owner>o</owner><group>g</group><permission>x</permission><stickyBit>false</stickyBit>",
       " Invalid short valuex"},
      {head + "<hasAcl>yes</hasAcl>", " Invalid bool valueyes"},
      {head + "<entries><aclEntry><type>0</type><permission>1</permission></aclEntry></entries>",
       "Not Found required value : scope"},
      {head +
           "<entries><aclEntry><type>0</type><scope>0</scope><permission>99999999999</permission>"
           "</aclEntry></entries>",
       " Invalid int value99999999999"},
  };
  for (const auto& c : cases) {
    YfsResponseXml xml;
    ASSERT_TRUE(xml.parseResponse(S("<response><acl>" + c.acl + "</acl></response>"))->isOk())
        << c.acl;
    YdoAclStatus acl;
    YfsStatusPtr s = xml.getAclStatus(xml.getResponseNode(), "acl", acl);
    // Missing fields and unparsable values share one status code, so only the message tells them
    // apart.
    EXPECT_EQ(30002, static_cast<int>(s->code())) << c.acl;
    EXPECT_EQ(c.message, s->message()) << c.acl;
  }

  YfsResponseXml xml;
  ASSERT_TRUE(xml.parseResponse(S("<response><other/></response>"))->isOk());
  YdoAclStatus acl;
  // "Missing result" means the response node exists but lacks the named child, whereas a null node
  // gives "Missing response".
  EXPECT_EQ("Missing result", xml.getAclStatus(xml.getResponseNode(), "acl", acl)->message());
  YfsResponseXml unparsed;
  EXPECT_EQ("Missing response", unparsed.getAclStatus(nullptr, "acl", acl)->message());
  // Truncated XML is reported through the status, and the reader can still be called afterwards
  // with the same answer for a null node.
  EXPECT_FALSE(unparsed.parseResponse(S("<response><acl><owner>"))->isOk());
  EXPECT_EQ("Missing response", unparsed.getAclStatus(nullptr, "acl", acl)->message());
}

}  // namespace
