// The file the volunteer sends, found and checked by the window: the download that arrives
// in the download folder after 帮忙下载 is offered and selected in 上传's dialog (sent with one
// Enter), a file dropped on the window or the pop-up goes the same way, and what is not the
// document its name says (a saved page, an empty file, a renamed ZIP) never leaves: no
// connection is made, nothing is stored or reported, and the run log says why.
//
// Drops: once as a real X drag from another client (drag-source, moved by xdotool), and for
// the table of refusals as Qt's drop events sent to a control inside the window (the request's
// title), the way Qt hands on what an X drag delivers.

#include "app/Dialogs.h"
#include "app/UploadFileCheck.h"
#include "filecheck/DownloadWatcher.h"
#include "support/Module_web.h"
#include "support/RunLog.h"
#include "tests/filecheck/Corpus.h"
#include "tests/fixtures/window/UploadFixture.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QStandardPaths>

namespace UploadTexts {
QString SizeText(qint64 bytes);  // the upload's own (its header's texts clash with the fixture's)
}

namespace {

// Enter, move and drop on `target`, as the window system hands a drag to the control under the
// pointer. True when the drop was taken.
bool Drop(QWidget *target, const QList<QUrl> &urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

bool WriteFile(const QString &path, const QByteArray &bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(bytes) == bytes.size();
}

QString LabelText(frmMain &window, const char *name)
{
    return window.findChild<QLabel *>(QString::fromLatin1(name))->text();
}

// What the FTP side of the service saw: stored or broken-off uploads.
int FtpRecords(const RefService &service)
{
    int count = 0;
    const QJsonArray calls = service.calls();
    for (const QJsonValue &call : calls)
        count += call.toObject().contains(QStringLiteral("ftp")) ? 1 : 0;
    return count;
}

// xdotool run while this program keeps answering the X server (the drop's target is here).
bool Xdotool(const QStringList &arguments)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    return QTest::qWaitFor([&] { return xdotool.state() == QProcess::NotRunning; }, 10000)
        && xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

QStringList LogLines(const QString &marker)
{
    QFile log(RunLog::FilePath());
    QStringList lines;
    if (!log.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (line.contains(marker.toUtf8()))
            lines << QString::fromUtf8(line);
    }
    return lines;
}

}  // namespace

class TestWindowFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void offeredDownloadGoesWithOneEnter();
    void droppedFileGoesUp_data();
    void droppedFileGoesUp();
    void droppedByAnXDrag_data();
    void droppedByAnXDrag();
    void refusedBeforeAnythingIsSent_data();
    void refusedBeforeAnythingIsSent();
    void unknownContentGoesOnTheVolunteersWord();

private:
    // A window showing a request, its download watch quick to settle.
    std::unique_ptr<frmMain> window(const QStringList &arguments = {});
    QString download(const QString &name) const { return QDir(m_downloads.path()).filePath(name); }
    // A browser's download: the .part written in pieces, then renamed to its name.
    bool saveAsBrowser(const QString &name, const QByteArray &bytes);
    bool waitForOffer(frmMain &window, const QString &name);

    UploadWorld m_world;
    QTemporaryDir m_config;
    QTemporaryDir m_downloads;
    QTemporaryDir m_files;
    QStringList m_opened;
};

void TestWindowFile::initTestCase()
{
    QVERIFY(m_config.isValid() && m_downloads.isValid() && m_files.isValid());
    // The download folder as the desktop names it (user-dirs.dirs), not ~/Downloads.
    QVERIFY(WriteFile(m_config.filePath(QStringLiteral("user-dirs.dirs")),
                      "XDG_DOWNLOAD_DIR=\"" + m_downloads.path().toUtf8() + "\"\n"));
    qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    QCOMPARE(DownloadWatcher::DownloadFolder(), m_downloads.path());
    QString error;
    QVERIFY2(m_world.start(&error), qPrintable(error));
    UploadFileCheck::SetStandingAnswer(std::nullopt);  // the question is asked here
    Module_web::SetLauncherForTesting([this](const QString &url) {
        m_opened << url;
        return true;
    });
}

void TestWindowFile::init()
{
    QVERIFY(m_world.service.reset());
    MessageBoxes::clearShown();
    FileDialogs::clearOpened();
    m_opened.clear();
    for (const QString &name : QDir(m_downloads.path()).entryList(QDir::Files))
        QVERIFY(QFile::remove(download(name)));
}

std::unique_ptr<frmMain> TestWindowFile::window(const QStringList &arguments)
{
    if (m_world.service.addRequest(QStringLiteral("期末复习资料"), QStringLiteral("Qm7doc"), QStringLiteral("5")) < 0)
        return nullptr;
    auto shown = m_world.startWindow(arguments);
    if (!shown)
        return nullptr;
    if (shown->currentDownId() == 0) {
        QSignalSpy requests(shown.get(), &frmMain::requestShown);
        if (!requests.wait(15000))
            return nullptr;
    }
    auto *watcher = shown->findChild<DownloadWatcher *>(QStringLiteral("downloadWatcher"));
    if (!watcher)
        return nullptr;
    watcher->setSettleMs(200);
    return shown;
}

bool TestWindowFile::saveAsBrowser(const QString &name, const QByteArray &bytes)
{
    const QString part = download(name + QStringLiteral(".part"));
    // Firefox puts an empty file under the final name first.
    if (!WriteFile(download(name), QByteArray()))
        return false;
    for (qsizetype at = 0; at < bytes.size(); at += 4096) {
        if (!WriteFile(part, bytes.mid(at, 4096), QIODevice::Append))
            return false;
        QCoreApplication::processEvents();  // the window looks while the download runs
    }
    return QFile::remove(download(name)) && QFile::rename(part, download(name));
}

bool TestWindowFile::waitForOffer(frmMain &window, const QString &name)
{
    const QString prefix = QStringLiteral("已找到下载的文件：") + name + QStringLiteral("（");
    return QTest::qWaitFor([&] { return LabelText(window, "Lab_up_state").startsWith(prefix); }, 15000);
}

void TestWindowFile::offeredDownloadGoesWithOneEnter()
{
    // Yesterday's file is there already; the dialog will not pick it.
    QVERIFY(WriteFile(download(QStringLiteral("昨天的.pdf")), Corpus::Pdf()));
    auto shown = window();
    QVERIFY(shown);
    const QString mkey = shown->findChild<QLineEdit *>(QStringLiteral("Txt_user_number"))->text();

    // Before 帮忙下载 nothing is watched: a file arriving now is not this request's download.
    QVERIFY(WriteFile(download(QStringLiteral("早到的.docx")), Corpus::Docx()));
    Button(*shown, "Cmd_down")->click();
    QCOMPARE(m_opened.size(), 1);

    const QByteArray pdf = Corpus::Pdf() + QByteArray(150 * 1024, '\n');
    QVERIFY(saveAsBrowser(QStringLiteral("期末复习资料.pdf"), pdf));
    QVERIFY2(waitForOffer(*shown, QStringLiteral("期末复习资料.pdf")), qPrintable(LabelText(*shown, "Lab_up_state")));
    QCOMPARE(LabelText(*shown, "Lab_up_state"),
             QStringLiteral("已找到下载的文件：期末复习资料.pdf（") + UploadTexts::SizeText(pdf.size())
                 + QStringLiteral("），按 上传 上传它"));
    // Offered, not sent: only the volunteer's 上传 sends it.
    QCOMPARE(FtpRecords(m_world.service), 0);
    QCOMPARE(m_world.service.callCount(QStringLiteral("/up/user_up.php")), 0);

    // 上传's real dialog opens with the download selected; the volunteer presses Enter.
    QString selected;
    bool entered = false;
    QTimer volunteer;
    volunteer.setInterval(20);
    connect(&volunteer, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || entered)
            return;
        entered = true;
        selected = dialog->selectedFiles().value(0);
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QTest::keyClick(name ? static_cast<QWidget *>(name) : dialog, Qt::Key_Return);
    });
    volunteer.start();
    MessageBoxes::setNextAnswer(QMessageBox::Ok);  // the thanks
    QVERIFY(ClickUpload(*shown));
    volunteer.stop();

    QVERIFY(entered);
    QCOMPARE(selected, download(QStringLiteral("期末复习资料.pdf")));
    QCOMPARE(FileDialogs::opened().value(0), download(QStringLiteral("期末复习资料.pdf")));
    QTRY_COMPARE(m_world.service.ftpStored().size(), 1);
    const QString remote = QStringLiteral("/Qm7doc/") + mkey + QStringLiteral("/期末复习资料.pdf");
    QCOMPARE(m_world.service.ftpStored().first().toObject().value(QStringLiteral("path")).toString(), remote);
    QFile stored(m_world.service.ftpRoot() + remote);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), pdf);
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_up.php")));
}

void TestWindowFile::droppedFileGoesUp_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("on the window") << QStringList();
    QTest::newRow("on the pop-up") << QStringList{QStringLiteral("/auto_show_up")};
}

void TestWindowFile::droppedFileGoesUp()
{
    QFETCH(QStringList, arguments);
    auto shown = window(arguments);
    QVERIFY(shown);
    const QString mkey = shown->findChild<QLineEdit *>(QStringLiteral("Txt_user_number"))->text();
    const QString file = m_files.filePath(QStringLiteral("复习提纲.docx"));
    QVERIFY(WriteFile(file, Corpus::Docx()));
    MessageBoxes::setNextAnswer(QMessageBox::Ok);  // the thanks

    // Dropped on the request's title, a control that takes no drops itself.
    QVERIFY(Drop(shown->findChild<QWidget *>(QStringLiteral("Wk_name")), {QUrl::fromLocalFile(file)}));
    QTRY_COMPARE_WITH_TIMEOUT(m_world.service.ftpStored().size(), 1, 30000);
    QCOMPARE(m_world.service.ftpStored().first().toObject().value(QStringLiteral("path")).toString(),
             QStringLiteral("/Qm7doc/") + mkey + QStringLiteral("/复习提纲.docx"));
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_up.php")));
    QTRY_VERIFY(!shown->isUploading());
    // No dialog: the drop chose the file.
    QCOMPARE(FileDialogs::opened(), QStringList());
}

// A file manager's drag: another X client drags the file by XDND onto the request's title.
void TestWindowFile::droppedByAnXDrag_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("refusal");  // empty: it goes up
    QTest::newRow("a PDF") << QStringLiteral("拖进来的.pdf") << Corpus::Pdf() << QString();
    QTest::newRow("a page as .pdf") << QStringLiteral("wenku-doc.pdf") << Corpus::LoginPage()
                                    << QStringLiteral("这不是文档文件（看起来是网页），请重新下载。");
}

void TestWindowFile::droppedByAnXDrag()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, refusal);
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("no X server");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed");
    auto shown = window();
    QVERIFY(shown);
    QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
    const QString file = m_files.filePath(name);
    QVERIFY(WriteFile(file, bytes));
    MessageBoxes::setNextAnswer(QMessageBox::Ok);  // the thanks
    ConnectionWatcher connections(*shown);

    QWidget *title = shown->findChild<QWidget *>(QStringLiteral("Wk_name"));
    const QPoint target = title->mapToGlobal(title->rect().center());
    const QRect screen = shown->screen()->geometry();
    // The source where the window is not.
    const QPoint corner = shown->frameGeometry().contains(screen.bottomRight() - QPoint(100, 80))
        ? screen.topLeft() + QPoint(10, 10) : screen.bottomRight() - QPoint(100, 80);
    QProcess source;
    source.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    source.start(QStringLiteral(TOVALI_BINARY_DIR "/tests-bin/drag-source"),
                 {QString::number(corner.x()), QString::number(corner.y()), file});
    const auto stop = qScopeGuard([&source] {
        source.closeWriteChannel();
        if (!source.waitForFinished(10000))
            source.kill();
    });
    QByteArray said;
    const auto hears = [&](const QByteArray &line) {
        return QTest::qWaitFor([&] {
            said += source.readAllStandardOutput();
            return said.contains(line);
        }, 15000);
    };
    QVERIFY2(hears("ready "), said.constData());
    const QList<QByteArray> ready = said.mid(said.indexOf("ready ")).split('\n').first().split(' ');
    const QPoint from(ready.value(1).toInt(), ready.value(2).toInt());

    QVERIFY(Xdotool({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y())}));
    QVERIFY(Xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    QVERIFY2(hears("dragging"), said.constData());
    for (int step = 1; step <= 12; ++step) {
        const QPoint at = from + (target - from) * step / 12;
        QVERIFY(Xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}));
    }
    QVERIFY(Xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    QVERIFY2(hears("dropped"), said.constData());

    if (!refusal.isEmpty()) {
        QTRY_COMPARE(LabelText(*shown, "Lab_up_state"), refusal);
        QCOMPARE(connections.connectionsMade(), 0);
        QCOMPARE(FtpRecords(m_world.service), 0);
        QCOMPARE(m_world.service.callCount(QStringLiteral("/up/user_up.php")), 0);
        return;
    }
    QTRY_VERIFY2_WITH_TIMEOUT(m_world.service.ftpStored().size() == 1,
                              qPrintable(LabelText(*shown, "Lab_up_state")), 30000);
    QVERIFY(m_world.service.ftpStored().first().toObject().value(QStringLiteral("path")).toString().endsWith(
        QLatin1Char('/') + name));
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_up.php")));
    QTRY_VERIFY(!shown->isUploading());
}

void TestWindowFile::refusedBeforeAnythingIsSent_data()
{
    QTest::addColumn<QString>("way");       // dialog, drop, offered (the download after 帮忙下载)
    QTest::addColumn<QStringList>("names");  // the files (a name ending in "/" is a folder)
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("logged");

    const QByteArray page = Corpus::LoginPage();
    const QByteArray zip = Corpus::Zip({{QStringLiteral("readme.txt"), "not a document"}});
    const QString webPage = QStringLiteral("这不是文档文件（看起来是网页），请重新下载。");
    const QString empty = QStringLiteral("这个文件是空的（0 字节），没有上传，请重新下载。");
    const QString renamed = QStringLiteral("文件内容与扩展名不符（.docx 文件里是普通压缩包），没有上传，请重新下载。");
    const QStringList pdf{QStringLiteral("wenku-doc.pdf")};
    QTest::newRow("page as .pdf, in the dialog") << "dialog" << pdf << page << webPage << "a web page";
    QTest::newRow("page as .pdf, dropped") << "drop" << pdf << page << webPage << "a web page";
    QTest::newRow("page as .pdf, the download offered") << "offered" << pdf << page << webPage << "a web page";
    QTest::newRow("empty .doc, in the dialog") << "dialog" << QStringList{QStringLiteral("空.doc")} << QByteArray()
                                               << empty << "an empty file";
    QTest::newRow("empty .doc, dropped") << "drop" << QStringList{QStringLiteral("空.doc")} << QByteArray() << empty
                                         << "an empty file";
    QTest::newRow("renamed ZIP as .docx, in the dialog") << "dialog" << QStringList{QStringLiteral("论文.docx")} << zip
                                                         << renamed << "a ZIP archive without an Office part";
    QTest::newRow("renamed ZIP as .docx, the download offered")
        << "offered" << QStringList{QStringLiteral("论文.docx")} << zip << renamed
        << "a ZIP archive without an Office part";
    QTest::newRow("two files dropped") << "drop" << QStringList{QStringLiteral("a.pdf"), QStringLiteral("b.pdf")}
                                       << Corpus::Pdf() << QStringLiteral("一次只能上传一个文件，请只拖入一个文件。")
                                       << "2 items dropped";
    QTest::newRow("a folder dropped") << "drop" << QStringList{QStringLiteral("资料/")} << QByteArray()
                                      << QStringLiteral("不能上传文件夹，请拖入下载好的文档文件。") << "a folder dropped";
    QTest::newRow("content of no known kind, 否 (the default)")
        << "dialog" << QStringList{QStringLiteral("未知.pdf")} << QByteArray("\x01\x02\x03\x00\xff junk", 10)
        << QStringLiteral("没有上传：文件内容无法识别。") << "the volunteer chose not to send it";
}

void TestWindowFile::refusedBeforeAnythingIsSent()
{
    QFETCH(QString, way);
    QFETCH(QStringList, names);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, refusal);
    QFETCH(QString, logged);
    auto shown = window();
    QVERIFY(shown);
    ConnectionWatcher connections(*shown);
    const int refusalsBefore = int(LogLines(QStringLiteral("file refused, nothing sent")).size());

    QList<QUrl> urls;
    QString first;
    if (way == QLatin1String("offered")) {
        Button(*shown, "Cmd_down")->click();
        QVERIFY(saveAsBrowser(names.first(), bytes));
        first = download(names.first());
        // Said as soon as the download has settled, before any 上传, and never offered.
        QTRY_COMPARE_WITH_TIMEOUT(LabelText(*shown, "Lab_up_state"), refusal, 15000);
    } else {
        for (const QString &name : names) {
            const QString path = m_files.filePath(name);
            if (name.endsWith(QLatin1Char('/')))
                QVERIFY(QDir().mkpath(path));
            else
                QVERIFY(WriteFile(path, bytes));
            urls << QUrl::fromLocalFile(path);
        }
        first = urls.first().toLocalFile();
    }
    // The question, when asked, is answered by Enter: its default, 否.
    QTimer volunteer;
    volunteer.setInterval(20);
    connect(&volunteer, &QTimer::timeout, this, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()); box && box->isVisible())
            QTest::keyClick(box, Qt::Key_Return);
    });
    volunteer.start();
    if (way == QLatin1String("drop")) {
        QVERIFY(Drop(shown->findChild<QWidget *>(QStringLiteral("Wk_name")), urls));
    } else {
        // After a refused download the dialog selects nothing of it; picked anyway, it is refused again.
        FileDialogs::setNextFileName(first);
        QVERIFY(ClickUpload(*shown));
        QVERIFY(FileDialogs::opened().value(0) != first);
    }
    QTRY_COMPARE(LabelText(*shown, "Lab_up_state"), refusal);
    QTRY_VERIFY(!shown->isUploading());
    for (const MessageBoxes::Shown &box : MessageBoxes::shown()) {
        // Only the question, defaulting to 否.
        QCOMPARE(box.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(box.defaultButton, QMessageBox::No);
    }

    // Nothing left the machine: no connection object, nothing at the FTP server, no report.
    QCOMPARE(connections.connectionsMade(), 0);
    QCOMPARE(FtpRecords(m_world.service), 0);
    QCOMPARE(m_world.service.callCount(QStringLiteral("/up/user_up.php")), 0);
    QCOMPARE(LabelText(*shown, "sbStatusBarPanel1"), QString());
    // And the log says why.
    const QStringList refusals = LogLines(QStringLiteral("file refused, nothing sent"));
    QCOMPARE(refusals.size(), refusalsBefore + (way == QLatin1String("offered") ? 2 : 1));
    QVERIFY2(refusals.last().contains(logged), qPrintable(refusals.last()));
}

void TestWindowFile::unknownContentGoesOnTheVolunteersWord()
{
    auto shown = window();
    QVERIFY(shown);
    const QString file = m_files.filePath(QStringLiteral("新格式.doc"));
    QVERIFY(WriteFile(file, QByteArray("{\\rtf1\\ansi 复习}")));
    FileDialogs::setNextFileName(file);
    MessageBoxes::setNextAnswer(QMessageBox::Yes);  // the question; the thanks gets no answer set
    QTimer thanks;
    thanks.setInterval(20);
    connect(&thanks, &QTimer::timeout, this, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->accept();
    });
    thanks.start();
    QVERIFY(ClickUpload(*shown));
    thanks.stop();

    QVERIFY(!MessageBoxes::shown().isEmpty());
    const MessageBoxes::Shown question = MessageBoxes::shown().first();
    QCOMPARE(question.text, QStringLiteral("无法确认“新格式.doc”是 .doc 文档（内容无法识别）。\n\n仍然上传这个文件吗？"));
    QCOMPARE(question.defaultButton, QMessageBox::No);
    QTRY_COMPARE(m_world.service.ftpStored().size(), 1);
    QVERIFY(!LogLines(QStringLiteral("file sent on the volunteer's word")).isEmpty());
}

TOVALI_WINDOW_TEST_MAIN(TestWindowFile)
#include "test_window_file.moc"
