#include "jvm/java_member_info.h"

#include "jvm/jni_str_util.h"

bool JavaParameterInfo::isAssignableFrom(const std::shared_ptr<JavaValueType>& argType) {
  if (!argType) return false;
  if (JniStrUtil::equals(argType->getTypeName(), JavaTypeInfo::getTypeName())) return true;
  std::shared_ptr<JavaValueType> own = getType();
  return own && own->isAssignableFrom(argType);
}

YdoStringPtr JavaParameterInfo::toString(bool simple) const {
  return std::make_shared<std::string>(std::string(JniStrUtil::toPrint(getTypeDesc(simple))) +
                                       " " + JniStrUtil::toPrint(_name));
}

YdoStringPtr JavaParameterInfo::toStringGeneric() const {
  if (!getParamedType()) return nullptr;
  return std::make_shared<std::string>(*getParamedType() + " " + JniStrUtil::toPrint(_name));
}

bool JavaMethodInfo::anyParameterGeneric() const {
  if (!_parameters) return false;
  for (const auto& p : *_parameters) {
    if (p && p->isGeneric()) return true;
  }
  return false;
}

YdoStringPtr JavaMethodInfo::dumpMethod() const {
  auto s = std::make_shared<std::string>(_static ? "static " : "");
  s->append(JniStrUtil::toPrint(_returnType.getTypeName())).append(" ");
  s->append(JniStrUtil::toPrint(_name)).append("(");
  for (size_t i = 0; _parameters && i < _parameters->size(); ++i) {
    if (i != 0) s->append(", ");
    const auto& p = (*_parameters)[i];
    s->append(p ? JniStrUtil::toPrint(p->getTypeName()) : "<null>");
  }
  s->append(")");
  return s;
}

YdoStringPtr JavaMethodInfo::dumpMethod(
    const YdoStringPtr& name, const std::vector<std::shared_ptr<JavaValueType>>& argTypes) {
  auto s = std::make_shared<std::string>(JniStrUtil::toPrint(name));
  s->append("(");
  for (size_t i = 0; i < argTypes.size(); ++i) {
    if (i != 0) s->append(", ");
    s->append(argTypes[i] ? JniStrUtil::toPrint(argTypes[i]->getTypeName()) : "<null>");
  }
  s->append(")");
  return s;
}

YdoStringPtr JavaMethodInfo::toStringGeneric() const {
  auto s = std::make_shared<std::string>(_static ? "static " : "");
  if (!_constructor) {
    if (_returnType.getParamedType()) {
      s->append(*_returnType.getParamedType());
    } else {
      s->append(JniStrUtil::toPrint(_returnType.getTypeDesc(false)));
    }
    s->append(" ");
  }
  s->append(JniStrUtil::toPrint(_name)).append("(");
  for (size_t i = 0; _parameters && i < _parameters->size(); ++i) {
    const auto& p = (*_parameters)[i];
    if (p) {
      YdoStringPtr text = p->isGeneric() ? p->toStringGeneric() : p->toString(false);
      s->append(JniStrUtil::toPrint(text));
    }
    if (i + 1 < _parameters->size()) s->append(", ");
  }
  s->append(")");
  return s;
}

YdoStringPtr JavaMethodInfo::toString(bool simple) const {
  auto s = std::make_shared<std::string>();
  if (isGeneric()) s->append(*toStringGeneric()).append("\n");
  if (_static) s->append("static ");
  if (!_constructor) s->append(JniStrUtil::toPrint(_returnType.getTypeDesc(simple))).append(" ");
  s->append(JniStrUtil::toPrint(_name)).append("(");
  for (size_t i = 0; _parameters && i < _parameters->size(); ++i) {
    const auto& p = (*_parameters)[i];
    if (p) s->append(*p->toString(simple));
    if (i + 1 < _parameters->size()) s->append(", ");
  }
  s->append(")");
  return s;
}
