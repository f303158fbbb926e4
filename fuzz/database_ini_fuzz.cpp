// Reads arbitrary bytes as database.ini: the engine word of its first line and the connection
// text of the lines after it, which a MySQL engine splits into host, user, password, database and
// port. Every input must give texts and a port in 0-65535, never crash or read out of bounds.

#include "core/storage/database_manager.h"
#include "core/storage/mysql_db.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const DatabaseIni ini = ParseDatabaseIni(bytes);
  (void)EngineKindOf(ini.engine);
  MySqlSettings settings;
  if (ParseMySqlConnection(ini.connection, settings) && settings.port > 65535) std::abort();
  // The whole input as one connection text as well (a line feed is a character of a field there).
  MySqlSettings raw;
  if (ParseMySqlConnection(bytes.toStdString(), raw) && raw.port > 65535) std::abort();
  return 0;
}
