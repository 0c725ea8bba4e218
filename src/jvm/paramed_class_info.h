// Class information of an instance of a generic class (JavaParamedClass):
// shares the generic class's Java class and member ids, and specialises the
// members whose declared types are generic. Type variables become the
// matching type arguments; parameterised and wildcard types become the
// registry's "JX{" and "JXE?" names, resolved on first use. A member whose
// type cannot be specialised keeps the generic class's raw type.
#pragma once

#include <memory>

#include "jvm/java_class_info.h"

class JavaParamedClass;
class JavaValueType;

class ParamedClassInfo : public JavaClassInfo {
 public:
  // The instance is held weakly: it holds this information in turn.
  explicit ParamedClassInfo(const std::shared_ptr<JavaParamedClass>& instance);
  ~ParamedClassInfo() override;

  using JavaClassInfo::initWith;
  // The base initialisation, then the generic class's interface flag and
  // default constructor; an instance has no type variables.
  bool initWith(const YdoStringPtr& name, jclass clazz, bool loadMembers, JNIEnv* env) override;

  std::shared_ptr<JavaFieldInfo> convertField(const std::shared_ptr<JavaFieldInfo>& field,
                                              jobject fieldObject, JNIEnv* env);
  std::shared_ptr<JavaMethodInfo> convertMethod(const std::shared_ptr<JavaMethodInfo>& method,
                                                JNIEnv* env);
  std::shared_ptr<JavaParameterInfo> convertParameter(
      const std::shared_ptr<JavaParameterInfo>& parameter, jobject parameterObject, JNIEnv* env);
  static void copyType(const JavaTypeInfo& source, JavaTypeInfo& target);
  // Copies source into target, then specialises target when source is generic.
  void convertType(const JavaTypeInfo& source, JavaTypeInfo& target, jobject type, JNIEnv* env);
  // Specialises target from a reflected type; false when it cannot.
  bool convertType(const YdoStringPtr& genericText, JavaTypeInfo& target, jobject type,
                   JNIEnv* env);
  // A type reference made from a reflected type argument or bound, or null.
  std::shared_ptr<JavaTypeInfo> convertType(jobject type, JNIEnv* env);
  // The type argument at the position of the named type variable, or null.
  std::shared_ptr<JavaValueType> interpretTypeVar(const YdoStringPtr& name, JNIEnv* env);

 protected:
  JavaFieldListPtr doGetFields(JNIEnv* env) override;
  JavaMethodListPtr doGetMethods(JNIEnv* env) override;

 private:
  std::weak_ptr<JavaParamedClass> _instance;
  std::shared_ptr<JavaClassInfo> _genericInfo;
};
