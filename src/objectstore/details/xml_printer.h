// Prints a RapidXML document tree compactly: no declaration, no white space
// added, element and attribute texts escaped (& < > " ').
#pragma once

#include <string>

#include <rapidxml/rapidxml.hpp>

namespace yobj_details {

void printXml(const rapidxml::xml_node<char>* node, std::string& out);

}  // namespace yobj_details
