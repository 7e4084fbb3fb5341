#include "CFtpConnection.h"

#include "FtpListing.h"
#include "FtpReply.h"
#include "FtpResume.h"

#include <QFileInfo>

namespace {

// Limits on what a server may send before this client gives up on it.
constexpr qsizetype MaxListing = 128 * 1024 * 1024;

}  // namespace

CFtpConnection::CFtpConnection(QObject *parent) : FtpSession(parent), m_data(*this)
{
    CSocketObject *const wscData = m_data.Socket();
    connect(wscData, &CSocketObject::DataArrival, this, &CFtpConnection::wscData_DataArrival);
    connect(wscData, &CSocketObject::SendProgress, this, &CFtpConnection::wscData_SendProgress);
    connect(wscData, &CSocketObject::SendComplete, this, &CFtpConnection::wscData_SendComplete);
    connect(wscData, &CSocketObject::FileSendFailed, this, &CFtpConnection::wscData_FileSendFailed);
}

CFtpConnection::~CFtpConnection()
{
    // Released without QUIT: both sockets are simply closed.
    BreakeConnection();
    // Nothing of this class may run once its members are gone: the session's end aborts the sockets.
    m_data.Socket()->disconnect(this);
    m_data.Socket()->Abort();
}

void CFtpConnection::setTimeout(qint16 value)
{
    m_Timeout = value;
    m_TimeoutTimer->setTimeoutValue(value);
}

// ---------------------------------------------------------------------------
// The transfer's phase and the session's hooks

void CFtpConnection::setEncoding(const QString &name)
{
    m_control.SetEncoding(name);
}

void CFtpConnection::SetPhase(FtpTransferPhase phase)
{
    SetPhase(m_transfer.kind, phase);
}

void CFtpConnection::SetPhase(FtpTransferKind kind, FtpTransferPhase phase)
{
    if (phase == m_transfer.phase && kind == m_transfer.kind)
        return;
    qCDebug(lcFtpTransfer, "%s, %s -> %s, %s", FtpTransfer::KindName(m_transfer.kind),
            FtpTransfer::PhaseName(m_transfer.phase), FtpTransfer::KindName(kind), FtpTransfer::PhaseName(phase));
    m_transfer = FtpTransfer::State{kind, phase};
}

bool CFtpConnection::TransferRunning() const
{
    if (m_transfer.kind == FtpTransferKind::Upload)
        return (m_transfer.phase == FtpTransferPhase::CommandSent || m_transfer.phase == FtpTransferPhase::Transferring)
            && !m_localFileFailed && !m_pendingRaise;
    return m_transfer.kind == FtpTransferKind::Download;
}

bool CFtpConnection::PiecesOwed() const
{
    return m_transfer.kind == FtpTransferKind::Upload && m_transfer.phase == FtpTransferPhase::Transferring
        && m_pump.IsOpen() && !m_localFileFailed && !m_pendingRaise;
}

void CFtpConnection::CommandSent()
{
    // A transfer reply still owed after a time-out is, as ever, taken by the next command.
    SetPhase(FtpTransfer::AfterFinalReply(m_transfer.phase, FtpTransferPhase::None));
}

void CFtpConnection::AbortReplyArriving()
{
    if (FtpTransfer::EndsSessionOn426(m_transfer.phase))
        TearDownOn426();
}

void CFtpConnection::TearDownOn426()
{
    EndTransfer(true);
    wscControl->Close();
    m_Busy = false;
}

void CFtpConnection::TakePendingRaiseOrThrow()
{
    if (!m_pendingRaise)
        return;
    const FtpRaisedError error = *m_pendingRaise;
    m_pendingRaise.reset();
    throw error;
}

// ---------------------------------------------------------------------------
// Connection and login

bool CFtpConnection::ParseTlsPolicy(const QString &text, TlsPolicy *policy)
{
    const QString value = text.trimmed().toLower();
    if (value.isEmpty() || value == QLatin1String("off"))
        *policy = TlsPolicy::Off;
    else if (value == QLatin1String("try"))
        *policy = TlsPolicy::Try;
    else if (value == QLatin1String("required"))
        *policy = TlsPolicy::Required;
    else
        return false;
    return true;
}

bool CFtpConnection::Connect()
{
    Operation operation(this);
    if (operation.refused())
        return false;
    // A new session: the server's default type, no reply owed from the last one.
    m_typeKnown = false;
    SetPhase(FtpTransferPhase::None);
    return OpenSession();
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
    Operation operation(this, TransferRunning());
    if (operation.refused())
        return false;
    if (TransferRunning()) {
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
    EndTransfer(true);
    m_Busy = false;
    StopWaits();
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

void CFtpConnection::wscData_DataArrival(qint64 bytesTotal)
{
    if (bytesTotal == 0)
        return;
    if (m_transfer.kind == FtpTransferKind::Download) {
        if (!m_sink.IsOpen() && !m_localFileFailed)
            OpenDownloadFile();
        QByteArray &buffer = m_sink.Buffer();
        if (buffer.size() < CSocketObject::ReceiveBufferSize)
            buffer.resize(CSocketObject::ReceiveBufferSize);
        for (;;) {
            const qint64 count = m_data.Socket()->GetData(buffer.data(), buffer.size());
            if (count <= 0)
                break;
            if (!m_sink.IsOpen())
                continue;  // the local file could not be opened: the data is dropped
            if (!m_sink.Write(buffer.constData(), count)) {
                SetLocalFileError("write");
                m_data.Socket()->Abort();
                break;
            }
            m_outcome.bytesMoved = m_sink.Received();
            emit DownloadProgress(m_sink.Received());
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

void CFtpConnection::wscData_SendProgress(qint64 bytesSent, qint64 /*bytesRemaining*/)
{
    m_BytesSent += m_pump.IsOpen() ? m_pump.LocalBytes(bytesSent) : bytesSent;
    ReportUploaded(m_BytesSent - (m_pump.Ascii() ? 0 : m_data.Socket()->UnsentBytes()));
    // Bytes that left are progress: an upload longer than the time-out goes on while they move.
    NoteProgress();
}

void CFtpConnection::ReportUploaded(qint64 bytes)
{
    m_outcome.bytesMoved = bytes;
    if (bytes == m_reportedUpload)
        return;
    m_reportedUpload = bytes;
    emit UploadProgress(bytes);
}

void CFtpConnection::wscData_FileSendFailed()
{
    // As when a piece cannot be read: the file is no longer what the send began with.
    if (!PiecesOwed())
        return;
    StopUploadOnLocalFile("read");
    NoteProgress();
}

void CFtpConnection::wscData_SendComplete()
{
    if (PiecesOwed()) {
        try {
            UploadData(0);
        } catch (const FtpRaisedError &error) {
            // Not thrown through the event loop: the STOR wait raises it.
            m_pendingRaise = error;
            m_data.Socket()->Reset();
            WakeWaits();
        }
    }
    NoteProgress();
}

// ---------------------------------------------------------------------------
// Transfers

bool CFtpConnection::ProcessTYPECommand(qint32 vTransferMode)
{
    const QString type = vTransferMode == 0 ? QStringLiteral("A") : QStringLiteral("I");
    // Any positive completion sets the type (RFC 959 names 200; some servers answer otherwise).
    return CompletionCommand("ProcessTYPECommand", QStringLiteral("TYPE"), &type);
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
    m_sink.Close();
    m_pump.Close();
    m_ListingBuffer.clear();
    m_BytesSent = 0;
    m_reportedUpload = -1;
}

void CFtpConnection::EndTransfer(bool dropData)
{
    const bool upload = m_transfer.kind == FtpTransferKind::Upload;
    if (m_transfer.kind != FtpTransferKind::None) {
        ClearTransferState();
        SetPhase(FtpTransferKind::None, m_transfer.phase);
    }
    if (!dropData)
        return;
    // A broken or cancelled upload ends with a reset, so that the server records an incomplete
    // file rather than a complete (short) one.
    if (upload)
        m_data.Socket()->Reset();
    else
        m_data.Socket()->Abort();
}

// One upload, download or listing, from the moment it is under way to its end. However the
// method leaves (a result, a failure, an exception), the transfer ends the same way: its state
// cleared; unless it succeeded, its data connection dropped; a final reply still owed stays
// owed to the next command. A download whose last wait ran out stays in progress instead.
class CFtpConnection::TransferScope
{
public:
    TransferScope(CFtpConnection *connection, FtpTransferKind kind) : m_connection(connection)
    {
        // A download left running by a time-out is over now: a new transfer takes the data connection.
        connection->EndTransfer(false);
        connection->SetPhase(kind, connection->m_transfer.phase);
        connection->m_localFileFailed = false;
    }
    ~TransferScope()
    {
        CFtpConnection *c = m_connection;
        if (m_end == End::StillRunning)
            return;
        c->EndTransfer(m_end != End::Succeeded);
        c->SetPhase(settled(c->m_transfer.phase));
    }
    TransferScope(const TransferScope &) = delete;
    TransferScope &operator=(const TransferScope &) = delete;
    void succeeded() { m_end = End::Succeeded; }
    void keepRunning() { m_end = End::StillRunning; }

private:
    enum class End { Failed, Succeeded, StillRunning };
    static FtpTransferPhase settled(FtpTransferPhase phase)
    {
        if (phase == FtpTransferPhase::Ending || phase == FtpTransferPhase::EndedEarly
            || phase == FtpTransferPhase::Cancelled)
            return FtpTransferPhase::None;
        if (FtpTransfer::OwesFinalReply(phase) && !FtpTransfer::Cancelled(phase))
            return FtpTransferPhase::ReplyOwed;
        return phase;
    }
    CFtpConnection *m_connection;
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
    if (!m_data.Open(m_PassiveMode))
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
    TransferScope transfer(this, FtpTransferKind::Upload);
    if (!ProcessSTORCommand(strRemoteFileName, lStartPoint.value_or(0)) || m_localFileFailed) {
        if (m_localFileFailed)
            SetLocalFileError("read");  // over whatever the server answered meanwhile
        else if (!FtpTransfer::Cancelled(m_transfer.phase) && m_transferFinalReply.startsWith(QLatin1String("426")))
            // Cut short by the server, as a download can be: a partial file, in its words.
            SetError(FtpErrorPartialFile, QStringLiteral("Partial file: the server cut the upload short: %1")
                                              .arg(m_transferFinalReply.simplified()));
        return false;
    }
    if (m_transfer.phase == FtpTransferPhase::EndedEarly) {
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
    if (FtpTransfer::Cancelled(m_transfer.phase)) {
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
    // The server has ended its side after ours: it has every byte (an empty file has no progress).
    m_outcome.bytesMoved = m_BytesSent;
    if (m_reportedUpload >= 0)
        ReportUploaded(m_BytesSent);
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
        if (m_transfer.phase == FtpTransferPhase::Transferring && !m_pump.IsOpen() && !m_localFileFailed)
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
            auto answeredByAbort = [this] { return m_transfer.phase == FtpTransferPhase::Cancelled; };
            const WaitEnd end = WaitFor([&] {
                return m_control.ReplyWaiting() || ControlEnded() || answeredByAbort()
                    || (command.endsWait && command.endsWait());
            }, afterPreliminary);
            if (answeredByAbort()) {
                ProcessFtpResponse(426);  // a cancelled transfer never succeeds
                return false;
            }
            if (command.afterWait && command.afterWait(end, reply))
                break;
            if (end == WaitEnd::TimedOut)
                m_data.NoteTimedOut();
            if (end != WaitEnd::Met)
                break;
            TakeReplyOrThrow(reply);
            const int code = GetResponseCode(reply);
            if (code != 150 && code != 125) {
                m_transferFinalReply = reply;
                const bool early = m_transfer.kind == FtpTransferKind::Upload
                    && (m_transfer.phase == FtpTransferPhase::CommandSent
                        || m_transfer.phase == FtpTransferPhase::Transferring);
                SetPhase(FtpTransfer::AfterFinalReply(
                    m_transfer.phase, early ? FtpTransferPhase::EndedEarly : FtpTransferPhase::Ending));
                if (FtpTransfer::Cancelled(m_transfer.phase)) {
                    ProcessFtpResponse(code == 451 ? code : 426);
                    return false;
                }
                break;
            }
            if (!FtpReply::ParseTransferSize(reply, &m_announcedSize))
                m_announcedSize = -1;
            m_outcome.bytesMoved = qMax<qint64>(0, m_outcome.bytesMoved);  // the transfer began
            reply.clear();
            afterPreliminary = true;
            if (m_transfer.phase == FtpTransferPhase::CommandSent)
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
    ErrorPath("UploadData", false, [&] {
        if (!m_pump.IsOpen() && lStartPoint > 0)
            m_BytesSent = lStartPoint;
        const FtpUploadPump::Step step = m_pump.IsOpen()
            ? m_pump.Next(m_data)
            : m_pump.Start(m_LocalFilePath, lStartPoint, m_TransferMode == 0, m_data);
        switch (step) {
        case FtpUploadPump::Step::Sent:
            return true;
        case FtpUploadPump::Step::Finished:
            // Our side ended after the last piece: the server's end then tells whether the file got there.
            if (m_transfer.phase == FtpTransferPhase::Transferring)
                SetPhase(FtpTransferPhase::DataSent);
            SetState(FtpStateTransferDone);
            return true;
        case FtpUploadPump::Step::OpenFailed:
            return StopUploadOnLocalFile("open");
        case FtpUploadPump::Step::ReadFailed:
            return StopUploadOnLocalFile("read");
        case FtpUploadPump::Step::NotConnected:
            // A reply came first (or the time-out, or a stop): the transfer's wait takes it, and
            // a preliminary reply again starts the pump again.
            m_pump.Close();
            break;
        }
        return false;
    });
}

bool CFtpConnection::StopUploadOnLocalFile(const char *action)
{
    SetLocalFileError(action);
    m_data.Socket()->Abort();
    return false;
}

bool CFtpConnection::OpenDownloadFile()
{
    if (m_sink.Open(m_LocalFilePath))
        return true;
    SetLocalFileError("open");
    m_data.Socket()->Abort();
    return false;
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
    // Sizes count bytes only in binary type.
    const bool binary = vTransferMode != 0;
    qint64 expectedSize = -1;
    // Whatever FEAT lists: many servers that refuse FEAT know SIZE (a refusal means unknown).
    if (binary)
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
    if (!OpenDataConnection(lStartPoint > 0 ? std::optional<qint64>(lStartPoint) : std::nullopt))
        return false;
    m_LocalFilePath = strLocalFileName;
    m_sink.Prepare(lStartPoint, vTransferMode == 0);
    TransferScope transfer(this, FtpTransferKind::Download);
    if (!ProcessRETRCommand(strFileName, lStartPoint)) {
        if (m_localFileFailed)
            SetLocalFileError("write");
        NoteDataTlsFailure();
        return false;
    }
    const WaitEnd end = WaitFor([this] { return m_data.Done() || m_transfer.kind != FtpTransferKind::Download; });
    if (end == WaitEnd::TimedOut) {
        transfer.keepRunning();  // until cancelled or broken
        return false;
    }
    if (end == WaitEnd::Stopped)
        return false;
    if (FtpTransfer::Cancelled(m_transfer.phase)) {
        ProcessFtpResponse(426);
        return false;
    }
    const bool ended = m_transfer.kind == FtpTransferKind::Download;  // not torn down by a 426 meanwhile
    if (m_sink.IsOpen() && !m_sink.Finish())
        SetLocalFileError("write");
    const bool noData = ended && !m_sink.IsOpen() && !m_localFileFailed;
    const qint64 received = m_sink.Received();
    EndTransfer(false);  // the file closed before anyone hears that it is done
    if (NoteDataTlsFailure())
        return false;
    // Sizes count bytes only in binary type.
    if (ended && !m_localFileFailed
        && !DownloadEndedWhole(received, binary ? expectedSize : -1, binary ? m_announcedSize : -1))
        return false;
    if (noData && !m_control.LastPiece().startsWith(QLatin1String("426"))) {
        // A whole transfer without data: an empty file (or nothing after the restart point)
        // now replaces the local one, as its first byte would have.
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
    const qint64 total = m_sink.StartPoint() + received;
    // What arrived stays in the local file, so a resume can go on from there.
    if (m_data.Socket()->peerEnd() != CSocketObject::PeerEnd::Clean) {
        SetError(FtpErrorPartialFile,
                 QStringLiteral("Partial file: the data connection broke after %1 bytes%2; what arrived is kept.")
                     .arg(total)
                     .arg(m_dataProtected ? QStringLiteral(" (no TLS close)") : QString()));
        return false;
    }
    qint64 expectedSize = -1;
    if (!FtpResume::DownloadWhole(m_sink.StartPoint(), received, serverSize, announced, &expectedSize)) {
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
    retr.endsWait = [this] {
        return m_transfer.kind != FtpTransferKind::Download && !FtpTransfer::Cancelled(m_transfer.phase);
    };
    retr.afterWait = [this](WaitEnd end, QString &reply) {
        if (end != WaitEnd::Met || m_transfer.kind == FtpTransferKind::Download || FtpTransfer::Cancelled(m_transfer.phase))
            return false;
        // A break or a 426 ended the download: whatever reply is there is final.
        if (TakeReply(reply))
            SetPhase(FtpTransfer::AfterFinalReply(m_transfer.phase, FtpTransferPhase::Ending));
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
        const FtpTransferPhase before = m_transfer.phase;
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
                    c->SetPhase(FtpTransfer::OwesFinalReply(c->m_transfer.phase) ? FtpTransferPhase::CancelledReplyOwed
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
        EndTransfer(true);

        QString reply;
        auto next = [&]() -> int {
            const WaitEnd end = WaitFor([this] { return m_control.ReplyWaiting() || ControlEnded(); });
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
            SetPhase(FtpTransfer::AfterFinalReply(m_transfer.phase, FtpTransferPhase::None));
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
    const bool owed = FtpTransfer::OwesFinalReply(m_transfer.phase);
    const bool transferRunning = TransferRunning() || owed;
    Operation operation(this, transferRunning);
    if (operation.refused())
        return false;
    if (transferRunning)
        SetPhase(owed ? FtpTransferPhase::CancelledReplyOwed : FtpTransferPhase::Cancelled);
    const bool result = ProcessABORCommand();
    EndTransfer(true);
    if (!Waiting())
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
    if (!m_data.Open(m_PassiveMode))
        return false;
    SetState(FtpStateListing);
    m_listingTooLong = false;
    TransferScope transfer(this, FtpTransferKind::Listing);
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
        if (!m_data.Open(m_PassiveMode))
            return false;
        sent = ProcessLISTCommand();
    }
    if (!sent) {
        NoteDataTlsFailure();
        return m_listingTooLong ? tooLong() : false;
    }
    // Complete only when the data connection ended cleanly (over TLS with its close alert):
    // a listing cut short would read as a folder with fewer files.
    const WaitEnd end = WaitFor([this] { return m_data.Done(); });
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
