/*
 * Runs the hidden browser's navigations as single GETs and keeps the cookies they use. navigate
 * numbers each call and attaches a time limit, a size check on the declared length and a size
 * check on the body read so far. Every path ends in finish: a timeout, an oversize reply, Qt's
 * finished signal, or the queued refusal of a non-web address. finish acts only on the first of
 * these per reply, marking it through the reply's tovaliDone property, and emits callFinished for
 * every call but documentComplete only while the serial is still the latest. SharedCookieJar
 * announces its own changes but not those fed in through its *FromBrowser calls, and save and load
 * keep the lasting cookies in an owner-only file.
 */
#include "ServiceReader.h"

#include "PageText.h"

#include "support/PrivateFiles.h"
#include "support/RunLog.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QSaveFile>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The system's proxy as a browser uses it: the desktop's or the environment's settings, and
// never for the machine itself.
class BrowserProxies : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        const QString host = query.peerHostName();
        const QHostAddress address(host);
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || address.isLoopback())
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return systemProxyForQuery(query);
    }
};

bool IsWeb(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

}  // namespace

// ---------------------------------------------------------------- cookies

namespace {

// A cookie domain that names an address, or looks like part of one (".1"): it matches that
// address exactly or nothing.
bool IsAddressDomain(const QString &domain)
{
    // Only one leading dot is removed, the form a Domain attribute may carry.
    const QString bare = domain.startsWith(QLatin1Char('.')) ? domain.mid(1) : domain;
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    // Any one of three shapes counts: digits and dots only (".1" leaves "1", which matches), any
    // colon (IPv6 forms), or text that parses as an address. A name such as "a.test" fails all
    // three.
    return numeric.match(bare).hasMatch() || bare.contains(QLatin1Char(':')) || !QHostAddress(bare).isNull();
}

bool IsExactAddress(const QString &domain)
{
    return !domain.startsWith(QLatin1Char('.')) && !QHostAddress(domain).isNull();
}

}  // namespace

bool SharedCookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url)
{
    const QHostAddress address(url.host());
    if (address.isNull())
        return QNetworkCookieJar::setCookiesFromUrl(cookieList, url);
    QList<QNetworkCookie> kept;
    for (QNetworkCookie cookie : cookieList) {
        const QString domain = cookie.domain();
        const QString bare = domain.startsWith(QLatin1Char('.')) ? domain.mid(1) : domain;
        if (!domain.isEmpty() && QHostAddress(bare) != address)
            continue;
        cookie.setDomain(QString());  // host-only: this address and no other
        kept << cookie;
    }
    return !kept.isEmpty() && QNetworkCookieJar::setCookiesFromUrl(kept, url);
}

bool SharedCookieJar::insertCookie(const QNetworkCookie &cookie)
{
    const bool changed = QNetworkCookieJar::insertCookie(cookie);
    if (changed && !m_fromBrowser) {
        QUrl origin;
        origin.setScheme(cookie.isSecure() ? QStringLiteral("https") : QStringLiteral("http"));
        origin.setHost(cookie.domain().startsWith(QLatin1Char('.')) ? cookie.domain().mid(1) : cookie.domain());
        origin.setPath(cookie.path().isEmpty() ? QStringLiteral("/") : cookie.path());
        emit cookieSet(cookie, origin);
    }
    return changed;
}

// Only a cookie already held is updated. Deleting and then inserting means a change of this jar's
// own emits cookieDeleted and then cookieSet. The insert's result is not checked.
bool SharedCookieJar::updateCookie(const QNetworkCookie &cookie)
{
    if (!deleteCookie(cookie))
        return false;
    insertCookie(cookie);
    return true;
}

bool SharedCookieJar::deleteCookie(const QNetworkCookie &cookie)
{
    const bool changed = QNetworkCookieJar::deleteCookie(cookie);
    if (changed && !m_fromBrowser)
        emit cookieDeleted(cookie);
    return changed;
}

void SharedCookieJar::insertFromBrowser(const QNetworkCookie &cookie)
{
    // The base class is called directly, so the overridden insertCookie and its cookieSet are
    // bypassed; the flag stays raised for the length of the call.
    m_fromBrowser = true;
    // The browser's cookies carry their own domain: taken as they are.
    QNetworkCookieJar::insertCookie(cookie);
    m_fromBrowser = false;
}

void SharedCookieJar::deleteFromBrowser(const QNetworkCookie &cookie)
{
    m_fromBrowser = true;
    QNetworkCookieJar::deleteCookie(cookie);
    m_fromBrowser = false;
}

// The directory is created first. lstat does not follow links, so an existing path that is a link,
// not a regular file, or owned by another effective user is refused, while a missing file passes.
// QSaveFile writes a temporary file that commit renames into place.
bool SharedCookieJar::save(const QString &path) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Written through a temporary file renamed over it; a link would be followed to its target.
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())) {
        RunLog::Write(QStringLiteral("service"), QStringLiteral("cookie file %1 is not a file of the user's own: not written").arg(path));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Only cookies with an expiry still in the future are written, one raw Full form per line,
    // which load parses back.
    for (const QNetworkCookie &cookie : allCookies())
        if (!cookie.isSessionCookie() && cookie.expirationDate() > now)
            file.write(cookie.toRawForm(QNetworkCookie::Full) + '\n');
    // When any write failed, commit returns false and the earlier file stays as it was.
    return file.commit();
}

void SharedCookieJar::load(const QString &path)
{
    struct stat info = {};
    // A missing file is the normal first run and is not logged.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return;  // none yet
    // A negative descriptor is handled as a refused file.
    const int fd = PrivateFiles::OpenOwnFile(path, O_RDONLY, true);
    QFile file;
    if (fd < 0 || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // The QFile did not take the descriptor, so it is closed here.
        if (fd >= 0)
            ::close(fd);
        RunLog::Write(QStringLiteral("service"),
                      QStringLiteral("cookie file %1 ignored: a link, another user's, or open to others").arg(path));
        return;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        // One line may give several cookies or none; a line that does not parse gives none.
        for (const QNetworkCookie &cookie : QNetworkCookie::parseCookies(line)) {
            // A cookie without a domain could not be matched to any host, and session or expired
            // cookies are not kept across runs.
            if (cookie.domain().isEmpty() || cookie.isSessionCookie() || cookie.expirationDate() <= now)
                continue;
            if (IsAddressDomain(cookie.domain()) && !IsExactAddress(cookie.domain()))
                continue;  // widened past an address: never valid
            // Loaded cookies are inserted without signals, so loading echoes nothing back to a
            // browser profile.
            insertFromBrowser(cookie);
        }
    }
}

// ---------------------------------------------------------------- reader

ServiceReader::ServiceReader(QObject *parent)
    : QObject(parent),
      m_network(new QNetworkAccessManager(this)),
      m_jar(new SharedCookieJar(this))
{
    // Registered so Result can travel through queued connections and QVariant.
    qRegisterMetaType<ServiceReader::Result>();
    // The manager takes ownership of the factory.
    m_network->setProxyFactory(new BrowserProxies);
    m_network->setCookieJar(m_jar);
    m_jar->setParent(this);  // the manager takes the jar; it stays ours
    // Qt follows only http and https; from https, only to https.
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

ServiceReader::~ServiceReader() = default;

quint64 ServiceReader::navigate(const QUrl &url)
{
    // The serial is raised first, so an earlier call still running now fails finish's serial test
    // and only emits callFinished.
    const quint64 serial = ++m_serial;
    // A refused address still counts as pending, which keeps finish's one decrement balanced. For
    // example, navigating to a file URL returns serial 3 at once, and on the next loop iteration
    // emits callFinished and documentComplete with Refused, unless another navigate came first.
    // navigated is not emitted for such an address.
    if (!IsWeb(url)) {
        // Completed after the caller has the serial, as a real navigation would be.
        QTimer::singleShot(0, this, [this, serial, url] {
            finish(nullptr, serial, url, Outcome::Refused, QStringLiteral("not a web address"));
        });
        ++m_pending;
        return serial;
    }
    QNetworkRequest request(url);
    // Past 5 redirects, Qt reports TooManyRedirectsError, which finish files as Refused.
    request.setMaximumRedirectsAllowed(MaxRedirects);
    if (!m_userAgent.isEmpty())
        request.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
    if (!m_acceptLanguage.isEmpty())
        request.setRawHeader("Accept-Language", m_acceptLanguage);
    request.setRawHeader("Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    // The reply always comes from the network, never from a cache.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply *reply = m_network->get(request);
    ++m_pending;
    emit navigated(serial, url);

    // The timer is a child of the reply and the reply is the connection's context, so a timeout
    // cannot fire after the reply is gone. The limit covers the whole call, redirects and body
    // included, and the message uses whole seconds: 30000 ms gives 30.
    auto *limit = new QTimer(reply);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, reply, [this, reply, serial, url] {
        finish(reply, serial, url, Outcome::TimedOut,
               QStringLiteral("no answer within %1 seconds").arg(m_timeLimitMs / 1000));
    });
    limit->start(m_timeLimitMs);
    // The body is taken as it comes, so that Qt's own buffer stays small and a reply past the
    // cap is dropped on the wire at once, whether it told its length or not, compressed or not
    // (what is counted is what it becomes).
    reply->setReadBufferSize(64 * 1024);
    connect(reply, &QNetworkReply::metaDataChanged, reply, [this, reply, serial, url] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // A declared length over the cap is refused before any body arrives; without a
        // Content-Length header, the check falls to readyRead.
        if (length.isValid() && length.toLongLong() > MaxReplyBytes)
            finish(reply, serial, url, Outcome::Refused, QStringLiteral("reply larger than 1 MiB"));
    });
    connect(reply, &QNetworkReply::readyRead, reply, [this, reply, serial, url] {
        // After finish, nothing more is read into the dropped reply.
        if (reply->property("tovaliDone").toBool())
            return;
        QByteArray body = reply->property("tovaliBody").toByteArray();
        // No more than one byte past the cap is ever held. With 1048000 bytes already held, at
        // most 577 more are read, and reaching 1048577 means the reply is over the cap.
        body += reply->read(MaxReplyBytes + 1 - body.size());
        reply->setProperty("tovaliBody", body);
        if (body.size() > MaxReplyBytes)
            finish(reply, serial, url, Outcome::Refused, QStringLiteral("reply larger than 1 MiB"));
    });
    connect(reply, &QNetworkReply::finished, reply, [this, reply, serial, url] {
        // No forced outcome: finish works the result out from the reply itself.
        finish(reply, serial, url, std::nullopt, QString());
    });
    return serial;
}

void ServiceReader::finish(QNetworkReply *reply, quint64 serial, const QUrl &url, std::optional<Outcome> forced,
                           const QString &forcedReason)
{
    // reply is null only for the queued refusal of a non-web address, which runs once.
    if (reply) {
        // Once per reply: the first word (the answer, or a limit reached) is the outcome.
        if (reply->property("tovaliDone").toBool())
            return;
        reply->setProperty("tovaliDone", true);
    }
    // Runs once per call, because the tovaliDone mark has already stopped any repeat.
    --m_pending;
    Result result;
    result.serial = serial;
    result.url = url;
    if (forced) {
        result.outcome = *forced;
        result.reason = forcedReason;
    } else {
        // The status is 0 when no HTTP response arrived at all.
        result.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QNetworkReply::NetworkError error = reply->error();
        // The tests run in order. A 404 is HttpError whatever the error says, and so is a 3xx or a
        // status of 0 that came with no error. A 200 with no error falls through to the body.
        if (result.httpStatus >= 400 || (error == QNetworkReply::NoError && (result.httpStatus < 200 || result.httpStatus >= 300))) {
            result.outcome = Outcome::HttpError;
            result.reason = QStringLiteral("HTTP %1").arg(result.httpStatus);
        } else if (error == QNetworkReply::TooManyRedirectsError || error == QNetworkReply::InsecureRedirectError
                   || error == QNetworkReply::ProtocolUnknownError || (result.httpStatus >= 300 && result.httpStatus < 400)) {
            // This covers redirects Qt refused to follow and a 3xx that came with an error.
            result.outcome = Outcome::Refused;
            result.reason = reply->errorString();
        } else if (error != QNetworkReply::NoError && result.httpStatus > 0) {
            // The service answered, in a form that cannot be read (a body that does not
            // decompress, one cut short): an answer all the same.
            result.outcome = Outcome::Refused;
            result.reason = QStringLiteral("unreadable reply: ") + reply->errorString();
        } else if (error != QNetworkReply::NoError) {
            // There is an error and no status, so the service never answered.
            result.outcome = Outcome::NoConnection;
            result.reason = reply->errorString();
        } else {
            // The bytes readyRead has not yet taken are added here, again capped at one byte past
            // the limit.
            const QByteArray body = reply->property("tovaliBody").toByteArray() + reply->read(MaxReplyBytes + 1);
            if (body.size() > MaxReplyBytes) {
                result.outcome = Outcome::Refused;
                result.reason = QStringLiteral("reply larger than 1 MiB");
            } else {
                result.outcome = Outcome::Reply;
                // The charset is chosen from the body itself, the Content-Type header's charset
                // and the service's fallback.
                const QByteArray charset = PageText::ChosenCharset(
                    body, PageText::CharsetOfContentType(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray()),
                    m_fallbackCharset);
                // Only the first div's text is kept; the rest of the page is dropped.
                result.firstDiv = PageText::FirstDivText(PageText::Decode(body, charset));
            }
        }
    }
    if (reply) {
        // The body buffer is freed, and a transfer still running (after a timeout or an oversize
        // refusal) is stopped. deleteLater is used because this may be running inside one of the
        // reply's own signals.
        reply->setProperty("tovaliBody", QVariant());
        if (reply->isRunning())
            reply->abort();
        reply->deleteLater();
    }
    // Emitted for every call, after m_pending has dropped, so isLoading already reflects this
    // call.
    emit callFinished(result);
    if (serial != m_serial)
        return;  // a later navigation has taken over: this one completes nothing
    // Only the current navigation's result is kept as lastResult.
    m_last = result;
    emit documentComplete(result);
}
