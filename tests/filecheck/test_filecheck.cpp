// The content check over a corpus written here (real minimal PDF, OLE2 compound file, Office
// Open XML packages, saved pages, text in each encoding a reader knows), its bounds on what it
// reads, and the download folder's watch.

#include "Corpus.h"
#include "filecheck/DownloadWatcher.h"
#include "filecheck/FileCheck.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

using FileCheck::Content;
using FileCheck::Verdict;

namespace {

// A file of `size` bytes that exists only as it is read: `head`, then filler, then `tail`.
// Counts what was read.
class CountingDevice : public QIODevice
{
public:
    // Opens itself read-only when constructed, so it can be passed straight to FileCheck::Check.
    CountingDevice(QByteArray head, QByteArray tail, qint64 size)
        : m_head(std::move(head)), m_tail(std::move(tail)), m_size(size)
    {
        open(QIODevice::ReadOnly);
    }
    // Not sequential, so a reader can seek to the tail of a 5 GiB device without the bytes in
    // between being produced or counted.
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }
    qint64 bytesRead() const { return m_read; }

protected:
    // Makes each byte from its position: head bytes over the first head-size positions, tail bytes
    // over the last tail-size positions, 'a' everywhere else. Where head and tail overlap, the
    // head wins. For a 5 GiB size and a 22-byte tail, the tail starts 22 bytes before the end. At
    // or past the end, length is zero or less, and the read returns that.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 start = pos();
        const qint64 length = std::min(maxSize, m_size - start);
        const qint64 tailStart = m_size - m_tail.size();
        for (qint64 i = 0; i < length; ++i) {
            const qint64 at = start + i;
            data[i] = at < m_head.size() ? m_head.at(at) : at >= tailStart ? m_tail.at(at - tailStart) : 'a';
        }
        // Only bytes actually handed back are counted, so seeks cost nothing and a negative length
        // adds nothing.
        m_read += std::max<qint64>(length, 0);
        return length;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_head, m_tail;
    qint64 m_size;
    qint64 m_read = 0;
};

// Converts text to the named encoding with Qt's encoder. Rows that want a byte-order mark add it
// in front themselves.
QByteArray Encoded(const char *encoding, const QString &text)
{
    QStringEncoder encoder(encoding);
    return encoder.encode(text);
}

}  // namespace

class TestFileCheck : public QObject
{
    Q_OBJECT

private slots:
    void corpus_data();
    void corpus();
    void readsWithinBounds_data();
    void readsWithinBounds();
    void unreadableFile();
    void watchOffersTheNewDownload();
    void watchForgetsAnEarlierRequest();

private:
    // One folder for the whole test object: corpus rows write into it, and unreadableFile uses it
    // both as a folder and as the parent of a missing path.
    QTemporaryDir m_dir;
};

void TestFileCheck::corpus_data()
{
    // Each row pairs a file name and bytes with the content the check should detect and the
    // verdict it should give when that content is compared with the name's extension.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Content>("content");
    QTest::addColumn<Verdict>("verdict");

    const QString chinese = QStringLiteral("第一章 总则\r\n本文件规定了……\r\n");
    const QByteArray zipOfNotes = Corpus::Zip({{QStringLiteral("notes.txt"), "just notes"}});
    QByteArray cutDocx = Corpus::Docx();
    // The end record is the last 22 bytes, so removing 40 also cuts into the central directory.
    cutDocx.chop(40);  // the end record gone: a download cut short
    // Hand-made UTF-16LE: the mark, then each code unit low byte first. A single unit per
    // character is enough because QChar iteration yields one UTF-16 unit each.
    QByteArray utf16Page("\xFF\xFE", 2);
    for (const QChar c : QString::fromUtf8(Corpus::LoginPage()))
        utf16Page.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    // Holds a zero byte, followed by a second length-counted literal of 10 bytes.
    QByteArray binary = "\x01\x02\x03";
    binary.append('\0').append("\x89\xFF\xFE binary", 10);

    // What the name says, and it is so.
    QTest::newRow("PDF") << "a.pdf" << Corpus::Pdf() << Content::Pdf << Verdict::Fits;
    QTest::newRow("OLE2 as .doc") << "a.doc" << Corpus::Ole2() << Content::Ole2 << Verdict::Fits;
    // An upper-case extension must match just as a lower-case one does.
    QTest::newRow("OLE2 as .XLS") << "A.XLS" << Corpus::Ole2() << Content::Ole2 << Verdict::Fits;
    QTest::newRow("OLE2 as .ppt") << "a.ppt" << Corpus::Ole2() << Content::Ole2 << Verdict::Fits;
    QTest::newRow("docx") << "a.docx" << Corpus::Docx() << Content::WordZip << Verdict::Fits;
    QTest::newRow("xlsx") << "a.xlsx" << Corpus::Xlsx() << Content::ExcelZip << Verdict::Fits;
    QTest::newRow("pptx") << "a.pptx" << Corpus::Pptx() << Content::PowerPointZip << Verdict::Fits;
    // A stray local-header signature is placed in front, so the archive really starts 4 bytes in
    // and every offset it records is 4 short. The check must still recognise the Word package.
    QTest::newRow("docx after a stub (self-extracting)") << "a.docx" << QByteArray("PK\x03\x04", 4) + Corpus::Docx()
                                                         << Content::WordZip << Verdict::Fits;
    QTest::newRow("UTF-8 text") << "a.txt" << chinese.toUtf8() << Content::Text << Verdict::Fits;
    QTest::newRow("UTF-8 text with its mark") << "a.txt" << QByteArray("\xEF\xBB\xBF") + chinese.toUtf8() << Content::Text
                                              << Verdict::Fits;
    QTest::newRow("UTF-16 text with its mark") << "a.txt" << QByteArray("\xFF\xFE") + Encoded("UTF-16LE", chinese)
                                               << Content::Text << Verdict::Fits;
    QTest::newRow("UTF-16BE text with its mark") << "a.txt" << QByteArray("\xFE\xFF") + Encoded("UTF-16BE", chinese)
                                                 << Content::Text << Verdict::Fits;
    QTest::newRow("GB18030 text") << "a.txt" << Encoded("GB18030", chinese) << Content::Text << Verdict::Fits;

    // Refused.
    QTest::newRow("empty .doc") << "a.doc" << QByteArray() << Content::Empty << Verdict::Empty;
    // A login page saved under a document's name is refused as a page, not passed on as a PDF.
    QTest::newRow("login page as .pdf") << "wenku-doc.pdf" << Corpus::LoginPage() << Content::WebPage
                                        << Verdict::WebPage;
    QTest::newRow("UTF-16 page as .doc") << "a.doc" << utf16Page << Content::WebPage << Verdict::WebPage;
    QTest::newRow("page with a mark as .docx") << "a.docx" << QByteArray("\xEF\xBB\xBF<html><body>x</body></html>")
                                               << Content::WebPage << Verdict::WebPage;
    QTest::newRow("page as .txt") << "a.txt" << Corpus::LoginPage() << Content::WebPage << Verdict::WebPage;
    // Only the header lines of a single-file saved page, with no body, are enough to be recognised
    // as a page.
    QTest::newRow("saved single-file page as .doc")
        << "a.doc"
        << QByteArray("From: <Saved by Blink>\r\nSnapshot-Content-Location: https://example.invalid/\r\n"
                      "MIME-Version: 1.0\r\nContent-Type: multipart/related;\r\n\ttype=\"text/html\";\r\n\r\n")
        << Content::WebPage << Verdict::WebPage;
    // A ZIP with no package parts, or a package of another kind, does not fit the named format.
    QTest::newRow("renamed ZIP as .docx") << "a.docx" << zipOfNotes << Content::Zip << Verdict::Mismatch;
    QTest::newRow("docx as .xlsx") << "a.xlsx" << Corpus::Docx() << Content::WordZip << Verdict::Mismatch;
    QTest::newRow("docx as .doc") << "a.doc" << Corpus::Docx() << Content::WordZip << Verdict::Mismatch;
    QTest::newRow("PDF as .doc") << "a.doc" << Corpus::Pdf() << Content::Pdf << Verdict::Mismatch;
    QTest::newRow("OLE2 as .pdf") << "a.pdf" << Corpus::Ole2() << Content::Ole2 << Verdict::Mismatch;
    QTest::newRow("PDF as .txt") << "a.txt" << Corpus::Pdf() << Content::Pdf << Verdict::Mismatch;

    // The check cannot tell: the volunteer decides.
    QTest::newRow("docx cut short") << "a.docx" << cutDocx << Content::UnreadZip << Verdict::Unknown;
    QTest::newRow("bytes of no known kind as .pdf") << "a.pdf" << binary << Content::Unknown << Verdict::Unknown;
    QTest::newRow("bytes no known encoding reads, as .txt") << "a.txt" << QByteArray("caf\x81 \xFF\x81 end")
                                                        << Content::Unknown << Verdict::Unknown;
    QTest::newRow("binary as .txt") << "a.txt" << binary << Content::Unknown << Verdict::Unknown;
    // Text under a .doc name is not a mismatch. The check cannot judge it, so the verdict is
    // Unknown.
    QTest::newRow("RTF as .doc") << "a.doc" << QByteArray("{\\rtf1\\ansi hello}") << Content::Text
                                 << Verdict::Unknown;
    // An extension the check has no expectation for gives Unknown even when the content is
    // recognised.
    QTest::newRow("a format the check does not know") << "a.epub" << zipOfNotes << Content::Zip << Verdict::Unknown;
    // One tag inside ordinary text does not make it a web page.
    QTest::newRow("text mentioning a tag") << "a.txt" << QByteArray("use <html> to start a page") << Content::Text
                                           << Verdict::Fits;
}

void TestFileCheck::corpus()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(Content, content);
    QFETCH(Verdict, verdict);
    QVERIFY(m_dir.isValid());
    // Written to disk and checked there, as the window does; kept for other tools to read when asked.
    const QString keep = qEnvironmentVariable("TOVALI_FILECHECK_CORPUS");
    const QString folder = keep.isEmpty() ? m_dir.path() : keep;
    // The file is named after the row tag with spaces and slashes replaced: row "OLE2 as .doc"
    // with name a.doc becomes OLE2_as_.doc-a.doc. This keeps kept copies from different rows from
    // overwriting each other.
    const QString path = QDir(folder).filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'))
                                               .replace(QLatin1Char('/'), QLatin1Char('_')) + QLatin1Char('-') + name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();

    const FileCheck::Result result = FileCheck::Check(path);
    QCOMPARE(result.content, content);
    QCOMPARE(result.verdict, verdict);
    // The reason text must name the detected content, using the same names that ContentName gives.
    QVERIFY(result.reason.contains(FileCheck::ContentName(content)));
}

void TestFileCheck::readsWithinBounds_data()
{
    // Each row becomes a 5 GiB CountingDevice built from head and tail, with a ceiling on how many
    // bytes the check may read.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<Content>("content");
    QTest::addColumn<qint64>("limit");

    const qint64 giant = 5LL * 1024 * 1024 * 1024;
    // An end record that names a directory larger than the check reads.
    QByteArray hugeDirectory("PK\x05\x06\0\0\0\0\x10\0\x10\0", 12);
    hugeDirectory.append("\0\0\0\x40", 4);  // 1 GiB directory
    // Four zero bytes of directory offset and a zero comment length bring the record to its 22
    // bytes.
    hugeDirectory.append("\0\0\0\0\0\0", 6);
    // One whose comment length runs past the file: no end record at all.
    const QByteArray docx = Corpus::Docx();

    // Text and PDF are decided from the start alone, so nothing past HeadBytes may be read.
    QTest::newRow("5 GiB of text") << "big.txt" << QByteArray("text ") << QByteArray() << Content::Text
                                   << FileCheck::HeadBytes;
    QTest::newRow("5 GiB PDF") << "big.pdf" << Corpus::Pdf() << QByteArray() << Content::Pdf << FileCheck::HeadBytes;
    QTest::newRow("ZIP naming a 1 GiB directory") << "big.docx" << QByteArray("PK\x03\x04", 4) << hugeDirectory
                                                  << Content::UnreadZip
                                                  << FileCheck::HeadBytes + FileCheck::ZipTailBytes;
    // With no tail, the end of the device is all filler, so the search for an end record finds
    // nothing and must stop within its tail budget.
    QTest::newRow("ZIP without an end") << "big.docx" << QByteArray("PK\x03\x04", 4) << QByteArray()
                                        << Content::UnreadZip << FileCheck::HeadBytes + FileCheck::ZipTailBytes;
    // The head is the docx's first fixed 30-byte local header. The whole docx sits at the very
    // end, so its end record and directory fall in the tail, but the offsets they record count
    // from the docx's own start, not from the device's.
    QTest::newRow("docx with 5 GiB before its directory")
        << "big.docx" << docx.left(30) << docx << Content::WordZip
        << FileCheck::HeadBytes + FileCheck::ZipTailBytes + FileCheck::ZipDirectoryBytes;
    Q_UNUSED(giant);
}

void TestFileCheck::readsWithinBounds()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, tail);
    QFETCH(Content, content);
    QFETCH(qint64, limit);
    CountingDevice device(head, tail, 5LL * 1024 * 1024 * 1024);
    // Checks the device directly, with its size and a name, so no 5 GiB file is ever written.
    const FileCheck::Result result = FileCheck::Check(device, device.size(), name);
    QCOMPARE(result.content, content);
    // bytesRead counts only bytes returned by readData, so seeking to the tail is allowed and
    // reading the filler is not.
    QVERIFY2(device.bytesRead() <= limit, qPrintable(QStringLiteral("%1 bytes read").arg(device.bytesRead())));
}

void TestFileCheck::unreadableFile()
{
    // A missing path and a folder both give Unreadable.
    const FileCheck::Result missing = FileCheck::Check(m_dir.filePath(QStringLiteral("absent.pdf")));
    QCOMPARE(missing.verdict, Verdict::Unreadable);
    const FileCheck::Result folder = FileCheck::Check(m_dir.path());
    QCOMPARE(folder.verdict, Verdict::Unreadable);
}

// A browser saving in pieces: Firefox's empty placeholder under the final name, the .part
// growing, then renamed over it. Files there before, and files of other kinds, are never offered.
void TestFileCheck::watchOffersTheNewDownload()
{
    QTemporaryDir downloads;
    QVERIFY(downloads.isValid());
    const QDir folder(downloads.path());
    const auto write = [&folder](const QString &name, const QByteArray &bytes, QIODevice::OpenMode mode) {
        QFile file(folder.filePath(name));
        return file.open(mode) && file.write(bytes) == bytes.size();
    };
    // Already present before the watch is armed, so it must never be offered.
    QVERIFY(write(QStringLiteral("yesterday.pdf"), Corpus::Pdf(), QIODevice::WriteOnly));

    DownloadWatcher watcher;
    watcher.setSettleMs(100);
    // Arms for request key "7|abc". Arming succeeds here because the folder exists; the last test
    // shows a missing folder refused.
    QVERIFY(watcher.arm(QStringLiteral("7|abc"), downloads.path()));
    QSignalSpy offered(&watcher, &DownloadWatcher::offered);

    // An empty placeholder and a two-byte ZIP of another kind; neither should be offered.
    QVERIFY(write(QStringLiteral("report.pdf"), QByteArray(), QIODevice::WriteOnly));
    QVERIFY(write(QStringLiteral("notes.zip"), "PK", QIODevice::WriteOnly));
    const QByteArray pdf = Corpus::Pdf() + QByteArray(200000, ' ');
    // The PDF plus its padding is less than 250000 bytes, so it arrives in five appends: four of
    // 50000 bytes and the remainder. Events are processed between appends so the watcher sees the
    // .part file grow.
    for (qsizetype at = 0; at < pdf.size(); at += 50000) {
        QVERIFY(write(QStringLiteral("report.pdf.part"), pdf.mid(at, 50000), QIODevice::Append));
        QCoreApplication::processEvents();
    }
    // Touched after the watch began, the old file is still yesterday's.
    QVERIFY(QFile::remove(folder.filePath(QStringLiteral("report.pdf"))));
    QVERIFY(QFile::rename(folder.filePath(QStringLiteral("report.pdf.part")), folder.filePath(QStringLiteral("report.pdf"))));

    // The offered size is the full PDF's, so the offer came after the rename, not from the empty
    // placeholder or the partial file.
    QVERIFY(offered.wait(10000));
    QCOMPARE(offered.first().at(0).toString(), folder.filePath(QStringLiteral("report.pdf")));
    QCOMPARE(offered.first().at(1).toLongLong(), pdf.size());
    // offeredFor answers only for the armed key; any other key gets an empty string.
    QCOMPARE(watcher.offeredFor(QStringLiteral("7|abc")), folder.filePath(QStringLiteral("report.pdf")));
    QCOMPARE(watcher.offeredFor(QStringLiteral("8|other")), QString());
    // Offered once: a later look (another file arriving) does not offer it again.
    QVERIFY(write(QStringLiteral("second.docx"), Corpus::Docx(), QIODevice::WriteOnly));
    QVERIFY(offered.wait(10000));
    // Exactly two offers: the new docx, and no second offer of report.pdf.
    QCOMPARE(offered.size(), 2);
    QCOMPARE(offered.at(1).at(0).toString(), folder.filePath(QStringLiteral("second.docx")));
}

void TestFileCheck::watchForgetsAnEarlierRequest()
{
    QTemporaryDir downloads;
    QVERIFY(downloads.isValid());
    DownloadWatcher watcher;
    watcher.setSettleMs(50);
    QVERIFY(watcher.arm(QStringLiteral("1|first"), downloads.path()));
    QSignalSpy offered(&watcher, &DownloadWatcher::offered);
    QFile first(QDir(downloads.path()).filePath(QStringLiteral("first.doc")));
    QVERIFY(first.open(QIODevice::WriteOnly) && first.write(Corpus::Ole2()) > 0);
    first.close();
    QVERIFY(offered.wait(10000));
    // 帮忙下载 once more for the same request keeps what it found.
    QVERIFY(watcher.arm(QStringLiteral("1|first"), downloads.path()));
    QCOMPARE(watcher.offeredFor(QStringLiteral("1|first")), first.fileName());

    // The next request: the first request's file is one of those that were there before.
    QVERIFY(watcher.arm(QStringLiteral("2|second"), downloads.path()));
    QCOMPARE(watcher.offeredFor(QStringLiteral("1|first")), QString());
    QCOMPARE(watcher.offeredFor(QStringLiteral("2|second")), QString());
    QFile second(QDir(downloads.path()).filePath(QStringLiteral("second.pdf")));
    QVERIFY(second.open(QIODevice::WriteOnly) && second.write(Corpus::Pdf()) > 0);
    second.close();
    QVERIFY(offered.wait(10000));
    QCOMPARE(offered.last().at(0).toString(), second.fileName());

    // Arming on a missing folder fails and leaves the watcher disarmed, even though it was armed
    // before.
    QVERIFY(!watcher.arm(QStringLiteral("3|third"), downloads.filePath(QStringLiteral("no such folder"))));
    QVERIFY(!watcher.isArmed());
}

QTEST_GUILESS_MAIN(TestFileCheck)
#include "test_filecheck.moc"
