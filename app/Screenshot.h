#pragma once
// For the demo and the README: a picture of the window once the first request
// is on display (and the download panel has loaded), then the program ends.

#include <QObject>
#include <QString>

class frmMain;
class QTimer;

class ScreenshotOnFirstRequest : public QObject
{
    Q_OBJECT
public:
    // Gives up waiting for the request after timeoutMs and takes the picture anyway.
    ScreenshotOnFirstRequest(frmMain *window, const QString &fileName, int timeoutMs = 20000);

signals:
    void done(bool saved);

private:
    void readyPart();
    void take();

    frmMain *m_window;
    QString m_fileName;
    bool m_requestShown = false;
    bool m_pageLoaded = false;
    bool m_taken = false;
};
