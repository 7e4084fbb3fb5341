/*
 * Helpers the FTP tests share. FtpRecorder keeps, in arrival order, what a CFtpConnection's four
 * signals report, so a test can compare state sequences or search the log text. Seeded
 * pseudo-random payloads and SHA-256 hex digests let a test check transfers byte for byte.
 * corpusReplies turns the reply corpus file into rows of kind and text, which data-driven tests
 * filter by kind.
 */
#pragma once
// Small helpers shared by the FTP component's tests.

#include "CFtpConnection.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

// Everything a connection object reports, in order.
struct FtpRecorder
{
    QList<int> states;
    QList<qint64> uploads;
    QList<qint64> downloads;
    QStringList messages;

    void attach(CFtpConnection *ftp)
    {
        // Each lambda captures this and uses the connection as its context object, so the recorder
        // must outlive the connection; the tests declare it first for that reason.
        QObject::connect(ftp, &CFtpConnection::StateChanged, ftp, [this](int s) { states.append(s); });
        QObject::connect(ftp, &CFtpConnection::UploadProgress, ftp, [this](qint64 b) { uploads.append(b); });
        QObject::connect(ftp, &CFtpConnection::DownloadProgress, ftp, [this](qint64 b) { downloads.append(b); });
        QObject::connect(ftp, &CFtpConnection::ReplyMessage, ftp, [this](const QString &m) { messages.append(m); });
    }
    QString transcript() const { return messages.join(QString()); }
};

// Bytes that do not repeat in 4096-byte steps, so a misplaced piece shows.
inline QByteArray patternBytes(qint64 size, quint32 seed = 7)
{
    QByteArray data(size, Qt::Uninitialized);
    // A given seed always yields the same bytes, so a test can rebuild the payload to compare
    // against.
    QRandomGenerator generator(seed);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char(generator.bounded(256));
    return data;
}

inline QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

inline QByteArray fileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("missing");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

inline bool writeLocal(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

inline QByteArray readLocal(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Rows of the reply corpus: kind and text, CR LF restored.
struct CorpusReply
{
    QByteArray kind;
    QByteArray text;
};

inline QList<CorpusReply> corpusReplies()
{
    QList<CorpusReply> rows;
    QFile file(QStringLiteral(TOVALI_TEST_DATA_DIR "/ftp-corpus/replies.tsv"));
    if (!file.open(QIODevice::ReadOnly))
        return rows;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        // Lines with fewer than three tab-separated fields are skipped, such as the empty one
        // after the last newline; the first field is not used.
        if (fields.size() < 3)
            continue;
        QByteArray text = fields[2];
        text.replace("\\r\\n", "\r\n");
        rows.append({fields[1], text});
    }
    return rows;
}
