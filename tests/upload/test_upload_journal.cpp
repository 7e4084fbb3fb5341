// An upload that outlives its run: cut off (the program closed, or a cancel), the next run of
// the same file for the same request goes on from the server's copy; another file of the same
// name and size starts over. Against the scripted server, which holds what the cut left.

#include "EngineSettings.h"
#include "tests/fixtures/ScriptedFtpServer.h"
#include "upload/UploadJournal.h"
#include "upload/Uploader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray Document(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + i / 251 + seed);
    return bytes;
}

void SetModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(when, QFileDevice::FileModificationTime))
        qWarning("cannot set the time of %s", qPrintable(path));
}

}  // namespace

class TestUploadJournal : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void identity_data();
    void identity();
    void goesOnAfterTheProgramEnded_data();
    void goesOnAfterTheProgramEnded();
    void journalIsTheOwnersAndNoLink();

private:
    bool write(const QString &name, const QByteArray &bytes);
    UploadJob job(const QString &name, qint64 size, const QString &link = QStringLiteral("linkA"));

    std::unique_ptr<QTemporaryDir> m_scratch;
    std::unique_ptr<QTemporaryDir> m_state;
};

void TestUploadJournal::init()
{
    m_scratch = std::make_unique<QTemporaryDir>();
    m_state = std::make_unique<QTemporaryDir>();
    QVERIFY(m_scratch->isValid() && m_state->isValid());
}

bool TestUploadJournal::write(const QString &name, const QByteArray &bytes)
{
    QFile file(m_scratch->filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

UploadJob TestUploadJournal::job(const QString &name, qint64 size, const QString &link)
{
    UploadJob::Problem problem;
    return UploadJob::Make(m_scratch->filePath(name), size, UploadRequest{link, 17, 4242}, QStringLiteral("4242"), &problem);
}

// What tells one file from another: its ends and its time, not its name and size.
void TestUploadJournal::identity_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("same");
    QTest::newRow("untouched") << "none" << true;
    QTest::newRow("same name and size, other bytes at the start") << "start" << false;
    QTest::newRow("same name and size, other bytes at the end") << "end" << false;
    QTest::newRow("same bytes, written again later") << "time" << false;
    QTest::newRow("a link to it") << "link" << false;
}

void TestUploadJournal::identity()
{
    QFETCH(QString, change);
    QFETCH(bool, same);
    QByteArray bytes = Document(300 * 1024, 1);
    QVERIFY(write(QStringLiteral("a.doc"), bytes));
    const QString path = m_scratch->filePath(QStringLiteral("a.doc"));
    // The other file gets the same time: only its bytes tell it apart.
    const QDateTime past = QDateTime::currentDateTime().addSecs(-60);
    SetModified(path, past);
    const auto before = FileIdentity::Of(path);
    QVERIFY(before);
    QString now = path;
    if (change == QLatin1String("start") || change == QLatin1String("end")) {
        bytes[change == QLatin1String("start") ? 10 : bytes.size() - 10] ^= 0x55;
        QVERIFY(write(QStringLiteral("a.doc"), bytes));
        SetModified(path, past);
    } else if (change == QLatin1String("time")) {
        SetModified(path, QDateTime::currentDateTime());
    } else if (change == QLatin1String("link")) {
        now = m_scratch->filePath(QStringLiteral("link.doc"));
        QVERIFY(QFile::link(path, now));
    }
    const auto after = FileIdentity::Of(now);
    QCOMPARE(after && *after == *before, same);
}

void TestUploadJournal::goesOnAfterTheProgramEnded_data()
{
    QTest::addColumn<bool>("restart");      // a new run of the program, else the same run after a cancel
    QTest::addColumn<QString>("next");      // what the next 上传 sends
    QTest::addColumn<bool>("goesOn");
    QTest::newRow("after a restart, the same file") << true << "same" << true;
    QTest::newRow("after a restart, another file of that name and size") << true << "other" << false;
    QTest::newRow("after a restart, the same file for another request") << true << "other request" << false;
    QTest::newRow("in the same run, another file of that name and size") << false << "other" << false;
}

void TestUploadJournal::goesOnAfterTheProgramEnded()
{
    QFETCH(bool, restart);
    QFETCH(QString, next);
    QFETCH(bool, goesOn);
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.setReply("FEAT", "211-Features:\r\n UTF8\r\n REST STREAM\r\n SIZE\r\n211 End\r\n");
    const QByteArray bytes = Document(48 * 1024 * 1024, 3);
    QVERIFY(write(QStringLiteral("big.doc"), bytes));
    const QDateTime past = QDateTime::currentDateTime().addSecs(-60);
    SetModified(m_scratch->filePath(QStringLiteral("big.doc")), past);

    auto first = std::make_unique<Uploader>();
    first->journal().setFolder(m_state->path());
    // Once part of the file is out, the program is closed (or the volunteer cancels).
    auto cutting = connect(&server, &ScriptedFtpServer::dataReceived, this, [&](qint64 total) {
        if (total >= 1024 * 1024)
            restart ? first->end() : first->cancel();
    });
    QCOMPARE(first->run(job(QStringLiteral("big.doc"), bytes.size()), EngineSettingsFor(server)),
             restart ? Uploader::Outcome::Ended : Uploader::Outcome::Cancelled);
    disconnect(cutting);
    QTRY_VERIFY(server.lastDataConnection().ended);
    const qint64 held = server.lastDataConnection().received.size();
    QVERIFY2(held > 0 && held < bytes.size(), qPrintable(QString::number(held)));

    QByteArray sent = bytes;
    UploadJob again = job(QStringLiteral("big.doc"), bytes.size());
    if (next == QLatin1String("other")) {
        // Same name, size and time: only its bytes tell it apart.
        sent = Document(bytes.size(), 9);
        QVERIFY(write(QStringLiteral("big.doc"), sent));
        SetModified(m_scratch->filePath(QStringLiteral("big.doc")), past);
    } else if (next == QLatin1String("other request")) {
        again = job(QStringLiteral("big.doc"), bytes.size(), QStringLiteral("linkB"));
    }
    std::unique_ptr<Uploader> secondRun;
    if (restart) {
        secondRun = std::make_unique<Uploader>();
        secondRun->journal().setFolder(m_state->path());
    }
    Uploader &uploader = restart ? *secondRun : *first;
    const int commandsBefore = server.commandCount();
    if (goesOn) {
        server.addReply("SIZE", QByteArray("213 ") + QByteArray::number(held) + "\r\n");
        server.addReply("SIZE", QByteArray("213 ") + QByteArray::number(sent.size()) + "\r\n");
    }
    QCOMPARE(uploader.run(again, EngineSettingsFor(server)), Uploader::Outcome::Succeeded);
    const QList<QByteArray> after = server.transcript().mid(commandsBefore);
    QCOMPARE(after.contains(QByteArray("REST ") + QByteArray::number(held) + "\r\n"), goesOn);
    QCOMPARE(server.lastDataConnection().received, goesOn ? sent.mid(held) : sent);
    // Stored: nothing is kept for a later run.
    QVERIFY(!QFile::exists(uploader.journal().path()));
}

// The journal is the owner's alone, and a link planted in its place is neither read nor written through.
void TestUploadJournal::journalIsTheOwnersAndNoLink()
{
    QVERIFY(write(QStringLiteral("a.doc"), Document(1000, 2)));
    const UploadJob upload = job(QStringLiteral("a.doc"), 1000);
    UploadJournal journal(m_state->path());
    journal.record(upload, *FileIdentity::Of(upload.localFile));
    QVERIFY(journal.holds(upload));
    QCOMPARE(QFile::permissions(journal.path()),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    journal.clear();
    const QString elsewhere = m_scratch->filePath(QStringLiteral("elsewhere"));
    QVERIFY(write(QStringLiteral("elsewhere"), "untouched"));
    QVERIFY(QFile::link(elsewhere, journal.path()));
    journal.record(upload, *FileIdentity::Of(upload.localFile));
    QFile target(elsewhere);
    QVERIFY(target.open(QIODevice::ReadOnly));
    QCOMPARE(target.readAll(), QByteArray("untouched"));
    QVERIFY(!journal.holds(upload));
}

QTEST_GUILESS_MAIN(TestUploadJournal)
#include "test_upload_journal.moc"
