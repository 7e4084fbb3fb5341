/*
 * Qt Test cases for the FTP directory listing parser and for the collection it fills. Each case
 * reads listing text against a fixed clock through FtpListing, then checks the CFtpFiles it gets
 * back entry by entry. Most slots are data-driven: a _data table supplies the rows, and the
 * matching body fetches the columns and runs the same checks on each one. A shared corpus file is
 * read twice, line by line and as one whole listing, and both runs are held against one
 * expectation table indexed by corpus row. The last cases drive CFtpFiles directly to pin down its
 * 1-based positions, what Add keeps, removal, and range errors.
 */
#include "ftp/CFtpFile.h"
#include "ftp/CFtpFiles.h"
#include "ftp/FtpListing.h"

#include <QFile>
#include <QtTest>

#include <memory>
#include <stdexcept>

namespace {

// Gathers the names in iteration order, so one comparison checks both which entries exist and the
// order they were kept in.
QStringList names(const CFtpFiles &files)
{
    QStringList out;
    for (const CFtpFile &file : files)
        out << file.FileName();
    return out;
}

// The clock the tables are written for: dates without a year fall in the year before it
// when they would lie more than a day ahead.
QDateTime listingNow()
{
    return QDateTime(QDate(2024, 6, 15), QTime(12, 0));
}

// Every parse goes through here so that year-less dates are read against the same fixed clock. The
// returned collection is owned by the caller. qFatal stops the whole run on a null result rather
// than letting each test dereference it.
std::unique_ptr<CFtpFiles> parse(const QString &text, const QDateTime &now = listingNow())
{
    std::unique_ptr<CFtpFiles> files(FtpListing::ParseDirectoryListing(text, now));
    if (!files)
        qFatal("ParseDirectoryListing returned null");
    return files;
}

// Rows with a clock but no year expect this year, so they follow the clock if listingNow changes
// instead of hard-coding it.
int thisYear()
{
    return listingNow().date().year();
}

// The value LastWriteTime keeps when no date was read; defaults checks that it equals
// CFtpFile::ZeroDateTime, and the other tests compare against it whenever a row expects no date.
QDateTime zero()
{
    return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
}

} // namespace

// QTest runs each private slot as a test; a slot named X_data is called first to fill the rows
// that slot X then runs once per row.
class TestListing : public QObject
{
    Q_OBJECT

private slots:
    void defaults();

    void edgeCases_data();
    void edgeCases();

    void lineEndings_data();
    void lineEndings();

    void corpus_data();
    void corpus();

    void families_data();
    void families();
    void notUnderstood_data();
    void notUnderstood();
    void listingDecides_data();
    void listingDecides();
    void machineListing();

    void corpusAsOneListing();

    void hostileInput_data();
    void hostileInput();

    void buildListingDate_data();
    void buildListingDate();

    void collectionAddItemCount();
    void collectionRemoveAndIterate();
    void collectionOutOfRange_data();
    void collectionOutOfRange();
};

// The parser leaves unread fields at these values, so the empty and zero columns in later tables
// rely on what this test pins down.
void TestListing::defaults()
{
    const CFtpFile file;
    QCOMPARE(file.IsDirectory(), false);
    QCOMPARE(file.FileSize(), qint64(0));
    QCOMPARE(file.LastWriteTime(), zero());
    QCOMPARE(CFtpFile::ZeroDateTime(), zero());
    QVERIFY(file.FileName().isEmpty());
    QVERIFY(file.FilePath().isEmpty());
    QVERIFY(file.Permissions().isEmpty());
    QVERIFY(file.Owner().isEmpty());
    QVERIFY(file.Group().isEmpty());
}

// One line in, the first entry's properties out. A null date means the zero date-time.
void TestListing::edgeCases_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("isDirectory");
    QTest::addColumn<QString>("filePath");
    QTest::addColumn<QString>("permissions");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");

    // Lines that carry a year have no clock, so their time is expected to be midnight.
    const QTime midnight(0, 0);
    // One template with the name as %1, so the name-preserving rows differ only in the name. Its
    // date "Mar 5 14:07" has no year and lies before the clock, so it reads as this year.
    const QString reportLine = QStringLiteral("-rw-r--r-- 1 ftp ftp 102400 Mar 5 14:07 %1");

    // With a count of 0, edgeCases returns before fetching the other columns, so their values in
    // these rows are only placeholders.
    QTest::newRow("total skipped") << "total 24" << 0 << "" << qint64(0) << false << "" << ""
                                   << "" << "" << QDate() << QTime();
    QTest::newRow("Total skipped") << "Total 24" << 0 << "" << qint64(0) << false << "" << ""
                                   << "" << "" << QDate() << QTime();
    QTest::newRow("empty listing") << "" << 0 << "" << qint64(0) << false << "" << "" << ""
                                   << "" << QDate() << QTime();
    QTest::newRow("blank lines only") << "   \r\n\r\n \n" << 0 << "" << qint64(0) << false << ""
                                      << "" << "" << "" << QDate() << QTime();
    // A directory is recognised by the leading 'd' of the permissions; a year in place of a clock
    // gives midnight.
    QTest::newRow("unix dir with year")
        << "drwxr-xr-x 2 ftp ftp 4096 Dec 31 2012 docs" << 1 << "docs" << qint64(4096) << true
        << "" << "drwxr-xr-x" << "ftp" << "ftp" << QDate(2012, 12, 31) << midnight;
    QTest::newRow("unix file with time: this year, the clock kept")
        << reportLine.arg("report.pdf") << 1 << "report.pdf" << qint64(102400) << false << ""
        << "-rw-r--r--" << "ftp" << "ftp" << QDate(thisYear(), 3, 5) << QTime(14, 7);
    QTest::newRow("unix name with a blank stays whole")
        << reportLine.arg("my report.pdf") << 1 << "my report.pdf" << qint64(102400) << false
        << "" << "-rw-r--r--" << "ftp" << "ftp" << QDate(thisYear(), 3, 5) << QTime(14, 7);
    QTest::newRow("unix name keeps runs of blanks and a trailing blank")
        << reportLine.arg("a  b   c ") << 1 << "a  b   c " << qint64(102400) << false << ""
        << "-rw-r--r--" << "ftp" << "ftp" << QDate(thisYear(), 3, 5) << QTime(14, 7);
    QTest::newRow("unix name with a leading blank")
        << reportLine.arg(" lead") << 1 << " lead" << qint64(102400) << false << ""
        << "-rw-r--r--" << "ftp" << "ftp" << QDate(thisYear(), 3, 5) << QTime(14, 7);
    // For links, the rows expect the target to decide the kind. "/var/www/html" has no dot and
    // reads as a folder, while "libc.so.6" has one and reads as a file.
    QTest::newRow("symlink to a folder")
        << "lrwxrwxrwx 1 root root 11 Jan 1 2013 www -> /var/www/html" << 1 << "www"
        << qint64(11) << true << "/var/www/html" << "lrwxrwxrwx" << "root" << "root"
        << QDate(2013, 1, 1) << midnight;
    QTest::newRow("symlink to a file")
        << "lrwxrwxrwx 1 root root 11 Jan 1 2013 www -> libc.so.6" << 1 << "www" << qint64(11)
        << false << "libc.so.6" << "lrwxrwxrwx" << "root" << "root" << QDate(2013, 1, 1)
        << midnight;
    // Only a dot after the last slash makes a file. Here the dot sits in "lib.d", before the
    // slash, so the link still counts as a folder.
    QTest::newRow("symlink, dot only before the last slash")
        << "lrwxrwxrwx 1 root root 11 Jan 1 2013 lib -> /usr/lib.d/x86" << 1 << "lib"
        << qint64(11) << true << "/usr/lib.d/x86" << "lrwxrwxrwx" << "root" << "root"
        << QDate(2013, 1, 1) << midnight;
    // The name ends at " -> ", so blanks on either side of the arrow stay inside the name and the
    // target.
    QTest::newRow("symlink with blanks on both sides of the arrow")
        << "lrwxrwxrwx 1 root root 11 Jan 1 2013 my link -> my target.txt" << 1 << "my link"
        << qint64(11) << false << "my target.txt" << "lrwxrwxrwx" << "root" << "root"
        << QDate(2013, 1, 1) << midnight;
    // With no arrow there is no target: the path stays empty and the link is taken as a folder.
    QTest::newRow("symlink without target")
        << "lrwxrwxrwx 1 root root 11 Jan 1 2013 www" << 1 << "www" << qint64(11) << true << ""
        << "lrwxrwxrwx" << "root" << "root" << QDate(2013, 1, 1) << midnight;
    // Unix "." and ".." give no entry at all, while the DOS row below keeps "."; the two families
    // differ here on purpose.
    QTest::newRow("unix dot left out") << "drwxr-xr-x 2 ftp ftp 4096 Dec 31 2012 ." << 0 << ""
                                       << qint64(0) << false << "" << "" << "" << ""
                                       << QDate() << QTime();
    QTest::newRow("unix dot-dot left out")
        << "drwxr-xr-x 2 ftp ftp 4096 Dec 31 2012 .." << 0 << "" << qint64(0) << false << ""
        << "" << "" << "" << QDate() << QTime();
    QTest::newRow("unix dot-file kept")
        << "-rw-r--r-- 1 ftp ftp 10 Dec 31 2012 .profile" << 1 << ".profile" << qint64(10)
        << false << "" << "-rw-r--r--" << "ftp" << "ftp" << QDate(2012, 12, 31) << midnight;
    QTest::newRow("dos dir with blank in name")
        << "03-05-13 02:07PM <DIR> My Documents" << 1 << "My Documents" << qint64(0) << true
        << "" << "" << "" << "" << QDate(2013, 3, 5) << QTime(14, 7);
    QTest::newRow("dos file")
        << "03-05-13  02:07PM               102400 My Documents" << 1 << "My Documents"
        << qint64(102400) << false << "" << "" << "" << "" << QDate(2013, 3, 5) << QTime(14, 7);
    QTest::newRow("dos name keeps runs of blanks")
        << "03-05-13  02:07PM       <DIR>          My   Documents " << 1 << "My   Documents "
        << qint64(0) << true << "" << "" << "" << "" << QDate(2013, 3, 5) << QTime(14, 7);
    QTest::newRow("dos dot entries are kept")
        << "03-05-13  02:07PM       <DIR>          ." << 1 << "." << qint64(0) << true << ""
        << "" << "" << "" << QDate(2013, 3, 5) << QTime(14, 7);
    // 12AM maps to hour 0 and 12PM to hour 12, unlike the other hours, where PM adds 12.
    QTest::newRow("dos 12AM is midnight")
        << "12-25-10  12:00AM       <DIR>          x" << 1 << "x" << qint64(0) << true << ""
        << "" << "" << "" << QDate(2010, 12, 25) << QTime(0, 0);
    QTest::newRow("dos 12PM is noon")
        << "04-27-00  12:09PM       <DIR>          x" << 1 << "x" << qint64(0) << true << ""
        << "" << "" << "" << QDate(2000, 4, 27) << QTime(12, 9);
    QTest::newRow("dos 24-hour clock, four-digit year")
        << "05-26-1995  17:57               143712 $LDR$" << 1 << "$LDR$" << qint64(143712)
        << false << "" << "" << "" << "" << QDate(1995, 5, 26) << QTime(17, 57);
    // Month 13 and day 45 make no date. The entry is still made, but LastWriteTime stays the zero
    // date-time.
    QTest::newRow("dos impossible date keeps default")
        << "13-45-13  02:07PM                   10 x" << 1 << "x" << qint64(10) << false << ""
        << "" << "" << "" << QDate() << QTime();
    // 5000000000 needs more than 32 bits, which is why the size column is qint64.
    QTest::newRow("dos size over 2^32")
        << "05-22-97  12:08AM                  5000000000 big" << 1 << "big"
        << qint64(5000000000LL) << false << "" << "" << "" << "" << QDate(1997, 5, 22)
        << QTime(0, 8);
    // A server reply line is not a listing entry and must not become one.
    QTest::newRow("server message gives no entry")
        << "425 Can't open data connection." << 0 << "" << qint64(0) << false
        << "" << "" << "" << "" << QDate() << QTime();
    QTest::newRow("line with leading blank reads as without")
        << " drwxr-xr-x 2 ftp ftp 4096 Dec 31 2012 docs" << 1 << "docs" << qint64(4096) << true
        << "" << "drwxr-xr-x" << "ftp" << "ftp" << QDate(2012, 12, 31) << midnight;
    // An unknown month spoils only the date: the entry survives with the zero date-time. The next
    // row, by contrast, drops the whole entry when the size is not a number.
    QTest::newRow("month Foo keeps default date")
        << "-rw-r--r-- 1 ftp ftp 102400 Foo 5 14:07 report.pdf" << 1 << "report.pdf"
        << qint64(102400) << false << "" << "-rw-r--r--" << "ftp" << "ftp" << QDate() << QTime();
    QTest::newRow("size not a number: no entry")
        << "-rw-r--r-- 1 ftp ftp huge Mar 5 2010 x" << 0 << "" << qint64(0) << false << ""
        << "" << "" << "" << QDate() << QTime();
    QTest::newRow("unix size over 2^32")
        << "-rw-r--r-- 1 ftp ftp 5000000000 Mar 5 2010 big.iso" << 1 << "big.iso"
        << qint64(5000000000LL) << false << "" << "-rw-r--r--" << "ftp" << "ftp"
        << QDate(2010, 3, 5) << midnight;
    // Twenty digits exceed the largest qint64. The entry is kept, but its size stays 0 instead of
    // wrapping around.
    QTest::newRow("unix size too big for 64 bits keeps default")
        << "-rw-r--r-- 1 ftp ftp 99999999999999999999 Mar 5 2010 x" << 1 << "x" << qint64(0)
        << false << "" << "-rw-r--r--" << "ftp" << "ftp" << QDate(2010, 3, 5) << midnight;
    // With a single name column before the size, it is read as the owner and the group stays
    // empty.
    QTest::newRow("no group")
        << "drwxr-xr-x   2 sys          512 Mar 27  2009 pub" << 1 << "pub" << qint64(512) << true
        << "" << "drwxr-xr-x" << "sys" << "" << QDate(2009, 3, 27) << midnight;
    // The trailing digits are split off "ftpadmin125435904": the group gets the letters and the
    // size gets the number.
    QTest::newRow("group and size run together")
        << "-rw-r--r-- 1 ftpadmin ftpadmin125435904 Apr  9  2008 up" << 1 << "up"
        << qint64(125435904) << false << "" << "-rw-r--r--" << "ftpadmin" << "ftpadmin"
        << QDate(2008, 4, 9) << midnight;
    // The link count is glued to the permissions. Both "+" and "1464" are separated out, with the
    // "+" kept in the permissions.
    QTest::newRow("permissions and link count run together")
        << "drwxr-x---+1464 chrism   chrism     41472 Feb 25  2009 20090225" << 1 << "20090225"
        << qint64(41472) << true << "" << "drwxr-x---+" << "chrism" << "chrism"
        << QDate(2009, 2, 25) << midnight;
    QTest::newRow("link count run together, numeric owner and group")
        << "drwxr-xr-x1732 266      111        90112 Jun 21  2001 .rda_2" << 1 << ".rda_2"
        << qint64(90112) << true << "" << "drwxr-xr-x" << "266" << "111" << QDate(2001, 6, 21)
        << midnight;
    QTest::newRow("numeric owner, no group")
        << "-rw-------+   1 9469            0 May  6  2011 .Xauthority" << 1 << ".Xauthority"
        << qint64(0) << false << "" << "-rw-------+" << "9469" << "" << QDate(2011, 5, 6)
        << midnight;
    // NetWare's permissions hold a blank, so the whole "d [RWCEAFMS]" is kept as one permissions
    // string.
    QTest::newRow("netware")
        << "d [RWCEAFMS] rwinston                          512 Nov 24  2005 Favorites" << 1
        << "Favorites" << qint64(512) << true << "" << "d [RWCEAFMS]" << "rwinston" << ""
        << QDate(2005, 11, 24) << midnight;
    QTest::newRow("iso date")
        << "-rw-r-----   1 neeme neeme   346 2005-04-08 11:22 services.vsp" << 1
        << "services.vsp" << qint64(346) << false << "" << "-rw-r-----" << "neeme" << "neeme"
        << QDate(2005, 4, 8) << QTime(11, 22);
    QTest::newRow("cjk month and year")
        << QString::fromUtf8("-rwxr-xr-x 2 user group 4096 3月 2 2003 試験.csv") << 1
        << QString::fromUtf8("試験.csv") << qint64(4096) << false << "" << "-rwxr-xr-x"
        << "user" << "group" << QDate(2003, 3, 2) << midnight;
    QTest::newRow("korean year first")
        << QString::fromUtf8("drwxr-xr-x   5 root     sys          512 2005년  1월  6일 d") << 1
        << "d" << qint64(512) << true << "" << "drwxr-xr-x" << "root" << "sys"
        << QDate(2005, 1, 6) << midnight;
    // The day comes before the month and is followed by the year; the next "2014" belongs to the
    // name, which must keep it.
    QTest::newRow("day before month")
        << "drwxrwxrwx   1 0        0               0 29 Jul 2014 2014 Invoices" << 1
        << "2014 Invoices" << qint64(0) << true << "" << "drwxrwxrwx" << "0" << "0"
        << QDate(2014, 7, 29) << midnight;
    // Beside lines with dates, a line without one holds a date of a shape not known here.
    QTest::newRow("date not understood beside dated lines: no entry")
        << "-rw-r--r-- 1 ftp ftp 12 when ever sometime name\n"
           "-rw-r--r-- 1 ftp ftp 10 Dec 31 2012 dated" << 1 << "dated" << qint64(10)
        << false << "" << "-rw-r--r--" << "ftp" << "ftp" << QDate(2012, 12, 31) << midnight;
}

// Item is 1-based. A null expected date means the whole value must equal zero(). Otherwise date
// and time are compared separately, so the time spec of the parsed value plays no part.
void TestListing::edgeCases()
{
    QFETCH(QString, text);
    QFETCH(int, count);

    const auto files = parse(text);
    QCOMPARE(files->Count(), count);
    if (count == 0)
        return;

    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(bool, isDirectory);
    QFETCH(QString, filePath);
    QFETCH(QString, permissions);
    QFETCH(QString, owner);
    QFETCH(QString, group);
    QFETCH(QDate, date);
    QFETCH(QTime, time);

    const CFtpFile *file = files->Item(1);
    QCOMPARE(file->FileName(), name);
    QCOMPARE(file->FileSize(), size);
    QCOMPARE(file->IsDirectory(), isDirectory);
    QCOMPARE(file->FilePath(), filePath);
    QCOMPARE(file->Permissions(), permissions);
    QCOMPARE(file->Owner(), owner);
    QCOMPARE(file->Group(), group);
    if (date.isNull()) {
        QCOMPARE(file->LastWriteTime(), zero());
    } else {
        QCOMPARE(file->LastWriteTime().date(), date);
        QCOMPARE(file->LastWriteTime().time(), time);
    }
}

// The listing mixes Unix and DOS lines, and two names hold blanks, so splitting lines must not
// split or trim names.
void TestListing::lineEndings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");

    const QString a = QStringLiteral("-rw-r--r-- 1 ftp ftp 1 Mar 5 2010 a");
    const QString b = QStringLiteral("-rw-r--r-- 1 ftp ftp 2 Mar 5 2010 b c");
    const QString d = QStringLiteral("03-05-13  02:07PM                    3 d e");
    const QStringList abd{"a", "b c", "d e"};

    QTest::newRow("CR LF") << (a + "\r\n" + b + "\r\n" + d + "\r\n") << abd;
    QTest::newRow("bare LF") << (a + "\n" + b + "\n" + d + "\n") << abd;
    QTest::newRow("mixed, no final line end") << (a + "\n" + b + "\r\n" + d) << abd;
    QTest::newRow("total and blank lines between")
        << ("total 3\r\n" + a + "\r\n\r\n" + b + "\r\n   \r\n" + d) << abd;
    // A CR not followed by LF does not end a line; it stays inside the name "a\rx".
    QTest::newRow("CR inside a line is part of the name")
        << (a + "\rx\r\n") << QStringList{"a\rx"};
}

// Comparing whole name lists checks the order of entries, not only their count.
void TestListing::lineEndings()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);

    const auto files = parse(text);
    QStringList got;
    for (const CFtpFile &file : *files)
        got << file.FileName();
    QCOMPARE(got, names);
}

// Every row of the shared corpus: parsed without a crash; where the row's tags say what
// it shows, the entry says the same.
void TestListing::corpus_data()
{
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("row");

    // Each corpus line has three tab-separated columns: the style tags in column 1 and the listing
    // line in column 2. The data directory comes from a build macro.
    QFile tsv(QStringLiteral(TOVALI_TEST_DATA_DIR "/ftp-corpus/listing_lines.tsv"));
    QVERIFY2(tsv.open(QIODevice::ReadOnly), qPrintable(tsv.fileName()));
    int row = 0;
    while (!tsv.atEnd()) {
        QByteArray raw = tsv.readLine();
        // Only the LF is dropped; the row counter then numbers lines from 1, matching the indices
        // noted in corpusExpected.
        if (raw.endsWith('\n'))
            raw.chop(1);
        ++row;
        const QList<QByteArray> cols = raw.split('\t');
        QVERIFY2(cols.size() == 3, qPrintable(QStringLiteral("row %1").arg(row)));
        const QString style = QString::fromUtf8(cols[1]);
        // The row number and the style go into each row's name, so a failure points straight at
        // its corpus line.
        QTest::addRow("%d %s", row, cols[1].constData())
            << style << QString::fromUtf8(cols[2]) << row;
    }
    // The file must hold exactly as many lines as corpusExpected has entries; a line added to or
    // removed from the corpus fails here first.
    QCOMPARE(row, 79);
}

namespace {

// kind: F file, D folder, L link to a folder, l link to a file, - no entry.
struct CorpusExpectation
{
    // Null exactly when kind is '-', since such rows produce no entry to name.
    const char *name;
    qint64 size;
    char kind;
};

// Indexed by corpus row minus one. Names keep their blanks exactly as the parser must return them,
// as rows 7, 8 and 50 show.
const CorpusExpectation corpusExpected[] = {
    /* 1 */ {"macros", 23, 'l'},
    /* 2 */ {"bloplab 7 cd1.img", 816026400, 'F'},
    /* 3 */ {"testACL", 0, 'D'},
    /* 4 */ {"pci@1c,600000:devctl", 0, 'F'}, // major,minor is not a size
    /* 5 */ {"zxbox", 5000000000LL, 'F'},
    /* 6 */ {"20090225", 41472, 'D'},
    /* 7 */ {"  zxbox", 4096, 'D'},
    /* 8 */ {"zxbox     ", 4096, 'D'},
    /* 9 */ {"test 1999 abc.pdf", 12414535, 'F'},
    /* 10 */ {"services.vsp", 346, 'F'},
    /* 11 */ {"testSuidExec2", 0, 'F'},
    /* 12 */ {"std", 3518644, 'F'},
    /* 13 */ {".metadata", 512, 'D'},
    /* 14 */ {"zxJDBC-1.2.4.tar.gz", 83853, 'F'},
    /* 15 */ {"試験ファイル.csv", 4096, 'F'},
    /* 16 */ {"caerrinf", 0, 'F'},
    /* 17 */ {"absoft2", 0, 'D'},
    /* 18 */ {"$LDR$", 143712, 'F'},
    /* 19 */ {"absoft2", 0, 'D'},
    /* 20 */ {"Control Panel.lnk", 23, 'F'},
    /* 21 */ {"123xyz", 0, 'D'},
    /* 22 */ {"AUTOEXEC.BAK", 5000000000LL, 'F'},
    /* 23 */ {"10 years and under", 0, 'D'},
    /* 24 */ {"10 years and under", 5000000000LL, 'F'},
    /* 25 */ {"Favorites", 512, 'D'},
    /* 26 */ {"Executive Summary.doc", 19968, 'F'},
    /* 27 */ {"03-unix-nogroup dir", 512, 'D'},
    /* 28 */ {"04-unix-std link", 7, 'L'},
    /* 29 */ {"05-unix-date file", 531, 'F'},
    /* 30 */ {"13-unix-domain file", 531, 'F'},
    /* 31 */ {"46-unix-concatsize file", 123456, 'F'},
    /* 32 */ {"09-netware dir", 512, 'D'},
    /* 33 */ {"10-netware file", 214059, 'F'},
    /* 34 */ {"16-dos-dateambiguous dir", 0, 'D'},
    /* 35 */ {"18-dos-longyear dir", 0, 'D'},
    /* 36 */ {"19-dos-longyear file", 9730, 'F'},
    /* 37 */ {"54-asian date year first dir", 512, 'D'},
    /* 38 */ {"2014 Invoices", 0, 'D'},
    /* 39 */ {"alternate_midnight", 3, 'F'},
    /* 40 */ {nullptr, 0, '-'},
    /* 41 */ {nullptr, 0, '-'},
    /* 42 */ {"bin", 7, 'L'},
    /* 43 */ {nullptr, 0, '-'},
    /* 44 */ {"incoming", 1024, 'D'},
    /* 45 */ {"music.mp3", 7045120, 'F'},
    /* 46 */ {"pub", 3, 'D'},
    /* 47 */ {"VIDEO_TS.VOB", 0, 'F'}, // 2^64-1 does not fit: default size
    /* 48 */ {"ls-lR.Z", 1803128, 'F'},
    /* 49 */ {"message.ftp", 322, 'F'},
    /* 50 */ {" foo bar ", 1234567, 'F'},
    /* 51 */ {"RegularFile", 65222236, 'F'},
    /* 52 */ {"!!!-Tipp des Haus!", 0, 'D'},
    /* 53 */ {"jigdo", 4096, 'D'},
    /* 54 */ {".pureftpd-upload", 125435904, 'F'},
    /* 55 */ {".rda_2", 90112, 'D'},
    /* 56 */ {"pub", 512, 'D'},
    /* 57 */ {"UpTime.exe", 13274, 'F'},
    /* 58 */ {"tmp", 4096, 'D'},
    /* 59 */ {"Shortcut to incoming.lnk", 542, 'L'},
    /* 60 */ {"test", 123, 'F'},
    /* 61 */ {"Christmas Midnight", 0, 'D'},
    /* 62 */ {"Corner4", 458, 'F'},
    /* 63 */ {"README", 528, 'F'},
    /* 64 */ {"bla", 0, 'D'},
    /* 65 */ {"MATE", 19, 'l'}, // target ../mirror/gnome.org has a dot after its last slash
    /* 66 */ {"ls-lR.gz", 28664404, 'F'},
    /* 67 */ {"/pm/nmon16g_x86.tar.gz", 692079, 'F'},
    /* 68 */ {"test", 4096, 'D'},
    /* 69 */ {nullptr, 0, '-'},
    /* 70 */ {".Xauthority", 0, 'F'},
    /* 71 */ {"DATASETS", 12, 'L'},
    /* 72 */ {".pki", 18, 'D'},
    /* 73 */ {"ux0:", 131072, 'D'},
    /* 74 */ {"Programs & Workshops.html", 12736, 'F'},
    /* 75 */ {"SWHandweaving-new, with logo.ims", 97485, 'F'},
    /* 76 */ {"test.txt", 0, 'F'},
    /* 77 */ {"xenoMrna.fa.gz", 2779611397LL, 'F'},
    /* 78 */ {nullptr, 0, '-'},
    /* 79 */ {"Cloud9 FTP connection test.", 18, 'F'},
};

// Dates the parser can know for some rows (the rest keep theirs unchecked).
struct CorpusDate
{
    // A null date here means the entry must hold the zero date-time. Rows missing from corpusDates
    // are not date-checked at all.
    int row;
    QDate date;
    QTime time;
};

// Not sorted by row; corpus scans the whole array for each row, so order does not matter.
const CorpusDate corpusDates[] = {
    {2, QDate(2008, 10, 5), QTime(0, 0)},   {10, QDate(2005, 4, 8), QTime(11, 22)},
    {15, QDate(2003, 3, 2), QTime(0, 0)},   {17, QDate(1996, 12, 5), QTime(17, 3)},
    {22, QDate(1997, 5, 22), QTime(0, 8)},  {29, QDate(2000, 9, 26), QTime(0, 0)},
    {34, QDate(2000, 4, 27), QTime(12, 9)}, {35, QDate(2002, 9, 2), QTime(18, 48)},
    {37, QDate(2005, 1, 6), QTime(0, 0)},   {62, QDate(1979, 1, 6), QTime(2, 42)},
    {59, QDate(), QTime()}, // garbage before the date
    {60, QDate(2011, 5, 23), QTime(0, 0)}, // Russian month names
    {63, QDate(2007, 11, 1), QTime(0, 0)},
    {39, QDate(2024, 4, 5), QTime(0, 0)}, // 24:00 is the next day's start
    {1, QDate(2024, 3, 2), QTime(18, 6)},
};

} // namespace

void TestListing::corpus()
{
    QFETCH(QString, style);
    QFETCH(QString, line);
    QFETCH(int, row);

    // The line is parsed alone first, and the next check expects two copies joined by CRLF to give
    // exactly twice as many entries.
    const auto files = parse(line);
    // Also inside a listing, with the line ends servers use.
    QCOMPARE(parse(line + "\r\n" + line + "\r\n")->Count(), 2 * files->Count());

    // Keeps the index into corpusExpected in range before it is used.
    QVERIFY(row >= 1 && row <= int(std::size(corpusExpected)));
    const CorpusExpectation &want = corpusExpected[row - 1];

    // The tags and the table must agree; a changed corpus file shows here.
    const QString family = style.section(QLatin1Char('+'), 0, 0).section(QLatin1Char('('), 0, 0);
    const QStringList tags = style.section(QLatin1Char('('), 0, 0).split(QLatin1Char('+'));
    // Checked in order: a total line gives no entry; any other entry-less row must end in " ." or
    // " .."; otherwise the first tag found among dir, symlink and file fixes the expected kind.
    if (family == QLatin1String("unix-total"))
        QCOMPARE(want.kind, '-');
    else if (want.kind == '-') // "." and ".." are left out
        QVERIFY(line.endsWith(QLatin1String(" .")) || line.endsWith(QLatin1String(" ..")));
    else if (tags.contains(QLatin1String("dir")))
        QCOMPARE(want.kind, 'D');
    else if (tags.contains(QLatin1String("symlink")))
        QVERIFY(want.kind == 'L' || want.kind == 'l');
    else if (tags.contains(QLatin1String("file")))
        QCOMPARE(want.kind, 'F');

    if (want.kind == '-') {
        QCOMPARE(files->Count(), 0);
        return;
    }
    QCOMPARE(files->Count(), 1);
    const CFtpFile *file = files->Item(1);
    QCOMPARE(file->FileName(), QString::fromUtf8(want.name));
    QCOMPARE(file->FileSize(), want.size);
    // 'L' marks a link that counts as a folder and 'l' one that counts as a file; both must carry
    // a target path, and no other kind may.
    QCOMPARE(file->IsDirectory(), want.kind == 'D' || want.kind == 'L');
    if (want.kind == 'L' || want.kind == 'l')
        QVERIFY(!file->FilePath().isEmpty());
    else
        QVERIFY(file->FilePath().isEmpty());
    // Only the plain unix family is required to fill in permissions; the other families may leave
    // them empty.
    if (family == QLatin1String("unix"))
        QVERIFY(!file->Permissions().isEmpty());

    for (const CorpusDate &d : corpusDates) {
        if (d.row != row)
            continue;
        if (d.date.isNull()) {
            QCOMPARE(file->LastWriteTime(), zero());
        } else {
            QCOMPARE(file->LastWriteTime().date(), d.date);
            QCOMPARE(file->LastWriteTime().time(), d.time);
        }
    }
}

// The corpus as one listing: one entry per row that gives one, in order.
void TestListing::corpusAsOneListing()
{
    // Joins every corpus line with CRLF into one listing, so lines of every family sit side by
    // side, and expects the names in corpus order with the entry-less rows skipped.
    QFile tsv(QStringLiteral(TOVALI_TEST_DATA_DIR "/ftp-corpus/listing_lines.tsv"));
    QVERIFY(tsv.open(QIODevice::ReadOnly));
    QString listing;
    QStringList wanted;
    int row = 0;
    while (!tsv.atEnd()) {
        QByteArray raw = tsv.readLine();
        if (raw.endsWith('\n'))
            raw.chop(1);
        // value(2) yields an empty array when a line has fewer columns, which then adds an empty
        // line to the listing.
        listing += QString::fromUtf8(raw.split('\t').value(2)) + QStringLiteral("\r\n");
        const CorpusExpectation &want = corpusExpected[row++];
        if (want.kind != '-')
            wanted << QString::fromUtf8(want.name);
    }
    // Makes sure the file and the table have the same length, so no expectation was silently left
    // unused.
    QCOMPARE(row, int(std::size(corpusExpected)));
    QCOMPARE(names(*parse(listing)), wanted);
}

// Lines of the families servers send, as published: FZ is FileZilla's directory listing
// parser test suite (tests/dirparsertest.cpp), EPLF the format's description
// (cr.yp.to/ftp/list/eplf.html), RFC 3659 its MLSD example (7.7.4). One entry each; a null
// date-time means none is known. Dates without a year are read against listingNow().
void TestListing::families_data()
{
    // One entry per row. The row's whole text may span lines, as the VMS and member-list rows do.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("isDirectory");
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("target");

    // Local time with optional clock fields, so a row without a clock expects midnight.
    auto at = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
    };
    // EPLF "m" fields count seconds since the Unix epoch, and RFC 3659 modify facts are UTC; rows
    // of those formats expect UTC values.
    auto utc = [](int y, int mo, int d, int h, int mi, int s) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
    };
    // An invalid QDateTime; families turns it into zero() before comparing.
    const QDateTime none;

    // UNIX, every date shape (FZ)
    QTest::newRow("unix std dir (FZ)")
        << "dr-xr-xr-x   2 root     other        512 Apr  8  1994 01-unix-std dir"
        << "01-unix-std dir" << qint64(512) << true << at(1994, 4, 8) << "";
    // "3 29" is a numeric month and day. 29 March lies before the mid-June clock, so it reads as
    // this year.
    QTest::newRow("unix numeric month (FZ)")
        << "-rw-r--r--   1 root     other        531 3 29 03:26 02-unix-std file"
        << "02-unix-std file" << qint64(531) << false << at(2024, 3, 29, 3, 26) << "";
    QTest::newRow("unix recent link, clock kept (FZ)")
        << "lrwxrwxrwx   1 root     other          7 Jan 25 00:17 04-unix-std link -> usr/bin"
        << "04-unix-std link" << qint64(7) << true << at(2024, 1, 25, 0, 17) << "usr/bin";
    QTest::newRow("unix mm-dd yyyy (FZ)")
        << "-rw-r--r--   1 root     other        531 09-26 2000 05-unix-date file"
        << "05-unix-date file" << qint64(531) << false << at(2000, 9, 26) << "";
    // 26 September is more than a day after the mid-June clock, so the year falls back by one.
    QTest::newRow("unix mm-dd clock, last year (FZ)")
        << "-rw-r--r--   1 root     other        531 09-26 13:45 06-unix-date file"
        << "06-unix-date file" << qint64(531) << false << at(2023, 9, 26, 13, 45) << "";
    QTest::newRow("unix iso date (FZ)")
        << "-rw-r--r--   1 root     other        531 2005-06-07 21:22 07-unix-date file"
        << "07-unix-date file" << qint64(531) << false << at(2005, 6, 7, 21, 22) << "";
    // "33.5k" means 33.5 × 1024 bytes, computed here as 335 × 1024 / 10 = 34304.
    QTest::newRow("unix size with unit (FZ)")
        << "-rw-r--r--   1 root     other  33.5k Oct 5 21:22 08-unix-namedsize file"
        << "08-unix-namedsize file" << qint64(335 * 1024 / 10) << false
        << at(2023, 10, 5, 21, 22) << "";
    QTest::newRow("unix NetPresenz folder (FZ)")
        << "drwxrwxr-x               folder        2 May 10  1996 12-netpresenz dir"
        << "12-netpresenz dir" << qint64(2) << true << at(1996, 5, 10) << "";
    QTest::newRow("unix domain in owner (FZ)")
        << "-rw-r--r--   1 group domain user 531 Jan 29 03:26 13-unix-domain file"
        << "13-unix-domain file" << qint64(531) << false << at(2024, 1, 29, 3, 26) << "";
    QTest::newRow("unix Mon dd, yyyy hh:mm (FZ, VShell)")
        << "-rwxr-xr-x    1 user group        9 Oct 08, 2002 09:47 23-vshell-new file"
        << "23-vshell-new file" << qint64(9) << false << at(2002, 10, 8, 9, 47) << "";
    // July lies after the clock, so this year-less German date reads as last year, like the
    // September row above.
    QTest::newRow("unix German day. Month, clock (FZ)")
        << "dr-xr-xr-x   2 root     other      2235 26. Juli, 20:10 28-datetest-ger dir"
        << "28-datetest-ger dir" << qint64(2235) << true << at(2023, 7, 26, 20, 10) << "";
    QTest::newRow("unix Hungarian month (FZ)")
        << "dr-xr-xr-x   2 root     other      2235 szept 26 20:10 28b-datetest-hungarian dir"
        << "28b-datetest-hungarian dir" << qint64(2235) << true << at(2023, 9, 26, 20, 10) << "";
    QTest::newRow("unix German day. Mon. yyyy (FZ)")
        << "-r-xr-xr-x   2 root     other      2235 2.   Okt.  2003 29-datetest-ger file"
        << "29-datetest-ger file" << qint64(2235) << false << at(2003, 10, 2) << "";
    QTest::newRow("unix yyyy/mm/dd (FZ)")
        << "-r-xr-xr-x   2 root     other      2235 1999/10/12 17:12 30-datetest file"
        << "30-datetest file" << qint64(2235) << false << at(1999, 10, 12, 17, 12) << "";
    QTest::newRow("unix dd-mm-yyyy (FZ)")
        << "-r-xr-xr-x   2 root     other      2235 24-04-2003 17:12 31-datetest file"
        << "31-datetest file" << qint64(2235) << false << at(2003, 4, 24, 17, 12) << "";
    QTest::newRow("unix yyyy.mm.dd (FZ)")
        << "-r-xr-xr-x   2 root  root  96 2004.07.15   35-dotted-date file"
        << "35-dotted-date file" << qint64(96) << false << at(2004, 7, 15) << "";
    QTest::newRow("unix group and size run together (FZ)")
        << "-r-xr-xr-x longowner longgroup123456 Feb 12 17:20 46-unix-concatsize file"
        << "46-unix-concatsize file" << qint64(123456) << false << at(2024, 2, 12, 17, 20) << "";
    QTest::newRow("unix dd-mon-yy (FZ)")
        << "-r-xr-xr-x 2 owner group 4512 01-jun-99 47_unix_shortdatemonth file"
        << "47_unix_shortdatemonth file" << qint64(4512) << false << at(1999, 6, 1) << "";
    QTest::newRow("unix lower-case month, day first (FZ)")
        << "drwxr-xr-x 3 user group 512 01 oct 2004 52-swapped-daymonth dir"
        << "52-swapped-daymonth dir" << qint64(512) << true << at(2004, 10, 1) << "";
    QTest::newRow("unix German day. Mon., clock (FZ)")
        << "drwxr-xr-x 6 user sys 1024 30. Jan., 12:40 59-localized-date-dir"
        << "59-localized-date-dir" << qint64(1024) << true << at(2024, 1, 30, 12, 40) << "";
    QTest::newRow("unix without a date (FZ)")
        << "drwxr-xr-x 3 slopri devlab 512 71-unix-dateless" << "71-unix-dateless" << qint64(512)
        << true << none << "";
    // "Apr 4 24:00" is the start of 5 April, not an invalid clock.
    QTest::newRow("unix 24:00 (FZ)")
        << "-rw-------      1  99999999 0              3 Apr   4 24:00 alternate_midnight"
        << "alternate_midnight" << qint64(3) << false << at(2024, 4, 5) << "";
    QTest::newRow("unix Korean year first (FZ)")
        << QString::fromUtf8("drwxr-xr-x   5 root     sys          512 2005년  1월  6일 54-asian date year first dir")
        << "54-asian date year first dir" << qint64(512) << true << at(2005, 1, 6) << "";

    // NetWare (FZ)
    QTest::newRow("netware dir (FZ)")
        << "d [R----F--] supervisor            512       Jan 16 18:53    09-netware dir"
        << "09-netware dir" << qint64(512) << true << at(2024, 1, 16, 18, 53) << "";
    QTest::newRow("netware file (FZ)")
        << "- [R----F--] rhesus             214059       Oct 20 15:27    10-netware file"
        << "10-netware file" << qint64(214059) << false << at(2023, 10, 20, 15, 27) << "";

    // EPLF (its description, and FZ)
    QTest::newRow("eplf file (EPLF)") << "+i8388621.48594,m825718503,r,s280,\tdjb.html"
                                      << "djb.html" << qint64(280) << false
                                      << utc(1996, 3, 1, 22, 15, 3) << "";
    // The "/" fact marks a folder. With no "s" fact, the size stays 0, and the name after the TAB
    // is "514".
    QTest::newRow("eplf dir (EPLF)") << "+i8388621.50690,m824255907,/,\t514" << "514" << qint64(0)
                                     << true << utc(1996, 2, 13, 23, 58, 27) << "";
    QTest::newRow("eplf file with blank and permissions (FZ)")
        << "+i8388621.48594,m825718503,r,s280,up755\t14-eplf file" << "14-eplf file"
        << qint64(280) << false << utc(1996, 3, 1, 22, 15, 3) << "";

    // DOS / IIS (FZ)
    QTest::newRow("dos 12PM (FZ)") << "04-27-00  12:09PM       <DIR>          16-dos-dateambiguous dir"
                                   << "16-dos-dateambiguous dir" << qint64(0) << true
                                   << at(2000, 4, 27, 12, 9) << "";
    QTest::newRow("dos PM (FZ)") << "04-06-00  03:47PM                  589 17-dos-dateambiguous file"
                                 << "17-dos-dateambiguous file" << qint64(589) << false
                                 << at(2000, 4, 6, 15, 47) << "";
    // The thousands separator is dropped, so "9,730" reads as 9730.
    QTest::newRow("dos grouped size (FZ)")
        << "2002-09-02  19:06                9,730 19-dos-longyear file" << "19-dos-longyear file"
        << qint64(9730) << false << at(2002, 9, 2, 19, 6) << "";

    // VShell, old style (FZ)
    QTest::newRow("vshell file (FZ)") << "206876  Apr 04, 2000 21:06 21-vshell-old file"
                                      << "21-vshell-old file" << qint64(206876) << false
                                      << at(2000, 4, 4, 21, 6) << "";
    // A trailing slash marks a folder and is removed from the name.
    QTest::newRow("vshell dir (FZ)") << "0  Dec 12, 2002 02:13 22-vshell-old dir/"
                                     << "22-vshell-old dir" << qint64(0) << true
                                     << at(2002, 12, 12, 2, 13) << "";

    // OS/2 (FZ): years counted from 1900 past 1999
    QTest::newRow("os2 file (FZ)") << "36611      A    04-23-103  10:57  24-os2 file"
                                   << "24-os2 file" << qint64(36611) << false
                                   << at(2003, 4, 23, 10, 57) << "";
    QTest::newRow("os2 file, leading blank (FZ)") << " 1123      A    07-14-99   12:37  25-os2 file"
                                                  << "25-os2 file" << qint64(1123) << false
                                                  << at(1999, 7, 14, 12, 37) << "";
    QTest::newRow("os2 dir (FZ)") << "    0 DIR       02-11-103  16:15  26-os2 dir" << "26-os2 dir"
                                  << qint64(0) << true << at(2003, 2, 11, 16, 15) << "";
    QTest::newRow("os2 dir, name with blank (Commons Net OS2FTPEntryParserTest)")
        << "     0           DIR   05-12-97   16:52  Maintenance Desktop" << "Maintenance Desktop"
        << qint64(0) << true << at(1997, 5, 12, 16, 52) << "";
    QTest::newRow("os2 dir with attributes (Commons Net OS2FTPEntryParserTest)")
        << "587823    RSA    DIR   01-08-97   13:58  OS2KRNL" << "OS2KRNL" << qint64(587823)
        << true << at(1997, 1, 8, 13, 58) << "";
    QTest::newRow("os2 dir with attribute (FZ)") << " 1123 DIR  A    10-05-100  23:38  27-os2 dir"
                                                 << "27-os2 dir" << qint64(1123) << true
                                                 << at(2000, 10, 5, 23, 38) << "";

    // VMS (FZ): versions kept on files, ".DIR;n" folders by their name, blocks of 512 bytes
    QTest::newRow("vms dir (FZ)")
        << "36-vms-dir.DIR;1  1 19-NOV-2001 21:41 [root,root] (RWE,RWE,RE,RE)" << "36-vms-dir"
        << qint64(512) << true << at(2001, 11, 19, 21, 41) << "";
    QTest::newRow("vms file, seconds (FZ)") << "37-vms-file;1       155   2-JUL-2003 10:30:13.64"
                                            << "37-vms-file;1" << qint64(155 * 512) << false
                                            << at(2003, 7, 2, 10, 30, 13) << "";
    QTest::newRow("vms without clock (FZ)")
        << "38-vms-notime-file;1    2/8    7-JAN-2000    [IV2_XXX]   (RWED,RWED,RE,)"
        << "38-vms-notime-file;1" << qint64(1024) << false << at(2000, 1, 7) << "";
    // "JUI" could stand for more than one month, so no date is set, while the size 6 × 512 = 3072
    // is still read.
    QTest::newRow("vms month of two readings: no date (FZ)")
        << "39-vms-notime-file;1    6/8    15-JUI-2002    PRONAS   (RWED,RWED,RE,)"
        << "39-vms-notime-file;1" << qint64(3072) << false << none << "";
    // The name stands alone on the first line and its details follow on the next; the two lines
    // make one entry.
    QTest::newRow("vms two lines (FZ)")
        << "40-vms-multiline-file;1\r\n170774/170775     24-APR-2003 08:16:15  [FTP_CLIENT,SCOT]      (RWED,RWED,RE,)"
        << "40-vms-multiline-file;1" << qint64(87436288) << false << at(2003, 4, 24, 8, 16, 15) << "";
    QTest::newRow("vms owner before size (FZ)")
        << "42-vms-alternate-field-order-file;1   [SUMMARY]    1/3     2-AUG-2006 13:05  (RWE,RWE,RE,)"
        << "42-vms-alternate-field-order-file;1" << qint64(512) << false << at(2006, 8, 2, 13, 5)
        << "";
    QTest::newRow("vms date before size (FZ)")
        << "43-vms-alternate-field-order-file;1       17-JUN-1994 17:25:37     6308/13     (RWED,RWED,R,)"
        << "43-vms-alternate-field-order-file;1" << qint64(3229696) << false
        << at(1994, 6, 17, 17, 25, 37) << "";
    QTest::newRow("vms size in bytes (FZ)") << "56-VMS-complex-size;1 2KB 23-SEP-2005 14:57:07.27"
                                            << "56-VMS-complex-size;1" << qint64(2048) << false
                                            << at(2005, 9, 23, 14, 57, 7) << "";

    // VMS (Apache Commons Net VMSFTPEntryParserTest)
    QTest::newRow("vms lower-case month (Commons Net)")
        << "1-JUN.LIS;1              9/9           2-jun-1998 07:32:04  [GROUP,OWNER]    (RWED,RWED,RWED,RE)"
        << "1-JUN.LIS;1" << qint64(9 * 512) << false << at(1998, 6, 2, 7, 32, 4) << "";
    QTest::newRow("vms empty extension (Commons Net)")
        << "A.;2                    18/18          1-JUL-1998 08:43:20  [GROUP,OWNER]    (RWED,RWED,RWED,RE)"
        << "A.;2" << qint64(18 * 512) << false << at(1998, 7, 1, 8, 43, 20) << "";
    QTest::newRow("vms owner cut short (Commons Net)")
        << "FREEWARE40.DIR;1        27/36         16-FEB-1999 10:01:46  [AP_HTTPD,APACHE$WWW                               (RWE,RWE,RE,RE)"
        << "FREEWARE40" << qint64(27 * 512) << true << at(1999, 2, 16, 10, 1, 46) << "";
    QTest::newRow("vms two lines, long name (Commons Net)")
        << "UCX$REXECD_STARTUP.LOG;1098\r\n                         4/15         24-FEB-2003 13:17:24  [POSTWARE,LP]    (RWED,RWED,RE,)"
        << "UCX$REXECD_STARTUP.LOG;1098" << qint64(4 * 512) << false << at(2003, 2, 24, 13, 17, 24) << "";

    // IBM i (FZ)
    QTest::newRow("ibm i *DIR (FZ)") << "QSYS            77824 02/23/00 15:09:55 *DIR 44-ibm-as400 dir/"
                                     << "44-ibm-as400 dir" << qint64(77824) << true
                                     << at(2000, 2, 23, 15, 9, 55) << "";
    QTest::newRow("ibm i *FILE, day first (FZ)")
        << "QSYS            77824 23/02/00 15:09:55 *FILE 45-ibm-as400-date file"
        << "45-ibm-as400-date file" << qint64(77824) << false << at(2000, 2, 23, 15, 9, 55) << "";
    // 18 September 2006 or 6 September 2018: the line alone does not say.
    QTest::newRow("ibm i date of two readings (FZ)")
        << "QPGMR           36864 18.09.06 14:21:26 *FILE      55-AS400.FILE" << "55-AS400.FILE"
        << qint64(36864) << false << none << "";
    // Here and in the next row, "06/12/21" and "04/03/24" fit more than one field order, so no
    // date is set.
    QTest::newRow("ibm i name with blanks (Apache Commons Net OS400FTPEntryParserTest)")
        << "MYUSER              3 06/12/21 12:00:00 *STMF      file with space.txt"
        << "file with space.txt" << qint64(3) << false << none << "";
    QTest::newRow("ibm i size beyond 2^32 (Apache Commons Net OS400FTPEntryParserTest)")
        << "PEP              5000000000 04/03/24 14:06:29 *STMF      build.xml" << "build.xml"
        << qint64(5000000000LL) << false << none << "";

    // MVS data sets (FZ)
    QTest::newRow("mvs PS (FZ)") << "WYOSPT 3420   2003/05/21  1  200  FB      80  8053  PS  60-MVS.FILE"
                                 << "60-MVS.FILE" << qint64(0) << false << at(2003, 5, 21) << "";
    QTest::newRow("mvs PO (FZ)") << "WPTA01 3290   2004/03/04  1    3  FB      80  3125  PO  61-MVS.DATASET"
                                 << "61-MVS.DATASET" << qint64(0) << true << at(2004, 3, 4) << "";
    QTest::newRow("mvs no date (FZ)")
        << "NRP004 3390   **NONE**    1   15  NONE     0     0  PO  62-MVS-NONEDATE.DATASET"
        << "62-MVS-NONEDATE.DATASET" << qint64(0) << true << none << "";
    QTest::newRow("mvs short (FZ)") << "TSO005 3390   2005/06/06 213000 U 0 27998 PO 63-MVS.DATASET"
                                    << "63-MVS.DATASET" << qint64(0) << true << at(2005, 6, 6) << "";
    QTest::newRow("mvs VSAM (FZ)") << "TSO004 3390   VSAM 64-mvs-file" << "64-mvs-file" << qint64(0)
                                   << false << none << "";
    // Migrated data sets hold only the name, after TABs, with no date.
    QTest::newRow("mvs migrated (FZ)") << "Migrated\t\t\t\t69-SOME.FILE" << "69-SOME.FILE"
                                       << qint64(0) << false << none << "";
    QTest::newRow("mvs tape (FZ)")
        << "V43525 Tape                                             73-MSV-TAPE.FILE"
        << "73-MSV-TAPE.FILE" << qint64(0) << false << none << "";
    QTest::newRow("mvs used blocks unknown (FZ)")
        << "WYOSPT 3420   2003/05/21  1 ????  FB      80  8053  PS  79-MVS.FILE" << "79-MVS.FILE"
        << qint64(0) << false << at(2003, 5, 21) << "";
    QTest::newRow("mvs PO-E (FZ)") << "WYOSPT 3420   2003/05/21  1 3 U 6447    6447  PO-E 81-MVS.DIR"
                                   << "81-MVS.DIR" << qint64(0) << true << at(2003, 5, 21) << "";
    // MVS (Apache Commons Net MVSFTPEntryParserTest)
    QTest::newRow("mvs lower-case data set name (Commons Net)")
        << "PSMLC1 3390   2005/04/04  1    1  VB   27994 27998  PS    file3.I" << "file3.I"
        << qint64(0) << false << at(2005, 4, 4) << "";
    QTest::newRow("mvs extents run together (Commons Net)")
        << "PEX26F 3390   2017/07/03  115807  FB   29600 29600  PS    INCOMING.FIN.D170630.T160630"
        << "INCOMING.FIN.D170630.T160630" << qint64(0) << false << at(2017, 7, 3) << "";
    QTest::newRow("mvs archived (Commons Net)")
        << "ARCIVE Not Direct Access Device                           NAME" << "NAME" << qint64(0)
        << false << none << "";
    // A member-list header, here starting at the margin and in the next rows after a blank,
    // switches how the lines below it are read; a member with no statistics still gives an entry.
    QTest::newRow("mvs member without statistics, header at the margin (Commons Net)")
        << "Name      VV.MM   Created       Changed      Size  Init   Mod   Id\r\n"
           "SAVE04                                                              "
        << "SAVE04" << qint64(0) << false << none << "";
    // MVS members (FZ); the header of the member listing as z/OS sends it
    QTest::newRow("mvs member with statistics (FZ)")
        << "66-MVSPDSMEMBER 01.01 2004/06/22 2004/06/22 16:32   128   128    0 BOBY12"
        << "66-MVSPDSMEMBER" << qint64(0) << false << at(2004, 6, 22, 16, 32) << "";
    QTest::newRow("mvs member without statistics (FZ)")
        << " Name     VV.MM   Created       Changed      Size  Init   Mod   Id\r\n65-MVS-PDS-MEMBER"
        << "65-MVS-PDS-MEMBER" << qint64(0) << false << none << "";
    // Load-module sizes are hexadecimal: 00B308 is 45832.
    QTest::newRow("mvs load module, hexadecimal size (FZ)")
        << " Name      Size   TTR   Alias-of AC --------- Attributes --------- Amode Rmode\r\n"
           "67-MVSPDSMEMBER2 00B308 000411  00 FO                31    ANY"
        << "67-MVSPDSMEMBER2" << qint64(45832) << false << none << "";

    // RFC 3659 fact lines inside a LIST reply (FZ, RFC 3659)
    QTest::newRow("facts, any case (FZ)") << "Type=file;mOdIfY=20081105165215;size=1234; 72-MLSD-file"
                                          << "72-MLSD-file" << qint64(1234) << false
                                          << utc(2008, 11, 5, 16, 52, 15) << "";
    // Only the single blank after the last ';' separates facts from the name; the TAB and blank
    // after the name stay in it.
    QTest::newRow("facts, trailing blanks are the name's (FZ)")
        << "Type=file; 74-MLSD-whitespace trailing\t " << "74-MLSD-whitespace trailing\t "
        << qint64(0) << false << none << "";
    // The slink target "/foo" has no dot, so the link counts as a folder.
    QTest::newRow("facts, link (FZ)") << "type=OS.unix=slink:/foo; 76 MLSD symlink" << "76 MLSD symlink"
                                      << qint64(0) << true << none << "/foo";
    QTest::newRow("facts, no ';' after the last (FZ)")
        << "type=file 77 MLSD file no trailing semicolon after facts < mlst-07"
        << "77 MLSD file no trailing semicolon after facts < mlst-07" << qint64(0) << false << none
        << "";
    QTest::newRow("facts, TAB before the name (FZ)")
        << "size=1365694195;type=file;modify=20090722092510;\tadsl TV 2009-07-22 08-25-10 78 mlsd file that can get parsed as unix.file"
        << "adsl TV 2009-07-22 08-25-10 78 mlsd file that can get parsed as unix.file"
        << qint64(1365694195) << false << utc(2009, 7, 22, 9, 25, 10) << "";
    QTest::newRow("facts, two words (RFC 3659)") << "type=file;perm=r;unique=keVO1+EG4; two words"
                                                 << "two words" << qint64(0) << false << none << "";
    // Of the two blanks, the first is the separator, so the name keeps one leading blank.
    QTest::newRow("facts, leading space (RFC 3659)")
        << "type=file;perm=r;unique=keVO1+IH4;  leading space" << " leading space" << qint64(0)
        << false << none << "";
    QTest::newRow("facts, dir (RFC 3659)") << "type=dir;perm=cpmel;unique=keVO1+7G4; promiscuous"
                                           << "promiscuous" << qint64(0) << true << none << "";
}

// A CRLF is appended so each row ends as servers end lines. UnreadLines must be empty, so a row
// passes only when every line of it was understood.
void TestListing::families()
{
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(bool, isDirectory);
    QFETCH(QDateTime, when);
    QFETCH(QString, target);

    const auto files = parse(text + "\r\n");
    QCOMPARE(files->UnreadLines(), QStringList());
    QCOMPARE(files->Count(), 1);
    const CFtpFile *file = files->Item(1);
    QCOMPARE(file->FileName(), name);
    QCOMPARE(file->FileSize(), size);
    QCOMPARE(file->IsDirectory(), isDirectory);
    QCOMPARE(file->LastWriteTime(), when.isValid() ? when : zero());
    QCOMPARE(file->FilePath(), target);
}

// Lines that no reader here understands give no entry, never a guessed one; they are kept
// for the caller to show. Sources as above; "blank" rows are what servers send between
// entries.
void TestListing::notUnderstood_data()
{
    // The unread column counts the lines kept in UnreadLines: 1 for a line of an unknown shape, 0
    // for blank or heading lines that are dropped silently.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("unread");

    QTest::newRow("numerical unix (FZ)")
        << "0100644   500  101   12345    123456789       20-unix-numerical file" << 1;
    QTest::newRow("Nortel wfFtp (FZ)")
        << "48-nortel-wfftp-file       1014196  06/03/04  Thur.   10:20:03" << 1;
    QTest::newRow("Connect:Enterprise (FZ)")
        << "-C--E-----FTP B BCC3I1       7670  1294495 Jan 13 07:42 50-conent file" << 1;
    QTest::newRow("OS-9 (FZ)") << "20.20 07/03/29 1026 d-ewrewr 2650 85920 51-OS-9 dir" << 1;
    QTest::newRow("z/VM (FZ)")
        << "70-ZVMFILE  TRACE   V        65      107        2 2005-10-04 15:28:42 060191" << 1;
    QTest::newRow("os2, impossible date and clock (Commons Net OS2FTPEntryParserTest)")
        << "     0           DIR   13-05-97   25:49  MPTN" << 1;
    QTest::newRow("os2, lower-case dir (Commons Net OS2FTPEntryParserTest)")
        << "     0           dir   05-12-97   16:44  LANGUAGE" << 1;
    QTest::newRow("os2, month name (Commons Net OS2FTPEntryParserTest)")
        << "587823    RSA    DIR   Jan-08-97   13:58  OS2KRNL" << 1;
    QTest::newRow("HP NonStop (FZ)")
        << "57-HP_NonStop 101 528 6-Apr-07 14:21:18 255, 0 \"oooo\"" << 1;
    QTest::newRow("Nortel VxWorks (FZ)")
        << "2048    Feb-28-1998  05:23:30   49-nortel-vxworks dir <DIR>" << 1;
    QTest::newRow("JES job (Apache Commons Net MVSFTPEntryParserTest)")
        << "IBMUSER1  JOB01906  OUTPUT    3 Spool Files" << 1;
    QTest::newRow("JES2 job (Apache Commons Net MVSFTPEntryParserTest)")
        << "IBMUSER2 JOB01906 IBMUSER  OUTPUT A        RC=0000 3 spool files" << 1;
    QTest::newRow("Migrated run into the name (Apache Commons Net MVSFTPEntryParserTest)")
        << "MigratedP201.$FTXPBI1.$CF2ITB.$AAB0402.I" << 1;
    QTest::newRow("data set line without blanks (Apache Commons Net MVSFTPEntryParserTest)")
        << "PSMLC133902005/04/041VB2799427998PSfile1.I" << 1;
    QTest::newRow("device in facts (RFC 3659)")
        << "type=OS.unix=chr-13/29;perm=;unique=keVO1+5G4; device" << 1;
    QTest::newRow("server message") << "425 Can't open data connection." << 1;
    QTest::newRow("short line") << "a b c" << 1;
    QTest::newRow("one word outside a member list") << "README" << 1;
    QTest::newRow("Japanese date in another code page (FZ)")
        << QString::fromUtf8("-rw-r--r--   1 root       sys           8473  4\xef\xbf\xbd\xef\xbf\xbd 18\xef\xbf\xbd\xef\xbf\xbd 2003\xef\xbf\xbdN 32-datatest-japanese file")
        << 1;
    QTest::newRow("blank: CR CR LF") << "\r\r\n" << 0;
    QTest::newRow("blank: TAB") << "\t\r\n" << 0;
    QTest::newRow("blank: NUL") << QString(QChar(0)) + "\r\n" << 0;
    QTest::newRow("blank: blanks") << "   \r\n" << 0;
    // The current and parent folder facts give neither an entry nor an unread line.
    QTest::newRow("cdir and pdir (RFC 3659)")
        << "type=cdir;perm=el;unique=keVO1+ZF4; test\r\ntype=pdir;perm=e;unique=keVO1+d?3; .." << 0;
    // A VMS heading, an empty line and the closing total are recognised and dropped without being
    // reported.
    QTest::newRow("VMS heading and total")
        << "Directory DISK$USER:[ANONYMOUS]\r\n\r\nTotal of 3 files, 20/42 blocks." << 0;
}

// Each kept line must occur in the input, so unread lines are reported as sent rather than
// rebuilt.
void TestListing::notUnderstood()
{
    QFETCH(QString, text);
    QFETCH(int, unread);
    const auto files = parse(text);
    QCOMPARE(files->Count(), 0);
    QCOMPARE(files->UnreadLines().size(), unread);
    for (const QString &line : files->UnreadLines())
        QVERIFY(text.contains(line));
}

// Where a line alone leaves the date open, the other lines of its listing decide.
void TestListing::listingDecides_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("first");

    // Alone, "03-05-13" fits both field orders; the second line of each row decides which one the
    // listing uses.
    const QString ambiguous = QStringLiteral("03-05-13  02:07PM                    3 a\r\n");
    // "12-25-10" only fits month first, so the first line reads as 5 March.
    QTest::newRow("dos months first as IIS writes them")
        << ambiguous + "12-25-10  12:00AM       <DIR>          b" << QDateTime(QDate(2013, 3, 5), QTime(14, 7));
    // "25-12-10" only fits day first (there is no month 25), so the first line reads as 3 May.
    QTest::newRow("dos days first when another line says so")
        << ambiguous + "25-12-10  12:00AM       <DIR>          b" << QDateTime(QDate(2013, 5, 3), QTime(14, 7));
    // "23/02/00" forces day first, so "04/03/18" becomes 4 March 2018.
    QTest::newRow("ibm i days first when another line says so")
        << "QSYS  77824 04/03/18 15:09:55 *FILE a\r\nQSYS  77824 23/02/00 15:09:55 *FILE b"
        << QDateTime(QDate(2018, 3, 4), QTime(15, 9, 55));
}

// Only the first entry, the one left ambiguous, is checked.
void TestListing::listingDecides()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, first);
    const auto files = parse(text);
    QCOMPARE(files->Count(), 2);
    QCOMPARE(files->Item(1)->LastWriteTime(), first);
}

// MLSD: facts and a name per line; the folder itself and its parent are left out.
void TestListing::machineListing()
{
    // The "." and ".." entries are typed cdir and pdir and are dropped. The "sizd" fact gives the
    // folder's size, and the fraction in "…48.123" is cut to whole seconds. The slink target holds
    // a dot after its last slash, so that link is a file.
    const QString text = QStringLiteral(
        "type=cdir;sizd=4096;modify=20240101000000;perm=flcdmpe; .\r\n"
        "type=pdir;sizd=4096;modify=20240101000000;perm=flcdmpe; ..\r\n"
        "type=file;size=1830;modify=19940916055648.123;perm=r; hatch\r\n"
        "type=dir;sizd=4096;modify=20231231235959;perm=flcdmpe; sub dir\r\n"
        "type=OS.unix=slink:/lib/libc.so.6;modify=20230101000000; pw\r\n"
        "garbage\r\n");
    // This parser takes no clock argument here, so every expected time in this test is a full UTC
    // value.
    const std::unique_ptr<CFtpFiles> files(FtpListing::ParseMachineListing(text));
    QCOMPARE(names(*files), (QStringList{"hatch", "sub dir", "pw"}));
    QCOMPARE(files->UnreadLines(), QStringList{"garbage"});
    const CFtpFile *hatch = files->Item(1);
    QCOMPARE(hatch->FileSize(), qint64(1830));
    QCOMPARE(hatch->LastWriteTime(), QDateTime(QDate(1994, 9, 16), QTime(5, 56, 48), Qt::UTC));
    QCOMPARE(hatch->Permissions(), QString("r"));
    QVERIFY(!hatch->IsDirectory());
    QVERIFY(files->Item(2)->IsDirectory());
    QCOMPARE(files->Item(2)->FileSize(), qint64(4096));
    QCOMPARE(files->Item(3)->FilePath(), QString("/lib/libc.so.6"));
    QVERIFY(!files->Item(3)->IsDirectory());
}

// Input no server should send; each must parse without a crash. Long inputs would take
// far beyond the test's time limit if any step were quadratic.
void TestListing::hostileInput_data()
{
    // The rows mostly test that nothing crashes or stalls; count shows that the few well-formed
    // lines still give their entry.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count"); // lines not understood give nothing

    QTest::newRow("only an arrow") << "l -> " << 0;
    // A link line whose arrow has nothing after it still gives its one entry.
    QTest::newRow("arrow at the end of a link line")
        << "lrwxrwxrwx 1 a b 1 Jan 1 2013 x -> " << 1;
    QTest::newRow("NUL and control characters") << QString::fromLatin1("\0\x01\x7f\t", 4) << 0;
    QTest::newRow("bare CRs") << "\r\r\r\r" << 0;
    QTest::newRow("lone surrogate") << QString(QChar(0xD800)) + " 1 2 3" << 0;
    // A date with no name after it gives no entry.
    QTest::newRow("date at the very end")
        << "-rw-r--r-- 1 ftp ftp 10 Mar 5 14:07" << 0;
    QTest::newRow("date shapes and nothing else") << "1 Jan 1 2000 1 Jan 1 2000" << 0;
    // These rows reach 100000 to 2000000 characters; a parser that rescans the line for each token
    // would take far too long on them.
    QTest::newRow("dashes") << QString(100000, QLatin1Char('-')) << 0;
    QTest::newRow("one long token") << QString(2000000, QLatin1Char('a')) << 0;
    QTest::newRow("long line of date-like tokens")
        << QStringLiteral("1 Jan ").repeated(200000) << 0;
    QTest::newRow("long line of blanks and digits")
        << QStringLiteral("12 ").repeated(300000) << 0;
    QTest::newRow("long line of dashed numbers")
        << QStringLiteral("09-26-2000 ").repeated(100000) << 0;
    QTest::newRow("long name")
        << "-rw-r--r-- 1 ftp ftp 10 Mar 5 14:07 " + QString(1000000, QLatin1Char('n')) << 1;
    // 100000 chained arrows still make one entry.
    QTest::newRow("long arrow chain")
        << "lrwxrwxrwx 1 a b 1 Jan 1 2013 " + QStringLiteral("x -> ").repeated(100000) << 1;
    // 100000 identical lines give 100000 entries, so duplicate names are kept.
    QTest::newRow("many lines")
        << QStringLiteral("-rw-r--r-- 1 ftp ftp 10 Mar 5 14:07 f\r\n").repeated(100000)
        << 100000;
    QTest::newRow("many bare LFs") << QString(1000000, QLatin1Char('\n')) << 0;
}

void TestListing::hostileInput()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    const auto files = parse(text);
    QCOMPARE(files->Count(), count);
}

void TestListing::buildListingDate_data()
{
    // The three fields as split out of a Unix line: day, month, and either a clock or a year.
    QTest::addColumn<QString>("day");
    QTest::addColumn<QString>("month");
    QTest::addColumn<QString>("timeOrYear");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QDate>("date");

    const int y = thisYear();
    QTest::newRow("year given") << "31" << "Dec" << "2012" << true << QDate(2012, 12, 31);
    QTest::newRow("time means this year") << "5" << "Mar" << "14:07" << true << QDate(y, 3, 5);
    QTest::newRow("24:00 is the next day's start") << "4" << "Apr" << "24:00" << true
                                                   << QDate(y, 4, 5);
    // The clock is 15 June 12:00. 16 June 10:00 is 22 hours ahead, so it stays this year; 17 June
    // 13:00 in the next row is 49 hours ahead, so it moves to last year.
    QTest::newRow("tomorrow is still this year") << "16" << "Jun" << "10:00" << true
                                                 << QDate(y, 6, 16);
    QTest::newRow("more than a day ahead is last year") << "17" << "Jun" << "13:00" << true
                                                        << QDate(y - 1, 6, 17);
    QTest::newRow("zero-padded day") << "02" << "Sep" << "2009" << true << QDate(2009, 9, 2);
    QTest::newRow("numeric month") << "5" << "3" << "2012" << true << QDate(2012, 3, 5);
    // Out-of-range months and days roll over instead of failing: month 13 of 2012 is January 2013,
    // and day 0 of March 2012 is 29 February.
    QTest::newRow("month 13 carries into next year") << "1" << "13" << "2012" << true
                                                     << QDate(2013, 1, 1);
    QTest::newRow("month 0 is December before") << "1" << "0" << "2012" << true
                                                << QDate(2011, 12, 1);
    QTest::newRow("day 32 carries into next month") << "32" << "Jan" << "2012" << true
                                                    << QDate(2012, 2, 1);
    QTest::newRow("29 February of a common year") << "29" << "Feb" << "2013" << true
                                                  << QDate(2013, 3, 1);
    QTest::newRow("29 February of a leap year") << "29" << "Feb" << "2012" << true
                                                << QDate(2012, 2, 29);
    QTest::newRow("day 0 is the last of the month before") << "0" << "Mar" << "2012" << true
                                                           << QDate(2012, 2, 29);
    QTest::newRow("every month name") << "1" << "Nov" << "2000" << true << QDate(2000, 11, 1);
    // BuildListingDate matches month names exactly, although whole-line parsing above accepts
    // "jun" and "oct".
    QTest::newRow("month name case is exact") << "5" << "mar" << "2012" << false << QDate();
    QTest::newRow("unknown month") << "5" << "Foo" << "2012" << false << QDate();
    QTest::newRow("day not a number") << "x" << "Jan" << "2012" << false << QDate();
    QTest::newRow("year not a number") << "5" << "Jan" << "20x2" << false << QDate();
    QTest::newRow("year beyond 16 bits") << "5" << "Jan" << "40000" << false << QDate();
    QTest::newRow("day beyond 16 bits") << "40000" << "Jan" << "2012" << false << QDate();
    QTest::newRow("year 0 does not exist") << "5" << "Jan" << "0" << false << QDate();
    QTest::newRow("all empty") << "" << "" << "" << false << QDate();
}

void TestListing::buildListingDate()
{
    QFETCH(QString, day);
    QFETCH(QString, month);
    QFETCH(QString, timeOrYear);
    QFETCH(bool, ok);
    QFETCH(QDate, date);

    // The flag starts at the opposite of the expected result, so the comparison fails unless
    // BuildListingDate writes it.
    bool converted = !ok;
    const QDateTime got
        = FtpListing::BuildListingDate(day, month, timeOrYear, &converted, listingNow());
    QCOMPARE(converted, ok);
    if (ok) {
        QCOMPARE(got.date(), date);
        // The clock is kept; "24:00" is the start of the day after.
        const QTime clock = QTime::fromString(timeOrYear, QStringLiteral("H:mm"));
        QCOMPARE(got.time(), clock.isValid() ? clock : QTime(0, 0));
    } else {
        QVERIFY(!got.isValid());
    }
    // The flag is optional.
    QCOMPARE(FtpListing::BuildListingDate(day, month, timeOrYear).isValid(), ok);
}

namespace {

// Builds a file entry carrying nothing but a name, for the collection tests.
CFtpFile named(const QString &name)
{
    CFtpFile file;
    file.setFileName(name);
    return file;
}

} // namespace

void TestListing::collectionAddItemCount()
{
    CFtpFiles files;
    QCOMPARE(files.Count(), 0);
    QVERIFY(files.begin() == files.end());

    auto owned = std::make_unique<CFtpFile>(named("a"));
    const CFtpFile *raw = owned.get();
    // Add with a unique_ptr keeps the very object passed in and returns a pointer to it.
    CFtpFile *added = files.Add(std::move(owned), "a");
    QCOMPARE(added, raw); // the collection keeps the object it was given

    CFtpFile copy = named("b");
    // Add with a plain object stores a copy: later changes to copy do not reach the stored entry.
    CFtpFile *second = files.Add(copy, "b");
    copy.setFileName("changed");
    QCOMPARE(second->FileName(), QString("b")); // a stored copy
    // A repeated key neither fails nor replaces anything; the entry is appended and reached by its
    // position.
    files.Add(named("b"), "b"); // same key again: kept, by position

    QCOMPARE(files.Count(), 3);
    QCOMPARE(files.Item(1), added);
    QCOMPARE(files.Item(2), second);
    QCOMPARE(files.Item(3)->FileName(), QString("b"));

    // What Item returns is the stored entry.
    files.Item(1)->setFileSize(42);
    QCOMPARE(files.Item(1)->FileSize(), qint64(42));

    // A null unique_ptr throws std::invalid_argument and leaves the collection as it was.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, files.Add(std::unique_ptr<CFtpFile>()));
    QCOMPARE(files.Count(), 3);
}

void TestListing::collectionRemoveAndIterate()
{
    CFtpFiles files;
    for (const char *n : {"a", "b", "c", "d"})
        files.Add(named(n), n);
    QCOMPARE(names(files), (QStringList{"a", "b", "c", "d"}));

    // Removal shifts later entries down: from a b c d, Remove(2) leaves a c d; Remove(3) then
    // leaves a c; Remove(1) leaves c.
    files.Remove(2);
    QCOMPARE(names(files), (QStringList{"a", "c", "d"}));
    QCOMPARE(files.Item(2)->FileName(), QString("c"));
    files.Remove(3);
    files.Remove(1);
    QCOMPARE(names(files), QStringList{"c"});
    files.Remove(1);
    QCOMPARE(files.Count(), 0);

    // Writing through the iterator reaches the stored entries.
    files.Add(named("x"));
    for (CFtpFile &file : files)
        file.setIsDirectory(true);
    QVERIFY(files.Item(1)->IsDirectory());

    // Moving hands the entries over.
    CFtpFiles moved = std::move(files);
    QCOMPARE(moved.Count(), 1);
}

void TestListing::collectionOutOfRange_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("position");

    // Every row lies outside 1 to Count: 0, negatives, one past the end and the extremes of int.
    QTest::newRow("empty, 1") << 0 << 1;
    QTest::newRow("empty, 0") << 0 << 0;
    QTest::newRow("0") << 3 << 0;
    QTest::newRow("negative") << 3 << -1;
    QTest::newRow("Count + 1") << 3 << 4;
    QTest::newRow("INT_MIN") << 3 << std::numeric_limits<int>::min();
    QTest::newRow("INT_MAX") << 3 << std::numeric_limits<int>::max();
}

// Item and Remove must both throw std::out_of_range, and the failed Remove must leave the count
// unchanged.
void TestListing::collectionOutOfRange()
{
    QFETCH(int, size);
    QFETCH(int, position);

    CFtpFiles files;
    for (int i = 0; i < size; ++i)
        files.Add(named(QString::number(i)));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, files.Item(position));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, files.Remove(position));
    QCOMPARE(files.Count(), size);
}

// Generates main with a non-GUI application object. The .moc include below is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestListing)
#include "test_listing.moc"
