/*
 * Makes and checks salted SHA-256 password hashes: newSalt draws 16 random bytes from the system
 * generator, hash puts the salt before the UTF-8 password, and matches recomputes the hash and
 * compares it byte by byte.
 */
#include "PasswordHash.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace PasswordHash {
QByteArray newSalt()
{
    QByteArray salt(16, Qt::Uninitialized);
    // fillRange writes four 32-bit words, exactly the 16 bytes allocated, so no uninitialised byte
    // is left.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), 4);
    return salt;
}

QByteArray hash(const QByteArray &salt, const QString &password)
{
    return QCryptographicHash::hash(salt + password.toUtf8(), QCryptographicHash::Sha256);
}

bool matches(const QByteArray &salt, const QByteArray &storedHash, const QString &password)
{
    const QByteArray computed = hash(salt, password);
    if (computed.size() != storedHash.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < computed.size(); ++i)
        difference |= static_cast<unsigned char>(computed.at(i) ^ storedHash.at(i));
    return difference == 0;
}
} // namespace PasswordHash
