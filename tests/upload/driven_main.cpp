// The program as it ships (TovaliApp::run), with a driver for tests and benches that
// run it as a separate process. Lines on stdin:
//   up PATH   the next file dialog answers PATH, the next message box OK; Cmd_up is clicked
//   close     Cmd_close is clicked
// Lines on stdout: "window", "request shown", "status TEXT" whenever Lab_up_state changes,
// "connection" for every connection object the window makes (one per upload attempt),
// "report MS" when the upload report starts loading, MS milliseconds after the last "up".
// Not part of the shipped program: the dialog seam is reachable only through this driver.

#include "ftp/CFtpConnection.h"
#include "app/Dialogs.h"
#include "app/UploadFileCheck.h"
#include "app/TovaliApp.h"
#include "app/frmMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QChildEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <cstdio>
#include <unistd.h>

namespace {

void Say(const QString &line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class Driver : public QObject
{
public:
    explicit Driver(QObject *parent) : QObject(parent), m_stdin(STDIN_FILENO, QSocketNotifier::Read, this)
    {
        connect(&m_stdin, &QSocketNotifier::activated, this, &Driver::readInput);
        m_poll.setInterval(20);
        connect(&m_poll, &QTimer::timeout, this, &Driver::poll);
        m_poll.start();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::ChildAdded) {
            // Told while the child is being made: look at it once it is whole.
            QPointer<QObject> child = static_cast<QChildEvent *>(event)->child();
            QTimer::singleShot(0, this, [child] {
                if (qobject_cast<CFtpConnection *>(child.data()))
                    Say(QStringLiteral("connection"));
            });
        }
        return false;
    }

private:
    void poll()
    {
        if (!m_window) {
            // Looked for often until found; afterwards the status is read ten times a second.
            m_poll.setInterval(100);
            const QWidgetList windows = QApplication::topLevelWidgets();
            for (QWidget *widget : windows) {
                if (auto *window = qobject_cast<frmMain *>(widget)) {
                    m_window = window;
                    connect(window, &frmMain::requestShown, this, [] { Say(QStringLiteral("request shown")); });
                    // The first request may be on display before the window is found.
                    if (window->currentDownId() != 0)
                        Say(QStringLiteral("request shown"));
                    connect(window->hiddenBrowser(), &ServiceReader::navigated, this,
                            [this](quint64, const QUrl &url) {
                                if (url.path().endsWith(QLatin1String("/up/user_up.php")))
                                    Say(QStringLiteral("report %1").arg(m_sinceUp.elapsed()));
                            });
                    window->installEventFilter(this);
                    Say(QStringLiteral("window"));
                    return;
                }
            }
            m_poll.setInterval(20);
            return;
        }
        if (auto *state = m_window->findChild<QLabel *>(QStringLiteral("Lab_up_state"))) {
            if (state->text() != m_status) {
                m_status = state->text();
                Say(QStringLiteral("status ") + m_status);
            }
        }
    }

    void readInput()
    {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            m_stdin.setEnabled(false);  // end of input: nothing more to do
            return;
        }
        m_input.append(buffer, got);
        qsizetype end;
        while ((end = m_input.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_input.left(end)).trimmed();
            m_input.remove(0, end + 1);
            handle(line);
        }
    }

    void handle(const QString &line)
    {
        if (!m_window)
            return;
        if (line.startsWith(QLatin1String("up "))) {
            FileDialogs::setNextFileName(line.mid(3));
            MessageBoxes::setNextAnswer(QMessageBox::Ok);
            m_sinceUp.start();
            click("Cmd_up");
        } else if (line == QLatin1String("close")) {
            MessageBoxes::setNextAnswer(QMessageBox::Yes);  // closing during an upload is asked first
            click("Cmd_close");
        }
    }

    // Clicked from the event loop, not from inside this input handler.
    void click(const char *name)
    {
        QPointer<frmMain> window = m_window;
        const QString buttonName = QString::fromLatin1(name);
        QTimer::singleShot(0, this, [window, buttonName] {
            if (window) {
                if (auto *button = window->findChild<QAbstractButton *>(buttonName))
                    button->click();
            }
        });
    }

    QSocketNotifier m_stdin;
    QTimer m_poll;
    QByteArray m_input;
    QPointer<frmMain> m_window;
    QString m_status;
    QElapsedTimer m_sinceUp;
};

void InstallDriver()
{
    new Driver(QCoreApplication::instance());
}

}  // namespace

int main(int argc, char *argv[])
{
    qAddPreRoutine(InstallDriver);
    // The files the tests and benches send are bytes of no known kind: the volunteer says 是.
    UploadFileCheck::SetStandingAnswer(QMessageBox::Yes);
    return TovaliApp::run(argc, argv);
}
