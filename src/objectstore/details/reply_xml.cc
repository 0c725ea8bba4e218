#include "objectstore/details/reply_xml.h"

#include <cstring>

#include "common/logging.h"
#include "common/xml_depth.h"

namespace yobj_details {

rapidxml::xml_node<char>* parseReplyRoot(rapidxml::xml_document<char>& doc, std::string& body, const char* what) {
  rapidxml::xml_node<char>* root = nullptr;
  if (ycomXmlTooDeep(body)) {
    LOG(INFO) << what << " cannot parse list result: nested deeper than " << kYcomXmlMaxDepth;
    return nullptr;
  }
  try {
    doc.parse<rapidxml::parse_validate_closing_tags>(body.data());
    root = doc.first_node();
  } catch (const rapidxml::parse_error&) {
    root = nullptr;
  }
  if (root == nullptr) LOG(INFO) << what << " cannot parse list result";
  return root;
}

bool isErrorDocument(const rapidxml::xml_node<char>* root) {
  return root != nullptr && root->name_size() == 5 && std::memcmp(root->name(), "Error", 5) == 0;
}

}  // namespace yobj_details
