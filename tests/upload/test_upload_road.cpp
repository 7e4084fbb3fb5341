// The whole road of one helped document through the window: request shown, the
// document's page opened and the click reported, the file uploaded to a real FTP
// server, the report, the thanks and the next request. Also what is refused
// before any attempt is made, and the names files get on real servers.

#include "ftp/CFtpConnection.h"
#include "app/Dialogs.h"
#include "support/Module_web.h"
#include "tests/fixtures/RealFtpServer.h"
#include "tests/fixtures/ScriptedFtpServer.h"
#include "tests/fixtures/window/UploadFixture.h"
#include "policy/UploadPolicy.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>

class TestUploadRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void wholeRoad_data();
    void wholeRoad();
    void noRequestOnDisplay();
    void refusedBeforeAnyAttempt_data();
    void refusedBeforeAnyAttempt();
    void cancelledDialogDoesNothing();
    void namesAndAccounts_data();
    void namesAndAccounts();
    void realSaveDialog_data();
    void realSaveDialog();
    void stoppedUploadKeepsTheFile();

private:
    UploadWorld m_world;
    QStringList m_opened;
};

void TestUploadRoad::initTestCase()
{
    QString error;
    QVERIFY2(m_world.start(&error), qPrintable(error));
    Module_web::SetLauncherForTesting([this](const QString &url) {
        m_opened << url;
        return true;
    });
}

void TestUploadRoad::init()
{
    QVERIFY(m_world.service.reset());
    QVERIFY(m_world.useDeployment({}));
    m_opened.clear();
    MessageBoxes::clearShown();
}

void TestUploadRoad::wholeRoad_data()
{
    QTest::addColumn<QString>("server");
    QTest::newRow("reference service (pyftpdlib)") << QStringLiteral("pyftpdlib");
    QTest::newRow("vsftpd") << QStringLiteral("vsftpd");
    QTest::newRow("reference service over TLS") << QStringLiteral("ftps");
}

void TestUploadRoad::wholeRoad()
{
    QFETCH(QString, server);
    std::unique_ptr<RealFtpServer> vsftpd;
    if (server == QLatin1String("vsftpd")) {
        QString why;
        if (!RealFtpServer::available(RealFtpServer::Kind::Vsftpd, &why))
            QSKIP(qPrintable(why));
        vsftpd = std::make_unique<RealFtpServer>(RealFtpServer::Kind::Vsftpd);
        QVERIFY2(vsftpd->start(&why), qPrintable(why));
        QVERIFY(m_world.useDeployment({{QStringLiteral("upload/host"), vsftpd->host()},
                                       {QStringLiteral("upload/port"), QString::number(vsftpd->port())},
                                       {QStringLiteral("upload/user"), vsftpd->user()},
                                       {QStringLiteral("upload/password"), vsftpd->password()}}));
    }
    // The upload over explicit FTPS: a second reference service serves FTP over TLS only.
    std::unique_ptr<RefService> ftps;
    if (server == QLatin1String("ftps")) {
        QString why;
        const QString certs = TestCertificatesDir(&why);
        QVERIFY2(!certs.isEmpty(), qPrintable(why));
        ftps = std::make_unique<RefService>();
        ftps->setFtps(certs + QStringLiteral("/server.pem"), certs + QStringLiteral("/server.key"),
                      certs + QStringLiteral("/ca.pem"));
        QVERIFY2(ftps->start(&why), qPrintable(why));
        QVERIFY(m_world.useDeployment({{QStringLiteral("upload/port"), QString::number(ftps->ftpPort())},
                                       {QStringLiteral("upload/tls"), QStringLiteral("required")},
                                       {QStringLiteral("upload/ca_file"), certs + QStringLiteral("/ca.pem")}}));
    }
    RefService &ftpService = ftps ? *ftps : m_world.service;

    // The request on display.
    int id = 0;
    auto window = m_world.windowShowing(QStringLiteral("毕业论文（终稿）"), QStringLiteral("Ab3xYz9"),
                                        QStringLiteral("25"), &id);
    QVERIFY(window);
    QVERIFY(m_world.service.addRequest(QStringLiteral("下一篇"), QStringLiteral("next77"), QStringLiteral("5")) > 0);
    const QString mkey = window->findChild<QLineEdit *>(QStringLiteral("Txt_user_number"))->text();
    QVERIFY(!mkey.isEmpty());

    // First step: the document's page in the browser, the click reported.
    Button(*window, "Cmd_down")->click();
    QCOMPARE(m_opened, QStringList{window->docPageUrl()});
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_click_down.php")));
    const QJsonObject click = m_world.service.callsTo(QStringLiteral("/up/user_click_down.php")).first().toObject();
    QCOMPARE(ParamValue(click, QStringLiteral("link")), QStringLiteral("Ab3xYz9"));
    QCOMPARE(ParamValue(click, QStringLiteral("down_id")), QString::number(id));

    // Second step: the upload.
    const QString contact = QStringLiteral("QQ 12345 & 微信#abc 交个朋友+100%");
    window->findChild<QCheckBox *>(QStringLiteral("Chk_is_friend"))->setChecked(true);
    window->findChild<QLineEdit *>(QStringLiteral("Txt_friend_content"))->setText(contact);
    const QByteArray bytes = DocumentBytes(300 * 1024 + 7);
    const QString fileName = QStringLiteral("期末 复习.docx");
    const QString local = m_world.writeFile(fileName, bytes);
    QVERIFY(!local.isEmpty());
    FileDialogs::setNextFileName(local);
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    QSignalSpy shown(window.get(), &frmMain::requestShown);
    const int getsBefore = m_world.service.callCount(QStringLiteral("/up/user_get.php"));

    QVERIFY(ClickUpload(*window));  // returns when the upload is over
    QVERIFY(!window->isUploading());

    // The dialog as the volunteer saw it.
    auto *dialog = window->findChild<CommonDialog *>(QStringLiteral("dlgCommonDialog"));
    QVERIFY(dialog);
    QCOMPARE(dialog->DialogTitle, QStringLiteral("选择上载文件"));
    QCOMPARE(CommonDialog::QtFilter(dialog->Filter),
             QStringLiteral("文档 (*.doc *.docx *.xls *.xlsx *.ppt *.pptx *.txt *.pdf)"));

    // The file, byte for byte, in the folder of the document and the installation.
    const QString remote = QStringLiteral("/Ab3xYz9/") + mkey + QLatin1Char('/') + fileName;
    if (vsftpd) {
        QCOMPARE(vsftpd->readFile(remote), bytes);
    } else {
        QTRY_COMPARE(ftpService.ftpStored().size(), 1);
        QCOMPARE(ftpService.ftpStored().first().toObject().value(QStringLiteral("path")).toString(), remote);
        QFile stored(ftpService.ftpRoot() + remote);
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), bytes);
    }

    // The report, once, with every value whole.
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_up.php")));
    const QJsonArray reports = m_world.service.callsTo(QStringLiteral("/up/user_up.php"));
    QCOMPARE(reports.size(), 1);
    const QJsonObject report = reports.first().toObject();
    QCOMPARE(ParamNames(report), (QStringList{QStringLiteral("link"), QStringLiteral("down_id"), QStringLiteral("mkey"),
                                              QStringLiteral("is_frend"), QStringLiteral("friend_content"),
                                              QStringLiteral("i")}));
    QCOMPARE(ParamValue(report, QStringLiteral("link")), QStringLiteral("Ab3xYz9"));
    QCOMPARE(ParamValue(report, QStringLiteral("down_id")), QString::number(id));
    QCOMPARE(ParamValue(report, QStringLiteral("mkey")), mkey);
    QCOMPARE(ParamValue(report, QStringLiteral("is_frend")), QStringLiteral("1"));
    QCOMPARE(ParamValue(report, QStringLiteral("friend_content")), contact);

    // The thanks, once.
    const QList<MessageBoxes::Shown> boxes = MessageBoxes::shown();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first().caption, QStringLiteral("Tovali文库"));
    QCOMPARE(boxes.first().text, UploadTexts::Thanks);
    QCOMPARE(boxes.first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

    // The next request, asked for after the report and shown.
    QVERIFY(shown.count() > 0 || shown.wait(15000));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("Wk_name"))->text(), QStringLiteral("下一篇[财富值:5]"));
    const QJsonArray gets = m_world.service.callsTo(QStringLiteral("/up/user_get.php"));
    QCOMPARE(gets.size(), getsBefore + 1);
    QVERIFY(gets.last().toObject().value(QStringLiteral("t")).toDouble()
            >= report.value(QStringLiteral("t")).toDouble());
    // Every connection object has been let go.
    QCOMPARE(window->findChildren<CFtpConnection *>().size(), 0);
}

// With no request on display 上传 starts nothing: no dialog, no upload, no report; the line says why.
void TestUploadRoad::noRequestOnDisplay()
{
    QVERIFY(m_world.useDeployment({{QStringLiteral("service/idle_reask_ms"), QStringLiteral("300")}}));
    auto window = m_world.windowShowing(QString(), QString(), QString());
    QVERIFY(window);
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("Txt_bd_link"))->text(), QString());
    const QByteArray bytes = DocumentBytes(5000, 7);
    const QString local = m_world.writeFile(QStringLiteral("no-request.pdf"), bytes);
    FileDialogs::clearOpened();
    FileDialogs::setNextFileName(local);
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    const int gets = m_world.service.callCount(QStringLiteral("/up/user_get.php"));
    QVERIFY(ClickUpload(*window));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("Lab_up_state"))->text(), QStringLiteral("暂无下载请求，无法上传。"));
    QCOMPARE(FileDialogs::opened(), QStringList());
    QVERIFY(!window->isUploading());
    // Until the window's next call of its own (it asks again by itself while nothing is on offer),
    // nothing went out.
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_get.php"), gets + 1, 15000));
    QCOMPARE(m_world.service.ftpStored().size(), 0);
    QCOMPARE(m_world.service.callCount(QStringLiteral("/up/user_up.php")), 0);
    QCOMPARE(MessageBoxes::shown().size(), 0);
    FileDialogs::setNextFileName(QString());
}

void TestUploadRoad::refusedBeforeAnyAttempt_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("fileName");  // empty: no such file
    QTest::addColumn<QString>("message");
    const QString badLink = QStringLiteral("这个下载请求的文档链接不能用作上传文件夹");
    const QString noFile = QStringLiteral("找不到所选的文件或无法读取");
    const QString plain = QStringLiteral("refused.doc");
    QTest::newRow("name of no file") << QStringLiteral("good1") << QString() << noFile;
    QTest::newRow("link with a slash") << QStringLiteral("a/b") << plain << badLink;
    QTest::newRow("link with a backslash") << QStringLiteral("a\\b") << plain << badLink;
    QTest::newRow("link '..'") << QStringLiteral("..") << plain << badLink;
    QTest::newRow("link '.'") << QStringLiteral(".") << plain << badLink;
    // A file name with a backslash or another character a server may read as a separator
    // is not refused: it goes up with "_" in its place (namesAndAccounts).
}

void TestUploadRoad::refusedBeforeAnyAttempt()
{
    QFETCH(QString, link);
    QFETCH(QString, fileName);
    QFETCH(QString, message);
    auto window = m_world.windowShowing(QStringLiteral("标题"), link, QStringLiteral("3"));
    QVERIFY(window);
    QCOMPARE(window->findChild<QLineEdit *>(QStringLiteral("Txt_bd_link"))->text(), link);
    const bool fileExists = !fileName.isEmpty();
    const QString local = fileExists ? m_world.writeFile(fileName, "abc")
                                     : m_world.scratchPath(QStringLiteral("typed-but-missing.doc"));
    FileDialogs::setNextFileName(local);
    QVERIFY(ClickUpload(*window));

    auto *state = window->findChild<QLabel *>(QStringLiteral("Lab_up_state"));
    QVERIFY2(state->text().startsWith(message), qPrintable(state->text()));
    QCOMPARE(state->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    QVERIFY(!window->isUploading());
    // Nothing went to the server, nothing was reported, nothing was created locally.
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("sbStatusBarPanel1"))->text(), QString());
    QCOMPARE(m_world.service.callCount(QStringLiteral("/up/user_up.php")), 0);
    QCOMPARE(m_world.service.ftpStored().size(), 0);
    QCOMPARE(MessageBoxes::shown().size(), 0);
    QCOMPARE(QFileInfo::exists(local), fileExists);
}

void TestUploadRoad::cancelledDialogDoesNothing()
{
    auto window = m_world.windowShowing(QStringLiteral("标题"), QStringLiteral("c1"), QStringLiteral("3"));
    QVERIFY(window);
    FileDialogs::setNextFileName(QString());
    QVERIFY(ClickUpload(*window));
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("Lab_up_state"))->text(), QString());
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("sbStatusBarPanel1"))->text(), QString());
    QCOMPARE(MessageBoxes::shown().size(), 0);
}

// On real servers: an upload-only account whose SIZE is refused gets the file once and the
// volunteer one report and one thanks; names keep what the server can hold and lose only
// what it cannot (separators and forbidden characters anywhere, what code page 936 cannot
// write on a server without UTF8), and the status line says so.
void TestUploadRoad::namesAndAccounts_data()
{
    QTest::addColumn<QString>("legacyEncoding");  // pyftpdlib speaking this instead of UTF-8
    QTest::addColumn<QString>("rights");          // pyftpdlib's permission letters
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("remoteName");
    const QString full = QStringLiteral("elradfmwMT");
    QTest::newRow("upload-only account: SIZE refused") << QString() << QStringLiteral("emw")
                                                       << QStringLiteral("只能上传.pdf") << QStringLiteral("只能上传.pdf");
    QTest::newRow("separators and forbidden characters") << QString() << full
                                                         << QStringLiteral("a\\b:c*d?e\"f<g>h|i.doc")
                                                         << QStringLiteral("a_b_c_d_e_f_g_h_i.doc");
    QTest::newRow("UTF-8 server: every character kept") << QString() << full
                                                         << QStringLiteral("报告😀•.txt") << QStringLiteral("报告😀•.txt");
    QTest::newRow("GBK server: outside code page 936") << QStringLiteral("gbk") << full
                                                       << QStringLiteral("报告😀•.txt") << QStringLiteral("报告__.txt");
    QTest::newRow("GBK server: inside code page 936") << QStringLiteral("gbk") << full
                                                      << QStringLiteral("毕业论文·终稿（二）.docx")
                                                      << QStringLiteral("毕业论文·终稿（二）.docx");
}

void TestUploadRoad::namesAndAccounts()
{
    QFETCH(QString, legacyEncoding);
    QFETCH(QString, rights);
    QFETCH(QString, fileName);
    QFETCH(QString, remoteName);
    QString why;
    if (!RealFtpServer::available(RealFtpServer::Kind::Pyftpdlib, &why))
        QSKIP(qPrintable(why));
    qputenv("TOVALI_FTP_PERM", rights.toLatin1());
    auto unset = qScopeGuard([] { qunsetenv("TOVALI_FTP_PERM"); });
    RealFtpServer server(RealFtpServer::Kind::Pyftpdlib);
    if (!legacyEncoding.isEmpty())
        server.setLegacyEncoding(legacyEncoding);
    QVERIFY2(server.start(&why), qPrintable(why));
    QVERIFY(m_world.useDeployment({{QStringLiteral("upload/host"), server.host()},
                                   {QStringLiteral("upload/port"), QString::number(server.port())},
                                   {QStringLiteral("upload/user"), server.user()},
                                   {QStringLiteral("upload/password"), server.password()}}));
    auto window = m_world.windowShowing(QStringLiteral("名字"), QStringLiteral("names1"), QStringLiteral("3"));
    QVERIFY(window);
    const QString mkey = window->findChild<QLineEdit *>(QStringLiteral("Txt_user_number"))->text();
    const QByteArray bytes = DocumentBytes(40000, 31);
    const QString local = m_world.writeFile(fileName, bytes);
    QVERIFY(!local.isEmpty());
    FileDialogs::setNextFileName(local);
    MessageBoxes::setNextAnswer(QMessageBox::Ok);
    auto *state = window->findChild<QLabel *>(QStringLiteral("Lab_up_state"));
    TextRecorder texts(state);
    const int asked = m_world.service.callCount(QStringLiteral("/up/user_get.php"));

    QVERIFY(ClickUpload(*window));

    const QString remote = QStringLiteral("/names1/") + mkey + QLatin1Char('/') + remoteName;
    QCOMPARE(server.readFile(remote), bytes);
    QCOMPARE(QDir(server.localPath(QStringLiteral("/names1/") + mkey)).entryList(QDir::Files), QStringList{remoteName});
    // Stored once: one STOR in the server's log, one attempt on the window.
    QCOMPARE(server.log().count("STOR "), 1);
    QCOMPARE(texts.timesBegun(UploadTexts::TransferFailed), 0);
    QCOMPARE(texts.timesBegun(UploadTexts::ConnectFailed), 0);
    // A changed name is said on the status line during the upload.
    const QString note = UploadTexts::Uploading + QStringLiteral("（文件名中服务器不能用的字符已换成_：%1）").arg(remoteName);
    QCOMPARE(texts.texts().contains(note), remoteName != fileName);
    // One report, one thanks.
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_up.php")));
    // A second report would follow at once, before the call that must come next: once the
    // report is in, the window asks for the next request.
    QVERIFY(m_world.service.waitForCalls(QStringLiteral("/up/user_get.php"), asked + 1));
    QCOMPARE(m_world.service.callCount(QStringLiteral("/up/user_up.php")), 1);
    QCOMPARE(MessageBoxes::shown().size(), 1);
    QCOMPARE(MessageBoxes::shown().first().text, UploadTexts::Thanks);
}

void TestUploadRoad::realSaveDialog_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::newRow("a plain name") << QStringLiteral("已下载.doc");
    QTest::newRow("a backslash in the name") << QStringLiteral("上册\\第1章.pdf");
}

void TestUploadRoad::realSaveDialog()
{
    QFETCH(QString, fileName);
    auto window = m_world.windowShowing(QStringLiteral("对话框"), QStringLiteral("dlg1"), QStringLiteral("3"));
    QVERIFY(window);
    const QString mkey = window->findChild<QLineEdit *>(QStringLiteral("Txt_user_number"))->text();
    const QByteArray bytes = DocumentBytes(20000, 5);
    const QString local = m_world.writeFile(fileName, bytes);  // chosen in the dialog, and it exists
    QVERIFY(QFileInfo(local).fileName() == fileName);
    MessageBoxes::setNextAnswer(QMessageBox::Ok);

    // The volunteer's side of the dialog: look at it, pick the file, press Save.
    QString title, filterShown;
    QStringList filters;
    bool saveMode = false, confirmsOverwrite = true, picked = false, typed = false, askedToOverwrite = false;
    QTimer volunteer;
    volunteer.setInterval(20);
    connect(&volunteer, &QTimer::timeout, this, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *dialog = qobject_cast<QFileDialog *>(modal); dialog && !picked && dialog->isVisible()) {
            picked = true;
            title = dialog->windowTitle();
            saveMode = dialog->acceptMode() == QFileDialog::AcceptSave;
            confirmsOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
            filters = dialog->nameFilters();
            if (auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo")))
                filterShown = types->currentText();
            // Typed into the name box, as a volunteer does: selectFile() leaves a focused
            // name box as it is, so it would pick nothing once the window is active.
            dialog->setDirectory(QFileInfo(local).absolutePath());
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
            if (!name || !buttons || !buttons->button(QDialogButtonBox::Save)) {
                dialog->reject();
                return;
            }
            typed = true;
            name->setFocus();
            name->selectAll();
            for (const QChar ch : fileName)  // keyClicks() takes ASCII only
                QTest::sendKeyEvent(QTest::Click, name, Qt::Key_unknown, QString(ch), Qt::NoModifier);
            buttons->button(QDialogButtonBox::Save)->click();
        } else if (auto *box = qobject_cast<QMessageBox *>(modal); box && picked) {
            askedToOverwrite = true;
            box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes)->click() : box->accept();
        }
    });
    volunteer.start();
    QVERIFY(ClickUpload(*window));
    volunteer.stop();

    QVERIFY(picked);
    QVERIFY2(typed, "the dialog has no name box or Save button");
    QCOMPARE(title, QStringLiteral("选择上载文件"));
    QVERIFY(saveMode);
    QVERIFY(!confirmsOverwrite);
    QVERIFY(!askedToOverwrite);
    const QString filter = QStringLiteral("文档 (*.doc *.docx *.xls *.xlsx *.ppt *.pptx *.txt *.pdf)");
    QCOMPARE(filters, QStringList{filter});
    QCOMPARE(filterShown, filter);

    // The file went up under its own name (a backslash made "_": one name on every server), byte
    // for byte, and was left as it was.
    const QString remote = QStringLiteral("/dlg1/") + mkey + QLatin1Char('/') + UploadPolicy::RemoteFileName(fileName);
    QTRY_COMPARE(m_world.service.ftpStored().size(), 1);
    QCOMPARE(m_world.service.ftpStored().first().toObject().value(QStringLiteral("path")).toString(), remote);
    QFile stored(m_world.service.ftpRoot() + remote);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), bytes);
    QFile kept(local);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), bytes);
    QCOMPARE(MessageBoxes::shown().size(), 1);
}

// An upload that a lasting refusal stopped keeps its file: the next 上传 opens the dialog on
// it, and Save starts the attempts again.
void TestUploadRoad::stoppedUploadKeepsTheFile()
{
    ScriptedFtpServer server;
    QVERIFY(server.listen());
    server.setReply("STOR", "553 Could not create file.\r\n");
    QVERIFY(m_world.useDeployment({{QStringLiteral("upload/host"), server.host()},
                                   {QStringLiteral("upload/port"), QString::number(server.port())}}));
    auto window = m_world.windowShowing(QStringLiteral("保留"), QStringLiteral("keep1"), QStringLiteral("3"));
    QVERIFY(window);
    const QString local = m_world.writeFile(QStringLiteral("keep.doc"), DocumentBytes(3000, 41));
    FileDialogs::setNextFileName(local);
    QVERIFY(ClickUpload(*window));
    auto *state = window->findChild<QLabel *>(QStringLiteral("Lab_up_state"));
    const QString stopped = QStringLiteral("上传出错，已停止：服务器不接受文件名（553 Could not create file.）。请改个简短的文件名再上传。");
    QCOMPARE(state->text(), stopped);
    QCOMPARE(server.connectionCount(), UploadPolicy::RefusalsBeforeStop);

    QStringList selected;
    QTimer volunteer;
    volunteer.setInterval(20);
    connect(&volunteer, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || !selected.isEmpty())
            return;
        selected = dialog->selectedFiles();
        auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        if (buttons && buttons->button(QDialogButtonBox::Save))
            buttons->button(QDialogButtonBox::Save)->click();
        else
            dialog->reject();
    });
    volunteer.start();
    QVERIFY(ClickUpload(*window));
    volunteer.stop();

    QCOMPARE(selected, QStringList{local});
    QCOMPARE(server.connectionCount(), 2 * UploadPolicy::RefusalsBeforeStop);
    QCOMPARE(state->text(), stopped);
    QCOMPARE(MessageBoxes::shown().size(), 0);
}

TOVALI_WINDOW_TEST_MAIN(TestUploadRoad)
#include "test_upload_road.moc"
