#include "Screenshot.h"

#include "frmMain.h"

#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QTimer>
#include <QWebEngineView>

// Grabs the main window once. The grab comes 600 ms after both the first request is shown and the
// download browser has finished loading, or when the timeout fires, whichever is first. m_taken
// turns the later trigger into a no-op, and done reports whether the file was saved.
ScreenshotOnFirstRequest::ScreenshotOnFirstRequest(frmMain *window, const QString &fileName, int timeoutMs)
    : QObject(window), m_window(window), m_fileName(fileName)
{
    connect(window, &frmMain::requestShown, this, [this] {
        m_requestShown = true;
        readyPart();
    });
    // A later load can call readyPart again and schedule take once more; m_taken makes that call
    // return at once.
    connect(window->downloadBrowser(), &QWebEngineView::loadFinished, this, [this] {
        m_pageLoaded = true;
        readyPart();
    });
    QTimer::singleShot(timeoutMs, this, &ScreenshotOnFirstRequest::take);
}

void ScreenshotOnFirstRequest::readyPart()
{
    // Give the web view a moment to paint what it loaded.
    if (m_requestShown && m_pageLoaded)
        QTimer::singleShot(600, this, &ScreenshotOnFirstRequest::take);
}

void ScreenshotOnFirstRequest::take()
{
    if (m_taken)
        return;
    m_taken = true;
    // The target's folder is created first so save does not fail on a missing directory.
    QDir().mkpath(QFileInfo(m_fileName).absolutePath());
    emit done(m_window->grab().save(m_fileName));
}
