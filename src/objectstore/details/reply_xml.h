// Reading reply bodies: RapidXML in place, closing tags checked.
#pragma once

#include <string>

#include <rapidxml/rapidxml.hpp>

namespace yobj_details {

// The first element of body parsed into doc, or null (after the INFO line
// "<what> cannot parse list result") when body is not well-formed XML,
// holds no element or nests deeper than kYcomXmlMaxDepth.
rapidxml::xml_node<char>* parseReplyRoot(rapidxml::xml_document<char>& doc, std::string& body, const char* what);

// Whether root is an <Error> document.
bool isErrorDocument(const rapidxml::xml_node<char>* root);

}  // namespace yobj_details
