/*
 * Builds the world each window test runs in. InstallRoot makes bin and data folders in its own
 * temporary directory and writes the settings database into data, reading its password from the
 * deployment found in bin. WindowWorld starts the reference service first, points
 * TOVALI_DEPLOYMENT at that service's file, and only then creates the install root. Windows are
 * then made on its bin folder. The remaining helpers read the hidden browser's page, wait for its
 * loads, and pick parameters out of recorded calls.
 */
#include "WindowFixture.h"

#include "Deployment.h"
#include "SettingsInstaller.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QWebEnginePage>
#include <QWebEngineScript>

bool InstallRoot::create(qint64 userNumber, QString *error)
{
    // An invalid QTemporaryDir means the folder could not be made, so nothing below could be
    // written.
    if (!m_dir.isValid()) {
        if (error)
            *error = QStringLiteral("no temporary folder");
        return false;
    }
    QDir(root()).mkpath(QStringLiteral("bin"));
    QDir(root()).mkpath(QStringLiteral("data"));
    try {
        const QString password = Deployment::load(binDir()).text(DeploymentKey::SettingsDbPassword);
        Module1::CreateSettingsDatabase(databasePath(), password, Module1::DefaultSettingsRows(userNumber));
    } catch (const std::exception &e) {
        if (error)
            *error = QStringLiteral("cannot create the settings: ") + QString::fromUtf8(e.what());
        return false;
    }
    return true;
}

bool InstallRoot::copyProgram(QString *error)
{
    const QString built = QStringLiteral(TOVALI_BINARY_DIR "/bin/tovali-wenku");
    // QFile::copy does not overwrite, so an older copy is removed first.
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
    // Set before the install root and any window are made.
    qputenv("TOVALI_DEPLOYMENT", service.deploymentFile().toLocal8Bit());
    return install.create(4321, error);
}

std::unique_ptr<frmMain> WindowWorld::newWindow(const QStringList &arguments)
{
    return std::make_unique<frmMain>(install.binDir(), arguments);
}

std::unique_ptr<frmMain> WindowWorld::startWindow(const QStringList &arguments)
{
    auto window = newWindow(arguments);
    const frmMain::StartResult result = window->Form_Load();
    // Any result other than Shown gives null, and the window is destroyed here.
    if (result != frmMain::StartResult::Shown) {
        qWarning("the window did not start (%d)", int(result));
        return nullptr;
    }
    return window;
}

QString HiddenPageFirstDiv(frmMain &window)
{
    struct Answer { QString text; bool done = false; };
    // Shared, so the callback still has somewhere to write if it answers after the time-out has
    // returned.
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
    // Each param is an array whose first item is the name; anything else gives an empty name.
    for (const QJsonValue &param : params)
        names << param.toArray().at(0).toString();
    return names;
}

QString ParamValue(const QJsonObject &call, const QString &name)
{
    // A missing query object or name gives an empty string.
    return call.value(QStringLiteral("query")).toObject().value(name).toString();
}
