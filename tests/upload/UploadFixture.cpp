/*
 * Shared helpers for the upload tests. UploadWorld extends WindowWorld with a scratch folder, a
 * per-test deployment file and windows brought to a known shown state. DocumentBytes, TextRecorder
 * and ConnectionWatcher supply file contents and record what the window displays. start must come
 * first: it stores timeoutSeconds and writes the first deployment, and each later useDeployment
 * rebuilds that file from the service's copy and exports TOVALI_DEPLOYMENT. ConnectionWatcher
 * filters the window's child additions and hooks every connection object the window makes.
 */
#include "UploadFixture.h"

#include "CFtpConnection.h"

#include <QAbstractButton>
#include <QChildEvent>
#include <QFile>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QSettings>
#include <QWebEnginePage>

bool UploadWorld::start(QString *error, int timeout)
{
    timeoutSeconds = timeout;
    // Checked first, since every later step writes into the scratch folder.
    if (!m_scratch.isValid()) {
        if (error)
            *error = QStringLiteral("no temporary folder");
        return false;
    }
    if (!WindowWorld::start(error))
        return false;
    // Even with no overrides, the deployment is written so that upload/timeout carries the value
    // just stored.
    return useDeployment({}, error);
}

bool UploadWorld::useDeployment(const QMap<QString, QString> &overrides, QString *error)
{
    const QString path = deploymentPath();
    // Removed first because QFile::copy does not overwrite an existing file.
    QFile::remove(path);
    if (!QFile::copy(service.deploymentFile(), path)) {
        if (error)
            *error = QStringLiteral("cannot copy the service's deployment file");
        return false;
    }
    // Owner read-write, so QSettings can write to the copy whatever permissions it came with.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    {
        QSettings file(path, QSettings::IniFormat);
        // Written before the overrides, so an override of upload/timeout wins.
        file.setValue(QStringLiteral("upload/timeout"), QString::number(timeoutSeconds));
        for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
            file.setValue(it.key(), it.value());
        // sync writes now, so status reports a failure before the variable is exported.
        file.sync();
        if (file.status() != QSettings::NoError) {
            if (error)
                *error = QStringLiteral("cannot write the deployment file");
            return false;
        }
    }
    // Set on this process, so windows and child processes started later inherit it.
    qputenv("TOVALI_DEPLOYMENT", path.toLocal8Bit());
    return true;
}

QString UploadWorld::writeFile(const QString &name, const QByteArray &contents)
{
    const QString path = m_scratch.filePath(name);
    QFile file(path);
    // A short write counts as failure, reported as an empty path.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        return {};
    return path;
}

std::unique_ptr<frmMain> UploadWorld::windowShowing(const QString &title, const QString &link,
                                                    const QString &price, int *id)
{
    if (!title.isEmpty()) {
        // A negative id is a failure, yet it is still passed out through id.
        const int requestId = service.addRequest(title, link, price);
        if (id)
            *id = requestId;
        if (requestId < 0)
            return nullptr;
    }
    auto window = startWindow();
    if (!window)
        return nullptr;
    if (title.isEmpty()) {
        // No request: the reply has come (and shown nothing) once the page holds it.
        QSignalSpy loads(window->hiddenBrowser(), &QWebEnginePage::loadFinished);
        if (!WaitForHiddenLoads(loads, 1))
            return nullptr;
        HiddenPageFirstDiv(*window);
        return window;
    }
    // Only emissions after startWindow returns are counted; the wait is 15 s.
    QSignalSpy shown(window.get(), &frmMain::requestShown);
    if (!shown.wait(15000))
        return nullptr;
    return window;
}

QByteArray DocumentBytes(qsizetype size, quint32 seed)
{
    // The explicit length 31 keeps the embedded NUL and the text after it.
    static const QByteArray head("line one\nline two\r\nlone\rcr\0nul ", 31);
    QByteArray bytes;
    bytes.reserve(size);
    for (int value = 0; value < 256 && bytes.size() < size; ++value)
        bytes.append(char(value));
    // When size is at most 256, the count is zero and the head is left out; otherwise left() cuts
    // the head to what fits.
    bytes.append(head.left(size - bytes.size()));
    QRandomGenerator random(seed);
    while (bytes.size() < size) {
        const quint32 word = random.generate();
        for (int i = 0; i < 4 && bytes.size() < size; ++i)
            bytes.append(char((word >> (8 * i)) & 0xff));
        // Newlines go in only when the length lands on a multiple of 97 after a word. For size
        // 300: 256 values plus the 31-byte head give 287, a word brings 291 = 3 × 97 so '\n' makes
        // 292, then two more words end at 300.
        if (bytes.size() % 97 == 0 && bytes.size() < size)
            bytes.append('\n');  // plenty of line ends for an ASCII transfer to rewrite
    }
    return bytes;
}

QAbstractButton *Button(frmMain &window, const char *name)
{
    return window.findChild<QAbstractButton *>(QString::fromLatin1(name));
}

TextRecorder::TextRecorder(QLabel *label, int periodMs) : m_label(label)
{
    m_timer.setInterval(periodMs);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    // Polled once at construction, so the starting text is recorded without waiting a period.
    poll();
    m_timer.start();
}

void TextRecorder::poll()
{
    if (!m_label)
        return;
    const QString text = m_label->text();
    // Only changes are appended: label texts A, A, B, A give [A, B, A], so timesShown(A) is 2.
    if (m_texts.isEmpty() || m_texts.last() != text)
        m_texts.append(text);
}

int TextRecorder::timesShown(const QString &text) const
{
    return int(m_texts.count(text));
}

ConnectionWatcher::ConnectionWatcher(frmMain &window) : m_window(window)
{
    window.installEventFilter(this);
}

bool ConnectionWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_window && event->type() == QEvent::ChildAdded) {
        // Told while the child is being made: look at it once it is whole.
        QPointer<QObject> child = static_cast<QChildEvent *>(event)->child();
        // Deferred to the event loop; the QPointer drops a child that is deleted before then.
        QTimer::singleShot(0, this, [this, child] {
            if (child)
                watch(child);
        });
    }
    // Returns false so the window still handles every event itself.
    return false;
}

void ConnectionWatcher::watch(QObject *child)
{
    auto *connection = qobject_cast<CFtpConnection *>(child);
    // Other children are ignored and not counted.
    if (!connection)
        return;
    ++m_connections;
    auto *panel = m_window.findChild<QLabel *>(QStringLiteral("sbStatusBarPanel1"));
    auto *bar = m_window.findChild<QProgressBar *>(QStringLiteral("ProgressBar1"));
    // Connected after the window's own handlers, so these run after them.
    connect(connection, &CFtpConnection::StateChanged, this, [this, panel, bar](int state) {
        // Records the panel text and bar position at the moment of each state change.
        m_seen.append(Seen{false, state, panel->text(), bar->value()});
    });
    connect(connection, &CFtpConnection::UploadProgress, this, [this, panel, bar](qint64 bytes) {
        m_seen.append(Seen{true, bytes, panel->text(), bar->value()});
    });
}

QStringList ConnectionWatcher::panelTexts() const
{
    QStringList texts;
    // One entry per recorded event, in order, so repeated texts stay repeated.
    for (const Seen &seen : m_seen)
        texts << seen.panel;
    return texts;
}
