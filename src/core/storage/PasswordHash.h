#pragma once

#include <QString>

// The lock password is stored only as a salted PBKDF2-HMAC-SHA256 hash in the
// text form "pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>".

// A hash of `plain` with a new random salt.
QString HashPassword(const QString& plain);
// True when `stored` is in the hash form (anything else is taken for a plain
// password written by an older version).
bool IsPasswordHash(const QString& stored);
// Hashes `typed` with the salt and iterations of `stored` and compares in
// constant time; false when `stored` is not in the hash form.
bool VerifyPassword(const QString& typed, const QString& stored);
