#include "SettingsConnection.h"

#include "Module1.h"

#include <QByteArray>
#include <sqlite3.h>

namespace Module1::Detail {

namespace {
constexpr int kBusyTimeoutMs = 2500;
}

SettingsConnection::SettingsConnection(const QString &path, const QString &password, bool create)
    : m_path(path)
{
    // An empty name would open a private temporary database instead of failing.
    if (path.isEmpty())
        throw SettingsError(SQLITE_CANTOPEN, QStringLiteral("the settings database location is not set"));
    const int flags = create ? (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) : SQLITE_OPEN_READWRITE;
    const QByteArray name = path.toUtf8();
    sqlite3 *db = nullptr;
    const int opened = sqlite3_open_v2(name.constData(), &db, flags, nullptr);
    m_db.reset(db);
    if (opened != SQLITE_OK) {
        if (!m_db)
            throw SettingsError(opened, QStringLiteral("cannot open %1: out of memory").arg(path));
        fail(opened, QStringLiteral("cannot open"));
    }
    sqlite3_extended_result_codes(db, 0);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    const QByteArray key = password.toUtf8();
    if (sqlite3_key(db, key.constData(), int(key.size())) != SQLITE_OK)
        fail(sqlite3_errcode(db), QStringLiteral("cannot set the key of"));
    // A wrong key only shows when the file is read.
    Statement check(prepare(QStringLiteral("SELECT count(*) FROM sqlite_master"), {}));
    const int stepped = sqlite3_step(check.get());
    if (stepped != SQLITE_ROW)
        fail(stepped, QStringLiteral("cannot read"));
}

SettingsConnection::~SettingsConnection() = default;

void SettingsConnection::Closer::operator()(sqlite3 *db) const
{
    sqlite3_close_v2(db);
}

void SettingsConnection::fail(int code, const QString &what) const
{
    const char *detail = m_db ? sqlite3_errmsg(m_db.get()) : sqlite3_errstr(code);
    // The message names the file and the engine's reason, never the key.
    throw SettingsError(code, QStringLiteral("%1 %2: %3").arg(what, m_path, QString::fromUtf8(detail)));
}

sqlite3_stmt *SettingsConnection::prepare(const QString &statement, const QVariantList &params)
{
    const QByteArray sql = statement.toUtf8();
    sqlite3_stmt *prepared = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(m_db.get(), sql.constData(), int(sql.size()), &prepared, &tail);
    if (rc != SQLITE_OK)
        fail(rc, QStringLiteral("cannot prepare a statement on"));
    Statement guard(prepared);
    if (prepared == nullptr)
        throw SettingsError(SQLITE_MISUSE, QStringLiteral("empty statement for %1").arg(m_path));
    // One statement per call: anything after it would run unseen.
    for (const char *rest = tail; rest != nullptr && *rest != '\0'; ++rest) {
        if (*rest != ' ' && *rest != '\t' && *rest != '\r' && *rest != '\n' && *rest != ';')
            throw SettingsError(SQLITE_MISUSE,
                                QStringLiteral("more than one statement given for %1").arg(m_path));
    }
    if (sqlite3_bind_parameter_count(prepared) != int(params.size()))
        throw SettingsError(SQLITE_RANGE,
                            QStringLiteral("statement for %1 takes %2 values, %3 given")
                                .arg(m_path)
                                .arg(sqlite3_bind_parameter_count(prepared))
                                .arg(params.size()));
    for (int i = 0; i < int(params.size()); ++i) {
        const QVariant &value = params.at(i);
        int bound = SQLITE_OK;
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
            bound = sqlite3_bind_blob(prepared, i + 1, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            // Text, the empty text included: never bound as NULL.
            const QByteArray text = value.toString().toUtf8();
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
    if (m_statement != nullptr)
        sqlite3_finalize(m_statement);
}

}  // namespace Module1::Detail
