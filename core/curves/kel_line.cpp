#include "core/curves/kel_line.h"

// Classes that cannot be created by name carry the schema 0xFFFF, as the class library marks them.
const platform::ClassInfo CKelLine::kClass{"CKelLine", 0xFFFF, nullptr, &platform::Object::kClass};

CKelLine::~CKelLine() = default;
