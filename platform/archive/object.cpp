/*
 * Walks class ancestry and keeps the table, shared by all threads under one mutex, from which
 * archives get a class by name.
 */
#include "platform/archive/object.h"

#include <map>
#include <mutex>
#include <string>

namespace platform {

const ClassInfo Object::kClass{"CObject", 0, nullptr, nullptr};

// A class counts as derived from itself.
bool ClassInfo::IsDerivedFrom(const ClassInfo* other) const {
  for (const ClassInfo* c = this; c; c = c->base) {
    if (c == other) return true;
  }
  return false;
}

Object::~Object() = default;

void Object::Serialize(Archive&) {}

namespace {

// Built on first use, so Register also works during static initialisation.
std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, const ClassInfo*, std::less<>>& Registry() {
  static std::map<std::string, const ClassInfo*, std::less<>> registry;
  return registry;
}

}  // namespace

void ClassRegistry::Register(const ClassInfo* info) {
  std::lock_guard lock(RegistryMutex());
  // Keeps the pointer, so info must outlive the registry's use; a repeated name replaces the
  // earlier entry.
  Registry()[info->name] = info;
}

const ClassInfo* ClassRegistry::Find(std::string_view name) {
  std::lock_guard lock(RegistryMutex());
  const auto it = Registry().find(name);
  return it == Registry().end() ? nullptr : it->second;
}

}  // namespace platform
