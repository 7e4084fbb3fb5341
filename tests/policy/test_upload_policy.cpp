// The upload's rules without a window or a server.

#include "policy/UploadPolicy.h"

#include <QtTest>

using UploadPolicy::DataMode;

// Checks the upload rules as plain functions: remote paths, name cleaning, encoding limits,
// refusal counting, data-connection mode, status texts and progress.
class TestUploadPolicy : public QObject
{
    Q_OBJECT

private slots:
    void remotePath_data();
    void remotePath();
    void plainPathPiece_data();
    void plainPathPiece();
    void remoteFileName_data();
    void remoteFileName();
    void inEncoding_data();
    void inEncoding();
    void refusalRun();
    void dataMode_data();
    void dataMode();
    void stateText_data();
    void stateText();
    void progressPercent_data();
    void progressPercent();
};

// The remote path is "/" + link + "/" + user + "/" + file. FolderLevels lists the folders to
// create, from the outer one to the inner one.
void TestUploadPolicy::remotePath_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("levels");
    QTest::newRow("request") << "Ab3x" << "315990409" << "论文 终稿.docx" << "/Ab3x/315990409/论文 终稿.docx"
                             << QStringList{"/Ab3x", "/Ab3x/315990409"};
    // An empty link stays as an empty piece, giving "//315990409" instead of collapsing the double
    // slash.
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

// A plain piece cannot leave its folder or carry a second command: it has no separator, no control
// character, and is not "." or ".." on its own.
void TestUploadPolicy::plainPathPiece_data()
{
    QTest::addColumn<QString>("piece");
    QTest::addColumn<bool>("plain");
    QTest::newRow("letters and digits") << "a1B2c3" << true;
    // An empty piece counts as plain; refusing it is left to the caller.
    QTest::newRow("empty") << "" << true;
    QTest::newRow("Chinese and blank") << "文档 一" << true;
    // Dots are refused only when the whole piece is "." or "..", so "a..b" and "..." pass.
    QTest::newRow("dots inside") << "a..b" << true;
    QTest::newRow("three dots") << "..." << true;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("leading slash") << "/etc" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    // CR LF is refused so that a name cannot end an FTP command line and start another one, such
    // as the DELE shown.
    QTest::newRow("CR LF") << "a\r\nDELE x" << false;
    QTest::newRow("tab") << "a\tb" << false;
    // NUL, DEL and the C1 range are control characters like tab, and they are refused too.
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

// Whatever the volunteer's file is called, the remote name is one name in the folder, on
// a server that reads "\" (or ":") as a separator as on one that does not.
void TestUploadPolicy::remoteFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("remote");
    QTest::newRow("plain") << "期末 复习.docx" << "期末 复习.docx";
    QTest::newRow("dots and brackets stay") << "a..b (1) [v2] {x} #3 +&%.pdf" << "a..b (1) [v2] {x} #3 +&%.pdf";
    QTest::newRow("backslash inside") << "a\\b.doc" << "a_b.doc";
    QTest::newRow("two backslashes apart") << "x\\y\\z.pdf" << "x_y_z.pdf";
    QTest::newRow("leading backslash") << "\\x.doc" << "_x.doc";
    QTest::newRow("trailing backslash") << "x.doc\\" << "x.doc_";
    QTest::newRow("double backslash") << "a\\\\b.doc" << "a__b.doc";
    // Each forbidden character becomes "_" one for one. The dots stay but no longer stand alone as
    // a piece, so ".._x.doc" is a plain name.
    QTest::newRow("dot dot before backslash") << "..\\x.doc" << ".._x.doc";
    QTest::newRow("dot piece") << "a\\.\\b.doc" << "a_._b.doc";
    QTest::newRow("slash") << "a/b.doc" << "a_b.doc";
    QTest::newRow("drive colon") << "C:x.doc" << "C_x.doc";
    QTest::newRow("each forbidden character") << "1*2?3\"4<5>6|7:8.txt" << "1_2_3_4_5_6_7_8.txt";
    // CR and LF are each replaced, which gives two underscores.
    QTest::newRow("CR LF") << "a\r\nDELE x.doc" << "a__DELE x.doc";
    QTest::newRow("tab") << "a\tb.doc" << "a_b.doc";
    QTest::newRow("DEL") << QString(QStringLiteral("a") + QChar(0x7f) + QStringLiteral(".doc")) << "a_.doc";
    QTest::newRow("C1 control") << QString(QStringLiteral("a") + QChar(0x85) + QStringLiteral(".doc")) << "a_.doc";
}

void TestUploadPolicy::remoteFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, remote);
    const QString made = UploadPolicy::RemoteFileName(name);
    QCOMPARE(made, remote);
    // Equal lengths show that no character is dropped or expanded, only swapped.
    QCOMPARE(made.size(), name.size());  // one character for one
    // Every cleaned name in these rows must also pass the plain-piece check, which ties the two
    // rules together.
    QVERIFY(UploadPolicy::IsPlainPathPiece(made));
}

// The server's real repertoire: GBK (code page 936) writes far less than GB18030, which
// writes everything and so can never tell that a name will arrive garbled.
void TestUploadPolicy::inEncoding_data()
{
    // A character the encoding cannot write becomes one "_" per code point. So an emoji, which
    // takes two UTF-16 units, turns into a single "_".
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("GBK: Chinese and ASCII") << "GBK" << "报告 第1章（终稿）.docx" << "报告 第1章（终稿）.docx";
    QTest::newRow("GBK: middle dot and full-width marks") << "GBK" << "甲·乙，丙。.pdf" << "甲·乙，丙。.pdf";
    QTest::newRow("GBK: emoji") << "GBK" << "报告😀.txt" << "报告_.txt";
    QTest::newRow("GBK: bullet") << "GBK" << "第一章•总论.doc" << "第一章_总论.doc";
    // Each of the three Hangul syllables is replaced, leaving "___.doc".
    QTest::newRow("GBK: Korean") << "GBK" << "한국어.doc" << "___.doc";
    QTest::newRow("GBK: extension B ideograph") << "GBK" << QString::fromUtf8("\xf0\xa0\x80\x80.doc") << "_.doc";
    QTest::newRow("GB18030: everything") << "GB18030" << "报告😀•한.txt" << "报告😀•한.txt";
    QTest::newRow("UTF-8: everything") << "UTF-8" << "报告😀•한.txt" << "报告😀•한.txt";
    // An encoding name that cannot be found leaves the name unchanged and reports no change.
    QTest::newRow("unknown encoding: as it is") << "no-such-encoding" << "报告😀.txt" << "报告😀.txt";
}

void TestUploadPolicy::inEncoding()
{
    QFETCH(QString, encoding);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // Starts at true so that a row only passes when InEncoding itself writes false when nothing
    // changed.
    bool changed = true;
    QCOMPARE(UploadPolicy::InEncoding(name, encoding, &changed), expected);
    QCOMPARE(changed, expected != name);
}

// note returns how many times in a row the same refusal text has been seen, and an empty text sets
// that count back to 0.
void TestUploadPolicy::refusalRun()
{
    UploadPolicy::RefusalRun run;
    QCOMPARE(run.note(QStringLiteral("553 Bad name.")), 1);
    QCOMPARE(run.note(QStringLiteral("553 Bad name.")), 2);
    // A failure that may heal breaks the run.
    QCOMPARE(run.note(QString()), 0);
    QCOMPARE(run.note(QStringLiteral("553 Bad name.")), 1);
    // So does a different refusal.
    QCOMPARE(run.note(QStringLiteral("552 Quota exceeded.")), 1);
    QCOMPARE(run.note(QStringLiteral("553 Bad name.")), 1);
    QCOMPARE(run.note(QStringLiteral("553 Bad name.")), 2);
    // The third equal refusal in a row returns RefusalsBeforeStop, which makes that constant 3.
    QCOMPARE(run.note(QStringLiteral("553 Bad name.")), UploadPolicy::RefusalsBeforeStop);
    // reset clears the run, so the next refusal counts as the first.
    run.reset();
    QCOMPARE(run.note(QStringLiteral("553 Bad name.")), 1);
}

// Settings are trimmed and read without regard to case. Anything but "active" or "passive" means
// auto, which starts active and may switch to passive once.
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
    // UsePassive is told whether a fallback has happened. Auto therefore turns passive only after
    // FallBackAfter reports a data-connection failure while in active mode.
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

// States 0 to 10 map to fixed English texts, and any state outside that range gives an empty
// string.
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

// The percent is bytes / size × 100 as a float. No value comes back when the size is zero or the
// bytes exceed it, so the bar stays where it is.
void TestUploadPolicy::progressPercent_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("moves");
    QTest::addColumn<float>("percent");
    QTest::newRow("half") << qint64(50) << qint64(100) << true << 50.0f;
    QTest::newRow("start") << qint64(0) << qint64(100) << true << 0.0f;
    // 20 << 20 is 20 MiB, which still fits in an int before it is widened.
    QTest::newRow("all of 20 MiB") << qint64(20 << 20) << qint64(20 << 20) << true << 100.0f;
    // 3 GiB of 4 GiB gives 75. These operands pass 2^31, so the row only holds if the division is
    // done in 64 bits.
    QTest::newRow("past 2 GiB") << qint64(3) * (1 << 30) << qint64(4) * (1 << 30) << true << 75.0f;
    QTest::newRow("empty file") << qint64(0) << qint64(0) << false << 0.0f;
    // A size of zero with bytes already counted gives no value rather than a division by zero.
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
