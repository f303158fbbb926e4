// Decodes arbitrary bytes as a request record of the client server (login, SQL, layout,
// background, columns). Every input must decode or throw ArchiveException, never crash, read out
// of bounds or allocate more than the record holds.

#include "acquisition/remote/tcp_server.h"
#include "platform/archive/archive.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  try {
    (void)CTcpServer::DecodeRequest(bytes);
  } catch (const platform::ArchiveException&) {
  }
  return 0;
}
