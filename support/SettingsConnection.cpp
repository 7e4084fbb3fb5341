/*
 * Opens an encrypted settings database and prepares single statements on it. The constructor first
 * tries a raw key from a process-wide cache, keyed by the file's salt and the passphrase, deriving
 * it with PBKDF2 on a miss. It falls back to keying with the passphrase when that key fails or the
 * file has no salt. open sets the key, pins the 3.x format on major version 4 and later, and reads
 * the schema table to prove the key. prepare accepts exactly one statement, checks the parameter
 * count and binds values by type; Statement finalizes what it holds.
 */
#include "SettingsConnection.h"

#include "SettingsStore.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sqlite3.h>

namespace Module1::Detail {

namespace {
constexpr int kBusyTimeoutMs = 2500;
// The 3.x file format: a 16-byte salt at the start of the file, a 32-byte key made from the
// passphrase with PBKDF2-HMAC-SHA1 over 64000 rounds.
constexpr int kSaltBytes = 16;
constexpr int kKeyBytes = 32;
constexpr int kKdfRounds = 64000;

struct KeyCache
{
    // Guards both the map and the counter; in rawKeyFor the derivation itself runs while this lock
    // is held.
    QMutex mutex;
    QHash<QByteArray, QByteArray> rawKeys;  // salt + passphrase -> "x'<key><salt>'"
    // Counts derivations made by rawKeyFor and keys taken in by RememberDerivedKey, never cache
    // hits.
    int derivations = 0;
};

KeyCache &keyCache()
{
    static KeyCache cache;
    return cache;
}

QByteArray fileSalt(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray salt = file.read(kSaltBytes);
    // A file shorter than 16 bytes, or unreadable, gives no salt, and the constructor then keys
    // with the passphrase.
    return salt.size() == kSaltBytes ? salt : QByteArray();
}

// The key SQLCipher would derive for this salt, in the raw form it takes without deriving.
QByteArray deriveRawKey(const QByteArray &salt, const QByteArray &passphrase)
{
    unsigned char key[kKeyBytes];
    if (PKCS5_PBKDF2_HMAC_SHA1(passphrase.constData(), int(passphrase.size()),
                               reinterpret_cast<const unsigned char *>(salt.constData()), kSaltBytes, kKdfRounds,
                               kKeyBytes, key) != 1)
        return {};
    // The result is "x'" plus 64 hex digits of key plus 32 hex digits of salt plus "'", 99
    // characters in all.
    const QByteArray raw = "x'" + QByteArray(reinterpret_cast<const char *>(key), kKeyBytes).toHex()
        + salt.toHex() + "'";
    // Wipes the stack copy of the key; the hex form in the returned array remains.
    OPENSSL_cleanse(key, sizeof key);
    return raw;
}

QByteArray rawKeyFor(const QByteArray &salt, const QByteArray &passphrase)
{
    KeyCache &cache = keyCache();
    const QMutexLocker lock(&cache.mutex);
    // Salt and passphrase are joined without a separator; the salt here is always 16 bytes, so the
    // split point is fixed.
    const QByteArray id = salt + passphrase;
    const auto found = cache.rawKeys.constFind(id);
    if (found != cache.rawKeys.constEnd())
        return *found;
    const QByteArray raw = deriveRawKey(salt, passphrase);
    // A failed derivation is not cached, so the next open tries again.
    if (raw.isEmpty())
        return {};
    ++cache.derivations;
    cache.rawKeys.insert(id, raw);
    return raw;
}

bool needsCompatibilityPragma(const QString &version)
{
    return version.section(QLatin1Char('.'), 0, 0).toInt() >= 4;
}

}  // namespace

QString CipherVersion()
{
    // Computed once per process in an in-memory database; the result is kept whether or not it is
    // empty.
    static const QString version = [] {
        sqlite3 *db = nullptr;
        QString text;
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_stmt *query = nullptr;
            if (sqlite3_prepare_v2(db, "PRAGMA cipher_version", -1, &query, nullptr) == SQLITE_OK
                && sqlite3_step(query) == SQLITE_ROW)
                text = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(query, 0)));
            sqlite3_finalize(query);
        }
        sqlite3_close_v2(db);
        return text;
    }();
    if (version.isEmpty())
        throw SettingsError(SQLITE_ERROR, QStringLiteral("the SQLite library in use has no encryption (SQLCipher)"));
    return version;
}

int KeyDerivations()
{
    KeyCache &cache = keyCache();
    const QMutexLocker lock(&cache.mutex);
    return cache.derivations;
}

DerivedKey DeriveFileKey(const QString &path, const QString &password)
{
    DerivedKey derived;
    derived.salt = fileSalt(path);
    derived.passphrase = password.toUtf8();
    // Without a salt, raw stays empty, and RememberDerivedKey then ignores it.
    if (!derived.salt.isEmpty())
        derived.raw = deriveRawKey(derived.salt, derived.passphrase);
    return derived;
}

void RememberDerivedKey(const DerivedKey &derived)
{
    if (derived.raw.isEmpty())
        return;
    KeyCache &cache = keyCache();
    const QMutexLocker lock(&cache.mutex);
    ++cache.derivations;
    // Replaces any earlier entry for the same salt and passphrase.
    cache.rawKeys.insert(derived.salt + derived.passphrase, derived.raw);
}

void ForgetDerivedKeys()
{
    KeyCache &cache = keyCache();
    const QMutexLocker lock(&cache.mutex);
    // The derivation count is not reset.
    cache.rawKeys.clear();
}

SettingsConnection::SettingsConnection(const QString &path, const QString &password, OpenMode mode)
    : m_path(path)
{
    // An empty name would open a private temporary database instead of failing.
    if (path.isEmpty())
        throw SettingsError(SQLITE_CANTOPEN, QStringLiteral("the settings database location is not set"));
    const QByteArray passphrase = password.toUtf8();
    // Create skips the cache: a new file has no salt yet, so it is keyed with the passphrase.
    if (mode != OpenMode::Create) {
        const QByteArray salt = fileSalt(path);
        const QByteArray raw = salt.isEmpty() ? QByteArray() : rawKeyFor(salt, passphrase);
        // A raw key that reads the file returns at once; a rejected one (NOTADB) falls through
        // with m_db already reset.
        if (!raw.isEmpty() && open(raw, mode))
            return;
        // The file may have been replaced since its salt was read: the passphrase decides.
    }
    // This is also the first and only attempt for Create and for files without a salt.
    if (!open(passphrase, mode))
        fail(SQLITE_NOTADB, QStringLiteral("cannot read"));
}

bool SettingsConnection::open(const QByteArray &key, OpenMode mode)
{
    const QString version = CipherVersion();
    // ReadWrite and ReadOnly never create, so a missing file fails to open and throws below.
    const int flags = mode == OpenMode::Create   ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
                      : mode == OpenMode::ReadOnly ? SQLITE_OPEN_READONLY
                                                   : SQLITE_OPEN_READWRITE;
    const QByteArray name = m_path.toUtf8();
    sqlite3 *db = nullptr;
    const int opened = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    // Owned before the result is checked, so even a failed handle is closed by Closer.
    m_db.reset(db);
    if (opened != SQLITE_OK) {
        // The handle is null only when SQLite could not allocate one.
        if (!m_db)
            throw SettingsError(opened, QStringLiteral("cannot open %1: out of memory").arg(m_path));
        fail(opened, QStringLiteral("cannot open"));
    }
    // Plain result codes, so the NOTADB comparison below is not thrown off by extended bits.
    sqlite3_extended_result_codes(db, 0);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (sqlite3_key(db, key.constData(), int(key.size())) != SQLITE_OK)
        fail(sqlite3_errcode(db), QStringLiteral("cannot set the key of"));
    // SQLCipher 4 and later read and make 3.x files only when told to.
    if (needsCompatibilityPragma(version)
        && sqlite3_exec(db, "PRAGMA cipher_compatibility = 3", nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(sqlite3_errcode(db), QStringLiteral("cannot pin the file format of"));
    // A wrong key only shows when the file is read.
    int stepped;
    {
        // Scoped so the statement is finalized before m_db may be reset.
        Statement check(prepare(QStringLiteral("SELECT count(*) FROM sqlite_master"), {}));
        stepped = sqlite3_step(check.get());
    }
    if (stepped == SQLITE_ROW)
        return true;
    // Only NOTADB, meaning a wrong key, returns false so the constructor can try the other key;
    // any other failure throws.
    if (stepped == SQLITE_NOTADB) {
        m_db.reset();
        return false;
    }
    fail(stepped, QStringLiteral("cannot read"));
}

SettingsConnection::~SettingsConnection() = default;

void SettingsConnection::Closer::operator()(sqlite3 *db) const
{
    sqlite3_close_v2(db);
}

void SettingsConnection::fail(int code, const QString &what) const
{
    // With a handle the message is the connection's last error; without one it is the generic text
    // for the code.
    const char *detail = m_db ? sqlite3_errmsg(m_db.get()) : sqlite3_errstr(code);
    // The message names the file and the engine's reason, never the key.
    throw SettingsError(code, QStringLiteral("%1 %2: %3").arg(what, m_path, QString::fromUtf8(detail)));
}

sqlite3_stmt *SettingsConnection::prepare(const QString &statement, const QVariantList &params)
{
    const QByteArray sql = statement.toUtf8();
    sqlite3_stmt *prepared = nullptr;
    const char *tail = nullptr;
    // tail points past the first statement into sql, which lives until this function returns.
    const int rc = sqlite3_prepare_v2(m_db.get(), sql.constData(), int(sql.size()), &prepared, &tail);
    if (rc != SQLITE_OK)
        fail(rc, QStringLiteral("cannot prepare a statement on"));
    Statement guard(prepared);
    // Text made only of whitespace or comments prepares to no statement.
    if (prepared == nullptr)
        throw SettingsError(SQLITE_MISUSE, QStringLiteral("empty statement for %1").arg(m_path));
    // One statement per call: anything after it would run unseen.
    for (const char *rest = tail; rest != nullptr && *rest != '\0'; ++rest) {
        if (*rest != ' ' && *rest != '\t' && *rest != '\r' && *rest != '\n' && *rest != ';')
            throw SettingsError(SQLITE_MISUSE,
                                QStringLiteral("more than one statement given for %1").arg(m_path));
    }
    // Compares the highest parameter index: with ?1 and ?2, exactly two values must be given.
    if (sqlite3_bind_parameter_count(prepared) != int(params.size()))
        throw SettingsError(SQLITE_RANGE,
                            QStringLiteral("statement for %1 takes %2 values, %3 given")
                                .arg(m_path)
                                .arg(sqlite3_bind_parameter_count(prepared))
                                .arg(params.size()));
    for (int i = 0; i < int(params.size()); ++i) {
        const QVariant &value = params.at(i);
        int bound = SQLITE_OK;
        // Types not listed here, such as strings, dates or ULongLong, go to the text branch.
        switch (value.userType()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            bound = sqlite3_bind_null(prepared, i + 1);
            break;
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::LongLong:
            bound = sqlite3_bind_int64(prepared, i + 1, value.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            bound = sqlite3_bind_double(prepared, i + 1, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, since the local array dies at the end
            // of this case.
            bound = sqlite3_bind_blob(prepared, i + 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            // Text, the empty text included: never bound as NULL.
            const QByteArray text = value.toString().toUtf8();
            // A null QByteArray has a null pointer, which would bind as NULL; "" keeps the value
            // text for NOT NULL columns.
            bound = sqlite3_bind_text(prepared, i + 1, text.isNull() ? "" : text.constData(), int(text.size()),
                                      SQLITE_TRANSIENT);
            break;
        }
        }
        if (bound != SQLITE_OK)
            fail(bound, QStringLiteral("cannot bind a value for"));
    }
    // Ownership passes to the caller.
    return guard.release();
}

Statement::~Statement()
{
    // A null statement is skipped, so nothing is finalized after release.
    if (m_statement != nullptr)
        sqlite3_finalize(m_statement);
}

}  // namespace Module1::Detail
