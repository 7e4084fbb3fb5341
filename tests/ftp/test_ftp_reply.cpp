// Reading replies, the 227 and 257 forms, the error tables and the time-out count.
#include "ftp/CTimeout.h"
#include "ftp/FtpAscii.h"
#include "ftp/FtpControlChannel.h"
#include "tests/fixtures/ftp/FtpTestSupport.h"
#include "ftp/FtpErrors.h"
#include "ftp/FtpReply.h"
#include "ftp/FtpResume.h"
#include "ftp/MFtpSupport.h"

#include <QtTest>

// Exercises the reply-reading helpers and the small stateful pieces of an FTP control connection
// without any network. Static helpers are fed literal replies: framing of complete and multi-line
// replies, the 227, 229, 257, SIZE and 150 forms, feature lists, reply faults and classes,
// error-number mapping and resume decisions. The stateful parts, namely the abort scanner, the
// ASCII line-end converters and the control channel, are fed the same bytes cut at many positions,
// with their carried state passed between calls, to prove the result does not depend on how data
// arrives. CTimeout is checked against a tick count shared by all timers.
class TestFtpReply : public QObject
{
    Q_OBJECT

private slots:
    void completeReply_data();
    void completeReply();
    void passiveReply_data();
    void passiveReply();
    void quotedDirectory_data();
    void quotedDirectory();
    void corpusReplies_data();
    void corpusReplies();
    void sizeReplies_data();
    void sizeReplies();
    void featureLines();
    void abortScan_data();
    void abortScan();
    void platformErrors_data();
    void platformErrors();
    void raisedErrorNumber();
    void timeoutCounting();
    void timeoutEdgeValues();
    void replyFaults_data();
    void replyFaults();
    void asciiLineEnds_data();
    void asciiLineEnds();
    void replyClasses_data();
    void replyClasses();
    void downloadResume_data();
    void downloadResume();
    void uploadResume();
    void controlChannel_data();
    void controlChannel();
    void controlChannelTooLong();
};

void TestFtpReply::completeReply_data()
{
    // length is the size of the first complete reply at the front of buffer, 0 while none is
    // complete; two replies "250 a\r\n250 b\r\n" give 7, the first one only.
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("length");
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("no line end yet") << QByteArray("220 Hello") << 0;
    QTest::newRow("one line") << QByteArray("220 Hello\r\n") << 11;
    QTest::newRow("bare LF") << QByteArray("220 Hello\n") << 10;
    QTest::newRow("two replies, first taken") << QByteArray("250 a\r\n250 b\r\n") << 7;
    // A hyphen after the code opens a multi-line reply, complete only at a later line starting
    // with the same code and a blank.
    QTest::newRow("multi-line open") << QByteArray("230-Welcome\r\n") << 0;
    QTest::newRow("multi-line partial last line") << QByteArray("230-Welcome\r\n230 OK") << 0;
    QTest::newRow("multi-line complete") << QByteArray("230-Welcome\r\n230 OK\r\n") << 21;
    QTest::newRow("multi-line then more") << QByteArray("230-W\r\n230 OK\r\n257 \"/\"\r\n") << 15;
    // Lines with another code, or the same code with a hyphen, do not close it: 7 + 17 + 9 = 33
    // bytes up to "211 End".
    QTest::newRow("other code inside") << QByteArray("211-x\r\n220 not the end\r\n211 End\r\n") << 33;
    QTest::newRow("same code with hyphen inside") << QByteArray("211-a\r\n211-b\r\n211 c\r\n") << 21;
    // " 230 no" begins with a blank, so only "230 yes" closes it: 7 + 3 + 9 + 9 = 28.
    QTest::newRow("continuation starting with blank") << QByteArray("230-a\r\n \r\n 230 no\r\n230 yes\r\n") << 28;
    // The closing line may be the code alone before its line end: 7 + 5 = 12.
    QTest::newRow("closing code alone") << QByteArray("220-a\r\n220\r\n") << 12;
    // A line without a numeric code is a whole reply by itself.
    QTest::newRow("not a number") << QByteArray("abc\r\n") << 5;
    // RFC 959: the last line is the code and a blank; a NUL after the code is text of the reply.
    QTest::newRow("code and NUL inside") << QByteArray("230-a\r\n230\0\0x\r\n230 end\r\n", 24) << 24;
    // The explicit sizes keep the NUL bytes in the buffer; here the code, a NUL and the line end
    // do not close the reply, so nothing is complete.
    QTest::newRow("code and NUL only") << QByteArray("230-a\r\n230\0\r\n", 13) << 0;
}

void TestFtpReply::completeReply()
{
    QFETCH(QByteArray, buffer);
    QFETCH(int, length);
    QCOMPARE(int(FtpReply::CompleteReplyLength(buffer)), length);
}

void TestFtpReply::passiveReply_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // Four host numbers, then the port as high * 256 + low: 19 * 256 + 137 = 5001.
    QTest::newRow("parentheses") << "227 Entering Passive Mode (192,168,0,10,19,137)." << true << "192.168.0.10" << 5001;
    QTest::newRow("no parentheses") << "227 Entering Passive Mode 192,168,0,10,19,137" << true << "192.168.0.10" << 5001;
    // The six numbers are found with or without parentheses or leading words: 184 * 256 + 244 =
    // 47348.
    QTest::newRow("bare numbers") << "227 192,168,178,39,184,244" << true << "192.168.178.39" << 47348;
    // Blanks after commas and a character before the first number are tolerated: 4 * 256 + 51 =
    // 1075.
    QTest::newRow("blanks") << "227 =127, 0, 0, 1, 4, 51" << true << "127.0.0.1" << 1075;
    // A number above 255 rejects the reply, as do fewer than six numbers or none.
    QTest::newRow("out of range") << "227 Entering Passive Mode (1216,256,2,127,127,127)" << false << "" << 0;
    QTest::newRow("five numbers") << "227 Entering Passive Mode (1,2,3,4,5)" << false << "" << 0;
    QTest::newRow("none") << "227 Entering Passive Mode" << false << "" << 0;
    // 229 (RFC 2428): only a port; the host is the control connection's.
    QTest::newRow("229") << "229 Entering Extended Passive Mode (|||6446|)" << true << "" << 6446;
    QTest::newRow("229 other delimiter") << "229 Ok (!!!1!)" << true << "" << 1;
    // Port 0 and ports above 65535 are refused.
    QTest::newRow("229 port 0") << "229 Entering Extended Passive Mode (|||0|)" << false << "" << 0;
    QTest::newRow("229 port too large") << "229 Entering Extended Passive Mode (|||65536|)" << false << "" << 0;
    // The three leading delimiters must be the same character, and a digit cannot be one.
    QTest::newRow("229 mixed delimiters") << "229 Entering Extended Passive Mode (||!6446|)" << false << "" << 0;
    QTest::newRow("229 digit delimiter") << "229 Entering Extended Passive Mode (1116441)" << false << "" << 0;
    QTest::newRow("229 no group") << "229 Entering Extended Passive Mode" << false << "" << 0;
}

void TestFtpReply::passiveReply()
{
    QFETCH(QString, reply);
    QFETCH(bool, ok);
    QFETCH(QString, host);
    QFETCH(int, port);
    QString foundHost;
    quint16 foundPort = 0;
    // Rows starting with 229 go to the extended parser, which yields only a port, so foundHost
    // stays empty as those rows expect.
    const bool found = reply.startsWith(QLatin1String("229")) ? FtpReply::ParseExtendedPassiveReply(reply, &foundPort)
                                                              : FtpReply::ParsePassiveReply(reply, &foundHost, &foundPort);
    QCOMPARE(found, ok);
    if (ok) {
        QCOMPARE(foundHost, host);
        QCOMPARE(int(foundPort), port);
    }
}

void TestFtpReply::quotedDirectory_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("directory");
    QTest::newRow("plain") << "257 \"/home/bob\" is current directory." << true << "/home/bob";
    QTest::newRow("empty name") << "257 \"\" is current directory." << true << "";
    QTest::newRow("no quotes") << "257 /home/bob" << false << "";
    QTest::newRow("one quote") << "257 \"/home/bob" << false << "";
    // A doubled quote inside the quoted name stands for one quote, and the words after the closing
    // quote are ignored.
    QTest::newRow("doubled quote inside") << "257 \"/tmp/ab\"\"s\" è la directory corrente" << true << "/tmp/ab\"s";
    // The final three quotes are one escaped quote and then the closing quote.
    QTest::newRow("ends in doubled quote") << "257 \"/\"\"hello\"\"\"" << true << "/\"hello\"";
    // Words before the opening quote are skipped.
    QTest::newRow("text before") << "257 there is rubbish all over \"/this/is/the/path\"" << true << "/this/is/the/path";
    QTest::newRow("chinese") << "257 \"/上传/文件\" created" << true << "/上传/文件";
    // A CR or another control character in the name rejects the reply, while a TAB is accepted.
    QTest::newRow("CR in the name") << "257 \"/\r\"" << false << "";
    QTest::newRow("control character in the name") << "257 \"/\x03\"" << false << "";
    QTest::newRow("TAB in the name") << "257 \"/a\tb\"" << true << "/a\tb";
}

void TestFtpReply::quotedDirectory()
{
    QFETCH(QString, reply);
    QFETCH(bool, ok);
    QFETCH(QString, directory);
    // found is compared only when the parse succeeds, so what a failed parse leaves in it is not
    // checked.
    QString found = QStringLiteral("unchanged");
    QCOMPARE(FtpReply::ParseQuotedDirectory(reply, &found), ok);
    if (ok)
        QCOMPARE(found, directory);
}

// Every reply of the corpus is one complete reply that ends exactly at its last line.
void TestFtpReply::corpusReplies_data()
{
    QTest::addColumn<QByteArray>("text");
    int row = 0;
    // The leading :: calls the fixture's free function, not the member slot of the same name.
    for (const CorpusReply &reply : ::corpusReplies())
        QTest::addRow("%d %s", ++row, reply.kind.constData()) << reply.text;
    // The data function fails if the corpus holds fewer than 40 replies.
    QVERIFY(row >= 40);
}

void TestFtpReply::corpusReplies()
{
    QFETCH(QByteArray, text);
    QCOMPARE(FtpReply::CompleteReplyLength(text), text.size());
    // Cut anywhere before the end, the reply is not complete yet.
    for (qsizetype cut = 0; cut < text.size(); ++cut)
        QCOMPARE(FtpReply::CompleteReplyLength(text.left(cut)), 0);
    // Followed by the next reply, it still ends where it ended.
    QCOMPARE(FtpReply::CompleteReplyLength(text + "200 next\r\n"), text.size());
}

void TestFtpReply::platformErrors_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<int>("code");
    // number is a platform error number and code the component code it maps to; -1 marks numbers
    // not taken as socket errors.
    QTest::newRow("address in use") << 10048 << 0;
    QTest::newRow("connection state") << 40006 << 4;
    QTest::newRow("aborted") << 10053 << 5;
    QTest::newRow("refused") << 10061 << 6;
    QTest::newRow("reset") << 10054 << 7;
    QTest::newRow("host not found") << 11001 << 9;
    QTest::newRow("unreachable") << 10051 << 19;
    QTest::newRow("not connected") << 10057 << 23;
    QTest::newRow("timed out") << 10060 << 33;
    QTest::newRow("wrong protocol") << 40026 << 36;
    QTest::newRow("access denied") << 10013 << int(FtpErrorAccessDenied);
    QTest::newRow("type mismatch is not a socket error") << 13 << -1;
    QTest::newRow("run-time 5") << 5 << -1;
}

void TestFtpReply::platformErrors()
{
    QFETCH(int, number);
    QFETCH(int, code);
    QCOMPARE(FtpErrors::ComponentCodeForPlatformError(number), code);
}

void TestFtpReply::raisedErrorNumber()
{
    // A raised error built from number 13, a source and a description.
    const FtpRaisedError error(13, QStringLiteral("CFtpConnection.ProcessCWDCommand"), QStringLiteral("Type mismatch"));
    // number() adds a fixed offset to 13; the next line checks the same value in 64-bit
    // arithmetic, where qint32(0x800403E8) is -2147220504.
    QCOMPARE(error.number(), 13 - 2147220504);
    QCOMPARE(qint64(error.number()), qint64(13) + qint64(qint32(0x800403E8)));
    QCOMPARE(error.source(), QStringLiteral("CFtpConnection.ProcessCWDCommand"));
}

void TestFtpReply::timeoutCounting()
{
    CTimeout timer;
    // Timeout() turns true only once the tick count is more than this value, so with 1 it takes
    // two ticks.
    timer.setTimeoutValue(1);
    timer.StartTimer();
    QVERIFY(!timer.Timeout());
    // Waiting on the spy runs the event loop, which the timer needs in order to tick.
    QSignalSpy ticks(&timer, &CTimeout::Ticked);
    QVERIFY(ticks.wait(2500));
    // The count lives in MFtpSupport::TimeoutTickCount, not in the timer object.
    QCOMPARE(MFtpSupport::TimeoutTickCount, qint16(1));
    QVERIFY(!timer.Timeout());  // one tick is not more than 1
    timer.Reset();
    QVERIFY(ticks.wait(2500));
    QCOMPARE(MFtpSupport::TimeoutTickCount, qint16(1));  // the reset zeroed the count
    // A second tick after the reset brings the count to 2, more than 1.
    QVERIFY(ticks.wait(2500));
    QVERIFY(timer.Timeout());
    QVERIFY(!timer.isRunning());  // a time-out stops the timer
    // After the time-out the shared count reads 0 again.
    QCOMPARE(MFtpSupport::TimeoutTickCount, qint16(0));
}

void TestFtpReply::timeoutEdgeValues()
{
    CTimeout timer;
    // With -1, Timeout() is already true after StartTimer, before any tick.
    timer.setTimeoutValue(-1);
    timer.StartTimer();
    QVERIFY(timer.Timeout());  // a negative value times out at once
    CTimeout never;
    never.StopTimer();  // never started: harmless
    QVERIFY(!never.isRunning());
    // The count is shared: starting one timer zeroes it for all.
    CTimeout a;
    CTimeout b;
    a.setTimeoutValue(0);
    a.StartTimer();
    // Puts five ticks on the shared count.
    MFtpSupport::TimeoutTickCount = 5;
    // b's start zeroes the count set to 5, so a, with value 0, has not timed out: 0 ticks is not
    // more than 0.
    b.StartTimer();
    QVERIFY(!a.Timeout());
    // Both are stopped so neither keeps changing the shared count after this test.
    a.StopTimer();
    b.StopTimer();
}

void TestFtpReply::sizeReplies_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("sizeReply");      // a 213 with a number
    QTest::addColumn<bool>("transferSize");   // a "(N bytes)" in the first line
    QTest::addColumn<qint64>("size");
    QTest::newRow("213") << "213 1000000\r\n" << true << false << qint64(1000000);
    QTest::newRow("213 zero") << "213 0\r\n" << true << false << qint64(0);
    // The largest qint64 is accepted; one more overflows and is refused, as are a sign, words or
    // no number.
    QTest::newRow("213 largest") << "213 9223372036854775807\r\n" << true << false << qint64(9223372036854775807LL);
    QTest::newRow("213 beyond 2^63") << "213 9223372036854775808\r\n" << false << false << qint64(-1);
    QTest::newRow("213 negative") << "213 -5\r\n" << false << false << qint64(-1);
    QTest::newRow("213 plus") << "213 +5\r\n" << false << false << qint64(-1);
    QTest::newRow("213 text") << "213 File status okay\r\n" << false << false << qint64(-1);
    QTest::newRow("213 no number") << "213 \r\n" << false << false << qint64(-1);
    // A "(N bytes)" group in a 150 line gives the transfer size, never the SIZE result.
    QTest::newRow("150 vsftpd") << "150 Opening BINARY mode data connection for a.bin (1000000 bytes).\r\n" << false
                                << true << qint64(1000000);
    QTest::newRow("150 no size") << "150 Opening data connection.\r\n" << false << false << qint64(-1);
    // With two groups on the line, the last one, 34, is the size.
    QTest::newRow("150 name with bytes") << "150 Opening for (12 bytes).bin (34 bytes)\r\n" << false << true
                                         << qint64(34);
    // Only the first line is searched, so a size on a continuation line is not found.
    QTest::newRow("150 size on a later line") << "150-Opening\r\n (5 bytes)\r\n150 go\r\n" << false << false
                                              << qint64(-1);
    // A count too large for qint64 gives no size.
    QTest::newRow("150 size too long") << "150 x (99999999999999999999 bytes)\r\n" << false << false << qint64(-1);
}

void TestFtpReply::sizeReplies()
{
    QFETCH(QString, reply);
    QFETCH(bool, sizeReply);
    QFETCH(bool, transferSize);
    QFETCH(qint64, size);
    // Set to -1 before each parse and compared only when that parse succeeds.
    qint64 read = -1;
    QCOMPARE(FtpReply::ParseSizeReply(reply, &read), sizeReply);
    if (sizeReply)
        QCOMPARE(read, size);
    read = -1;
    QCOMPARE(FtpReply::ParseTransferSize(reply, &read), transferSize);
    if (transferSize)
        QCOMPARE(read, size);
}

void TestFtpReply::featureLines()
{
    const QString reply = QStringLiteral("211-Features:\r\n EPSV\r\n utf8\r\n\r\n REST STREAM\r\n211 End\r\n");
    QCOMPARE(FtpReply::FeatureLines(reply), (QStringList{"EPSV", "UTF8", "REST STREAM"}));
    QCOMPARE(FtpReply::FeatureLines(QStringLiteral("211 No features\r\n")), QStringList());
    QCOMPARE(FtpReply::FeatureLines(QStringLiteral("500 What?\r\n")), QStringList());
}

void TestFtpReply::abortScan_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("abort");
    // abort is whether a 426 line begins a reply of its own, not a line inside a multi-line reply
    // or the text of another reply.
    QTest::newRow("426") << QByteArray("426 Connection closed; transfer aborted.\r\n") << true;
    QTest::newRow("426 after a reply") << QByteArray("150 Here.\r\n426 Gone.\r\n") << true;
    QTest::newRow("426 inside a multi-line reply") << QByteArray("211-x\r\n426 not one\r\n211 End\r\n") << false;
    QTest::newRow("426 after a multi-line reply") << QByteArray("211-x\r\n211 End\r\n426 Gone\r\n") << true;
    // The code followed by NUL does not close the 211 reply, so the 426 line is still inside it.
    QTest::newRow("NUL does not close") << QByteArray("211-x\r\n211\0\r\n426 not one\r\n", 26) << false;
    // Without its line end the 426 is not reported.
    QTest::newRow("unfinished line") << QByteArray("426 Gone") << false;
    QTest::newRow("426 in the text") << QByteArray("226 426 bytes\r\n") << false;
}

// The same answer however the bytes are cut.
void TestFtpReply::abortScan()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, abort);
    // Every chunk size from 1 to the whole length is tried; line and multiCode carry the partial
    // line and the open multi-line code from chunk to chunk.
    for (int piece = 1; piece <= bytes.size(); ++piece) {
        QByteArray line;
        QByteArray multiCode;
        bool seen = false;
        for (qsizetype at = 0; at < bytes.size(); at += piece)
            seen = FtpReply::ScanForAbortReply(line, multiCode, bytes.mid(at, piece)) || seen;
        QCOMPARE(seen, abort);
    }
}

void TestFtpReply::replyFaults_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QByteArray>("printable");
    // CheckReply gives None, NoCode or ControlCharacter; PrintableLine gives the first line
    // without its end, each control byte written as \x and two upper-case hex digits, such as \x00
    // or \x7F.
    const int none = int(FtpReply::ReplyFault::None);
    const int noCode = int(FtpReply::ReplyFault::NoCode);
    const int control = int(FtpReply::ReplyFault::ControlCharacter);
    QTest::newRow("plain") << QByteArray("200 Ok.\r\n") << none << QByteArray("200 Ok.");
    QTest::newRow("LF alone") << QByteArray("200 Ok.\n") << none << QByteArray("200 Ok.");
    QTest::newRow("code alone") << QByteArray("200\r\n") << none << QByteArray("200");
    // Only the first line of a multi-line reply is printed.
    QTest::newRow("multi-line") << QByteArray("211-Features:\r\n SIZE\r\n211 End\r\n") << none
                                << QByteArray("211-Features:");
    // TAB and eight-bit bytes count as text.
    QTest::newRow("TAB") << QByteArray("200 a\tb\r\n") << none << QByteArray("200 a\tb");
    QTest::newRow("eight-bit text") << QByteArray("257 \"/上传\"\r\n") << none << QByteArray("257 \"/上传\"");
    QTest::newRow("NUL") << QByteArray("200 a\0b\r\n", 10) << control << QByteArray("200 a\\x00b");
    QTest::newRow("lone CR") << QByteArray("257 \"/\r\"\r\n") << control << QByteArray("257 \"/\\x0D\"");
    // A control byte on any line is a fault, even when the printed first line has none.
    QTest::newRow("ESC in a later line") << QByteArray("220-Hi\r\n\x1b[1m\r\n220 ok\r\n") << control
                                         << QByteArray("220-Hi");
    QTest::newRow("DEL") << QByteArray("200 a\x7f\r\n") << control << QByteArray("200 a\\x7F");
    // The code must be exactly three digits at the start: letters, two or four digits, or an HTTP
    // status line give NoCode.
    QTest::newRow("letters") << QByteArray("abc\r\n") << noCode << QByteArray("abc");
    QTest::newRow("two digits") << QByteArray("25 x\r\n") << noCode << QByteArray("25 x");
    QTest::newRow("four digits") << QByteArray("2200 x\r\n") << noCode << QByteArray("2200 x");
    QTest::newRow("HTTP") << QByteArray("HTTP/1.1 400 Bad Request\r\n") << noCode
                          << QByteArray("HTTP/1.1 400 Bad Request");
}

void TestFtpReply::replyFaults()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, fault);
    QFETCH(QByteArray, printable);
    QCOMPARE(int(FtpReply::CheckReply(reply)), fault);
    QCOMPARE(FtpReply::PrintableLine(reply), printable);
}

void TestFtpReply::asciiLineEnds_data()
{
    QTest::addColumn<QByteArray>("local");
    QTest::addColumn<QByteArray>("wire");     // what the local text becomes on the wire
    QTest::addColumn<QByteArray>("arriving");  // what comes in ...
    QTest::addColumn<QByteArray>("stored");    // ... and what the local file then holds
    // Sending turns a bare LF into CR LF; receiving turns CR LF into LF.
    QTest::newRow("LF") << QByteArray("a\nb\n") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n")
                        << QByteArray("a\nb\n");
    // An existing CR LF is sent as it is; arriving CR CR LF becomes CR LF, only the CR just before
    // the LF being dropped.
    QTest::newRow("CR LF kept") << QByteArray("a\r\nb") << QByteArray("a\r\nb") << QByteArray("a\r\r\nb")
                                << QByteArray("a\r\nb");
    // A lone CR passes unchanged both ways.
    QTest::newRow("lone CR") << QByteArray("a\rb\r") << QByteArray("a\rb\r") << QByteArray("a\rb\r")
                             << QByteArray("a\rb\r");
    QTest::newRow("empty lines") << QByteArray("\n\n") << QByteArray("\r\n\r\n") << QByteArray("\r\n\r\n")
                                 << QByteArray("\n\n");
    // A bare LF arriving is kept as it is; empty local text sends nothing.
    QTest::newRow("LF alone arriving") << QByteArray("") << QByteArray("") << QByteArray("a\nb")
                                       << QByteArray("a\nb");
}

// Every way of cutting the text into two pieces gives the same bytes as one piece: a CR
// at a piece's end waits for what follows it.
void TestFtpReply::asciiLineEnds()
{
    QFETCH(QByteArray, local);
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, arriving);
    QFETCH(QByteArray, stored);
    // cut runs from 0 to the full size inclusive, so an empty first or second piece is tried too.
    for (qsizetype cut = 0; cut <= local.size(); ++cut) {
        bool cr = false;
        // cr carries state from the first call to the second, so a CR ending one piece and an LF
        // starting the next are still taken as one CR LF.
        QByteArray out = FtpAscii::ToNetwork(local.constData(), cut, &cr);
        out += FtpAscii::ToNetwork(local.constData() + cut, local.size() - cut, &cr);
        QCOMPARE(out, wire);
    }
    for (qsizetype cut = 0; cut <= arriving.size(); ++cut) {
        bool held = false;
        // held keeps back a CR ending a piece until the next byte shows whether an LF follows;
        // Flush gives out a CR still held, after which held must be false.
        QByteArray in = FtpAscii::FromNetwork(arriving.constData(), cut, &held);
        in += FtpAscii::FromNetwork(arriving.constData() + cut, arriving.size() - cut, &held);
        in += FtpAscii::Flush(&held);
        QCOMPARE(in, stored);
        QVERIFY(!held);
    }
}

void TestFtpReply::replyClasses_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("replyClass");
    QTest::addColumn<bool>("lasts");
    // lasts is what RefusalLasts gives for the class; only the login, quota and name refusals have
    // it true here.
    const auto row = [](int code, FtpReplyClass c, bool lasts) {
        QTest::addRow("%d", code) << code << int(c) << lasts;
    };
    row(150, FtpReplyClass::Preliminary, false);
    row(226, FtpReplyClass::Completion, false);
    row(350, FtpReplyClass::Intermediate, false);
    row(421, FtpReplyClass::Transient, false);
    row(452, FtpReplyClass::Transient, false);  // insufficient storage for now: may go through later
    row(550, FtpReplyClass::Permanent, false);
    row(530, FtpReplyClass::RefusedLogin, true);
    row(552, FtpReplyClass::Quota, true);
    row(553, FtpReplyClass::RefusedName, true);
    // 633 falls into Permanent, and 0 gives None.
    row(633, FtpReplyClass::Permanent, false);  // no class of RFC 959
    row(0, FtpReplyClass::None, false);
}

void TestFtpReply::replyClasses()
{
    QFETCH(int, code);
    QFETCH(int, replyClass);
    QFETCH(bool, lasts);
    const FtpReplyClass c = FtpReply::ClassOfReply(code);
    QCOMPARE(int(c), replyClass);
    QCOMPARE(FtpReply::RefusalLasts(c), lasts);
    // ReplyClassName returns "?" for a class without a name; each class here must have one.
    QVERIFY(QByteArray(FtpReply::ReplyClassName(c)) != "?");
}

void TestFtpReply::downloadResume_data()
{
    QTest::addColumn<qint64>("start");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<qint64>("serverSize");
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<qint64>("expected");
    // Without a SIZE result or a 150 count nothing can be compared: whole, and -1 named.
    QTest::newRow("nothing to compare") << 0ll << 500ll << -1ll << -1ll << true << -1ll;
    QTest::newRow("150 whole, from 0") << 0ll << 1000ll << -1ll << 1000ll << true << 1000ll;
    QTest::newRow("150 whole, short") << 0ll << 900ll << -1ll << 1000ll << false << 1000ll;
    // After REST at 100, 100 + 900 = 1000 matches a 150 count of the whole file, while 900 matches
    // a count of what remained.
    QTest::newRow("after REST, 150 the whole file") << 100ll << 900ll << -1ll << 1000ll << true << 1000ll;
    QTest::newRow("after REST, 150 what remains") << 100ll << 900ll << -1ll << 900ll << true << 900ll;
    // 600 in the file matches neither reading, so the 1000 is named and the download is not whole.
    QTest::newRow("after REST, short of both") << 100ll << 500ll << -1ll << 1000ll << false << 1000ll;
    // The 85 bytes received exceed the 65 announced, the size named is 20 + 65 = 85, and the
    // download is not whole.
    QTest::newRow("after REST, more than remained") << 20ll << 85ll << -1ll << 65ll << false << 85ll;
    // A SIZE result takes precedence over the 150 count: 100 + 900 = 1000 is whole although the
    // 150 said 900.
    QTest::newRow("SIZE decides over 150") << 100ll << 900ll << 1000ll << 900ll << true << 1000ll;
    QTest::newRow("SIZE says short") << 100ll << 800ll << 1000ll << 900ll << false << 1000ll;
}

void TestFtpReply::downloadResume()
{
    QFETCH(qint64, start);
    QFETCH(qint64, received);
    QFETCH(qint64, serverSize);
    QFETCH(qint64, announced);
    QFETCH(bool, whole);
    QFETCH(qint64, expected);
    // -2 is a value no row expects, so a call that never writes named fails the check.
    qint64 named = -2;
    QCOMPARE(FtpResume::DownloadWhole(start, received, serverSize, announced, &named), whole);
    QCOMPARE(named, expected);
}

// Where an upload goes on, and when a download is whole before it starts.
void TestFtpReply::uploadResume()
{
    // Each of the three arguments alone stops an upload from going on.
    QVERIFY(FtpResume::UploadCanGoOn(1, true, true));
    QVERIFY(!FtpResume::UploadCanGoOn(0, true, true));  // ASCII: offsets mean nothing
    QVERIFY(!FtpResume::UploadCanGoOn(1, false, true));
    QVERIFY(!FtpResume::UploadCanGoOn(1, true, false));
    // UploadFrom(size there, local size): a shorter copy there resumes at its length, an equal one
    // is already whole.
    QCOMPARE(FtpResume::UploadFrom(400, 1000).from, qint64(400));
    QVERIFY(!FtpResume::UploadFrom(400, 1000).alreadyWhole);
    QVERIFY(FtpResume::UploadFrom(1000, 1000).alreadyWhole);
    // A longer or unknown (-1) copy there restarts from 0.
    QCOMPARE(FtpResume::UploadFrom(2000, 1000).from, qint64(0));  // longer there: start over
    QCOMPARE(FtpResume::UploadFrom(-1, 1000).from, qint64(0));
    // Two empty files are not counted as already whole, nor is a download whose size there is
    // unknown.
    QVERIFY(!FtpResume::UploadFrom(0, 0).alreadyWhole);
    QVERIFY(FtpResume::DownloadAlreadyWhole(1000, 1000));
    QVERIFY(!FtpResume::DownloadAlreadyWhole(0, 0));
    QVERIFY(!FtpResume::DownloadAlreadyWhole(1000, -1));
}

// main is generated here; the slots defined below it are still registered through the moc include
// at the end and run.
QTEST_GUILESS_MAIN(TestFtpReply)
// The control connection's text fed piece by piece: what each piece did, the reply taken and its class.
void TestFtpReply::controlChannel_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<bool>("progress");    // some piece completed a reply other than a preliminary one
    QTest::addColumn<bool>("abortOpened"); // some piece opened a 426 reply
    QTest::addColumn<QString>("taken");    // the first reply taken, empty when none is complete
    QTest::addColumn<int>("replyClass");
    QTest::newRow("a reply in one piece") << QList<QByteArray>{"250 OK\r\n"} << true << false << "250 OK\r\n"
                                          << int(FtpReplyClass::Completion);
    QTest::newRow("a preliminary reply is no progress") << QList<QByteArray>{"150 Opening\r\n"} << false << false
                                                        << "150 Opening\r\n" << int(FtpReplyClass::Preliminary);
    // The pieces break inside the first line and the closing line; the reply is taken only once
    // its closing line has ended.
    QTest::newRow("a multi-line reply split mid-line") << QList<QByteArray>{"230-Wel", "come\r\n230 O", "K\r\n"} << true
                                                       << false << "230-Welcome\r\n230 OK\r\n"
                                                       << int(FtpReplyClass::Completion);
    // The abort is seen although its code arrives in two pieces.
    QTest::newRow("a 426 split across pieces") << QList<QByteArray>{"42", "6 Connection closed\r\n"} << true << true
                                               << "426 Connection closed\r\n" << int(FtpReplyClass::Transient);
    QTest::newRow("a 426 inside another reply's text") << QList<QByteArray>{"211-Status\r\n426 not a reply\r\n211 End\r\n"}
                                                       << true << false
                                                       << "211-Status\r\n426 not a reply\r\n211 End\r\n"
                                                       << int(FtpReplyClass::Completion);
    QTest::newRow("a login refused") << QList<QByteArray>{"530 Login incorrect.\r\n"} << true << false
                                     << "530 Login incorrect.\r\n" << int(FtpReplyClass::RefusedLogin);
    // A line without a code is still a complete reply, classed Protocol.
    QTest::newRow("no code") << QList<QByteArray>{"hello\r\n"} << true << false << "hello\r\n"
                             << int(FtpReplyClass::Protocol);
    // Without a line end nothing is taken and the class stays None.
    QTest::newRow("unfinished") << QList<QByteArray>{"220 Hel"} << false << false << QString() << int(FtpReplyClass::None);
}

void TestFtpReply::controlChannel()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(bool, progress);
    QFETCH(bool, abortOpened);
    QFETCH(QString, taken);
    QFETCH(int, replyClass);

    FtpControlChannel channel;
    bool sawProgress = false;
    bool sawAbort = false;
    for (const QByteArray &piece : std::as_const(pieces)) {
        // Buffers the piece and reports whether it finished a non-preliminary reply, opened a 426
        // reply or ran over the line limit.
        const FtpControlChannel::Arrival arrival = channel.Arrive(piece);
        QVERIFY(!arrival.tooLong);
        sawProgress = sawProgress || arrival.finalReplyDone;
        sawAbort = sawAbort || arrival.abortReplyOpened;
        // LastPiece is the latest piece as Latin-1 text.
        QCOMPARE(channel.LastPiece(), QString::fromLatin1(piece));
    }
    QCOMPARE(sawProgress, progress);
    QCOMPARE(sawAbort, abortOpened);
    QCOMPARE(channel.ReplyWaiting(), !taken.isEmpty());
    QString reply;
    FtpReplyClass got = FtpReplyClass::None;
    // TakeReply removes the first complete reply and writes its class; in the unfinished row got
    // must still read None afterwards.
    QCOMPARE(channel.TakeReply(reply, &got), !taken.isEmpty());
    QCOMPARE(reply, taken);
    QCOMPARE(int(got), replyClass);
    if (!taken.isEmpty()) {
        QCOMPARE(channel.LastTakenReply(), taken);
        QVERIFY(!channel.ReplyWaiting());
    }
    // An unfinished reply is timed from its first byte; a reset forgets it.
    QCOMPARE(channel.UnfinishedLongerThan(-1), taken.isEmpty());
    // -1 in the check above lets any elapsed time count, so it is true exactly when an unfinished
    // reply is buffered; the reset drops it.
    channel.Reset();
    QVERIFY(!channel.UnfinishedLongerThan(-1));
}

void TestFtpReply::controlChannelTooLong()
{
    // A line without end past its limit: every byte dropped, said once, until cleared.
    FtpControlChannel channel;
    const QByteArray line(FtpControlChannel::MaxReplyLine, 'x');
    // The code and 10 bytes, without a line end, stay within the limit.
    QVERIFY(!channel.Arrive("220" + line.left(10)).tooLong);
    // MaxReplyLine more bytes push the unfinished line past the limit.
    QVERIFY(channel.Arrive(line).tooLong);
    QVERIFY(channel.TooLong());
    // The dropped bytes leave no reply waiting and no unfinished reply being timed.
    QVERIFY(!channel.ReplyWaiting());
    QVERIFY(!channel.UnfinishedLongerThan(-1));
    // The flag stays set until cleared here.
    channel.ClearTooLong();
    QVERIFY(!channel.TooLong());
    // A legacy code page: names it cannot write are refused before anything is sent.
    channel.SetUtf8(false);
    channel.SetEncoding(QStringLiteral("GBK"));
    QVERIFY(channel.CanWrite(QStringLiteral("文档.pdf")));
    // A character the code page cannot encode makes CanWrite false.
    QVERIFY(!channel.CanWrite(QStringLiteral("😀.pdf")));
    // Encoding then decoding in the code page gives back the same name.
    QCOMPARE(channel.Decode(channel.Encode(QStringLiteral("文档"))), QStringLiteral("文档"));
    channel.SetUtf8(true);
    // With UTF-8 on again, any character can be written.
    QVERIFY(channel.CanWrite(QStringLiteral("😀.pdf")));
}

#include "test_ftp_reply.moc"
