#pragma once

#include <QByteArray>
#include <QString>

// Salted password hashes of the registered nick names, the same in every store. The hash is
// SHA-256 over a random 16-byte salt and the password. That is no slow key derivation; it keeps
// the 8-byte passwords of this network out of plain sight in the database.
namespace PasswordHash {
QByteArray newSalt();
QByteArray hash(const QByteArray &salt, const QString &password);
// Compares without stopping at the first difference, so timing tells nothing about the hash.
bool matches(const QByteArray &salt, const QByteArray &storedHash, const QString &password);
} // namespace PasswordHash
