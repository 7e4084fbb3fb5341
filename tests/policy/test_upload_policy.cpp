// The upload's rules without a window or a server.

#include "UploadPolicy.h"

#include <QtTest>

using UploadPolicy::DataMode;

class TestUploadPolicy : public QObject
{
    Q_OBJECT

private slots:
    void remotePath_data();
    void remotePath();
    void plainPathPiece_data();
    void plainPathPiece();
    void plainFileName_data();
    void plainFileName();
    void dataMode_data();
    void dataMode();
    void elapsedAcrossWrap_data();
    void elapsedAcrossWrap();
    void stateText_data();
    void stateText();
    void progressPercent_data();
    void progressPercent();
};

void TestUploadPolicy::remotePath_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("levels");
    QTest::newRow("request") << "Ab3x" << "315990409" << "论文 终稿.docx" << "/Ab3x/315990409/论文 终稿.docx"
                             << QStringList{"/Ab3x", "/Ab3x/315990409"};
    QTest::newRow("no request") << "" << "315990409" << "a.pdf" << "//315990409/a.pdf"
                                << QStringList{"/", "//315990409"};
}

void TestUploadPolicy::remotePath()
{
    QFETCH(QString, link);
    QFETCH(QString, user);
    QFETCH(QString, file);
    QFETCH(QString, path);
    QFETCH(QStringList, levels);
    QCOMPARE(UploadPolicy::RemotePath(link, user, file), path);
    QCOMPARE(UploadPolicy::FolderLevels(link, user), levels);
}

void TestUploadPolicy::plainPathPiece_data()
{
    QTest::addColumn<QString>("piece");
    QTest::addColumn<bool>("plain");
    QTest::newRow("letters and digits") << "a1B2c3" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("Chinese and blank") << "文档 一" << true;
    QTest::newRow("dots inside") << "a..b" << true;
    QTest::newRow("three dots") << "..." << true;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("leading slash") << "/etc" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("CR LF") << "a\r\nDELE x" << false;
    QTest::newRow("tab") << "a\tb" << false;
    QTest::newRow("NUL") << QString(QChar(0)) << false;
    QTest::newRow("DEL") << QString(QChar(0x7f)) << false;
    QTest::newRow("C1 control") << QString(QChar(0x85)) << false;
}

void TestUploadPolicy::plainPathPiece()
{
    QFETCH(QString, piece);
    QFETCH(bool, plain);
    QCOMPARE(UploadPolicy::IsPlainPathPiece(piece), plain);
}

void TestUploadPolicy::plainFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");
    QTest::newRow("plain") << "期末 复习.docx" << true;
    QTest::newRow("backslash inside") << "a\\b.doc" << true;
    QTest::newRow("two backslashes apart") << "x\\y\\z.pdf" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("leading backslash") << "\\x.doc" << false;
    QTest::newRow("trailing backslash") << "x.doc\\" << false;
    QTest::newRow("double backslash") << "a\\\\b.doc" << false;
    QTest::newRow("dot dot before backslash") << "..\\x.doc" << false;
    QTest::newRow("dot piece") << "a\\.\\b.doc" << false;
    QTest::newRow("slash") << "a/b.doc" << false;
    QTest::newRow("CR LF") << "a\r\nDELE x.doc" << false;
    QTest::newRow("DEL") << QString(QStringLiteral("a") + QChar(0x7f) + QStringLiteral(".doc")) << false;
}

void TestUploadPolicy::plainFileName()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(UploadPolicy::IsPlainFileName(name), plain);
}

void TestUploadPolicy::dataMode_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("firstPassive");
    QTest::addColumn<bool>("fallsBackOnDataFailure");
    QTest::newRow("auto") << "auto" << false << true;
    QTest::newRow("Auto with blanks") << " Auto " << false << true;
    QTest::newRow("empty means auto") << "" << false << true;
    QTest::newRow("unknown means auto") << "sometimes" << false << true;
    QTest::newRow("active pinned") << "active" << false << false;
    QTest::newRow("passive pinned") << "PASSIVE" << true << false;
}

void TestUploadPolicy::dataMode()
{
    QFETCH(QString, setting);
    QFETCH(bool, firstPassive);
    QFETCH(bool, fallsBackOnDataFailure);
    const DataMode mode = UploadPolicy::ParseDataMode(setting);
    QCOMPARE(UploadPolicy::UsePassive(mode, false), firstPassive);
    const bool fellBack = UploadPolicy::FallBackAfter(mode, firstPassive, true);
    QCOMPARE(fellBack, fallsBackOnDataFailure);
    QCOMPARE(UploadPolicy::UsePassive(mode, fellBack), firstPassive || fallsBackOnDataFailure);
    // Other failures never change the mode.
    QCOMPARE(UploadPolicy::FallBackAfter(mode, firstPassive, false), false);
    // Passive that fails on its data connection stays passive.
    QCOMPARE(UploadPolicy::FallBackAfter(mode, true, true), false);
}

void TestUploadPolicy::elapsedAcrossWrap_data()
{
    QTest::addColumn<quint32>("start");
    QTest::addColumn<quint32>("now");
    QTest::addColumn<quint32>("elapsed");
    QTest::newRow("plain") << 1000u << 4000u << 3000u;
    QTest::newRow("no time") << 77u << 77u << 0u;
    QTest::newRow("across the wrap") << 0xFFFFF000u << 0x00000BB8u << 0x1BB8u;
    QTest::newRow("just before the wrap") << 0xFFFFFFFFu << 0u << 1u;
    QTest::newRow("start at the top") << 0xFFFFFFFFu << 2999u << 3000u;
}

void TestUploadPolicy::elapsedAcrossWrap()
{
    QFETCH(quint32, start);
    QFETCH(quint32, now);
    QFETCH(quint32, elapsed);
    QCOMPARE(UploadPolicy::ElapsedMs(start, now), elapsed);
}

void TestUploadPolicy::stateText_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "Resolving host...";
    QTest::newRow("1") << 1 << "Host resolved";
    QTest::newRow("2") << 2 << "Connected";
    QTest::newRow("3") << 3 << "Authentication...";
    QTest::newRow("4") << 4 << "You are logged in. Connection ready.";
    QTest::newRow("5") << 5 << "Establishing data connection...";
    QTest::newRow("6") << 6 << "Data connection established.";
    QTest::newRow("7") << 7 << "Retrieving directory info...";
    QTest::newRow("8") << 8 << "Directory listing completed.";
    QTest::newRow("9") << 9 << "Transfer in progress...";
    QTest::newRow("10") << 10 << "Transfer completed.";
    QTest::newRow("-1") << -1 << "";
    QTest::newRow("11") << 11 << "";
}

void TestUploadPolicy::stateText()
{
    QFETCH(int, state);
    QFETCH(QString, text);
    QCOMPARE(UploadPolicy::StateText(state), text);
}

void TestUploadPolicy::progressPercent_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("moves");
    QTest::addColumn<float>("percent");
    QTest::newRow("half") << qint64(50) << qint64(100) << true << 50.0f;
    QTest::newRow("start") << qint64(0) << qint64(100) << true << 0.0f;
    QTest::newRow("all of 20 MiB") << qint64(20 << 20) << qint64(20 << 20) << true << 100.0f;
    QTest::newRow("past 2 GiB") << qint64(3) * (1 << 30) << qint64(4) * (1 << 30) << true << 75.0f;
    QTest::newRow("empty file") << qint64(0) << qint64(0) << false << 0.0f;
    QTest::newRow("after the end (size emptied)") << qint64(4096) << qint64(0) << false << 0.0f;
    QTest::newRow("beyond the size") << qint64(150) << qint64(100) << false << 0.0f;
}

void TestUploadPolicy::progressPercent()
{
    QFETCH(qint64, bytes);
    QFETCH(qint64, size);
    QFETCH(bool, moves);
    QFETCH(float, percent);
    const auto result = UploadPolicy::ProgressPercent(bytes, size);
    QCOMPARE(result.has_value(), moves);
    if (moves)
        QCOMPARE(*result, percent);
}

QTEST_GUILESS_MAIN(TestUploadPolicy)
#include "test_upload_policy.moc"
