#include "platform/codepage.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace platform::codepage {
namespace {

std::mutex g_mutex;
std::string g_codePage = kDefault;
// Whether the program's code page writes each ASCII character as that one byte and reads it back
// so (GBK, UTF-8, the Windows pages...): then texts of ASCII alone need no conversion. 1 yes, 0
// no, -1 the default page, not yet asked.
std::atomic<int> g_keepsAscii{-1};

// iconv descriptors are not thread-safe: each thread keeps its own, one per direction and page.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }
  void reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

 private:
  iconv_t cd_;
};

Converter* ConverterFor(const std::string& to, const std::string& from) {
  thread_local std::map<std::pair<std::string, std::string>, std::unique_ptr<Converter>> cache;
  auto& slot = cache[{to, from}];
  if (!slot) slot = std::make_unique<Converter>(to, from);
  if (!slot->ok()) return nullptr;
  slot->reset();
  return slot.get();
}

// Runs iconv over the whole input. An input unit that cannot be converted is replaced by
// `replacement` in the output and skipped: `skip(in, left)` says how many input bytes it spans.
template <typename Skip>
std::string Convert(Converter* converter, const char* input, size_t size, const char* replacement,
                    size_t replacementSize, Skip skip) {
  std::string output;
  output.resize(size * 2 + 16);
  char* in = const_cast<char*>(input);
  size_t inLeft = size;
  size_t used = 0;
  while (inLeft > 0) {
    char* out = output.data() + used;
    size_t outLeft = output.size() - used;
    const size_t rc = iconv(converter->get(), &in, &inLeft, &out, &outLeft);
    used = output.size() - outLeft;
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      output.resize(output.size() * 2);
      continue;
    }
    // EILSEQ (no such character) or EINVAL (cut short at the end): replace and go on.
    if (output.size() - used < replacementSize) output.resize(output.size() * 2);
    output.replace(used, replacementSize, replacement, replacementSize);
    used += replacementSize;
    const size_t n = std::min(inLeft, skip(in, inLeft));
    in += n;
    inLeft -= n;
    converter->reset();
  }
  // Flush a pending shift state (stateful code pages).
  for (;;) {
    char* out = output.data() + used;
    size_t outLeft = output.size() - used;
    if (iconv(converter->get(), nullptr, nullptr, &out, &outLeft) != static_cast<size_t>(-1)) {
      used = output.size() - outLeft;
      break;
    }
    if (errno != E2BIG) break;
    output.resize(output.size() * 2);
  }
  output.resize(used);
  return output;
}

size_t Utf16UnitSpan(const char* in, size_t left) {
  if (left >= 4) {
    const auto lo = static_cast<unsigned char>(in[0]) | (static_cast<unsigned char>(in[1]) << 8);
    const auto next = static_cast<unsigned char>(in[2]) | (static_cast<unsigned char>(in[3]) << 8);
    if (lo >= 0xD800 && lo < 0xDC00 && next >= 0xDC00 && next < 0xE000) return 4;
  }
  return 2;
}

bool IsAscii(const char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  }
  return true;
}

bool IsAscii(const QString& text) {
  const ushort* units = text.utf16();
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (units[i] >= 0x80) return false;
  }
  return true;
}

// The 128 ASCII characters in order, converted both ways with `page`, come back unchanged.
bool KeepsAscii(const std::string& page) {
  char ascii[128];
  for (int i = 0; i < 128; ++i) ascii[i] = static_cast<char>(i);
  const QString latin = QString::fromLatin1(ascii, 128);
  return ToUnicode(ascii, 128, page) == latin && FromUnicode(latin, page) == QByteArray(ascii, 128);
}

bool ProgramPageKeepsAscii() {
  int keeps = g_keepsAscii.load(std::memory_order_acquire);
  if (keeps < 0) {
    int expected = -1;
    const int checked = KeepsAscii(kDefault) ? 1 : 0;
    // A page set meanwhile has stored its own answer.
    if (!g_keepsAscii.compare_exchange_strong(expected, checked)) return expected == 1;
    keeps = checked;
  }
  return keeps == 1;
}

}  // namespace

bool SetCodePage(const std::string& name) {
  if (name.empty()) return false;
  const iconv_t cd = iconv_open(name.c_str(), "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  iconv_close(cd);
  const bool keepsAscii = KeepsAscii(name);
  std::lock_guard lock(g_mutex);
  g_codePage = name;
  g_keepsAscii.store(keepsAscii ? 1 : 0, std::memory_order_release);
  return true;
}

std::string CodePage() {
  std::lock_guard lock(g_mutex);
  return g_codePage;
}

QByteArray FromUnicode(const QString& text, const std::string& codePage) {
  if (text.isEmpty()) return {};
  Converter* converter = ConverterFor(codePage, "UTF-16LE");
  if (!converter) return QByteArray(text.size(), '?');
  const std::string bytes =
      Convert(converter, reinterpret_cast<const char*>(text.utf16()),
              static_cast<size_t>(text.size()) * 2, "?", 1, Utf16UnitSpan);
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString ToUnicode(const char* bytes, size_t size, const std::string& codePage) {
  if (size == 0) return {};
  Converter* converter = ConverterFor("UTF-16LE", codePage);
  if (!converter) return QString(static_cast<qsizetype>(size), QLatin1Char('?'));
  static const char kQuestion[2] = {'?', 0};
  const std::string units = Convert(converter, bytes, size, kQuestion, 2,
                                    [](const char*, size_t) { return size_t{1}; });
  return QString(reinterpret_cast<const QChar*>(units.data()),
                 static_cast<qsizetype>(units.size() / 2));
}

QByteArray FromUnicode(const QString& text) {
  if (text.isEmpty()) return {};
  if (IsAscii(text) && ProgramPageKeepsAscii()) return text.toLatin1();
  return FromUnicode(text, CodePage());
}

QString ToUnicode(const QByteArray& bytes) { return ToUnicode(bytes.constData(), static_cast<size_t>(bytes.size())); }

bool CanHold(const QString& text) {
  if (IsAscii(text) && ProgramPageKeepsAscii()) return true;
  return ToUnicode(FromUnicode(text)) == text;
}

QString ToUnicode(const char* bytes, size_t size) {
  if (size == 0) return {};
  if (IsAscii(bytes, size) && ProgramPageKeepsAscii()) return QString::fromLatin1(bytes, static_cast<qsizetype>(size));
  return ToUnicode(bytes, size, CodePage());
}

QByteArray CsvLine(const QStringList& cells) {
  QByteArray line;
  for (qsizetype i = 0; i < cells.size(); ++i) {
    QByteArray cell = FromUnicode(cells[i]);
    if (cell.contains(',') || cell.contains('"') || cell.contains('\r') || cell.contains('\n')) {
      cell.replace("\"", "\"\"");
      cell.prepend('"');
      cell.append('"');
    }
    line += cell;
    line += i + 1 < cells.size() ? QByteArray(",") : QByteArray("\r\n");
  }
  return line;
}

}  // namespace platform::codepage
