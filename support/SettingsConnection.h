#pragma once
// Internal to the support library: one SQLCipher connection to the settings file,
// open only for the life of one store operation.

#include <QString>
#include <QVariantList>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace Module1::Detail {

class SettingsConnection
{
public:
    // Opens an existing file with the key and checks the key; `create` is for the installer only.
    SettingsConnection(const QString &path, const QString &password, bool create = false);
    ~SettingsConnection();
    SettingsConnection(const SettingsConnection &) = delete;
    SettingsConnection &operator=(const SettingsConnection &) = delete;

    sqlite3 *handle() const { return m_db.get(); }
    // Prepares exactly one statement and binds `params` to ?1, ?2 ...; throws SettingsError.
    sqlite3_stmt *prepare(const QString &statement, const QVariantList &params);
    [[noreturn]] void fail(int code, const QString &what) const;

private:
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

}  // namespace Module1::Detail
