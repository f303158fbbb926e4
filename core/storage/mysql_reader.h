#pragma once
// The reader account of the MySQL engine: the account that statements from client programs run
// under, which may read the program's tables and the users' names but never their passwords
// (the gate that decides and tells is reader_gate.h). The engine's side of it (checking, making)
// is in mysql_reader.cpp; here are its password, kept beside database.ini, and the forms of the
// statement that gives the account its password.

#include <QString>

#include <string>

// The password of the reader account the engine makes: random, its own (nothing of the program's
// account), kept in this file of the program folder (the working directory, beside
// database.ini), readable by its owner only. Every connection of the program, and every start,
// finds the same; a program folder without the file makes a new one and gives it to the account.
inline constexpr const char* kMySqlReaderSecretFile = "database.reader";
// Random bytes of the password (written as twice as many hexadecimal digits).
inline constexpr int kMySqlReaderSecretBytes = 16;

namespace mysql_reader {

// Where the password is kept (tests use a folder of their own); empty: kMySqlReaderSecretFile.
// Forgets the password read before.
void SetSecretPath(const QString& path);
QString SecretPath();
// The password of this program folder: the kept one, else a new one (kept by Keep once the
// account has it). The same for every connection of the process.
std::string Secret(bool& kept);
// Keeps `secret` in the file unless the file holds one already (another program start kept its
// own first), which then replaces `secret`. False, with `error`, when it cannot be written.
bool Keep(std::string& secret, QString& error);

// The forms of the account's password the engine offers, in this order; the first the server
// takes is used, so what a server takes is asked of the server itself:
//  - kStoredHash: "identified by password '*...'" (MariaDB, MySQL 5.7);
//  - kNativeStoredHash: "identified with mysql_native_password as '*...'" (MariaDB, MySQL 5.7 and
//    8.0, MySQL 8.4 where mysql_native_password is enabled);
//  - kCachingSha2: "identified with caching_sha2_password by '...'" (MySQL 8.0 and later; the one
//    MySQL 8.4 takes by default and the only one of MySQL 9).
// The first two carry the server's stored form of the password ('*' and the upper-case
// hexadecimal SHA1 of its SHA1), never the password; the last carries the reader's own password,
// which may read only what client programs may.
enum class Form { kStoredHash, kNativeStoredHash, kCachingSha2 };
inline constexpr Form kForms[] = {Form::kStoredHash, Form::kNativeStoredHash, Form::kCachingSha2};
// The server's stored form of `password`: '*' and the upper-case hexadecimal SHA1 of its SHA1.
std::string StoredHash(const std::string& password);
// " identified ..." of `form`, given the stored form and the password as quoted literals.
std::string Identified(Form form, const std::string& quotedStoredHash, const std::string& quotedPassword);
// Whether the server's error `code` says it does not take the statement's form (its syntax, its
// password plugin, its hash), so the next form is tried.
bool FormNotTaken(unsigned code);
// The server's refusals that mean the program's account may not make the reader (rights, or a
// server that takes none of the forms), not that the attempt failed.
bool NotAllowed(unsigned code);

}  // namespace mysql_reader
