/*
 * Keeps a QSettings INI file behind a mutex. A read takes the lock, looks up "section/key" and
 * converts the stored text; a write takes the lock, sets or removes the value and ends in Save,
 * which syncs the file and turns its status into the result. Save does not lock, because the mutex
 * is not recursive: whoever calls it must hold the lock already.
 */
#include "platform/profile.h"

#include "platform/number_format.h"
#include "platform/paths.h"

#include <QFileInfo>
#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

void EnsurePrivateFile(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  // Without O_TRUNC an existing profile keeps its contents. The mode given here counts only when
  // the file is created, so the chmod below covers a file that was there before.
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  ::chmod(native.constData(), 0600);
}

}  // namespace

Profile& Profile::App() {
  static std::mutex mutex;
  static std::unique_ptr<Profile> profile;
  std::lock_guard lock(mutex);
  const QString path = ProgramPath(QString::fromLatin1(kFileName));
  if (!profile || profile->FilePath() != path) profile = std::make_unique<Profile>(path);
  return *profile;
}

Profile::Profile(const QString& filePath) : path_(filePath) {
  // Must come before QSettings is built, so that the file already exists with its private mode
  // when QSettings first writes it.
  EnsurePrivateFile(path_);
  settings_ = std::make_unique<QSettings>(path_, QSettings::IniFormat);
}

Profile::~Profile() = default;

QString Profile::KeyPath(const QString& section, const QString& key) { return section + QLatin1Char('/') + key; }

int Profile::GetInt(const QString& section, const QString& key, int defaultValue) const {
  std::lock_guard lock(mutex_);
  const QVariant value = settings_->value(KeyPath(section, key));
  if (!value.isValid()) return defaultValue;
  const auto parsed = ParseInt(value.toString().toStdString());
  // The value is still a long long here. Checking the range before narrowing makes 2147483648 give
  // the default instead of a wrapped negative number.
  if (!parsed || *parsed < INT32_MIN || *parsed > INT32_MAX) return defaultValue;
  return static_cast<int>(*parsed);
}

QString Profile::GetString(const QString& section, const QString& key, const QString& defaultValue) const {
  std::lock_guard lock(mutex_);
  const QVariant value = settings_->value(KeyPath(section, key));
  if (!value.isValid()) return defaultValue;
  // QSettings reads an unquoted value with commas, such as a line edited by hand, as a string
  // list; joining turns the list a, b back into "a,b".
  if (value.typeId() == QMetaType::QStringList) return value.toStringList().join(QLatin1Char(','));
  return value.toString();
}

QByteArray Profile::GetBinary(const QString& section, const QString& key) const {
  std::lock_guard lock(mutex_);
  const QVariant value = settings_->value(KeyPath(section, key));
  if (!value.isValid()) return {};
  // Reverses the hex text of WriteBinary, where the bytes 01 FF are stored as "01ff".
  return QByteArray::fromHex(value.toString().toLatin1());
}

bool Profile::Contains(const QString& section, const QString& key) const {
  std::lock_guard lock(mutex_);
  return settings_->contains(KeyPath(section, key));
}

void Profile::Reload() {
  std::lock_guard lock(mutex_);
  // sync works both ways: it writes unsaved changes and takes in what changed in the file.
  settings_->sync();
}

bool Profile::WriteInt(const QString& section, const QString& key, int value) {
  std::lock_guard lock(mutex_);
  settings_->setValue(KeyPath(section, key), QString::number(value));
  return Save();
}

bool Profile::WriteString(const QString& section, const QString& key, const QString& value) {
  std::lock_guard lock(mutex_);
  settings_->setValue(KeyPath(section, key), value);
  return Save();
}

bool Profile::WriteBinary(const QString& section, const QString& key, const QByteArray& value) {
  std::lock_guard lock(mutex_);
  settings_->setValue(KeyPath(section, key), QString::fromLatin1(value.toHex()));
  return Save();
}

bool Profile::Remove(const QString& section, const QString& key) {
  std::lock_guard lock(mutex_);
  // Removing a key that does not exist is no error. QSettings also drops any keys nested below
  // this one.
  settings_->remove(KeyPath(section, key));
  return Save();
}

bool Profile::Save() {
  // QSettings writes through a temporary file and renames it, and keeps the permissions of the
  // file it replaces; the file was created 0600, and is set so again in case it was replaced.
  settings_->sync();
  ::chmod(QFile::encodeName(path_).constData(), 0600);
  return settings_->status() == QSettings::NoError;
}

}  // namespace platform
