#include "ServiceBrowser.h"

#include "support/Module_web.h"

#include "reader/ServiceReader.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QNetworkCookie>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QtWebEngineCore/qtwebenginecoreversion.h>
#include <QWebEngineSettings>

namespace ServiceBrowser {

namespace {

QtMessageHandler g_nextHandler = nullptr;  // the one before ours: Qt's own when there was none

// WebEngine still asks for a GL context it will not use; without GL that is refused,
// and WebEngine says so, with warnings at every start that say nothing to the volunteer.
void DropNoGlWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg
        && (message.startsWith(QLatin1String("QXcbIntegration: Cannot create platform OpenGL context"))
            || message.trimmed() == QLatin1String("No suitable graphics backend found")))
        return;
    g_nextHandler(type, context, message);
}

}  // namespace

void PrepareProcess()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        Module_web::SetProcessOnlyVariable("QT_QUICK_BACKEND", "software");
    // Drawn in software, the process needs no GL at all; loading the driver only for
    // WebEngine's shared context (Mesa's llvmpipe where there is no GPU) was a good
    // part of start-up.
    if (qgetenv("QT_QUICK_BACKEND") == "software" && !qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
        Module_web::SetProcessOnlyVariable("QT_XCB_GL_INTEGRATION", "none");
        g_nextHandler = qInstallMessageHandler(DropNoGlWarnings);
    }
    // WebEngine dumps its start-up parameters at every start by default. Rules in
    // QT_LOGGING_RULES or a qtlogging.ini still win over this one.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--process-per-site"))
        Module_web::SetProcessOnlyVariable("QTWEBENGINE_CHROMIUM_FLAGS", (flags + " --process-per-site").trimmed());
}

void ConfigureProfile(QWebEngineProfile *profile)
{
    QWebEngineSettings *settings = profile->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    settings->setAttribute(QWebEngineSettings::TouchIconsEnabled, false);
}

void SetPageEncoding(QWebEngineProfile *profile, const QString &encoding)
{
    if (!encoding.trimmed().isEmpty())
        profile->settings()->setDefaultTextEncoding(encoding.trimmed());
}

QByteArray BrowserUserAgent()
{
    // The form Qt WebEngine gives its profiles by default on Linux.
    return QByteArrayLiteral("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/")
        + QTWEBENGINECORE_VERSION_STR + " Chrome/" + qWebEngineChromiumVersion() + " Safari/537.36";
}

QByteArray BrowserAcceptLanguage()
{
    const QLocale system = QLocale::system();
    if (system.language() == QLocale::C)
        return "en-US,en;q=0.9";
    const QString full = system.bcp47Name();
    const QString base = QLocale::languageToCode(system.language());
    if (full == base || base.isEmpty())
        return full.toLatin1();
    return (full + QLatin1Char(',') + base + QStringLiteral(";q=0.9")).toLatin1();
}

void ShareCookies(QWebEngineProfile *profile, SharedCookieJar *jar)
{
    QWebEngineCookieStore *store = profile->cookieStore();
    // What the reader was given before the profile existed goes to the profile.
    for (const QNetworkCookie &cookie : jar->cookies())
        store->setCookie(cookie);
    QObject::connect(store, &QWebEngineCookieStore::cookieAdded, jar, &SharedCookieJar::insertFromBrowser);
    QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, jar, &SharedCookieJar::deleteFromBrowser);
    QObject::connect(jar, &SharedCookieJar::cookieSet, store,
                     [store](const QNetworkCookie &cookie, const QUrl &origin) { store->setCookie(cookie, origin); });
    QObject::connect(jar, &SharedCookieJar::cookieDeleted, store,
                     [store](const QNetworkCookie &cookie) { store->deleteCookie(cookie); });
    store->loadAllCookies();
}

bool LeavesForTheBrowser(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

}  // namespace ServiceBrowser

void ServiceView::contextMenuEvent(QContextMenuEvent *event)
{
    const QWebEngineContextMenuRequest *request = lastContextMenuRequest();
    const QWebEngineContextMenuRequest::EditFlags can =
        request ? request->editFlags() : QWebEngineContextMenuRequest::EditFlags();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("contextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    auto add = [this, menu](const QString &name, const QString &text, QWebEnginePage::WebAction action,
                            bool enabled) {
        QAction *item = menu->addAction(text, this, [this, action] { page()->triggerAction(action); });
        item->setObjectName(name);
        item->setEnabled(enabled);
    };
    add(QStringLiteral("contextBack"), QStringLiteral("后退"), QWebEnginePage::Back, history()->canGoBack());
    add(QStringLiteral("contextReload"), QStringLiteral("刷新"), QWebEnginePage::Reload, true);
    menu->addSeparator();
    add(QStringLiteral("contextCut"), QStringLiteral("剪切"), QWebEnginePage::Cut,
        can.testFlag(QWebEngineContextMenuRequest::CanCut));
    add(QStringLiteral("contextCopy"), QStringLiteral("复制"), QWebEnginePage::Copy,
        can.testFlag(QWebEngineContextMenuRequest::CanCopy));
    add(QStringLiteral("contextPaste"), QStringLiteral("粘贴"), QWebEnginePage::Paste,
        can.testFlag(QWebEngineContextMenuRequest::CanPaste));
    add(QStringLiteral("contextSelectAll"), QStringLiteral("全选"), QWebEnginePage::SelectAll,
        can.testFlag(QWebEngineContextMenuRequest::CanSelectAll));
    menu->popup(event->globalPos());
}
