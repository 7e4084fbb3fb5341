#pragma once
// Internal to the support library: one SQLCipher connection to the settings file,
// open only for the life of one store operation.

#include <QString>
#include <QVariantList>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace Module1::Detail {

enum class OpenMode { ReadWrite, ReadOnly, Create };

class SettingsConnection
{
public:
    // Opens an existing file and checks the key. An existing file is keyed with the key derived
    // from `password` and the file's own salt, derived once per process; Create (the installer
    // only) makes a new file keyed with the passphrase itself.
    SettingsConnection(const QString &path, const QString &password, OpenMode mode = OpenMode::ReadWrite);
    ~SettingsConnection();
    SettingsConnection(const SettingsConnection &) = delete;
    SettingsConnection &operator=(const SettingsConnection &) = delete;

    sqlite3 *handle() const { return m_db.get(); }
    // Prepares exactly one statement and binds `params` to ?1, ?2 ...; throws SettingsError.
    sqlite3_stmt *prepare(const QString &statement, const QVariantList &params);
    [[noreturn]] void fail(int code, const QString &what) const;

private:
    bool open(const QByteArray &key, OpenMode mode);

    struct Closer
    {
        void operator()(sqlite3 *db) const;
    };
    // Closed even when the constructor throws (wrong key, missing file).
    std::unique_ptr<sqlite3, Closer> m_db;
    QString m_path;
};

// Finalizes a statement when it goes out of scope.
class Statement
{
public:
    explicit Statement(sqlite3_stmt *statement) : m_statement(statement) {}
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    sqlite3_stmt *get() const { return m_statement; }
    sqlite3_stmt *release()
    {
        sqlite3_stmt *statement = m_statement;
        m_statement = nullptr;
        return statement;
    }

private:
    sqlite3_stmt *m_statement;
};

// The SQLCipher version the process runs on ("3.4.1"); throws SettingsError when the
// SQLite library has no encryption.
QString CipherVersion();
// How many key derivations this process made; for tests and the bench.
int KeyDerivations();
// The key of an existing file, derived from its salt without the cache: pure computation, for a
// worker thread beside the program's start. Empty raw key when the file has no salt to read.
struct DerivedKey
{
    QByteArray salt;
    QByteArray passphrase;
    QByteArray raw;
};
DerivedKey DeriveFileKey(const QString &path, const QString &password);
// Takes a key derived elsewhere into the cache, so that the next open does not derive it again.
void RememberDerivedKey(const DerivedKey &derived);
// Forgets every derived key, so the next open takes the passphrase path again.
void ForgetDerivedKeys();

}  // namespace Module1::Detail
