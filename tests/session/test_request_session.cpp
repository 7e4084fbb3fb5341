// The request session's transitions as a table: from a state, one event (with what the service
// answers), to a state, with the calls that went out, what is on display, whether it will ask
// again by itself, and why 上传 would refuse. Against a small HTTP service on loopback; pauses
// are made short and waited for as events (the next call, the next state), never as time.

#include "tests/fixtures/HostileService.h"
#include "session/RequestSession.h"
#include "session/SessionTexts.h"
#include "support/RunLog.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTest>
#include <memory>

namespace {

const QByteArray GetPath = "/up/user_get.php";
const QByteArray ClickPath = "/up/user_click_down.php";
const QByteArray ReportPath = "/up/user_up.php";

QByteArray RequestPage(const QString &name)
{
    return QStringLiteral("<html><body><div>文档%1|link%1|x|5|x|x|%2</div></body></html>")
        .arg(name)
        .arg(name == QStringLiteral("A") ? 101 : 102)
        .toUtf8();
}

UploadJob JobFor(const QString &name)
{
    UploadJob::Problem problem;
    return UploadJob::Make(QStringLiteral("/tmp/notes.txt"), 10,
                           UploadRequest{QStringLiteral("link") + name, name == QStringLiteral("A") ? 101.0 : 102.0, 7},
                           QStringLiteral("7"), &problem);
}

}  // namespace

class TestRequestSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void transitions_data();
    void transitions();
    void reaskSlowsWhileTheServiceStaysDown();
    void reaskHeldWhileThePopUpSlides();
    void reportWaitsForTheThanksAndTheThanksForNothing();
    void reportSentFromTheEventLoopNotFromTheEngine();
    void reportGivenUpAfterItsAttempts();
    void reportLetsAnEarlierCallFinishFirst();
    void logTellsEachAnswer();

private:
    // What user_get answers next: "A", "B", "empty", "500", "slowA" (after a while), "refused".
    void answerGet(const QString &answer);
    // From now on the service is not there at all (every call finds no connection).
    void refuseConnections();
    void reach(const QString &start);
    QString display() const;
    QStringList callsSince(int from) const;

    std::unique_ptr<HostileService> m_service;
    std::unique_ptr<ServiceReader> m_reader;
    std::unique_ptr<RequestSession> m_session;
};

void TestRequestSession::init()
{
    m_service = std::make_unique<HostileService>();
    QVERIFY(m_service->start());
    m_service->setPage(ClickPath, "ok");
    m_service->setPage(ReportPath, "ok");
    m_reader = std::make_unique<ServiceReader>();
    SessionSettings settings;
    settings.retryPauseMs = 150;
    settings.idleReaskMs = 200;
    settings.reaskCapMs = 600;
    settings.reportResendPauseMs = 20;
    m_session = std::make_unique<RequestSession>(m_reader.get(), settings);
    m_session->setIdentity(SessionIdentity{m_service->rootUrl(), QStringLiteral("dkey=1&mkey=7"), 7,
                                           QStringLiteral("UTF-8"), QStringLiteral("http://docs.invalid/view/")});
}

void TestRequestSession::cleanup()
{
    m_session.reset();
    m_reader.reset();
    m_service.reset();
}

void TestRequestSession::answerGet(const QString &answer)
{
    if (answer == QStringLiteral("500"))
        m_service->setResponse(GetPath, "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    else if (answer == QStringLiteral("refused"))
        refuseConnections();
    else if (answer == QStringLiteral("empty"))
        m_service->setPage(GetPath, "<html><body><div>暂无</div></body></html>");
    else if (answer.startsWith(QStringLiteral("slow")))
        m_service->setPage(GetPath, RequestPage(answer.mid(4)), "text/html; charset=utf-8", {}, 60000);
    else
        m_service->setPage(GetPath, RequestPage(answer));
}

void TestRequestSession::refuseConnections()
{
    QTcpServer gone;
    QVERIFY(gone.listen(QHostAddress::LocalHost));
    SessionIdentity identity = m_session->identity();
    identity.serviceBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(gone.serverPort());
    m_session->setIdentity(identity);
}

QString TestRequestSession::display() const
{
    const auto shown = m_session->displayed();
    if (shown)
        return shown->reply.title + (m_session->displayedIsUploaded() ? SessionTexts::UploadedMark : QString());
    if (!m_session->unreachableReason().isEmpty())
        return QStringLiteral("unreachable");
    return QStringLiteral("none");
}

QStringList TestRequestSession::callsSince(int from) const
{
    QStringList paths;
    const auto requests = m_service->requests();
    for (int i = from; i < requests.size(); ++i)
        paths.append(QString::fromLatin1(requests.at(i).path.split('?').first()));
    return paths;
}

// Brings the session to a state through the events that lead there.
void TestRequestSession::reach(const QString &start)
{
    using S = RequestSession::State;
    RequestSession &session = *m_session;
    const auto settled = [&](S state) {
        QTRY_VERIFY_WITH_TIMEOUT(!session.isAsking() && session.state() == state, 10000);
    };
    if (start == QStringLiteral("none")) {
        answerGet(QStringLiteral("empty"));
        session.ask();
        settled(S::NoneOnOffer);
    } else if (start == QStringLiteral("unreachable")) {
        answerGet(QStringLiteral("500"));
        session.ask();
        settled(S::Unreachable);
    } else if (start == QStringLiteral("shown")) {
        answerGet(QStringLiteral("A"));
        session.ask();
        settled(S::Shown);
    } else if (start == QStringLiteral("asking")) {
        // Nothing on display yet, the first answer on its way.
        answerGet(QStringLiteral("slowA"));
        const int gets = m_service->countOf(GetPath);
        session.ask();
        QCOMPARE(session.state(), S::Asking);
        QTRY_VERIFY_WITH_TIMEOUT(m_service->countOf(GetPath) > gets, 10000);
    } else if (start == QStringLiteral("asking over A")) {
        reach(QStringLiteral("shown"));
        answerGet(QStringLiteral("slowB"));
        const int gets = m_service->countOf(GetPath);
        session.ask();
        QCOMPARE(session.state(), S::Asking);
        QTRY_VERIFY_WITH_TIMEOUT(m_service->countOf(GetPath) > gets, 10000);
    } else if (start == QStringLiteral("uploading")) {
        reach(QStringLiteral("shown"));
        session.uploadStarted(JobFor(QStringLiteral("A")));
    } else if (start == QStringLiteral("reporting")) {
        reach(QStringLiteral("uploading"));
        session.uploadSucceeded(JobFor(QStringLiteral("A")), false, {});
        QTRY_VERIFY_WITH_TIMEOUT(m_service->countOf(ReportPath) == 1, 10000);
    } else if (start == QStringLiteral("uploaded")) {
        reach(QStringLiteral("reporting"));
        answerGet(QStringLiteral("empty"));
        session.thanksClosed();
        settled(S::Uploaded);
    }
    QVERIFY(!QTest::currentTestFailed());
}

void TestRequestSession::transitions_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("answer");  // what user_get answers next
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("display");
    QTest::addColumn<bool>("reasks");      // it will ask again by itself
    QTest::addColumn<QString>("refusal");  // 上传's, in the volunteer's words ("" = it may)

    const QString get = QString::fromLatin1(GetPath), click = QString::fromLatin1(ClickPath),
                  report = QString::fromLatin1(ReportPath);
    const QString nothing = SessionTexts::RefusalText(RequestSession::Refusal::NothingOnOffer, RequestSession::Action::Upload);
    const QString down = SessionTexts::RefusalText(RequestSession::Refusal::Unreachable, RequestSession::Action::Upload);
    const QString done = SessionTexts::RefusalText(RequestSession::Refusal::AlreadyUploaded, RequestSession::Action::Upload);
    const QString asking = SessionTexts::RefusalText(RequestSession::Refusal::StillAsking, RequestSession::Action::Upload);
    const QString busy = SessionTexts::RefusalText(RequestSession::Refusal::Uploading, RequestSession::Action::Upload);
    const QString reporting = SessionTexts::RefusalText(RequestSession::Refusal::Reporting, RequestSession::Action::Upload);
    const QString A = QStringLiteral("文档A"), B = QStringLiteral("文档B");
    const QString Adone = A + SessionTexts::UploadedMark;

    // start, answer, event → state, calls, display, re-asks, refusal
    QTest::newRow("none, ask, a request") << "none" << "A" << "ask" << "shown" << QStringList{get} << A << false << "";
    QTest::newRow("none, ask, nothing") << "none" << "empty" << "ask" << "none" << QStringList{get} << "none" << true << nothing;
    QTest::newRow("none, ask, fails") << "none" << "500" << "ask" << "unreachable" << QStringList{get} << "unreachable" << true << down;
    QTest::newRow("none, timer, a request") << "none" << "A" << "timer" << "shown" << QStringList{get} << A << false << "";
    QTest::newRow("none, timer, nothing") << "none" << "empty" << "timer" << "none" << QStringList{get} << "none" << true << nothing;
    QTest::newRow("none, click refused") << "none" << "A" << "click" << "none" << QStringList{} << "none" << true << nothing;
    QTest::newRow("none, upload refused") << "none" << "A" << "upload" << "none" << QStringList{} << "none" << true << nothing;
    QTest::newRow("asking, click refused") << "asking" << "slowA" << "click" << "asking" << QStringList{} << "none" << false << asking;
    QTest::newRow("asking over A, click overtakes") << "asking over A" << "slowB" << "click" << "shown" << QStringList{click} << A << false << "";
    QTest::newRow("unreachable, timer, nothing") << "unreachable" << "empty" << "timer" << "none" << QStringList{get} << "none" << true << nothing;
    QTest::newRow("unreachable, timer, a request") << "unreachable" << "A" << "timer" << "shown" << QStringList{get} << A << false << "";
    QTest::newRow("unreachable, ask, nothing") << "unreachable" << "empty" << "ask" << "none" << QStringList{get} << "none" << true << nothing;
    QTest::newRow("unreachable, ask, a request") << "unreachable" << "A" << "ask" << "shown" << QStringList{get} << A << false << "";
    QTest::newRow("unreachable, timer, fails again") << "unreachable" << "500" << "timer" << "unreachable" << QStringList{get} << "unreachable" << true << down;
    QTest::newRow("unreachable, no connection") << "unreachable" << "refused" << "ask" << "unreachable" << QStringList{} << "unreachable" << true << down;
    QTest::newRow("unreachable, click refused") << "unreachable" << "A" << "click" << "unreachable" << QStringList{} << "unreachable" << true << down;
    QTest::newRow("shown, ask, nothing keeps it") << "shown" << "empty" << "ask" << "shown" << QStringList{get} << A << false << "";
    QTest::newRow("shown, ask, another") << "shown" << "B" << "ask" << "shown" << QStringList{get} << B << false << "";
    QTest::newRow("shown, ask, fails") << "shown" << "500" << "ask" << "unreachable" << QStringList{get} << "unreachable" << true << down;
    QTest::newRow("shown, click") << "shown" << "A" << "click" << "shown" << QStringList{click} << A << false << "";
    QTest::newRow("shown, upload starts") << "shown" << "A" << "upload" << "uploading" << QStringList{} << A << false << busy;
    QTest::newRow("uploading, ask, another") << "uploading" << "B" << "ask" << "uploading" << QStringList{get} << B << false << busy;
    QTest::newRow("uploading, ask, fails") << "uploading" << "500" << "ask" << "uploading" << QStringList{get} << "unreachable" << false << busy;
    QTest::newRow("uploading, cancelled") << "uploading" << "A" << "cancelled" << "shown" << QStringList{} << A << false << "";
    QTest::newRow("uploading, stopped") << "uploading" << "A" << "stopped" << "shown" << QStringList{} << A << false << "";
    QTest::newRow("uploading, succeeded") << "uploading" << "A" << "succeeded" << "reporting" << QStringList{report} << Adone << false << reporting;
    QTest::newRow("reporting, ask waits") << "reporting" << "B" << "ask" << "reporting" << QStringList{} << Adone << false << reporting;
    QTest::newRow("reporting, thanked, nothing") << "reporting" << "empty" << "thanked" << "uploaded" << QStringList{get} << Adone << true << done;
    QTest::newRow("reporting, thanked, the next") << "reporting" << "B" << "thanked" << "shown" << QStringList{get} << B << false << "";
    QTest::newRow("uploaded, timer, the next") << "uploaded" << "B" << "timer" << "shown" << QStringList{get} << B << false << "";
    QTest::newRow("uploaded, timer, nothing") << "uploaded" << "empty" << "timer" << "uploaded" << QStringList{get} << Adone << true << done;
    QTest::newRow("uploaded, click refused") << "uploaded" << "B" << "click" << "uploaded" << QStringList{} << Adone << true << done;
    QTest::newRow("uploaded, ask, fails") << "uploaded" << "500" << "ask" << "unreachable" << QStringList{get} << "unreachable" << true << down;
}

void TestRequestSession::transitions()
{
    QFETCH(QString, start);
    QFETCH(QString, answer);
    QFETCH(QString, event);
    QFETCH(QString, state);
    QFETCH(QStringList, calls);
    QFETCH(QString, display);
    QFETCH(bool, reasks);
    QFETCH(QString, refusal);

    reach(start);
    RequestSession &session = *m_session;
    answerGet(answer);
    const int before = int(m_service->requests().size());
    const int gets = m_service->countOf(GetPath);
    if (event == QStringLiteral("ask")) {
        session.ask();
    } else if (event == QStringLiteral("timer")) {
        // Its own timer asks: the next user_get comes without being asked for.
        QVERIFY(session.reaskInMs() >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(m_service->countOf(GetPath) > gets, 10000);
    } else if (event == QStringLiteral("click")) {
        session.reportClick();
    } else if (event == QStringLiteral("upload")) {
        // What the window does: 上传 starts only on a request on offer.
        if (session.refusal(RequestSession::Action::Upload) == RequestSession::Refusal::None)
            session.uploadStarted(JobFor(QStringLiteral("A")));
    } else if (event == QStringLiteral("cancelled")) {
        session.uploadCancelled();
    } else if (event == QStringLiteral("stopped")) {
        session.uploadStopped();
    } else if (event == QStringLiteral("succeeded")) {
        session.uploadSucceeded(JobFor(QStringLiteral("A")), false, {});
    } else if (event == QStringLiteral("thanked")) {
        session.thanksClosed();
    } else {
        QFAIL("unknown event");
    }
    // Settled: the answer asked for is in (a slow one stays out), the calls have gone out.
    if (!answer.startsWith(QStringLiteral("slow")))
        QTRY_VERIFY_WITH_TIMEOUT(!session.isAsking(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(int(m_service->requests().size()), before + int(calls.size()), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(RequestSession::stateName(session.state()), state, 10000);
    QCOMPARE(callsSince(before), calls);
    QCOMPARE(this->display(), display);
    QCOMPARE(session.reaskInMs() >= 0, reasks);
    QCOMPARE(SessionTexts::RefusalText(session.refusal(RequestSession::Action::Upload), RequestSession::Action::Upload),
             refusal);
    // 帮忙下载 acts exactly when 上传 may, or when only the upload itself holds 上传.
    const bool requestShown = display != QStringLiteral("none") && display != QStringLiteral("unreachable");
    QCOMPARE(bool(session.offered()), refusal.isEmpty() || (state == QStringLiteral("uploading") && requestShown));
}

// While the service stays down each re-ask waits longer, up to the cap; any answer brings the
// short pause back.
void TestRequestSession::reaskSlowsWhileTheServiceStaysDown()
{
    RequestSession &session = *m_session;
    QList<int> pauses;
    connect(&session, &RequestSession::stateChanged, this, [&](RequestSession::State state) {
        if (state == RequestSession::State::Unreachable || state == RequestSession::State::NoneOnOffer)
            pauses.append(session.reaskInMs());
    });
    answerGet(QStringLiteral("500"));
    session.ask();
    QTRY_VERIFY_WITH_TIMEOUT(pauses.size() == 4, 15000);
    answerGet(QStringLiteral("empty"));
    QTRY_VERIFY_WITH_TIMEOUT(pauses.size() == 5, 15000);
    const int retry = session.settings().retryPauseMs, cap = session.settings().reaskCapMs;
    const QList<int> planned{retry, 2 * retry, std::min(4 * retry, cap), cap, session.settings().idleReaskMs};
    for (int i = 0; i < planned.size(); ++i) {
        QVERIFY2(pauses.at(i) <= planned.at(i) && pauses.at(i) > planned.at(i) - 100,
                 qPrintable(QStringLiteral("pause %1: %2 ms, planned %3").arg(i).arg(pauses.at(i)).arg(planned.at(i))));
    }
}

// The pop-up's slide holds the re-ask; it asks once the slide is over.
void TestRequestSession::reaskHeldWhileThePopUpSlides()
{
    reach(QStringLiteral("none"));
    RequestSession &session = *m_session;
    session.setHeld(RequestSession::Hold::Slide, true);
    const int gets = m_service->countOf(GetPath);
    // The timer's time comes and goes while held: it is not armed again, and nothing went out.
    QTRY_VERIFY_WITH_TIMEOUT(session.reaskInMs() < 0, 10000);
    QCOMPARE(m_service->countOf(GetPath), gets);
    QVERIFY(!session.isAsking());
    session.setHeld(RequestSession::Hold::Slide, false);
    QVERIFY(session.isAsking());
    QTRY_COMPARE_WITH_TIMEOUT(m_service->countOf(GetPath), gets + 1, 10000);
}

// After the upload: the report, then (the thanks closed) the next request; the next request is
// never asked for before the report has its answer, nor before the thanks are closed.
void TestRequestSession::reportWaitsForTheThanksAndTheThanksForNothing()
{
    reach(QStringLiteral("uploading"));
    RequestSession &session = *m_session;
    QSignalSpy sent(&session, &RequestSession::reportSent);
    QSignalSpy delivered(&session, &RequestSession::reportDelivered);
    m_service->setPage(ReportPath, "ok", "text/html; charset=utf-8", {}, 400);
    answerGet(QStringLiteral("B"));
    const int gets = m_service->countOf(GetPath);
    session.uploadSucceeded(JobFor(QStringLiteral("A")), true, QStringLiteral("q&a"));
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 10000);
    session.thanksClosed();
    // The report is still on its way: the next request waits for its answer.
    QCOMPARE(m_service->countOf(GetPath), gets);
    QCOMPARE(session.state(), RequestSession::State::Reporting);
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(session.state(), RequestSession::State::Shown, 10000);
    QCOMPARE(m_service->countOf(GetPath), gets + 1);
    QCOMPARE(m_service->countOf(ReportPath), 1);
    const QByteArray reportCall = m_service->requests().at(m_service->requests().size() - 2).path;
    QVERIFY2(reportCall.contains("link=linkA&down_id=101&mkey=7&is_frend=1&friend_content=q%26a"), reportCall);

    // The other order: the answer first, then the thanks.
    reach(QStringLiteral("uploading"));
    m_service->setPage(ReportPath, "ok");
    const int gets2 = m_service->countOf(GetPath);
    session.uploadSucceeded(JobFor(QStringLiteral("A")), false, {});
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 2, 10000);
    QCOMPARE(session.state(), RequestSession::State::Reporting);
    QCOMPARE(m_service->countOf(GetPath), gets2);
    session.thanksClosed();
    QVERIFY(session.isAsking());
}

// The report leaves from the event loop: whoever says the upload succeeded may still be inside
// the engine's run, and the report (and the thanks after it) must not run there.
void TestRequestSession::reportSentFromTheEventLoopNotFromTheEngine()
{
    reach(QStringLiteral("uploading"));
    RequestSession &session = *m_session;
    QSignalSpy sent(&session, &RequestSession::reportSent);
    const quint64 serial = session.callSerial();
    session.uploadSucceeded(JobFor(QStringLiteral("A")), false, {});
    QCOMPARE(sent.size(), 0);
    QCOMPARE(session.callSerial(), serial);
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, 10000);
    QCOMPARE(session.requestKind(), QStringLiteral("up"));
}

// A report that finds no connection goes out again after the pause, at most its attempts in
// all; then the volunteer is told, and the next request is asked for all the same.
void TestRequestSession::reportGivenUpAfterItsAttempts()
{
    reach(QStringLiteral("uploading"));
    RequestSession &session = *m_session;
    QSignalSpy givenUp(&session, &RequestSession::reportGivenUp);
    int reportCalls = 0;
    connect(&session, &RequestSession::called, this, [&](const QUrl &, const QString &kind) {
        reportCalls += kind == QStringLiteral("up");
    });
    refuseConnections();
    session.uploadSucceeded(JobFor(QStringLiteral("A")), false, {});
    session.thanksClosed();
    QTRY_COMPARE_WITH_TIMEOUT(givenUp.size(), 1, 15000);
    QCOMPARE(reportCalls, session.settings().reportAttempts);
    // The next request is asked for all the same (and finds the service gone).
    QTRY_COMPARE_WITH_TIMEOUT(session.state(), RequestSession::State::Unreachable, 10000);
}

// The click's report still loading when the upload ends: it is answered before the upload's
// report goes out, so the service hears the steps in their order.
void TestRequestSession::reportLetsAnEarlierCallFinishFirst()
{
    reach(QStringLiteral("uploading"));
    RequestSession &session = *m_session;
    m_service->setPage(ClickPath, "ok", "text/html; charset=utf-8", {}, 500);
    bool clickAnswered = false;
    connect(m_reader.get(), &ServiceReader::callFinished, this, [&](const ServiceReader::Result &result) {
        clickAnswered |= result.url.path() == QString::fromLatin1(ClickPath);
    });
    QList<bool> answeredAtReport;
    connect(&session, &RequestSession::reportSent, this, [&] { answeredAtReport << clickAnswered; });
    session.reportClick();
    session.uploadSucceeded(JobFor(QStringLiteral("A")), false, {});
    QTRY_COMPARE_WITH_TIMEOUT(answeredAtReport.size(), 1, 10000);
    QVERIFY(answeredAtReport.first());
}

// The log says what each answer was: the request shown (title and id), none, or why the
// service could not be asked.
void TestRequestSession::logTellsEachAnswer()
{
    QTemporaryDir state;
    QVERIFY(state.isValid());
    RunLog::Open(state.filePath(QStringLiteral("tovali-wenku")));
    auto close = qScopeGuard([] { RunLog::Close(); });
    for (const QString &start : {QStringLiteral("none"), QStringLiteral("shown"), QStringLiteral("unreachable")})
        reach(start);

    QFile log(RunLog::FilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    for (const QString &expected :
         {QStringLiteral("service answer: a request, shown: 文档A (link=linkA down_id=101)"),
          QStringLiteral("service answer: none on offer"), QStringLiteral("service answer: unreachable, 服务器出错 HTTP 500")})
        QVERIFY2(text.contains(expected), qPrintable(expected + QStringLiteral(" not in:\n") + text));
}

QTEST_GUILESS_MAIN(TestRequestSession)
#include "test_request_session.moc"
