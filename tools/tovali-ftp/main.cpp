// tovali-ftp: a command-line FTP client on CFtpConnection.
//   tovali-ftp HOST [--port N] [--user U] [--timeout S] [--verbose] [--passive]
//              [--type ascii|binary] [--rest N] [--continue] [--encoding NAME]
//              [--tls try|required] [--cacert FILE] [--no-verify] COMMAND ARGS
// The password comes from $FTP_PASSWORD only, never from the command line.

#include "ftp/CFtpConnection.h"
#include "ftp/CSocketObject.h"

#include "ftp/CFtpFile.h"
#include "ftp/CFtpFiles.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringEncoder>
#include <QTextStream>

#include <cstdio>
#include <langinfo.h>
#include <memory>
#include <unistd.h>

namespace {

QTextStream &err()
{
    // One function-static stream per process, so all error text goes through the same buffer in
    // order; Qt::endl or flush() pushes it out.
    static QTextStream stream(stderr);
    return stream;
}

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Exit statuses, as curl numbers the same failures.
enum ExitStatus {
    ExitOk = 0,
    ExitFailed = 1,
    ExitUsage = 2,
    ExitConnect = 7,       // no connection to the server
    ExitPartialFile = 18,  // a transfer ended before all of the file had moved
    ExitTimeout = 28,
    ExitLoginRefused = 67,
    ExitRemoteMissing = 78,
};

// What failed: the connection and login, fetching a remote file, or anything else.
enum class Step { Connect, Get, Other };

// The same code maps differently depending on the step. Login codes give 67 only while connecting,
// "file unavailable" gives 78 only for get, and network or greeting codes give 7 only while
// connecting. Outside those steps each of them, like any unlisted code, gives 1.
int exitStatusFor(qint32 code, Step step)
{
    switch (code) {
    case FtpErrorPartialFile:
    case FtpErrorEarlyReply:
        return ExitPartialFile;
    case FtpErrorTimeout:
        return ExitTimeout;
    case FtpErrorNotLoggedIn:
    case FtpErrorNeedAccount:
    case FtpErrorNeedPassword:
    case FtpErrorNeedAccountForStoring:
    case FtpErrorLoginRefused:
        return step == Step::Connect ? ExitLoginRefused : ExitFailed;
    case FtpErrorFileUnavailable:
        return step == Step::Get ? ExitRemoteMissing : ExitFailed;
    case FtpErrorAddressNotAvailable:
    case FtpErrorConnectionAborted:
    case FtpErrorConnectionRefused:
    case FtpErrorConnectionReset:
    case FtpErrorHostNotFound:
    case FtpErrorHostNotFoundTryAgain:
    case FtpErrorNetworkDown:
    case FtpErrorNetworkUnreachable:
    case FtpErrorNoDataRecord:
    case FtpErrorNameServerFailure:
    case FtpErrorConnectTimedOut:
    case FtpErrorServiceNotReady:
    case FtpErrorServiceNotAvailable:
    case FtpErrorGreetingRefused:
    case FtpErrorNotFtpServer:
        return step == Step::Connect ? ExitConnect : ExitFailed;
    default:
        return ExitFailed;
    }
}

int fail(const CFtpConnection &ftp, Step step = Step::Other)
{
    // The code is read first because the text shown and the exit status below both depend on it.
    const qint32 code = ftp.FtpGetLastError();
    QString text = ftp.GetFtpErrorDescription();
    // A code that records no text leaves an earlier failure's text behind.
    if (code == FtpErrorTimeout)
        text = QStringLiteral("Timed out waiting for the server.");
    else if (FtpErrors::CodeStoresNoText(code) || text.isEmpty())
        text = FtpErrors::MeaningOfCode(code);
    // Printed as "code: text" on stderr, the form the usage text promises for status 1.
    err() << code << ": " << text << Qt::endl;
    // The component's reading of the reply decides a refused login, whatever its number.
    if (step == Step::Connect && ftp.LastReplyClass() == FtpReplyClass::RefusedLogin)
        return ExitLoginRefused;
    // Without a refused-login reply class, the status comes from the code number alone.
    return exitStatusFor(code, step);
}

// Names typed on the command line go out as typed: in the locale's encoding, as other
// command-line clients send them. The C locale names ASCII, yet Qt reads arguments as UTF-8 there.
QString localeEncoding()
{
    // main calls this only after QCoreApplication is built. A codeset Qt cannot encode also falls
    // back to UTF-8, so the encoder check in main passes for the default.
    const QString codeset = QString::fromLatin1(nl_langinfo(CODESET));
    if (codeset.isEmpty() || codeset == QLatin1String("ANSI_X3.4-1968")
        || !QStringEncoder(codeset.toLatin1().constData()).isValid())
        return QStringLiteral("UTF-8");
    return codeset;
}

int usage(const QString &message)
{
    err() << "tovali-ftp: " << message << "\n"
          << "usage: tovali-ftp HOST [--port N] [--user U] [--timeout S] [--verbose] [--passive]\n"
          << "                  [--type ascii|binary] [--rest N] [--continue] [--encoding NAME]\n"
          << "                  [--tls try|required] [--cacert FILE] [--no-verify] COMMAND ARGS\n"
          << "commands: pwd | mkdir DIR | rmdir DIR | rm FILE | mv OLD NEW | cd DIR |\n"
          << "          put LOCAL REMOTE | get REMOTE LOCAL | ls [--json] [--list] [DIR]\n"
          << "ls uses MLSD where the server offers it; --list asks for LIST. With --verbose, the\n"
          << "listing lines that were read as no entry are printed on standard error.\n"
          << "--tls try: TLS (AUTH TLS) when the server offers it; --tls required: fail before the\n"
          << "login unless TLS stands. --cacert FILE: PEM CA certificates trusted instead of the system's.\n"
          << "put checks the server's size afterwards where FEAT lists SIZE (binary type); --no-verify skips it.\n"
          << "The password is read from the environment variable FTP_PASSWORD.\n"
          << "--type ascii: LF in local files, CR LF on the wire (sizes are compared only in binary).\n"
          << "exit status: 0 done; 1 other failure (code: text on stderr); 2 usage; 7 no connection to the\n"
          << "server (refused, its greeting refused us, or no FTP server); 18 partial file (transfer cut\n"
          << "short or sizes differ); 28 time-out (no complete reply or data byte within --timeout seconds);\n"
          << "67 login refused (any reply to USER or PASS but the next step); 78 remote file not found (get)."
          << Qt::endl;
    return ExitUsage;
}

QString humanBytes(double bytes)
{
    static const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(bytes, 0, 'f', unit == 0 ? 0 : 1).arg(QLatin1String(units[unit]));
}

// A progress line on stderr, redrawn at most ten times a second, only on a terminal.
class ProgressBar
{
public:
    // Drawing is on only when stderr is a terminal, so a redirected stderr gets no carriage-return
    // lines.
    explicit ProgressBar(qint64 total) : m_total(total), m_enabled(isatty(fileno(stderr)) != 0) { m_clock.start(); }
    ~ProgressBar()
    {
        // Ends the redrawn line so later error text starts on a fresh line.
        if (m_enabled && m_drawn)
            std::fputs("\n", stderr);
    }
    void update(qint64 bytes, bool force = false)
    {
        // Draws at most once per 100 ms of the clock; force draws anyway, as the final update
        // after a transfer does.
        if (!m_enabled || (!force && m_clock.elapsed() - m_lastDraw < 100))
            return;
        m_lastDraw = m_clock.elapsed();
        // Elapsed time is at least 1 ms, so the speed division never divides by zero at the first
        // draw.
        const double seconds = qMax<qint64>(1, m_clock.elapsed()) / 1000.0;
        const QString speed = humanBytes(bytes / seconds) + QStringLiteral("/s");
        QString line;
        if (m_total > 0) {
            const int width = 30;
            // The fraction is clamped to 0..1 in case bytes exceed the expected total. For
            // example, 250 of 1000 bytes gives int(0.25 * 30) = 7 '#' marks and 25 %.
            const double fraction = qBound(0.0, double(bytes) / double(m_total), 1.0);
            const int filled = int(fraction * width);
            line = QStringLiteral("\r[%1%2] %3% %4 %5   ")
                       .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char(' ')))
                       .arg(int(fraction * 100), 3)
                       .arg(humanBytes(double(bytes)), speed);
        } else {
            // With a total of 0 (as get passes), only bytes and speed are shown.
            line = QStringLiteral("\r%1 %2   ").arg(humanBytes(double(bytes)), speed);
        }
        std::fputs(line.toLocal8Bit().constData(), stderr);
        std::fflush(stderr);
        m_drawn = true;
    }

private:
    qint64 m_total;
    bool m_enabled;
    bool m_drawn = false;
    QElapsedTimer m_clock;
    // Starting 1000 ms back lets the very first update draw at once.
    qint64 m_lastDraw = -1000;
};

QString dateText(const CFtpFile &file)
{
    const QDateTime when = file.LastWriteTime();
    // An invalid time or the component's zero time gives an empty string, which becomes JSON null
    // and an empty date column.
    return when.isValid() && when != CFtpFile::ZeroDateTime() ? when.toString(Qt::ISODate) : QString();
}

QJsonObject entryJson(const CFtpFile &file)
{
    QJsonObject o;
    o.insert(QStringLiteral("IsDirectory"), file.IsDirectory());
    // JSON numbers are doubles, so sizes are exact only up to 2^53 bytes.
    o.insert(QStringLiteral("FileSize"), double(file.FileSize()));
    const QString when = dateText(file);
    o.insert(QStringLiteral("LastWriteTime"), when.isEmpty() ? QJsonValue() : QJsonValue(when));
    o.insert(QStringLiteral("FileName"), file.FileName());
    o.insert(QStringLiteral("FilePath"), file.FilePath());
    o.insert(QStringLiteral("Permissions"), file.Permissions());
    o.insert(QStringLiteral("Owner"), file.Owner());
    o.insert(QStringLiteral("Group"), file.Group());
    return o;
}

int run(CFtpConnection &ftp, const QString &command, const QStringList &args, const QCommandLineParser &parser)
{
    // Each command needs exactly its own argument count; any other count falls through to the
    // usage message at the end.
    auto need = [&](int count) { return args.size() == count; };
    // Any type but "ascii" counts as binary; main has already rejected every other value.
    const bool binary = parser.value(QStringLiteral("type")).compare(QLatin1String("ascii"), Qt::CaseInsensitive) != 0;
    const qint32 mode = binary ? 1 : 0;
    std::optional<qint64> rest;
    if (parser.isSet(QStringLiteral("rest"))) {
        bool ok = false;
        const qint64 value = parser.value(QStringLiteral("rest")).toLongLong(&ok);
        // A non-number or a negative offset is a usage error before any command runs.
        if (!ok || value < 0)
            return usage(QStringLiteral("--rest needs a byte offset"));
        rest = value;
    }

    if (command == QLatin1String("pwd") && need(0)) {
        const QString dir = ftp.GetCurrentDirectory();
        // An empty directory alone is no failure; it counts as one only when the component also
        // records an error code.
        if (dir.isEmpty() && ftp.FtpGetLastError() != 0)
            return fail(ftp);
        out() << dir << Qt::endl;
        return 0;
    }
    if (command == QLatin1String("mkdir") && need(1))
        return ftp.CreateDirectory(args[0]) ? 0 : fail(ftp);
    if (command == QLatin1String("rmdir") && need(1))
        return ftp.RemoveDirectory(args[0]) ? 0 : fail(ftp);
    if (command == QLatin1String("rm") && need(1))
        return ftp.DeleteFile(args[0]) ? 0 : fail(ftp);
    if (command == QLatin1String("mv") && need(2))
        return ftp.RenameFile(args[0], args[1]) ? 0 : fail(ftp);
    if (command == QLatin1String("cd") && need(1)) {
        if (!ftp.SetCurrentDirectory(args[0]))
            return fail(ftp);
        const QString dir = ftp.GetCurrentDirectory();
        // A successful change followed by an unreadable directory still reports failure.
        if (dir.isEmpty())
            return fail(ftp);
        out() << dir << Qt::endl;
        return 0;
    }
    if (command == QLatin1String("put") && need(2)) {
        // The local size sets the bar's 100 % mark.
        const qint64 total = QFileInfo(args[0]).size();
        ProgressBar bar{total};
        QObject::connect(&ftp, &CFtpConnection::UploadProgress, &ftp, [&bar](qint64 bytes) { bar.update(bytes); });
        const bool resume = parser.isSet(QStringLiteral("continue"));
        // Checked after the bar exists; returning here draws nothing, since the bar only draws on
        // update.
        if (resume && rest)
            return usage(QStringLiteral("--continue and --rest exclude each other"));
        // --continue resumes from the server's file size; otherwise the optional --rest offset is
        // passed on.
        if (!(resume ? ftp.ContinueUpload(args[0], args[1], mode) : ftp.UploadFile(args[0], args[1], mode, rest)))
            return fail(ftp);
        // A forced last draw shows the full local size even if the last progress signal came
        // within 100 ms.
        bar.update(QFileInfo(args[0]).size(), true);
        // The final reply alone cannot tell a whole file: the server's size does, where it
        // counts bytes (binary type). A refused SIZE only means it cannot be checked.
        if (binary && !parser.isSet(QStringLiteral("no-verify")) && ftp.ServerHasFeature(QStringLiteral("SIZE"))) {
            const qint64 local = QFileInfo(args[0]).size();
            const qint64 remote = ftp.RemoteFileSize(args[1]);
            // A negative size is taken as SIZE being refused and is not treated as a mismatch.
            if (remote >= 0 && remote != local) {
                err() << FtpErrorPartialFile << ": The server holds " << remote << " bytes of " << args[1] << ", not "
                      << local << "." << Qt::endl;
                return ExitPartialFile;
            }
        }
        return 0;
    }
    if (command == QLatin1String("get") && need(2)) {
        ProgressBar bar{0};
        // Keeps the last progress count, because get has no known total to draw at the end.
        qint64 last = 0;
        QObject::connect(&ftp, &CFtpConnection::DownloadProgress, &ftp, [&](qint64 bytes) {
            last = bytes;
            bar.update(bytes);
        });
        if (!ftp.DownloadFile(args[0], args[1], mode, rest.value_or(0)))
            return fail(ftp, Step::Get);
        bar.update(last, true);
        return 0;
    }
    if (command == QLatin1String("ls") && (need(0) || need(1))) {
        // ls DIR changes the session's directory first and then lists the current one.
        if (args.size() == 1 && !ftp.SetCurrentDirectory(args[0]))
            return fail(ftp);
        // MLSD is used unless --list is given.
        ftp.setUseMlsd(!parser.isSet(QStringLiteral("list")));
        CFtpFiles *files = nullptr;
        if (!ftp.EnumFiles(files))
            return fail(ftp);
        // The list is owned only after EnumFiles succeeds, so the failure path frees nothing.
        const std::unique_ptr<CFtpFiles> owned(files);
        if (parser.isSet(QStringLiteral("verbose"))) {
            for (const QString &line : owned->UnreadLines())
                err() << "not understood: " << line << '\n';
            err().flush();
        }
        if (parser.isSet(QStringLiteral("json"))) {
            QJsonArray array;
            for (const CFtpFile &file : *owned)
                array.append(entryJson(file));
            out() << QJsonDocument(array).toJson(QJsonDocument::Indented);
        } else {
            for (const CFtpFile &file : *owned) {
                // Columns: size right-aligned in 14 characters, date in 20, permissions
                // left-aligned in 10; the alignment is set back to right before the name.
                out() << (file.IsDirectory() ? "d " : "- ") << qSetFieldWidth(14) << file.FileSize()
                      << qSetFieldWidth(0) << ' ' << qSetFieldWidth(20) << dateText(file) << qSetFieldWidth(0) << ' '
                      << Qt::left << qSetFieldWidth(10) << file.Permissions() << qSetFieldWidth(0) << Qt::right << ' '
                      << file.FileName();
                // A non-empty FilePath is printed after an arrow.
                if (!file.FilePath().isEmpty())
                    out() << " -> " << file.FilePath();
                out() << '\n';
            }
        }
        out().flush();
        return 0;
    }
    // Both unknown commands and known ones with the wrong argument count end here, with status 2.
    return usage(QStringLiteral("unknown command or wrong number of arguments: %1").arg(command));
}

}  // namespace

int main(int argc, char *argv[])
{
    // Called before QCoreApplication is created, ahead of any other setup.
    CSocketObject::KeepTlsBuffersOnTheHeap();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tovali-ftp"));
    // TOVALI_VERSION must be defined by the build as a string literal.
    QCoreApplication::setApplicationVersion(QStringLiteral(TOVALI_VERSION));

    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("port"), QStringLiteral("Server port (21)."), QStringLiteral("N"), QStringLiteral("21")},
        {QStringLiteral("user"), QStringLiteral("User name (anonymous)."), QStringLiteral("U")},
        {QStringLiteral("timeout"), QStringLiteral("Seconds without an answer before giving up (30)."), QStringLiteral("S"),
         QStringLiteral("30")},
        {QStringLiteral("verbose"), QStringLiteral("Print the control-connection transcript on stderr.")},
        {QStringLiteral("passive"), QStringLiteral("Passive data connections (PASV).")},
        {QStringLiteral("type"), QStringLiteral("Transfer type, ascii or binary (binary)."), QStringLiteral("T"),
         QStringLiteral("binary")},
        {QStringLiteral("rest"), QStringLiteral("Restart offset for put and get."), QStringLiteral("N")},
        {QStringLiteral("continue"), QStringLiteral("put: go on from the size of the server's file (SIZE, REST).")},
        {QStringLiteral("no-verify"), QStringLiteral("put: do not compare the server's size (SIZE) with ours afterwards.")},
        {QStringLiteral("encoding"),
         QStringLiteral("Names on a server without UTF8 in FEAT are in this encoding (the locale's)."),
         QStringLiteral("NAME")},
        {QStringLiteral("json"), QStringLiteral("ls: print the entries as JSON.")},
        {QStringLiteral("list"), QStringLiteral("ls: list with LIST even where the server offers MLSD.")},
        {QStringLiteral("tls"), QStringLiteral("Explicit FTPS: off, try or required (off)."), QStringLiteral("MODE"),
         QStringLiteral("off")},
        {QStringLiteral("cacert"), QStringLiteral("PEM file of CA certificates trusted instead of the system's."),
         QStringLiteral("FILE")},
    });
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("HOST"), QStringLiteral("Server host name or address."));
    parser.addPositionalArgument(QStringLiteral("COMMAND"), QStringLiteral("pwd, mkdir, rmdir, rm, mv, cd, put, get, ls"));
    // parse, unlike process, does not exit on an error, so the error goes through usage and status
    // 2.
    if (!parser.parse(QCoreApplication::arguments()))
        return usage(parser.errorText());
    // --help prints the full usage text on stderr and succeeds.
    if (parser.isSet(QStringLiteral("help"))) {
        usage(QStringLiteral("help"));
        return 0;
    }
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    const QStringList positional = parser.positionalArguments();
    if (positional.size() < 2)
        return usage(QStringLiteral("HOST and COMMAND are needed"));

    bool ok = false;
    const uint port = parser.value(QStringLiteral("port")).toUInt(&ok);
    // toUInt fails on text or a negative number; 0 and values past 65535 are rejected so the
    // quint16 cast below cannot wrap.
    if (!ok || port == 0 || port > 65535)
        return usage(QStringLiteral("--port needs a number from 1 to 65535"));
    const int timeout = parser.value(QStringLiteral("timeout")).toInt(&ok);
    // The 0..32767 range fits the qint16 that setTimeout takes.
    if (!ok || timeout < 0 || timeout > 32767)
        return usage(QStringLiteral("--timeout needs seconds from 0 to 32767"));
    const QString type = parser.value(QStringLiteral("type")).toLower();
    if (type != QLatin1String("ascii") && type != QLatin1String("binary"))
        return usage(QStringLiteral("--type is ascii or binary"));

    const QString encoding =
        parser.isSet(QStringLiteral("encoding")) ? parser.value(QStringLiteral("encoding")) : localeEncoding();
    // Checks both an --encoding value and the locale fallback against the encoders Qt knows.
    if (!QStringEncoder(encoding.toLatin1().constData()).isValid())
        return usage(QStringLiteral("--encoding names no encoding known here: %1").arg(encoding));
    CFtpConnection::TlsPolicy tls = CFtpConnection::TlsPolicy::Off;
    if (!CFtpConnection::ParseTlsPolicy(parser.value(QStringLiteral("tls")), &tls))
        return usage(QStringLiteral("--tls is off, try or required"));

    CFtpConnection ftp;
    ftp.setEncoding(encoding);
    ftp.setFtpServer(positional[0]);
    ftp.setTls(tls);
    // Without --cacert the value is an empty string.
    ftp.setCaFile(parser.value(QStringLiteral("cacert")));
    ftp.setPort(quint16(port));
    ftp.setTimeout(qint16(timeout));
    ftp.setPassiveMode(parser.isSet(QStringLiteral("passive")));
    // Without --user, the component keeps its own default user name.
    if (parser.isSet(QStringLiteral("user")))
        ftp.setUserName(parser.value(QStringLiteral("user")));
    // An unset FTP_PASSWORD gives an empty password.
    ftp.setPassword(qEnvironmentVariable("FTP_PASSWORD"));
    if (parser.isSet(QStringLiteral("verbose"))) {
        // The component masks PASS in its transcript.
        QObject::connect(&ftp, &CFtpConnection::ReplyMessage, &ftp, [](const QString &message) {
            err() << message;
            if (!message.endsWith(QLatin1Char('\n')))
                err() << '\n';
            err().flush();
        });
    }

    // FtpRaisedError thrown from any step ends with status 1 and "number: description (source)" on
    // stderr.
    try {
        // Connect covers the login too, so Step::Connect lets login replies map to 67 and network
        // failures to 7.
        if (!ftp.Connect())
            return fail(ftp, Step::Connect);
        // "try" asked for TLS; a server that did not offer it has just had the password in clear.
        if (tls == CFtpConnection::TlsPolicy::Try && !ftp.Encrypted())
            err() << "tovali-ftp: warning: the server offers no TLS (AUTH TLS not in FEAT); "
                     "the login went in clear" << Qt::endl;
        const int status = run(ftp, positional[1], positional.mid(2), parser);
        // After a failure the sockets are simply dropped: no QUIT that could wait out another time-out.
        if (status == 0)
            ftp.CloseConnection();
        return status;
    } catch (const FtpRaisedError &error) {
        err() << error.number() << ": " << error.description() << " (" << error.source() << ")" << Qt::endl;
        return 1;
    }
}
