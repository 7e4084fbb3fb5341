#include "CFtpConnection.h"

#include "FtpAscii.h"
#include "FtpListing.h"
#include "FtpReply.h"
#include "FtpResume.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QHostAddress>
#include <iterator>
#include <limits>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#endif

Q_LOGGING_CATEGORY(lcFtpState, "tovali.ftp.state", QtWarningMsg)

namespace {

// Limits on what a server may send before this client gives up on it.
constexpr qsizetype MaxListing = 128 * 1024 * 1024;
// Seconds without traffic before the control connection is probed, so that a router keeps
// it open during a long transfer and a dead link is noticed.
constexpr int KeepAliveIdleSeconds = 60;

const QString AnonymousPassword = QStringLiteral("guest@example.com");

const char *stateName(FtpState state)
{
    static const char *const names[] = {"resolving host", "host resolved", "connected",     "authenticating",
                                        "logged in",      "data connecting", "data connected", "listing",
                                        "listing done",   "transferring",    "transfer done"};
    return state >= 0 && state < int(std::size(names)) ? names[state] : "?";
}

bool isFinishedState(CSocketObject::State state)
{
    return state == CSocketObject::sckClosing || state == CSocketObject::sckClosed || state == CSocketObject::sckError;
}

}  // namespace

// Marks a public operation: Busy, the re-entrancy guard and the deferred release.
class CFtpConnection::Operation
{
public:
    explicit Operation(CFtpConnection *connection, bool allowedDuringAnother = false) : m_connection(connection)
    {
        if (connection->m_releaseRequested) {
            m_refused = true;
            connection->SetError(FtpErrorStopped, QStringLiteral("The connection is being released."));
            return;
        }
        if (connection->m_operationDepth > 0 && !allowedDuringAnother) {
            m_refused = true;
            // The running operation gets its own error back when it ends (unless it records another).
            if (!connection->m_errorBeforeRefusal)
                connection->m_errorBeforeRefusal = std::make_pair(connection->m_LastError, connection->m_ErrorDescription);
            connection->SetError(FtpErrorBusy, QStringLiteral("Another operation is running on this connection."));
            return;
        }
        if (connection->m_operationDepth == 0) {
            connection->m_data.ClearFailed();
            connection->m_stopRequested = false;
            connection->m_lastReplyClass = FtpReplyClass::None;
        }
        ++connection->m_operationDepth;
        m_wasBusy = connection->m_Busy;
        connection->m_Busy = true;
    }
    ~Operation()
    {
        if (m_refused)
            return;
        CFtpConnection *c = m_connection;
        --c->m_operationDepth;
        c->m_Busy = c->m_operationDepth > 0 ? m_wasBusy : false;
        if (c->m_operationDepth == 0) {
            c->m_stopRequested = false;
            if (c->m_errorBeforeRefusal && c->m_LastError == FtpErrorBusy) {
                c->m_LastError = c->m_errorBeforeRefusal->first;
                c->m_ErrorDescription = c->m_errorBeforeRefusal->second;
            }
            c->m_errorBeforeRefusal.reset();
            if (c->m_releaseRequested)
                c->deleteLater();  // the release asked for during the wait, now that nothing runs
        }
    }
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;
    bool refused() const { return m_refused; }

private:
    CFtpConnection *m_connection;
    bool m_refused = false;
    bool m_wasBusy = false;
};


CFtpConnection::CFtpConnection(QObject *parent)
    : QObject(parent),
      m_TimeoutTimer(new CTimeout(this)),
      wscControl(new CSocketObject(this)),
      m_data(this)
{
    CSocketObject *const wscData = m_data.Socket();
    // Whatever a socket or the time-out's tick says may end the wait under way.
    for (CSocketObject *socket : {wscControl, wscData}) {
        connect(socket, &CSocketObject::DataArrival, this, [this] { m_wait.recheck(); });
        connect(socket, &CSocketObject::ConnectionRequest, this, [this] { m_wait.recheck(); });
        connect(socket, &CSocketObject::SendProgress, this, [this] { m_wait.recheck(); });
        connect(socket, &CSocketObject::SendComplete, this, [this] { m_wait.recheck(); });
        connect(socket, &CSocketObject::Error, this, [this] { m_wait.recheck(); });
        connect(socket, &CSocketObject::StateChanged, this, [this] { m_wait.recheck(); });
        connect(socket, &CSocketObject::FileSendFailed, this, [this] { m_wait.recheck(); });
    }
    connect(m_TimeoutTimer, &CTimeout::Ticked, this, [this] { m_wait.recheck(); });
    connect(wscControl, &CSocketObject::DataArrival, this, &CFtpConnection::wscControl_DataArrival);
    connect(wscData, &CSocketObject::ConnectionRequest, this, &CFtpConnection::wscData_ConnectionRequest);
    connect(wscData, &CSocketObject::DataArrival, this, &CFtpConnection::wscData_DataArrival);
    connect(wscData, &CSocketObject::SendProgress, this, &CFtpConnection::wscData_SendProgress);
    connect(wscData, &CSocketObject::SendComplete, this, &CFtpConnection::wscData_SendComplete);
    connect(wscData, &CSocketObject::FileSendFailed, this, &CFtpConnection::wscData_FileSendFailed);
}

CFtpConnection::~CFtpConnection()
{
    // Released without QUIT: both sockets are simply closed.
    BreakeConnection();
    m_data.Socket()->disconnect(this);
    wscControl->disconnect(this);
    m_data.Socket()->Abort();
    wscControl->Abort();
    m_TimeoutTimer->StopTimer();
}

bool CFtpConnection::event(QEvent *e)
{
    if (e->type() == QEvent::DeferredDelete && m_operationDepth > 0) {
        // Released from a handler during a wait: the running method returns
        // first, then the object deletes itself.
        m_releaseRequested = true;
        m_wait.recheck();
        return true;
    }
    return QObject::event(e);
}

void CFtpConnection::setTimeout(qint16 value)
{
    m_Timeout = value;
    m_TimeoutTimer->setTimeoutValue(value);
}

// ---------------------------------------------------------------------------
// The command exchange

CFtpConnection::WaitEnd CFtpConnection::WaitFor(const std::function<bool()> &done, bool goOn)
{
    ++m_waitDepth;
    if (goOn)
        m_TimeoutTimer->ContinueFrom(m_waitTicks);
    else
        m_TimeoutTimer->StartTimer();
    const qint64 limitMs = (qint64(m_Timeout) + 1) * 1000;
    WaitEnd end = WaitEnd::TimedOut;
    const auto settled = [&] {
        if (m_releaseRequested || m_stopRequested) {
            end = WaitEnd::Stopped;
            return true;
        }
        if (done()) {
            end = WaitEnd::Met;
            return true;
        }
        // The timer's tick count, and a reply whose pieces keep coming without its end (no
        // progress either); the wait's own clock counts across waits that go on, which ticks cannot.
        if (m_TimeoutTimer->Timeout() || m_control.UnfinishedLongerThan(limitMs)) {
            end = WaitEnd::TimedOut;
            return true;
        }
        return false;
    };
    // Sleeps until a socket event, a tick of the time-out timer or a stop wakes it.
    const EventWait::End waited =
        m_wait.until(settled, qint32(qMin<qint64>(limitMs, std::numeric_limits<qint32>::max())),
                     goOn ? EventWait::From::LastProgress : EventWait::From::Start);
    if (waited == EventWait::End::Stopped || waited == EventWait::End::Interrupted)
        end = WaitEnd::Stopped;
    if (end == WaitEnd::Stopped) {
        SetError(FtpErrorStopped, QStringLiteral("The operation was stopped."));
        m_lastReplyClass = FtpReplyClass::None;
    } else if (end == WaitEnd::TimedOut) {
        m_LastError = FtpErrorTimeout;
        m_lastReplyClass = FtpReplyClass::None;  // no reply ended it
    }
    m_waitTicks = m_TimeoutTimer->Ticks();
    m_TimeoutTimer->StopTimer();
    --m_waitDepth;
    if (m_waitDepth > 0) {
        m_TimeoutTimer->StartTimer();  // the enclosing wait's time-out, counted from zero again
        m_wait.progressed();
    }
    return end;
}

void CFtpConnection::NoteProgress()
{
    m_TimeoutTimer->Reset();
    m_wait.progressed();
}

void CFtpConnection::SendCommandLine(const QString &line, const QString &echo)
{
    wscControl->SendData(m_control.Encode(line) + "\r\n");
    emit ReplyMessage(echo.isNull() ? line + QStringLiteral("\r\n") : echo);
}

bool CFtpConnection::TakeReply(QString &reply)
{
    return m_control.TakeReply(reply, &m_lastReplyClass);
}

void CFtpConnection::TakeReplyOrThrow(QString &reply)
{
    // The wait ended without a reply only because the control connection is gone.
    if (!TakeReply(reply)) {
        m_lastReplyClass = FtpReplyClass::None;
        if (m_control.TooLong())
            throw FtpPlatformError(FtpPlatformTooLong, QStringLiteral("The server's reply is longer than %1 bytes (or a "
                                                                      "line longer than %2); the connection was closed.")
                                                           .arg(FtpControlChannel::MaxReply)
                                                           .arg(FtpControlChannel::MaxReplyLine));
        throw FtpPlatformError(10053, QStringLiteral("The server closed the control connection."));
    }
    CheckLastReplyOrThrow();
}

void CFtpConnection::CheckLastReplyOrThrow() const
{
    if (m_control.LastTakenFault() == FtpReply::ReplyFault::ControlCharacter)
        throw FtpPlatformError(FtpPlatformProtocol,
                               QStringLiteral("Protocol error: a control character in the server's reply: %1")
                                   .arg(m_control.LastTakenLine()));
    if (m_control.LastTakenFault() == FtpReply::ReplyFault::NoCode)
        throw FtpPlatformError(FtpPlatformProtocol,
                               QStringLiteral("Protocol error: the server's reply has no three-digit code: %1")
                                   .arg(m_control.LastTakenLine()));
}

void CFtpConnection::CheckSocketOrThrow(const CSocketObject *socket)
{
    if (socket->state() == CSocketObject::sckError)
        throw FtpPlatformError(socket->LastErrorNumber(), socket->LastErrorDescription());
}

void CFtpConnection::TakePendingRaiseOrThrow()
{
    if (!m_pendingRaise)
        return;
    const FtpRaisedError error = *m_pendingRaise;
    m_pendingRaise.reset();
    throw error;
}

void CFtpConnection::SetState(FtpState state)
{
    qCDebug(lcFtpState, "%s", stateName(state));
    emit StateChanged(state);
}

void CFtpConnection::SetPhase(FtpTransferPhase phase)
{
    if (phase == m_phase)
        return;
    qCDebug(lcFtpTransfer, "%s -> %s", FtpTransfer::PhaseName(m_phase), FtpTransfer::PhaseName(phase));
    m_phase = phase;
}

bool CFtpConnection::RefuseLineBreak(const QString &argument)
{
    if (FtpReply::ContainsLineBreak(argument)) {
        SetError(FtpErrorLineBreak, QStringLiteral("A command argument contains a line break (CR or LF); nothing was sent."));
        return true;
    }
    if (!m_control.CanWrite(argument)) {
        SetError(FtpErrorUnencodableName,
                 QStringLiteral("\"%1\" cannot be written in the server's encoding (%2); nothing was sent.")
                     .arg(argument, m_control.Encoding()));
        return true;
    }
    return false;
}

void CFtpConnection::setEncoding(const QString &name)
{
    m_control.SetEncoding(name);
}

bool CFtpConnection::ServerHasFeature(const QString &feature) const
{
    return m_features.contains(feature.toUpper());
}

bool CFtpConnection::ProcessFEATCommand()
{
    return ErrorPath("ProcessFEATCommand", false, [&] {
        m_features.clear();
        QString reply;
        if (!Exchange(QStringLiteral("FEAT"), nullptr, reply))
            return false;
        // A refused FEAT is no failure: the server simply has no extensions to list.
        if (GetResponseCode(reply) != 211)
            return false;
        m_features = FtpReply::FeatureLines(reply);
        return true;
    });
}

void CFtpConnection::NegotiateEncoding()
{
    // RFC 2640: a server that lists UTF8 takes UTF-8 names; any other speaks the legacy
    // code page named by Encoding.
    ProcessFEATCommand();
    if (!ServerHasFeature(QStringLiteral("UTF8"))) {
        m_control.SetUtf8(false);
        return;
    }
    ErrorPath("ProcessOPTSCommand", false, [&] {
        QString reply;
        const QString argument = QStringLiteral("UTF8 ON");
        return Exchange(QStringLiteral("OPTS"), &argument, reply);
    });
}

bool CFtpConnection::Exchange(const QString &command, const QString *argument, QString &reply, const QString &echo)
{
    reply.clear();
    if (argument && RefuseLineBreak(*argument))
        return false;
    const QString line = argument ? command + QLatin1Char(' ') + *argument : command;
    // A reply that came on its own before the server closed the connection (an
    // unsolicited 421) answers this command: there is nobody left to send it to.
    if (!(wscControl->state() == CSocketObject::sckClosing && m_control.ReplyWaiting()))
        SendCommandLine(line, echo);
    // A transfer reply still owed after a time-out is, as ever, taken by the next command.
    SetPhase(FtpTransfer::AfterFinalReply(m_phase, FtpTransferPhase::None));
    const WaitEnd end = WaitFor([this] { return m_control.ReplyWaiting() || isFinishedState(wscControl->state()); });
    if (end != WaitEnd::Met)
        return false;
    TakeReplyOrThrow(reply);
    return true;
}

template <typename T, typename F>
T CFtpConnection::ErrorPath(const char *procedure, T failValue, F body)
{
    try {
        return body();
    } catch (const FtpPlatformError &error) {
        if (ProcessWinsockError(error.number(), error.description()))
            return failValue;
        throw FtpRaisedError(error.number(), QStringLiteral("CFtpConnection.") + QLatin1String(procedure),
                             error.description());
    }
}

bool CFtpConnection::SimpleCommand(const char *procedure, const QString &command, const QString *argument,
                                   int expected, int alsoExpected)
{
    return ErrorPath(procedure, false, [&] {
        QString reply;
        if (!Exchange(command, argument, reply))
            return false;
        const int code = GetResponseCode(reply);
        if (code == expected || (alsoExpected != 0 && code == alsoExpected))
            return true;
        ProcessFtpResponse(code);
        return false;
    });
}

int CFtpConnection::GetResponseCode(const QString &text)
{
    if (text.size() < 3)
        return 0;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            throw FtpPlatformError(13, FtpErrors::PlatformErrorText(13));
        code = code * 10 + (c.unicode() - '0');
    }
    return code;
}

bool CFtpConnection::ProcessFtpResponse(qint32 code)
{
    static const int known[] = {110, 120, 125, 150, 200, 202, 211, 212, 213, 214,
                                215, 220, 221, 225, 226, 227, 230, 250, 257};
    bool positive = false;
    for (int k : known) {
        if (k == code)
            positive = true;
    }
    qint32 component = -1;
    const QString text = positive ? QString() : FtpErrors::TextForReplyCode(code, &component);
    if (component < 0) {
        // No reply at all (a time-out) leaves its own error; any other reply is one this
        // command did not expect: its code and text say what happened.
        if (code > 0)
            SetError(FtpErrorUnexpectedReply, QStringLiteral("Unexpected reply: %1").arg(m_control.LastTakenLine()));
        return positive;
    }
    if (code == 425)
        m_data.MarkFailed();
    m_LastError = component;
    // A refusal outside the classic table says why in the server's own words.
    const QString serverText = m_control.LastTakenReply().simplified();
    if (FtpErrors::CodeStoresServerText(component) && serverText.startsWith(QString::number(code)))
        m_ErrorDescription = serverText;
    else if (!text.isEmpty())
        m_ErrorDescription = text;
    return true;
}

bool CFtpConnection::ProcessWinsockError(qint32 number, const QString &description)
{
    m_ErrorDescription = description;
    const qint32 code = FtpErrors::ComponentCodeForPlatformError(number);
    if (code < 0)
        return false;
    m_LastError = code;
    return true;
}

void CFtpConnection::SetError(qint32 code, const QString &text)
{
    m_LastError = code;
    m_ErrorDescription = text;
}

void CFtpConnection::wscControl_DataArrival(qint64 /*bytesTotal*/)
{
    const QByteArray piece = wscControl->GetData();
    const FtpControlChannel::Arrival arrival = m_control.Arrive(piece);
    if (arrival.tooLong) {
        wscControl->Abort();
        return;
    }
    if (arrival.finalReplyDone)
        NoteProgress();
    if (arrival.abortReplyOpened && FtpTransfer::EndsSessionOn426(m_phase))
        TearDownOn426();
    if (piece.size() >= 2)
        emit ReplyMessage(m_control.Decode(piece.left(piece.size() - 2)) + QStringLiteral("\r\n"));
}

void CFtpConnection::TearDownOn426()
{
    if (m_Downloading || m_Uploading)
        DropTransfer();
    wscControl->Close();
    m_Busy = false;
}

// ---------------------------------------------------------------------------
// Connection and login

bool CFtpConnection::Connect()
{
    Operation operation(this);
    if (operation.refused())
        return false;
    m_control.Reset();
    // A new session: the server's default type, no reply owed from the last one, UTF-8
    // (the login names are plain) until FEAT has been asked.
    m_typeKnown = false;
    m_control.SetUtf8(true);
    m_features.clear();
    SetPhase(FtpTransferPhase::None);
    m_data.SetProtected(false);
    m_control.ClearTooLong();
    if (m_FtpServer.isEmpty())
        return false;

    bool loggedIn = false;
    const bool result = ErrorPath("Connect", false, [&] {
        wscControl->Close();
        wscControl->setLocalPort(0);
        wscControl->setTlsMode(m_tlsPolicy == TlsPolicy::Off ? CSocketObject::TlsMode::Off
                                                             : CSocketObject::TlsMode::OnRequest);
        wscControl->Connect(m_FtpServer, m_Port);

        int reported = -1;
        auto report = [&](FtpState state) {
            if (state != reported) {
                reported = state;
                SetState(state);
            }
        };
        WaitEnd end = WaitFor([&] {
            switch (wscControl->state()) {
            case CSocketObject::sckResolvingHost:
                report(FtpStateResolvingHost);
                return false;
            case CSocketObject::sckHostResolved:
                report(FtpStateHostResolved);
                return false;
            case CSocketObject::sckConnected:
            case CSocketObject::sckClosing:
            case CSocketObject::sckError:
                return true;
            default:
                return false;
            }
        });
        if (end != WaitEnd::Met)
            return false;
        // A failed attempt (refused, no such host, unreachable) ends Connect at once.
        CheckSocketOrThrow(wscControl);

        SetState(FtpStateConnected);
        wscControl->SetKeepAlive(KeepAliveIdleSeconds);
        end = WaitFor([this] { return m_control.ReplyWaiting() || isFinishedState(wscControl->state()); });
        if (end != WaitEnd::Met)
            return false;
        QString greeting;
        if (!TakeReply(greeting))
            TakeReplyOrThrow(greeting);  // the connection closed without a word
        // Whatever answers first in words that are no FTP reply is not the server we want.
        if (m_control.LastTakenFault() == FtpReply::ReplyFault::NoCode) {
            SetError(FtpErrorNotFtpServer, QStringLiteral("not an FTP server: %1").arg(m_control.LastTakenLine()));
            return false;
        }
        CheckLastReplyOrThrow();
        const int code = GetResponseCode(greeting);
        if (code == 220 && NegotiateTlsOrThrow()) {
            const int user = ProcessUSERCommand();
            if (user == 230)
                loggedIn = true;
            else if (user == 331)
                loggedIn = ProcessPASSCommand() == 230;
            if (loggedIn)
                loggedIn = ProtectDataChannel();
            if (loggedIn) {
                NegotiateEncoding();
                if (m_askDirectoryAtLogin)
                    ProcessPWDCommand();
            }
        } else if (code == 120) {
            m_LastError = FtpErrorServiceNotReady;
        } else if (code == 421) {
            SetError(FtpErrorServiceNotAvailable, m_control.LastTakenLine());
        } else if (code != 220) {
            SetError(FtpErrorGreetingRefused, QStringLiteral("The server refused the session: %1").arg(m_control.LastTakenLine()));
        }
        if (loggedIn)
            SetState(FtpStateLoggedIn);
        return loggedIn;
    });
    return result || loggedIn;
}

int CFtpConnection::ProcessUSERCommand()
{
    SetState(FtpStateAuthenticating);
    if (m_UserName.isEmpty())
        m_UserName = QStringLiteral("anonymous");
    if (m_Password.isEmpty() && m_UserName == QLatin1String("anonymous"))
        m_Password = AnonymousPassword;
    return ErrorPath("ProcessUSERCommand", 0, [&] {
        QString reply;
        if (!Exchange(QStringLiteral("USER"), &m_UserName, reply))
            return 0;
        const int code = GetResponseCode(reply);
        if (code == 230 || code == 331)
            return code;
        RecordLoginRefusal(code);
        return 0;
    });
}

void CFtpConnection::RecordLoginRefusal(int code)
{
    ProcessFtpResponse(code);
    // A service closing (421) is no verdict on the login; anything else refuses it.
    if (code != 421)
        m_lastReplyClass = FtpReplyClass::RefusedLogin;
    // These say what is missing; everything else records the server's words.
    if (code == 530 || code == 532 || code == 332 || code == 331 || code == 421)
        return;
    SetError(FtpErrorLoginRefused, QStringLiteral("Login refused: %1").arg(m_control.LastTakenLine()));
}

int CFtpConnection::ProcessPASSCommand()
{
    return ErrorPath("ProcessPASSCommand", 0, [&] {
        QString reply;
        // The password never reaches the transcript.
        if (!Exchange(QStringLiteral("PASS"), &m_Password, reply, QStringLiteral("PASS **********\r\n")))
            return 0;
        const int code = GetResponseCode(reply);
        // 202: a password is superfluous here (RFC 959), the login stands.
        if (code == 230 || code == 202)
            return 230;
        RecordLoginRefusal(code);
        return code;
    });
}

bool CFtpConnection::ProcessPWDCommand()
{
    return ErrorPath("ProcessPWDCommand", false, [&] {
        QString reply;
        if (!Exchange(QStringLiteral("PWD"), nullptr, reply))
            return false;
        const int code = GetResponseCode(reply);
        if (code != 257) {
            ProcessFtpResponse(code);
            return false;
        }
        QString directory;
        if (!FtpReply::ParseQuotedDirectory(reply, &directory)) {
            m_lastReplyClass = FtpReplyClass::Protocol;
            SetError(FtpErrorProtocol, QStringLiteral("Protocol error: the reply to PWD names no quoted folder: %1")
                                           .arg(m_control.LastTakenLine()));
            return false;
        }
        m_CurrentDirectory = directory;
        return true;
    });
}

bool CFtpConnection::ProcessQUITCommand()
{
    return SimpleCommand("ProcessQUITCommand", QStringLiteral("QUIT"), nullptr, 221);
}

QString CFtpConnection::GetCurrentDirectory()
{
    Operation operation(this);
    if (operation.refused())
        return QString();
    return ProcessPWDCommand() ? m_CurrentDirectory : QString();
}

bool CFtpConnection::CloseConnection()
{
    // Allowed from a handler during a transfer, where it is refused with 59.
    Operation operation(this, m_Downloading || m_Uploading);
    if (operation.refused())
        return false;
    if (m_Downloading || m_Uploading) {
        SetError(FtpErrorTransferInProgress, QStringLiteral("Can't close control connection. Transfer in progress."));
        return false;
    }
    // Both sockets close however QUIT ends, an error raised by it included.
    struct CloseBoth
    {
        CFtpConnection *c;
        ~CloseBoth()
        {
            c->m_data.Socket()->Close();
            c->wscControl->Close();
        }
    } closeBoth{this};
    return ProcessQUITCommand();
}

void CFtpConnection::BreakeConnection()
{
    DropTransfer();
    m_LocalFileOpen = false;
    m_Busy = false;
    m_TimeoutTimer->StopTimer();
    // A wait that is running ends now rather than at its time-out.
    if (m_operationDepth > 0) {
        m_stopRequested = true;
        m_wait.recheck();
    }
}

// ---------------------------------------------------------------------------
// Directory and file commands

bool CFtpConnection::ProcessCWDCommand(const QString &strDirectory)
{
    return SimpleCommand("ProcessCWDCommand", QStringLiteral("CWD"), &strDirectory, 250);
}

bool CFtpConnection::ProcessCDUPCommand()
{
    // RFC 959 lists 200 as well as 250 for CDUP.
    return SimpleCommand("ProcessCDUPCommand", QStringLiteral("CDUP"), nullptr, 250, 200);
}

bool CFtpConnection::ProcessMKDCommand(const QString &strDirectory)
{
    return SimpleCommand("ProcessMKDCommand", QStringLiteral("MKD"), &strDirectory, 257);
}

bool CFtpConnection::ProcessRMDCommand(const QString &strDirectory)
{
    return SimpleCommand("ProcessRMDCommand", QStringLiteral("RMD"), &strDirectory, 250);
}

bool CFtpConnection::ProcessDELECommand(const QString &strFileName)
{
    return SimpleCommand("ProcessDELECommand", QStringLiteral("DELE"), &strFileName, 250);
}

bool CFtpConnection::ProcessRNFRCommand(const QString &strFileName)
{
    return SimpleCommand("ProcessRNFRCommand", QStringLiteral("RNFR"), &strFileName, 350);
}

bool CFtpConnection::ProcessRNTOCommand(const QString &strFileName)
{
    return SimpleCommand("ProcessRNTOCommand", QStringLiteral("RNTO"), &strFileName, 250);
}

bool CFtpConnection::SetCurrentDirectory(const QString &strNewDirectory)
{
    Operation operation(this);
    return !operation.refused() && ProcessCWDCommand(strNewDirectory);
}

bool CFtpConnection::SetParentAsCurrentDirectory()
{
    Operation operation(this);
    return !operation.refused() && ProcessCDUPCommand();
}

bool CFtpConnection::CreateDirectory(const QString &strDirName)
{
    Operation operation(this);
    return !operation.refused() && ProcessMKDCommand(strDirName);
}

bool CFtpConnection::RemoveDirectory(const QString &strDirName)
{
    Operation operation(this);
    return !operation.refused() && ProcessRMDCommand(strDirName);
}

bool CFtpConnection::DeleteFile(const QString &strFileName)
{
    Operation operation(this);
    return !operation.refused() && ProcessDELECommand(strFileName);
}

bool CFtpConnection::RenameFile(const QString &strOldFileName, const QString &strNewFileName)
{
    Operation operation(this);
    if (operation.refused())
        return false;
    // Both names are checked before RNFR, so a refused new name leaves nothing pending.
    if (RefuseLineBreak(strOldFileName) || RefuseLineBreak(strNewFileName))
        return false;
    if (!ProcessRNFRCommand(strOldFileName))
        return false;
    return ProcessRNTOCommand(strNewFileName);
}

// ---------------------------------------------------------------------------
// Data connection

bool CFtpConnection::SetUpDataConnection()
{
    return m_PassiveMode ? ProcessPASVCommand() : ProcessPORTCommand();
}

bool CFtpConnection::ControlIsIPv6() const
{
    bool v4 = false;
    wscControl->LocalAddress().toIPv4Address(&v4);
    return !v4;
}

bool CFtpConnection::ProcessPASVCommand()
{
    SetState(FtpStateDataConnecting);
    return ErrorPath("ProcessPASVCommand", false, [&] {
        QString reply;
        // PASV cannot name an IPv6 address; over IPv4 EPSV is the fallback for servers
        // that refuse PASV (RFC 2428).
        if (!ControlIsIPv6()) {
            if (!Exchange(QStringLiteral("PASV"), nullptr, reply))
                return false;
            const int code = GetResponseCode(reply);
            if (code == 227)
                return MakePassiveDataConnection(reply);
            if (code != 500 && code != 502) {
                ProcessFtpResponse(code);
                return false;
            }
        }
        if (!Exchange(QStringLiteral("EPSV"), nullptr, reply))
            return false;
        const int code = GetResponseCode(reply);
        if (code == 229)
            return MakePassiveDataConnection(reply);
        ProcessFtpResponse(code);
        return false;
    });
}

bool CFtpConnection::MakePassiveDataConnection(const QString &reply)
{
    return ErrorPath("MakePassiveDataConnection", false, [&] {
        QString named;
        quint16 port = 0;
        const bool parsed = reply.startsWith(QLatin1String("229")) ? FtpReply::ParseExtendedPassiveReply(reply, &port)
                                                                   : FtpReply::ParsePassiveReply(reply, &named, &port);
        if (!parsed) {
            SetError(FtpErrorPassiveReply, QStringLiteral("The passive mode reply names no usable address and port."));
            return false;
        }
        // The data connection goes to the server we are talking to, whatever
        // address the reply names: a server cannot aim us at another host.
        const QHostAddress host = wscControl->RemoteAddress();
        m_data.ConnectTo(host, port, wscControl);
        if (!WaitForDataConnectedOrThrow(false))
            return false;
        SetState(FtpStateDataConnected);
        emit ReplyMessage(QStringLiteral("Connecting to: %1:%2\r\n").arg(host.toString()).arg(port));
        return true;
    });
}

bool CFtpConnection::ProcessPORTCommand()
{
    SetState(FtpStateDataConnecting);
    // Listen on the address the control connection uses, not on every interface.
    const QHostAddress local = wscControl->LocalAddress();
    return ErrorPath("ProcessPORTCommand", false, [&] {
        const qint16 port = m_data.ListenOrThrow(local, wscControl);
        QString command;
        QString argument;
        FtpDataConnection::ActiveCommand(local, port, &command, &argument);
        QString reply;
        if (!Exchange(command, &argument, reply))
            return false;
        const int code = GetResponseCode(reply);
        if (code == 200) {
            SetState(FtpStateDataConnected);
            return true;
        }
        ProcessFtpResponse(code);
        return false;
    });
}

void CFtpConnection::wscData_ConnectionRequest(int requestID)
{
    // Only the server may connect; anyone else is turned away and we keep listening.
    m_data.Accept(requestID, wscControl->RemoteAddress());
}

void CFtpConnection::wscData_DataArrival(qint64 bytesTotal)
{
    if (bytesTotal == 0)
        return;
    if (m_Downloading && !m_Uploading) {
        if (!m_LocalFileOpen && !m_localFileFailed)
            OpenDownloadFile();
        // Read through one reused buffer: no allocation per arrival.
        if (m_piece.size() < CSocketObject::ReceiveBufferSize)
            m_piece.resize(CSocketObject::ReceiveBufferSize);
        for (;;) {
            const qint64 count = m_data.Socket()->GetData(m_piece.data(), m_piece.size());
            if (count <= 0)
                break;
            if (!m_LocalFileOpen)
                continue;  // the local file could not be opened: the data is dropped
            if (!WriteDownloaded(m_piece.constData(), count)) {
                SetLocalFileError("write");
                m_data.Socket()->Abort();
                break;
            }
            emit DownloadProgress(m_BytesReceived);
        }
    } else {
        m_ListingBuffer += m_data.Socket()->GetData();
        if (m_ListingBuffer.size() > MaxListing) {
            m_listingTooLong = true;
            m_ListingBuffer.clear();
            m_data.Socket()->Abort();
        }
    }
    NoteProgress();
}

bool CFtpConnection::WriteDownloaded(const char *data, qint64 count)
{
    if (m_TransferMode != 0) {
        if (m_LocalFile.write(data, count) != count)
            return false;
        m_BytesReceived += count;
        return true;
    }
    // ASCII type: LF alone in the local file, and the progress counts what it holds.
    const QByteArray local = FtpAscii::FromNetwork(data, count, &m_asciiHeldCr);
    if (m_LocalFile.write(local) != local.size())
        return false;
    m_BytesReceived += local.size();
    return true;
}

void CFtpConnection::wscData_SendProgress(qint64 bytesSent, qint64 /*bytesRemaining*/)
{
    m_BytesSent += m_Uploading ? m_pump.LocalBytes(bytesSent) : bytesSent;
    emit UploadProgress(m_BytesSent);
}

void CFtpConnection::wscData_FileSendFailed()
{
    // As when a piece cannot be read: the file is no longer what the send began with.
    if (!m_Uploading)
        return;
    StopUploadOnLocalFile("read");
    NoteProgress();
}

void CFtpConnection::wscData_SendComplete()
{
    if (m_Uploading) {
        try {
            UploadData(0);
        } catch (const FtpRaisedError &error) {
            // Not thrown through the event loop: the STOR wait raises it.
            m_pendingRaise = error;
            m_Uploading = false;
            m_data.Socket()->Reset();
        }
    }
    NoteProgress();
}

void CFtpConnection::NoteTransferTimeout(WaitEnd end)
{
    // Still listening when the wait ran out: the server never opened the data connection.
    if (end == WaitEnd::TimedOut)
        m_data.NoteTimedOut();
}

bool CFtpConnection::DataSocketDone() const
{
    return m_data.Done();
}

bool CFtpConnection::WaitForDataConnectedOrThrow(bool handshakeDone)
{
    if (m_data.Standing(handshakeDone))
        return true;
    const WaitEnd end = WaitFor([&] { return m_data.Standing(handshakeDone) || m_data.Done(); });
    if (end == WaitEnd::TimedOut) {
        m_data.GiveUp();
        return false;
    }
    if (end != WaitEnd::Met)
        return false;
    m_data.ThrowUnlessStanding(handshakeDone);
    return true;
}

// ---------------------------------------------------------------------------
// Transfers

bool CFtpConnection::ProcessTYPECommand(qint32 vTransferMode)
{
    const QString type = vTransferMode == 0 ? QStringLiteral("A") : QStringLiteral("I");
    return SimpleCommand("ProcessTYPECommand", QStringLiteral("TYPE"), &type, 200);
}

bool CFtpConnection::ProcessRESTCommand(qint64 lStartPoint)
{
    const QString offset = QString::number(lStartPoint);
    return SimpleCommand("ProcessRESTCommand", QStringLiteral("REST"), &offset, 350);
}

void CFtpConnection::setTransferMode(qint32 NewValue)
{
    Operation operation(this);
    if (operation.refused())
        return;
    if (NewValue != m_TransferMode)
        ChangeTransferType(NewValue);
}

bool CFtpConnection::ChangeTransferType(qint32 vTransferMode)
{
    if (!ProcessTYPECommand(vTransferMode))
        return false;
    m_TransferMode = vTransferMode;
    m_typeKnown = true;
    return true;
}

bool CFtpConnection::TransferTypeIfNeeded(qint32 vTransferMode)
{
    return (m_typeKnown && vTransferMode == m_TransferMode) || ChangeTransferType(vTransferMode);
}

bool CFtpConnection::IsLocalFile(const QString &path) const
{
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

void CFtpConnection::ClearTransferState()
{
    if (m_LocalFile.isOpen())
        m_LocalFile.close();
    m_pump.Close();
    m_ListingBuffer.clear();
    m_BytesReceived = 0;
    m_BytesSent = 0;
    m_Downloading = false;
    m_Uploading = false;
    m_LocalFileOpen = false;
}

void CFtpConnection::DropDataConnection(bool upload)
{
    // A broken or cancelled upload ends with a reset, so that the server records an incomplete
    // file rather than a complete (short) one.
    if (upload)
        m_data.Socket()->Reset();
    else
        m_data.Socket()->Abort();
}

void CFtpConnection::DropTransfer()
{
    const bool upload = m_Uploading;
    if (m_Downloading || m_Uploading)
        ClearTransferState();
    DropDataConnection(upload);
}

// One upload, download or listing, from the moment it is under way to its end. However the
// method leaves (a result, a failure, an exception), the transfer ends the same way: its state
// cleared; unless it succeeded, its data connection dropped; a final reply still owed stays
// owed to the next command. A download whose last wait ran out stays in progress instead.
class CFtpConnection::TransferScope
{
public:
    enum Kind { Upload, Download, Listing };
    TransferScope(CFtpConnection *connection, Kind kind) : m_connection(connection), m_kind(kind)
    {
        if (kind == Upload)
            connection->m_Uploading = true;
        else if (kind == Download)
            connection->m_Downloading = true;
        connection->m_localFileFailed = false;
    }
    ~TransferScope()
    {
        CFtpConnection *c = m_connection;
        if (m_end == End::StillRunning)
            return;
        c->ClearTransferState();
        if (m_end != End::Succeeded)
            c->DropDataConnection(m_kind == Upload);
        c->SetPhase(settled(c->m_phase));
    }
    TransferScope(const TransferScope &) = delete;
    TransferScope &operator=(const TransferScope &) = delete;
    void succeeded() { m_end = End::Succeeded; }
    void keepRunning() { m_end = End::StillRunning; }

private:
    enum class End { Failed, Succeeded, StillRunning };
    static FtpTransferPhase settled(FtpTransferPhase phase)
    {
        if (phase == FtpTransferPhase::Ending || phase == FtpTransferPhase::Cancelled)
            return FtpTransferPhase::None;
        if (FtpTransfer::OwesFinalReply(phase) && !FtpTransfer::Cancelled(phase))
            return FtpTransferPhase::ReplyOwed;
        return phase;
    }
    CFtpConnection *m_connection;
    Kind m_kind;
    End m_end = End::Failed;
};

bool CFtpConnection::RefuseRestartPastEnd(qint64 lStartPoint, qint64 localSize)
{
    if (lStartPoint <= localSize)
        return false;
    SetError(FtpErrorOutOfRange, QStringLiteral("The restart point %1 lies past the end of the local file (%2 bytes).")
                                     .arg(lStartPoint)
                                     .arg(localSize));
    return true;
}

bool CFtpConnection::OpenDataConnection(std::optional<qint64> restartAt)
{
    if (!SetUpDataConnection())
        return false;
    if (restartAt && !ProcessRESTCommand(*restartAt)) {
        m_data.Socket()->Abort();
        return false;
    }
    return true;
}

void CFtpConnection::SetLocalFileError(const char *action)
{
    m_localFileFailed = true;
    SetError(FtpErrorLocalFile, QStringLiteral("Can't %1 local file: %2").arg(QLatin1String(action), m_LocalFilePath));
}

bool CFtpConnection::UploadFile(const QString &strLocalFileName, const QString &strRemoteFileName,
                                qint32 vTransferMode, std::optional<qint64> lStartPoint)
{
    Operation operation(this);
    if (operation.refused())
        return false;
    return UploadFileBody(strLocalFileName, strRemoteFileName, vTransferMode, lStartPoint);
}

qint64 CFtpConnection::RemoteFileSize(const QString &strFileName)
{
    Operation operation(this);
    if (operation.refused())
        return -1;
    return ProcessSIZECommand(strFileName, true);
}

qint64 CFtpConnection::ProcessSIZECommand(const QString &strFileName, bool recordRefusal)
{
    return ErrorPath("ProcessSIZECommand", qint64(-1), [&]() -> qint64 {
        QString reply;
        if (!Exchange(QStringLiteral("SIZE"), &strFileName, reply))
            return -1;
        const int code = GetResponseCode(reply);
        if (code == 213) {
            qint64 size = -1;
            return FtpReply::ParseSizeReply(reply, &size) ? size : -1;
        }
        if (recordRefusal)
            ProcessFtpResponse(code);
        return -1;
    });
}

bool CFtpConnection::ContinueUpload(const QString &strLocalFileName, const QString &strRemoteFileName,
                                    qint32 vTransferMode)
{
    Operation operation(this);
    if (operation.refused())
        return false;
    if (RefuseLineBreak(strRemoteFileName))
        return false;
    qint64 start = 0;
    if (CanResumeUpload(vTransferMode) && IsLocalFile(strLocalFileName)) {
        if (!TransferTypeIfNeeded(vTransferMode))
            return false;
        const FtpResume::UploadStart from =
            FtpResume::UploadFrom(ProcessSIZECommand(strRemoteFileName, false), QFileInfo(strLocalFileName).size());
        if (from.alreadyWhole) {
            SetState(FtpStateTransferDone);
            return true;
        }
        start = from.from;
    }
    // From the start: no REST at all (REST 0 is refused by some servers in ASCII type).
    return UploadFileBody(strLocalFileName, strRemoteFileName, vTransferMode,
                          start > 0 ? std::optional<qint64>(start) : std::nullopt);
}

bool CFtpConnection::CanResumeUpload(qint32 vTransferMode) const
{
    return FtpResume::UploadCanGoOn(vTransferMode, ServerHasFeature(QStringLiteral("REST STREAM")),
                                    ServerHasFeature(QStringLiteral("SIZE")));
}

bool CFtpConnection::UploadFileBody(const QString &strLocalFileName, const QString &strRemoteFileName,
                                    qint32 vTransferMode, std::optional<qint64> lStartPoint)
{
    if (RefuseLineBreak(strRemoteFileName))
        return false;
    // A path that names no readable file fails here: nothing is created, nothing sent.
    if (!IsLocalFile(strLocalFileName) || !QFileInfo(strLocalFileName).isReadable()) {
        SetError(FtpErrorLocalFile, QStringLiteral("Local file not found or not readable: %1").arg(strLocalFileName));
        return false;
    }
    if (lStartPoint && RefuseRestartPastEnd(*lStartPoint, QFileInfo(strLocalFileName).size()))
        return false;
    if (!TransferTypeIfNeeded(vTransferMode) || !OpenDataConnection(lStartPoint))
        return false;
    m_LocalFilePath = strLocalFileName;
    m_pendingRaise.reset();
    TransferScope transfer(this, TransferScope::Upload);
    if (!ProcessSTORCommand(strRemoteFileName, lStartPoint.value_or(0)) || m_localFileFailed) {
        if (m_localFileFailed)
            SetLocalFileError("read");  // over whatever the server answered meanwhile
        return false;
    }
    if (m_Uploading) {
        // The server ended the transfer before we had sent everything: whatever it says, it
        // cannot hold the whole file.
        SetError(FtpErrorEarlyReply, QStringLiteral("The server ended the upload after %1 bytes, before all of it was "
                                                    "sent: %2")
                                         .arg(m_BytesSent)
                                         .arg(m_transferFinalReply.trimmed()));
        return false;
    }
    // Complete only once the server has ended its side after ours, without a reset.
    const WaitEnd end = WaitFor([this] { return m_data.Socket()->peerEnd() != CSocketObject::PeerEnd::Open; });
    if (FtpTransfer::Cancelled(m_phase)) {
        ProcessFtpResponse(426);
        return false;
    }
    if (end != WaitEnd::Met)
        return false;
    if (m_data.Socket()->peerEnd() != CSocketObject::PeerEnd::Clean) {
        SetError(FtpErrorPartialFile, QStringLiteral("The data connection broke at the end of the upload; the server "
                                                     "may hold only part of the file."));
        return false;
    }
    SetState(FtpStateTransferDone);
    transfer.succeeded();
    return true;
}

bool CFtpConnection::ProcessSTORCommand(const QString &strRemoteFileName, qint64 lStartPoint)
{
    TransferCommand stor;
    stor.line = QStringLiteral("STOR ") + strRemoteFileName;
    stor.clearsListing = true;
    stor.endsWait = [this] { return m_pendingRaise.has_value(); };
    stor.afterWait = [this](WaitEnd, QString &) {
        // An error the sending raised outside any method comes out here.
        TakePendingRaiseOrThrow();
        return false;
    };
    stor.preliminary = [&] {
        SetState(FtpStateTransferring);
        if (m_Uploading && !m_pump.IsOpen())
            UploadData(lStartPoint);
    };
    return TransferReplies("ProcessSTORCommand", stor);
}

bool CFtpConnection::TransferReplies(const char *procedure, const TransferCommand &command)
{
    return ErrorPath(procedure, false, [&] {
        if (command.clearsListing)
            m_ListingBuffer.clear();
        m_transferFinalReply.clear();
        m_announcedSize = -1;
        // Owed before the line goes out: a handler of its echo may already cancel.
        SetPhase(FtpTransferPhase::CommandSent);
        SendCommandLine(command.line, command.echo);
        QString reply;
        bool afterPreliminary = false;
        for (;;) {
            // After a cancel whose ABOR took the transfer's final reply there is nothing more to
            // wait for; when ABOR was refused, the final reply is still this wait's to take.
            auto answeredByAbort = [this] { return m_phase == FtpTransferPhase::Cancelled; };
            const WaitEnd end = WaitFor([&] {
                return m_control.ReplyWaiting() || isFinishedState(wscControl->state()) || answeredByAbort()
                    || (command.endsWait && command.endsWait());
            }, afterPreliminary);
            if (answeredByAbort()) {
                ProcessFtpResponse(426);  // a cancelled transfer never succeeds
                return false;
            }
            if (command.afterWait && command.afterWait(end, reply))
                break;
            NoteTransferTimeout(end);
            if (end != WaitEnd::Met)
                break;
            TakeReplyOrThrow(reply);
            const int code = GetResponseCode(reply);
            if (code != 150 && code != 125) {
                m_transferFinalReply = reply;
                SetPhase(FtpTransfer::AfterFinalReply(m_phase, FtpTransferPhase::Ending));
                if (FtpTransfer::Cancelled(m_phase)) {
                    ProcessFtpResponse(code == 451 ? code : 426);
                    return false;
                }
                break;
            }
            if (!FtpReply::ParseTransferSize(reply, &m_announcedSize))
                m_announcedSize = -1;
            reply.clear();
            afterPreliminary = true;
            if (m_phase == FtpTransferPhase::CommandSent)
                SetPhase(FtpTransferPhase::Transferring);
            // The server now expects the data connection's TLS handshake (servers differ
            // in what they do with one that comes earlier).
            m_data.Socket()->setTlsHold(false);
            if (command.preliminary)
                command.preliminary();
        }
        const int code = GetResponseCode(reply);
        if (code == 226 || code == 250)
            return true;
        ProcessFtpResponse(code);
        return false;
    });
}

void CFtpConnection::UploadData(qint64 lStartPoint)
{
    ErrorPath("UploadData", false, [&] { return m_pump.IsOpen() ? SendNextPiece() : StartUpload(lStartPoint); });
}

bool CFtpConnection::StartUpload(qint64 lStartPoint)
{
    if (!m_pump.Open(m_LocalFilePath, lStartPoint, m_TransferMode == 0))
        return StopUploadOnLocalFile("open");
    if (lStartPoint > 0)
        m_BytesSent = lStartPoint;
    const qint64 length = m_pump.Length();
    // Binary over a plain connection: the kernel sends the file itself, no copy through us.
    if (m_TransferMode != 0 && length > 0) {
        if (!WaitForDataConnectedOrThrow())
            return false;
        if (m_data.Socket()->SendFile(m_pump.Handle(), qMax<qint64>(0, lStartPoint), length)) {
            m_pump.SentWhole();
            return true;
        }
    }
    qCDebug(lcFtpUpload, "read and write: %lld bytes", qlonglong(length));
    const qint64 size = m_pump.Begin();
    if (!m_pump.Read(size))
        return StopUploadOnLocalFile("read");
    if (!WaitForDataConnectedOrThrow())
        return false;
    SendPiece(size);
    return true;
}

bool CFtpConnection::SendNextPiece()
{
    const qint64 size = m_pump.NextSize();  // 0: the last piece has gone out
    if (!m_pump.Read(size))
        return StopUploadOnLocalFile("read");
    SendPiece(size);
    return true;
}

void CFtpConnection::SendPiece(qint64 size)
{
    if (size == 0)
        FinishUpload();
    else
        m_data.Socket()->SendData(m_pump.WireData(), m_pump.WireSize());
}

bool CFtpConnection::StopUploadOnLocalFile(const char *action)
{
    SetLocalFileError(action);
    m_Uploading = false;
    m_data.Socket()->Abort();
    return false;
}

void CFtpConnection::FinishUpload()
{
    // Ending our side tells the server the file is complete; its own end then tells us it
    // got there (a reset after our last byte means it did not).
    m_data.Socket()->CloseAndLinger();
    if (m_phase == FtpTransferPhase::Transferring)
        SetPhase(FtpTransferPhase::DataSent);
    m_pump.Close();
    SetState(FtpStateTransferDone);
    m_BytesSent = 0;
    m_Uploading = false;
}

bool CFtpConnection::OpenDownloadFile()
{
    // A fresh download replaces an existing file; a resumed one writes from the
    // start point, whether the first data or the preliminary reply comes first.
    m_LocalFile.setFileName(m_LocalFilePath);
    const bool resume = m_downloadStartPoint > 0;
    // Unbuffered: a write that does not fit on the disk fails at that write, not
    // unseen at close, where the download would already count as done.
    const QIODevice::OpenMode mode = QIODevice::Unbuffered
        | (resume ? QIODevice::ReadWrite : (QIODevice::WriteOnly | QIODevice::Truncate));
    // A resumed download ends where the server's data ends: stale bytes past the start go.
    if (!m_LocalFile.open(mode)
        || (resume && m_LocalFile.size() > m_downloadStartPoint && !m_LocalFile.resize(m_downloadStartPoint))
        || (resume && !m_LocalFile.seek(m_downloadStartPoint))) {
        m_LocalFile.close();
        SetLocalFileError("open");
        m_data.Socket()->Abort();
        return false;
    }
    m_LocalFileOpen = true;
    m_BytesReceived = 0;
    return true;
}

bool CFtpConnection::DownloadFile(const QString &strFileName, const QString &strLocalFileName,
                                  qint32 vTransferMode, qint64 lStartPoint)
{
    Operation operation(this);
    if (operation.refused())
        return false;
    if (RefuseLineBreak(strFileName))
        return false;
    if (QFileInfo(strLocalFileName).isDir()) {
        SetError(FtpErrorLocalFile, QStringLiteral("Can't open local file: %1").arg(strLocalFileName));
        return false;
    }
    // A resume writes after what is there: past the local end it would leave a hole of zeros.
    const qint64 localSize = QFileInfo(strLocalFileName).exists() ? QFileInfo(strLocalFileName).size() : 0;
    if (RefuseRestartPastEnd(lStartPoint, localSize))
        return false;
    if (!ChangeTransferType(vTransferMode))
        return false;
    // Sizes count bytes only in binary type; a resume asks for it where the server offers it.
    const bool binary = vTransferMode != 0;
    qint64 expectedSize = -1;
    if (binary && lStartPoint > 0 && ServerHasFeature(QStringLiteral("SIZE")))
        expectedSize = ProcessSIZECommand(strFileName, false);
    if (FtpResume::DownloadAlreadyWhole(lStartPoint, expectedSize)) {
        // Nothing lies after the restart point: the local file is whole already, and no RETR
        // asks the server for bytes it does not have.
        if (localSize > lStartPoint && !QFile::resize(strLocalFileName, lStartPoint)) {
            SetError(FtpErrorLocalFile, QStringLiteral("Can't write local file: %1").arg(strLocalFileName));
            return false;
        }
        SetState(FtpStateTransferDone);
        return true;
    }
    m_asciiHeldCr = false;
    if (!OpenDataConnection(lStartPoint > 0 ? std::optional<qint64>(lStartPoint) : std::nullopt))
        return false;
    m_LocalFilePath = strLocalFileName;
    m_downloadStartPoint = qMax<qint64>(0, lStartPoint);
    TransferScope transfer(this, TransferScope::Download);
    if (!ProcessRETRCommand(strFileName, lStartPoint)) {
        if (m_localFileFailed)
            SetLocalFileError("write");
        NoteDataTlsFailure();
        return false;
    }
    const WaitEnd end = WaitFor([this] { return DataSocketDone() || !m_Downloading; });
    if (end == WaitEnd::TimedOut) {
        transfer.keepRunning();  // until cancelled or broken
        return false;
    }
    if (end == WaitEnd::Stopped)
        return false;
    if (FtpTransfer::Cancelled(m_phase)) {
        ProcessFtpResponse(426);
        return false;
    }
    const bool ended = m_Downloading;  // not torn down by a 426 meanwhile
    if (m_LocalFileOpen) {
        const QByteArray tail = FtpAscii::Flush(&m_asciiHeldCr);
        if (!tail.isEmpty() && !WriteDownloaded(tail.constData(), tail.size()))
            SetLocalFileError("write");
    }
    const bool noData = ended && !m_LocalFileOpen && !m_localFileFailed;
    const qint64 received = m_BytesReceived;
    ClearTransferState();  // the file closed before anyone hears that it is done
    if (NoteDataTlsFailure())
        return false;
    // Sizes count bytes only in binary type.
    if (ended && !m_localFileFailed
        && !DownloadEndedWhole(received, binary ? expectedSize : -1, binary ? m_announcedSize : -1))
        return false;
    if (noData && !m_control.LastPiece().startsWith(QLatin1String("426"))) {
        // A whole transfer without data: an empty file (or nothing after the restart point)
        // now replaces the local one, as its first byte would have.
        m_Downloading = true;
        const bool opened = OpenDownloadFile();
        ClearTransferState();
        if (!opened)
            return false;
    }
    SetState(FtpStateTransferDone);
    if (m_control.LastPiece().startsWith(QLatin1String("426"))) {
        ProcessFtpResponse(426);
        return false;
    }
    if (m_localFileFailed) {
        SetLocalFileError("write");
        return false;
    }
    transfer.succeeded();
    return true;
}

bool CFtpConnection::NoteDataTlsFailure()
{
    // The data connection's TLS failed (or carried clear text before its handshake): that is
    // the cause, whatever the server then answered the transfer with.
    const qint32 number = m_data.Socket()->LastErrorNumber();
    if (number != CSocketObject::ErrorTlsHandshake && number != CSocketObject::ErrorTlsCertificate)
        return false;
    ProcessWinsockError(number, m_data.Socket()->LastErrorDescription());
    return true;
}

bool CFtpConnection::DownloadEndedWhole(qint64 received, qint64 serverSize, qint64 announced)
{
    const qint64 total = m_downloadStartPoint + received;
    // What arrived stays in the local file, so a resume can go on from there.
    if (m_data.Socket()->peerEnd() != CSocketObject::PeerEnd::Clean) {
        SetError(FtpErrorPartialFile,
                 QStringLiteral("Partial file: the data connection broke after %1 bytes%2; what arrived is kept.")
                     .arg(total)
                     .arg(m_data.Protected() ? QStringLiteral(" (no TLS close)") : QString()));
        return false;
    }
    qint64 expectedSize = -1;
    if (!FtpResume::DownloadWhole(m_downloadStartPoint, received, serverSize, announced, &expectedSize)) {
        SetError(FtpErrorPartialFile, QStringLiteral("Partial file: %1 of %2 bytes arrived; what arrived is kept.")
                                          .arg(total)
                                          .arg(expectedSize));
        return false;
    }
    return true;
}

bool CFtpConnection::ProcessRETRCommand(const QString &strFileName, qint64 /*lStartPoint*/)
{
    TransferCommand retr;
    retr.line = QStringLiteral("RETR ") + strFileName;
    retr.clearsListing = true;
    retr.endsWait = [this] { return !m_Downloading && !FtpTransfer::Cancelled(m_phase); };
    retr.afterWait = [this](WaitEnd end, QString &reply) {
        if (end != WaitEnd::Met || m_Downloading || FtpTransfer::Cancelled(m_phase))
            return false;
        // A break or a 426 ended the download: whatever reply is there is final.
        if (TakeReply(reply))
            SetPhase(FtpTransfer::AfterFinalReply(m_phase, FtpTransferPhase::Ending));
        return true;
    };
    // The local file is created (or truncated) by the first data byte, not here: a transfer
    // that fails before any data leaves it as it was.
    retr.preliminary = [this] { SetState(FtpStateTransferring); };
    return TransferReplies("ProcessRETRCommand", retr);
}

bool CFtpConnection::ProcessABORCommand()
{
    return ErrorPath("ProcessABORCommand", false, [&] {
        const FtpTransferPhase before = m_phase;
        const bool owed = FtpTransfer::OwesFinalReply(before);
        SetPhase(owed ? FtpTransferPhase::AbortingReplyOwed : FtpTransferPhase::Aborting);
        // However ABOR ends, a cancelled transfer stays cancelled (its final reply still owed
        // when ABOR did not take it); an ABOR outside a transfer leaves the phase as it was.
        struct AbortEnd
        {
            CFtpConnection *c;
            FtpTransferPhase before;
            ~AbortEnd()
            {
                if (!FtpTransfer::Cancelled(before))
                    c->SetPhase(before);
                else
                    c->SetPhase(FtpTransfer::OwesFinalReply(c->m_phase) ? FtpTransferPhase::CancelledReplyOwed
                                                                        : FtpTransferPhase::Cancelled);
            }
        } abortEnd{this, before};
        // Telnet IP, then Synch (urgent data ending in IAC, then DM): a server busy with the
        // transfer learns of the command from the urgent signal (RFC 959 4.1.3).
        // Over TLS there is no urgent data (it would break the record stream): ABOR alone.
        if (!wscControl->IsEncrypted()) {
            wscControl->SendUrgent(QByteArray("\xFF\xF4\xFF", 3));
            wscControl->SendData(QByteArray("\xF2", 1));
        }
        SendCommandLine(QStringLiteral("ABOR"));
        // Our end of the data connection goes now: a cancelled download gets no byte more,
        // and a server that reads no command during a transfer sees the transfer fail.
        DropTransfer();

        QString reply;
        auto next = [&]() -> int {
            const WaitEnd end = WaitFor([this] { return m_control.ReplyWaiting() || isFinishedState(wscControl->state()); });
            if (end != WaitEnd::Met)
                return -1;
            TakeReplyOrThrow(reply);
            return GetResponseCode(reply);
        };
        // The transfer's replies come first: a preliminary one still unread, then its end
        // (426 or 451 when ABOR stopped it, 226 when it had ended), then ABOR's own answer.
        int code = next();
        while (owed && code >= 100 && code < 200)
            code = next();
        if (code < 0)
            return false;
        const bool refused = code == 500 || code == 501 || code == 502;
        if (owed && !refused) {
            SetPhase(FtpTransfer::AfterFinalReply(m_phase, FtpTransferPhase::None));
            if (code != 225) {
                code = next();
                if (code < 0)
                    return false;
            }
        }
        if (code == 225 || code == 226)
            return true;
        ProcessFtpResponse(code);
        return false;
    });
}

bool CFtpConnection::CancelTransfer()
{
    const bool owed = FtpTransfer::OwesFinalReply(m_phase);
    const bool transferRunning = m_Downloading || m_Uploading || owed;
    Operation operation(this, transferRunning);
    if (operation.refused())
        return false;
    if (transferRunning)
        SetPhase(owed ? FtpTransferPhase::CancelledReplyOwed : FtpTransferPhase::Cancelled);
    const bool result = ProcessABORCommand();
    if (m_Downloading || m_Uploading)
        DropTransfer();
    m_LocalFileOpen = false;
    if (m_waitDepth == 0)
        m_TimeoutTimer->StopTimer();
    return result;
}

// ---------------------------------------------------------------------------
// Listing

bool CFtpConnection::ProcessLISTCommand()
{
    TransferCommand list;
    list.line = QStringLiteral("LIST");
    list.echo = QStringLiteral("LIST");
    return TransferReplies("ProcessLISTCommand", list);
}

bool CFtpConnection::ProcessMLSDCommand()
{
    TransferCommand mlsd;
    mlsd.line = QStringLiteral("MLSD");
    mlsd.echo = QStringLiteral("MLSD");
    return TransferReplies("ProcessMLSDCommand", mlsd);
}

bool CFtpConnection::ServerListsMlst() const
{
    // FEAT names the facts after it: "MLST type*;size*;modify*;"
    for (const QString &feature : m_features)
        if (feature == QLatin1String("MLST") || feature.startsWith(QLatin1String("MLST ")))
            return true;
    return false;
}

bool CFtpConnection::EnumFiles(CFtpFiles *&oFiles)
{
    Operation operation(this);
    if (operation.refused())
        return false;
    if (!SetUpDataConnection())
        return false;
    SetState(FtpStateListing);
    m_listingTooLong = false;
    TransferScope transfer(this, TransferScope::Listing);
    auto tooLong = [this] {
        SetError(FtpErrorTooLong, QStringLiteral("The listing is longer than %1 bytes.").arg(MaxListing));
        return false;
    };
    // MLSD gives exact UTC times and types instead of text meant for people. A server that
    // lists MLST but does not know MLSD (500, 502, 504) is asked with LIST.
    bool machine = m_useMlsd && ServerListsMlst();
    bool sent = machine ? ProcessMLSDCommand() : ProcessLISTCommand();
    const int refusal = GetResponseCode(m_control.LastPiece());
    if (!sent && machine && (refusal == 500 || refusal == 502 || refusal == 504)) {
        m_data.Socket()->Abort();
        machine = false;
        if (!SetUpDataConnection())
            return false;
        sent = ProcessLISTCommand();
    }
    if (!sent) {
        NoteDataTlsFailure();
        return m_listingTooLong ? tooLong() : false;
    }
    // Complete only when the data connection ended cleanly (over TLS with its close alert):
    // a listing cut short would read as a folder with fewer files.
    const WaitEnd end = WaitFor([this] { return DataSocketDone(); });
    if (m_listingTooLong)
        return tooLong();
    if (end != WaitEnd::Met)
        return false;
    if (m_data.Socket()->peerEnd() != CSocketObject::PeerEnd::Clean) {
        if (!NoteDataTlsFailure())
            SetError(FtpErrorPartialFile, QStringLiteral("The listing's data connection broke before its end."));
        return false;
    }
    const QString text = m_control.Decode(m_ListingBuffer);
    oFiles = machine ? FtpListing::ParseMachineListing(text) : FtpListing::ParseDirectoryListing(text);
    SetState(FtpStateListingDone);
    transfer.succeeded();
    return true;
}
