#pragma once
// What every window test needs: a temporary install root (bin/, data/1.mdb made
// by the settings installer), the reference service, and a window on them.

#include "RefService.h"
#include "frmMain.h"

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

class InstallRoot
{
public:
    // Creates ROOT/bin and ROOT/data/1.mdb with the given user number.
    bool create(qint64 userNumber = 4321, QString *error = nullptr);
    // Copies the built program into ROOT/bin (for runs as a separate process).
    bool copyProgram(QString *error = nullptr);

    QString root() const { return m_dir.path(); }
    QString binDir() const { return m_dir.filePath(QStringLiteral("bin")); }
    QString databasePath() const { return m_dir.filePath(QStringLiteral("data/1.mdb")); }
    QString programPath() const { return binDir() + QStringLiteral("/tovali-wenku"); }

private:
    QTemporaryDir m_dir;
};

// A reference service plus an install root, with the deployment pointed at the service.
class WindowWorld
{
public:
    bool start(QString *error = nullptr);
    std::unique_ptr<frmMain> newWindow(const QStringList &arguments = {});
    // A window through Form_Load; null (and a failed check) when it did not show.
    std::unique_ptr<frmMain> startWindow(const QStringList &arguments = {});

    RefService service;
    InstallRoot install;
};

// The text of the page the hidden browser holds now; also a point at which every
// script the window asked the page to run before has given its answer.
QString HiddenPageFirstDiv(frmMain &window);

// Loads the hidden browser has finished since the spy was made.
bool WaitForHiddenLoads(QSignalSpy &spy, int count, int timeoutMs = 15000);

// Query parameter names in order, from a recorded call.
QStringList ParamNames(const QJsonObject &call);
QString ParamValue(const QJsonObject &call, const QString &name);

// The quiet environment the window needs when run from a test, set before QApplication.
#define TOVALI_WINDOW_TEST_MAIN(TestClass)                                   \
    int main(int argc, char *argv[])                                         \
    {                                                                        \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);          \
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");                         \
        QApplication app(argc, argv);                                        \
        QApplication::setApplicationName(QStringLiteral("tovali-wenku"));    \
        TestClass test;                                                      \
        QTEST_SET_MAIN_SOURCE_PATH                                           \
        return QTest::qExec(&test, argc, argv);                              \
    }
