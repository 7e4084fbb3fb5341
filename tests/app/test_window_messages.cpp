// Each of the upload's longer messages in its place on the real window: within the status line's
// two rows, above the bar, whatever the scale (run once more with QT_SCALE_FACTOR=2). With
// TOVALI_SHOTS set to a folder, a picture of the help panel for each goes there.

#include "app/StatusLine.h"
#include "app/frmMain.h"
#include "ftp/FtpErrors.h"
#include "tests/fixtures/window/WindowFixture.h"
#include "upload/UploadTexts.h"

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(Uploader::Failure)

class TestWindowMessages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void messageFitsItsPlace_data();
    void messageFitsItsPlace();

private:
    WindowWorld m_world;
    std::unique_ptr<frmMain> m_window;
};

// One window serves every row, so each message is measured against the same laid-out panel.
void TestWindowMessages::initTestCase()
{
    QString error;
    QVERIFY2(m_world.start(&error), qPrintable(error));
    // A request on offer is needed for requestShown to be emitted below.
    QVERIFY(m_world.service.addRequest(QStringLiteral("消息的位置"), QStringLiteral("fit1"), QStringLiteral("2")) > 0);
    m_window = m_world.startWindow({});
    QVERIFY(m_window);
    QSignalSpy shown(m_window.get(), &frmMain::requestShown);
    // Once requestShown has fired, the panel holding the label and the bar has been laid out.
    QVERIFY(shown.wait(20000));
}

void TestWindowMessages::messageFitsItsPlace_data()
{
    QTest::addColumn<QString>("text");
    using R = Uploader::Reason;
    // Builds a failure from a few values. whileConnecting is true exactly when inARow is above
    // zero, and the retry is always 60000 ms.
    const auto failed = [](R reason, qint32 code, FtpReplyClass kind, const QString &reply, int inARow, int attempt) {
        Uploader::Failure failure;
        failure.attempt = attempt;
        failure.reason = reason;
        failure.errorCode = code;
        failure.replyClass = kind;
        failure.serverReply = reply;
        failure.whileConnecting = inARow > 0;
        failure.connectFailuresInARow = inARow;
        failure.retryInMs = 60000;
        return failure;
    };
    // A refused login is shown with StoppedLine, while the other failures use FailureLine.
    QTest::newRow("refused-login") << UploadTexts::StoppedLine(
        failed(R::Refused, FtpErrorNotLoggedIn, FtpReplyClass::RefusedLogin, QStringLiteral("530 Authentication failed."), 1, 3));
    QTest::newRow("quota") << UploadTexts::FailureLine(
        UploadTexts::TransferFailed,
        failed(R::Refused, FtpErrorStorageExceeded, FtpReplyClass::Quota, QStringLiteral("552 Disk quota exceeded."), 0, 2));
    QTest::newRow("name-refused") << UploadTexts::FailureLine(
        UploadTexts::TransferFailed,
        failed(R::Refused, FtpErrorFileNameNotAllowed, FtpReplyClass::RefusedName, QStringLiteral("553 Could not create file."), 0, 2));
    QTest::newRow("connection-refused") << UploadTexts::FailureLine(
        UploadTexts::ConnectFailed, failed(R::CannotConnect, FtpErrorConnectionRefused, FtpReplyClass::None, {}, 1, 1));
    // The twelfth connection failure in a row, attempt 12, checks that a longer count still fits.
    QTest::newRow("connection-refused-12th") << UploadTexts::FailureLine(
        UploadTexts::ConnectFailed, failed(R::CannotConnect, FtpErrorConnectionRefused, FtpReplyClass::None, {}, 12, 12));
    QTest::newRow("no-answer") << UploadTexts::SilenceLine(47);
    QTest::newRow("time-out") << UploadTexts::FailureLine(
        UploadTexts::ConnectFailed, failed(R::TimedOut, FtpErrorTimeout, FtpReplyClass::None, {}, 1, 1));
    Uploader::Failure tls = failed(R::Tls, FtpErrorTlsCertificate, FtpReplyClass::None, {}, 1, 1);
    tls.detail = QStringLiteral("The certificate has expired; the issuer certificate could not be found");
    QTest::newRow("tls") << UploadTexts::FailureLine(UploadTexts::TlsFailed, tls);
    QTest::newRow("data-connection") << UploadTexts::FailureLine(
        UploadTexts::TransferFailed,
        failed(R::DataConnection, FtpErrorCantOpenDataConnection, FtpReplyClass::Transient, {}, 0, 2));
    // Sizes are given in MiB. 66.2 × 1048576 is truncated to 69415731 bytes.
    QTest::newRow("progress") << UploadTexts::ProgressLine(qint64(66.2 * 1024 * 1024), 200 * 1024 * 1024, 3 * 1024 * 1024);
    QTest::newRow("done") << UploadTexts::Done;
}

void TestWindowMessages::messageFitsItsPlace()
{
    QFETCH(QString, text);
    auto *state = m_window->findChild<QLabel *>(QStringLiteral("Lab_up_state"));
    auto *bar = m_window->findChild<QProgressBar *>(QStringLiteral("ProgressBar1"));
    QVERIFY(state && bar);
    // SetFitted sets the text in the label.
    StatusLine::SetFitted(state, text);
    QPalette red = state->palette();
    // The done line is drawn in green and every other message in red, so the saved pictures carry
    // the colour.
    red.setColor(QPalette::WindowText, text == UploadTexts::Done ? QColor(30, 130, 30) : QColor(255, 0, 0));
    state->setPalette(red);
    QVERIFY2(StatusLine::Fits(state, text), qPrintable(text));
    // Fitting may shrink the font, but never below StatusLine::SmallestPixels.
    QVERIFY(state->font().pixelSize() >= StatusLine::SmallestPixels);
    // The label's bottom edge stays above the bar's top edge.
    QVERIFY(state->geometry().bottom() < bar->geometry().top());

    const QString shots = qEnvironmentVariable("TOVALI_SHOTS");
    if (!shots.isEmpty()) {
        QVERIFY(QDir().mkpath(shots));
        // The scale goes into the file name and defaults to "1", so the row "quota" at scale 2
        // saves message-quota-2x.png.
        const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
        QWidget *panel = state->parentWidget();
        // The picture is cropped 4 px below the bar, so it shows the message and the bar together.
        QVERIFY(panel->grab(QRect(0, 0, panel->width(), bar->geometry().bottom() + 4))
                    .save(QDir(shots).filePath(QStringLiteral("message-%1-%2x.png").arg(QString::fromLatin1(QTest::currentDataTag()), scale))));
    }
}

QTEST_MAIN(TestWindowMessages)
#include "test_window_messages.moc"
