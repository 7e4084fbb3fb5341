#pragma once
// The web side of the window: how the process sets WebEngine up, and the
// download panel's browser with the few editing and navigation commands a
// volunteer needs from its context menu.

#include <QWebEngineView>

class QWebEngineProfile;
class SharedCookieJar;

namespace ServiceBrowser {

// Before the application object exists: pages of one site share one renderer
// process, and pages are drawn without OpenGL (a small panel needs no GPU; the
// software path and no GL integration under X keep the GL driver out of the
// process). QT_QUICK_BACKEND or QT_XCB_GL_INTEGRATION set by the user wins.
void PrepareProcess();

// What pages of the profile may do: open no window and no program by themselves (no
// window without a click; a scheme WebEngine does not handle goes nowhere, never to the
// system's URL handler), load no icons. A page that declares no charset is read in
// `encoding` (the service's own, GBK as deployed).
void ConfigureProfile(QWebEngineProfile *profile);
void SetPageEncoding(QWebEngineProfile *profile, const QString &encoding);

// What a browser of this Qt WebEngine sends as its User-Agent, made without starting the engine
// (a profile made later sends the same).
QByteArray BrowserUserAgent();
// The languages the profile's pages and the service reader ask for: the system's, then its base
// language ("zh-CN,zh;q=0.9"); "en-US,en;q=0.9" where the system names none.
QByteArray BrowserAcceptLanguage();

// The profile's cookies and the service reader's are one set: each change on one side is made
// on the other; the profile's stored cookies are loaded into the reader.
void ShareCookies(QWebEngineProfile *profile, SharedCookieJar *jar);

// Whether a page may hand this address on to the browser launcher: http and https only.
bool LeavesForTheBrowser(const QUrl &url);

}  // namespace ServiceBrowser

// WebBrowser1: a web view whose context menu holds back, reload, cut, copy,
// paste and select all (object names "contextBack", "contextReload", ...).
class ServiceView : public QWebEngineView
{
    Q_OBJECT
public:
    using QWebEngineView::QWebEngineView;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
};
