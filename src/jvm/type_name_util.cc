#include "jvm/type_name_util.h"

#include <map>

#include "jvm/java_class.h"
#include "jvm/java_value_type.h"
#include "jvm/jni_str_util.h"

const char* TypeNameUtil::getTypeName4primitive(BuiltinType kind) {
  switch (kind) {
    case BT_VOID: return "void";
    case BT_BOOLEAN_PRIM: return "boolean";
    case BT_BYTE_PRIM: return "byte";
    case BT_CHAR_PRIM: return "char";
    case BT_SHORT_PRIM: return "short";
    case BT_INT_PRIM: return "int";
    case BT_LONG_PRIM: return "long";
    case BT_FLOAT_PRIM: return "float";
    case BT_DOUBLE_PRIM: return "double";
    default: return "";
  }
}

const char* TypeNameUtil::getJniType4primitive(BuiltinType kind) {
  switch (kind) {
    case BT_VOID: return "V";
    case BT_BOOLEAN_PRIM: return "Z";
    case BT_BYTE_PRIM: return "B";
    case BT_CHAR_PRIM: return "C";
    case BT_SHORT_PRIM: return "S";
    case BT_INT_PRIM: return "I";
    case BT_LONG_PRIM: return "J";
    case BT_FLOAT_PRIM: return "F";
    case BT_DOUBLE_PRIM: return "D";
    default: return "";
  }
}

YdoStringPtr TypeNameUtil::makeArrayClassName(const std::shared_ptr<JavaClass>& clazz) {
  if (!clazz) return nullptr;
  YdoStringPtr name = clazz->getClassName();
  if (!name) return nullptr;
  // An array of arrays is "[" + the element's own name, as the JVM names it.
  if (!name->empty() && (*name)[0] == '[') return std::make_shared<std::string>("[" + *name);
  return std::make_shared<std::string>("[L" + *name + ";");
}

YdoStringPtr TypeNameUtil::makeWildCardBoundName(const std::shared_ptr<JavaClass>& clazz,
                                                 bool upper) {
  if (!clazz) return nullptr;
  YdoStringPtr name = clazz->getClassName();
  if (!name) return nullptr;
  return std::make_shared<std::string>((upper ? "JXE?>" : "JXE?<") + *name);
}

YdoStringPtr TypeNameUtil::makeInstancedClassName(const std::shared_ptr<JavaClass>& clazz,
                                                  const JavaValueTypeListPtr& args) {
  if (!clazz || !args || args->empty()) return nullptr;
  YdoStringPtr name = clazz->getClassName();
  if (!name) return nullptr;
  auto result = std::make_shared<std::string>("JX{" + *name + ":");
  for (size_t i = 0; i < args->size(); ++i) {
    const auto& arg = (*args)[i];
    if (!arg || !arg->isClass()) return nullptr;
    YdoStringPtr argName = arg->getClassName();
    if (argName) result->append(*argName);
    if (i + 1 < args->size()) result->append(",");
  }
  return result;
}

namespace {

const std::map<char, std::string>& primArrayDescs() {
  static const std::map<char, std::string> descs = {
      {'I', "int[]"},   {'S', "short[]"},   {'J', "long[]"}, {'F', "float[]"},
      {'D', "double[]"}, {'Z', "boolean[]"}, {'B', "byte[]"}, {'C', "char[]"},
  };
  return descs;
}

std::string typeDesc(const std::string& name, bool full) {
  if (name.empty()) return name;
  if (name.size() >= 2 && name.front() == 'L' && name.back() == ';') {
    return typeDesc(name.substr(1, name.size() - 2), full);
  }
  if (name.front() == '[') {
    if (name.size() == 1) return name;
    if (name.size() == 2) {
      auto it = primArrayDescs().find(name[1]);
      return it == primArrayDescs().end() ? name : it->second;
    }
    return typeDesc(name.substr(1), full) + "[]";
  }
  if (name.rfind("JXE?", 0) == 0) {
    if (name.size() == 4) return "?";
    const std::string rest = name.substr(5);
    if (rest.empty()) return name;
    if (name[4] == '>') return "? extends " + typeDesc(rest, full);
    if (name[4] == '<') return "? super " + typeDesc(rest, full);
    return name;
  }
  if (name.rfind("JX{", 0) == 0) {
    YdoStringListPtr parts = JniStrUtil::splitString(name.substr(3), ":");
    if (parts->size() != 2) return name;
    std::string result = typeDesc(*(*parts)[0], full) + "<";
    YdoStringListPtr args = JniStrUtil::splitString(*(*parts)[1], ",");
    for (size_t i = 0; i < args->size(); ++i) {
      if (i != 0) result += ", ";
      result += typeDesc(*(*args)[i], full);
    }
    return result + ">";
  }
  if (!full) {
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) return name.substr(dot + 1);
  }
  return name;
}

}  // namespace

YdoStringPtr TypeNameUtil::getTypeDesc(const std::string& name, bool full) {
  return std::make_shared<std::string>(typeDesc(name, full));
}

YdoStringPtr TypeNameUtil::getTypeDesc(const YdoStringPtr& name, bool full) {
  return getTypeDesc(name ? *name : std::string(), full);
}

YdoStringPtr TypeNameUtil::getSimpleName(const YdoStringPtr& name) {
  if (!name) return JniStrUtil::EMPTY;
  const size_t dot = name->rfind('.');
  if (dot == std::string::npos) return name;
  return std::make_shared<std::string>(name->substr(dot + 1));
}

YdoStringPtr TypeNameUtil::getArrayElmentClassName(const YdoStringPtr& name) {
  if (JniStrUtil::isEmpty(name)) return nullptr;
  if ((*name)[0] != '[' || name->size() <= 2) return nullptr;
  return std::make_shared<std::string>(name->substr(2, name->size() - 3));
}
