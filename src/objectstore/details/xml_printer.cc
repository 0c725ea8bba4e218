#include "objectstore/details/xml_printer.h"

namespace yobj_details {

namespace {

void escape(const char* text, size_t size, std::string& out) {
  for (size_t i = 0; i < size; ++i) {
    switch (text[i]) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      // A parser reads a bare CR (and CR LF) as LF: a key's CR must survive.
      case '\r': out += "&#13;"; break;
      default: out += text[i];
    }
  }
}

}  // namespace

void printXml(const rapidxml::xml_node<char>* node, std::string& out) {
  switch (node->type()) {
    case rapidxml::node_document:
      for (auto* c = node->first_node(); c != nullptr; c = c->next_sibling()) printXml(c, out);
      return;
    case rapidxml::node_data:
      escape(node->value(), node->value_size(), out);
      return;
    case rapidxml::node_cdata:
      out += "<![CDATA[";
      out.append(node->value(), node->value_size());
      out += "]]>";
      return;
    case rapidxml::node_element:
      break;
    default:
      return;  // declarations, comments, processing instructions: not printed
  }
  out += '<';
  out.append(node->name(), node->name_size());
  for (auto* a = node->first_attribute(); a != nullptr; a = a->next_attribute()) {
    out += ' ';
    out.append(a->name(), a->name_size());
    out += "=\"";
    escape(a->value(), a->value_size(), out);
    out += '"';
  }
  if (node->value_size() == 0 && node->first_node() == nullptr) {
    out += "/>";
    return;
  }
  out += '>';
  escape(node->value(), node->value_size(), out);
  for (auto* c = node->first_node(); c != nullptr; c = c->next_sibling()) {
    // The element's own value already stands for its first data child.
    if (c->type() == rapidxml::node_data && node->value_size() != 0 && c == node->first_node()) continue;
    printXml(c, out);
  }
  out += "</";
  out.append(node->name(), node->name_size());
  out += '>';
}

}  // namespace yobj_details
