#pragma once
// The hidden browser: navigating is one HTTP GET; the document is complete when the reply of
// that navigation is in, or when it failed. Nothing on the page runs or is followed: no script,
// no refresh, no redirect of the page's own, nothing else loaded.

#include <QByteArray>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// The reader's cookies. Every change, whoever made it, is announced, so that a browser profile
// can hold the same set; a change told by that profile comes in through the *FromBrowser calls,
// which announce nothing back.
class SharedCookieJar : public QNetworkCookieJar
{
    Q_OBJECT
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    // From a host reached by its address, only cookies for that address (no Domain attribute
    // but the address itself), as RFC 6265 has it.
    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url) override;
    bool insertCookie(const QNetworkCookie &cookie) override;
    bool updateCookie(const QNetworkCookie &cookie) override;
    bool deleteCookie(const QNetworkCookie &cookie) override;
    void insertFromBrowser(const QNetworkCookie &cookie);
    void deleteFromBrowser(const QNetworkCookie &cookie);
    QList<QNetworkCookie> cookies() const { return allCookies(); }

    // The cookies that outlive a run (not session ones, not expired), kept in `path` (owner-only)
    // and read back at the next start, before any browser profile is there to give them. A file
    // that is a link, another user's or open to others is neither read nor written (the log says
    // so); a cookie widened past an address is not read back.
    bool save(const QString &path) const;
    void load(const QString &path);

signals:
    // A reply set this cookie for origin (the address it came from).
    void cookieSet(const QNetworkCookie &cookie, const QUrl &origin);
    void cookieDeleted(const QNetworkCookie &cookie);

private:
    bool m_fromBrowser = false;
};

class ServiceReader : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        Reply,         // the service answered (2xx): see hasDiv and divText
        NoConnection,  // no answer at all: no connection, or closed without one
        TimedOut,      // no whole answer within the time limit
        HttpError,     // the service answered with an HTTP error status
        Refused,       // too large, a redirect elsewhere than the web, or too many of them
    };
    Q_ENUM(Outcome)

    struct Result
    {
        quint64 serial = 0;    // the navigation it completes
        QUrl url;              // as navigated to
        Outcome outcome = Outcome::NoConnection;
        int httpStatus = 0;
        QString reason;        // for the volunteer and the log when outcome is not Reply
        std::optional<QString> firstDiv;  // the first div's text (Reply only)
    };

    static constexpr qint64 MaxReplyBytes = 1024 * 1024;
    static constexpr int MaxRedirects = 5;
    static constexpr int DefaultTimeLimitMs = 30000;

    explicit ServiceReader(QObject *parent = nullptr);
    ~ServiceReader() override;

    // The charset of a reply that declares none (the service's own).
    void setFallbackCharset(const QByteArray &charset) { m_fallbackCharset = charset; }
    // What a browser of the profile sends.
    void setUserAgent(const QByteArray &userAgent) { m_userAgent = userAgent; }
    void setAcceptLanguage(const QByteArray &acceptLanguage) { m_acceptLanguage = acceptLanguage; }
    QByteArray userAgent() const { return m_userAgent; }
    QByteArray acceptLanguage() const { return m_acceptLanguage; }
    void setTimeLimitMs(int ms) { m_timeLimitMs = ms; }
    SharedCookieJar *cookieJar() const { return m_jar; }

    // A new navigation; the serial its documentComplete carries. An earlier one still under
    // way goes on on the wire (the service may be counting it) but completes nothing.
    quint64 navigate(const QUrl &url);
    quint64 serial() const { return m_serial; }
    // Whether any call, the current one or an earlier one, still waits for its answer.
    bool isLoading() const { return m_pending > 0; }
    std::optional<Result> lastResult() const { return m_last; }

signals:
    // A navigation began (its GET is on its way).
    void navigated(quint64 serial, const QUrl &url);
    // The current navigation's outcome, once.
    void documentComplete(const ServiceReader::Result &result);
    // Any call's answer or failure came in (isLoading may have changed).
    void callFinished(const ServiceReader::Result &result);

private:
    void finish(QNetworkReply *reply, quint64 serial, const QUrl &url, std::optional<Outcome> forced,
                const QString &forcedReason);

    QNetworkAccessManager *m_network = nullptr;
    SharedCookieJar *m_jar = nullptr;
    QByteArray m_fallbackCharset;
    QByteArray m_userAgent;
    QByteArray m_acceptLanguage;
    int m_timeLimitMs = DefaultTimeLimitMs;
    quint64 m_serial = 0;
    int m_pending = 0;
    std::optional<Result> m_last;
};

Q_DECLARE_METATYPE(ServiceReader::Result)
