#include "WindowFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QWebEnginePage>
#include <QWebEngineScript>

bool InstallRoot::create(const QString &userNumber, QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (!m_dir.isValid())
        return fail(QStringLiteral("no temporary folder"));
    QDir(root()).mkpath(QStringLiteral("bin"));
    QDir(root()).mkpath(QStringLiteral("data"));
    const QString tool = QStringLiteral(TOVALI_BINARY_DIR "/bin/tovali-settings");
    if (!QFile::exists(tool)) {
        // SCRATCH until the installer lands.
        QFile f(databasePath());
        return f.open(QIODevice::WriteOnly) || fail(QStringLiteral("cannot create the settings file"));
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, {QStringLiteral("create"), QStringLiteral("--root"), root(),
                         QStringLiteral("--user-number"), userNumber});
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return fail(QStringLiteral("tovali-settings create failed: ") + QString::fromUtf8(process.readAll()));
    if (!QFile::exists(databasePath()))
        return fail(QStringLiteral("tovali-settings made no ") + databasePath());
    return true;
}

bool InstallRoot::copyProgram(QString *error)
{
    const QString built = QStringLiteral(TOVALI_BINARY_DIR "/bin/tovali-wenku");
    QFile::remove(programPath());
    if (!QFile::copy(built, programPath())) {
        if (error)
            *error = QStringLiteral("cannot copy ") + built;
        return false;
    }
    return true;
}

bool WindowWorld::start(QString *error)
{
    if (!service.start(error))
        return false;
    qputenv("TOVALI_DEPLOYMENT", service.deploymentFile().toLocal8Bit());
    return install.create(QStringLiteral("4321"), error);
}

std::unique_ptr<frmMain> WindowWorld::newWindow(const QStringList &arguments)
{
    return std::make_unique<frmMain>(install.binDir(), arguments);
}

std::unique_ptr<frmMain> WindowWorld::startWindow(const QStringList &arguments)
{
    auto window = newWindow(arguments);
    const frmMain::StartResult result = window->Form_Load();
    if (result != frmMain::StartResult::Shown) {
        qWarning("the window did not start (%d)", int(result));
        return nullptr;
    }
    return window;
}

QString HiddenPageFirstDiv(frmMain &window)
{
    struct Answer { QString text; bool done = false; };
    auto answer = std::make_shared<Answer>();
    window.hiddenBrowser()->runJavaScript(
        QStringLiteral("(function(){var d=document.getElementsByTagName('div');return d.length?d[0].innerText:'';})()"),
        QWebEngineScript::ApplicationWorld, [answer](const QVariant &value) {
            answer->text = value.toString();
            answer->done = true;
        });
    if (!QTest::qWaitFor([&] { return answer->done; }, 15000))
        qWarning("the page did not answer");
    return answer->text;
}

bool WaitForHiddenLoads(QSignalSpy &spy, int count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return spy.count() >= count; }, timeoutMs);
}

QStringList ParamNames(const QJsonObject &call)
{
    QStringList names;
    const QJsonArray params = call.value(QStringLiteral("params")).toArray();
    for (const QJsonValue &param : params)
        names << param.toArray().at(0).toString();
    return names;
}

QString ParamValue(const QJsonObject &call, const QString &name)
{
    return call.value(QStringLiteral("query")).toObject().value(name).toString();
}
