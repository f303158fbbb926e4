#pragma once
// Serialisable objects: run-time class information, a base with Serialize, and the registry that
// re-creates objects by class name when an archive is loaded.

#include <cstdint>
#include <string_view>

namespace platform {

class Archive;
class Object;

struct ClassInfo {
  const char* name;
  uint16_t schema;
  Object* (*create)();  // null when objects of the class cannot be created by name
  const ClassInfo* base;

  bool IsDerivedFrom(const ClassInfo* other) const;
};

class Object {
 public:
  static const ClassInfo kClass;  // "CObject"

  virtual ~Object();
  virtual const ClassInfo* GetRuntimeClass() const { return &kClass; }
  virtual void Serialize(Archive& ar);

  bool IsKindOf(const ClassInfo* info) const { return GetRuntimeClass()->IsDerivedFrom(info); }
};

// Classes that an archive may re-create by name. A class must be registered before an archive
// that names it is loaded; unknown names are refused.
class ClassRegistry {
 public:
  static void Register(const ClassInfo* info);
  static const ClassInfo* Find(std::string_view name);
};

}  // namespace platform

// Inside a class: run-time class information and creation by name.
#define ORV_DECLARE_SERIAL(cls)                                                  \
 public:                                                                         \
  static const ::platform::ClassInfo kClass;                                     \
  const ::platform::ClassInfo* GetRuntimeClass() const override { return &kClass; } \
  static ::platform::Object* CreateObject();

// In the class's source file.
#define ORV_IMPLEMENT_SERIAL(cls, basecls, schemaNumber)                         \
  ::platform::Object* cls::CreateObject() { return new cls; }                    \
  const ::platform::ClassInfo cls::kClass{#cls, schemaNumber, &cls::CreateObject, &basecls::kClass};
