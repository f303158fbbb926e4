#pragma once
// The application profile: sections and keys with integer, text and binary values, kept in an INI
// file that only its owner may read (mode 0600). Every write is saved at once, atomically (a
// temporary file renamed over the old one), so a crash never leaves a half-written profile.

#include <QByteArray>
#include <QString>

#include <memory>
#include <mutex>

class QSettings;

namespace platform {

class Profile {
 public:
  // The file "OrvalisServer.ini" in the program folder (paths.h).
  static inline constexpr const char* kFileName = "OrvalisServer.ini";
  // The profile of the program folder. Thread-safe; the object lives until exit.
  static Profile& App();

  explicit Profile(const QString& filePath);
  ~Profile();
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  const QString& FilePath() const { return path_; }

  // Missing keys, and values that are not an integer, give the default.
  int GetInt(const QString& section, const QString& key, int defaultValue) const;
  QString GetString(const QString& section, const QString& key,
                    const QString& defaultValue = QString()) const;
  // Empty when missing.
  QByteArray GetBinary(const QString& section, const QString& key) const;
  bool Contains(const QString& section, const QString& key) const;
  // Reads the file again, so lines that another hand wrote since are seen.
  void Reload();

  // Each returns false when the file could not be saved.
  bool WriteInt(const QString& section, const QString& key, int value);
  bool WriteString(const QString& section, const QString& key, const QString& value);
  bool WriteBinary(const QString& section, const QString& key, const QByteArray& value);
  bool Remove(const QString& section, const QString& key);

 private:
  bool Save();
  static QString KeyPath(const QString& section, const QString& key);

  QString path_;
  mutable std::mutex mutex_;
  std::unique_ptr<QSettings> settings_;
};

}  // namespace platform
