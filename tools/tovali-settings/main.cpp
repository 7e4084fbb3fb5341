// tovali-settings: creates the settings database of an installation and reads or
// writes single keys of it. The database key comes from the deployment and is never printed.

#include "support/Deployment.h"
#include "support/Module1.h"
#include "support/SettingsInstaller.h"
#include "support/SettingsLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <cstdio>
#include <stdexcept>

namespace {

// Exit statuses: 0 on success, 1 when an operation fails or run throws, 2 for bad arguments, in
// which case the usage text goes to standard error first.
enum ExitCode { Ok = 0, Failed = 1, Usage = 2 };

// Writes the text as UTF-8 to standard output with no newline added. The flush sends each result
// out before any later message on standard error.
void printOut(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Adds the program-name prefix and the trailing newline itself, so callers pass a bare message.
void printErr(const QString &text)
{
    const QByteArray bytes = (QStringLiteral("tovali-settings: ") + text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

const char *const kUsage =
    "usage:\n"
    "  tovali-settings create [--root DIR] [--user-number N]\n"
    "  tovali-settings get KEY [--root DIR]\n"
    "  tovali-settings set KEY VALUE [--root DIR]\n"
    "  tovali-settings path [--root DIR]\n"
    "  tovali-settings --help | --version\n"
    "Without --root the settings are the window's: ROOT/data/1.mdb when that file exists\n"
    "(ROOT is the folder above this program's folder), otherwise the user's own\n"
    "~/.local/share/tovali-wenku/data/1.mdb (under $XDG_DATA_HOME when set).\n"
    "With --root DIR they are DIR/data/1.mdb. The database key comes from the deployment.";

// Bad arguments show the usage text on standard error with status 2. Only "--help" prints the same
// text to standard output with status 0.
int usage()
{
    printErr(QString::fromUtf8(kUsage));
    return Usage;
}

// The key is bound to ?1 rather than pasted into the query, so a key containing quotes is matched
// as plain text. The function is true when at least one soft_set row has that field_name.
bool keyExists(const QString &key)
{
    return !Module1::OpenRecordset(QStringLiteral("select content from soft_set where field_name=?1"), {key})
                .isEmpty();
}

// The first argument is the command. --root and --user-number each take the next argument as their
// value, and a repeat overwrites the earlier one. "--" makes everything after it positional. For
// example, "set --root /x k v" gives root "/x" and positional {k, v}. Each command then checks its
// positional count, and any mismatch or unknown command ends in usage.
int run(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return usage();
    // "--help" counts only when it is the sole argument. After a command it becomes positional and
    // leads to usage.
    if (arguments == QStringList{QStringLiteral("--help")}) {
        printOut(QString::fromUtf8(kUsage) + QLatin1Char('\n'));
        return Ok;
    }
    if (arguments == QStringList{QStringLiteral("--version")}) {
        printOut(QStringLiteral("tovali-settings " TOVALI_VERSION "\n"));
        return Ok;
    }
    const QString command = arguments.first();
    QStringList positional;
    QString root;
    QString userNumberText;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--root") || argument == QLatin1String("--user-number")) {
            // A flag given as the last argument has no value to take.
            if (i + 1 >= arguments.size())
                return usage();
            (argument == QLatin1String("--root") ? root : userNumberText) = arguments.at(++i);
        } else if (argument == QLatin1String("--")) {
            positional.append(arguments.mid(i + 1));
            break;
        } else {
            positional.append(argument);
        }
    }

    // The deployment is loaded and the location resolved before dispatch, so even "path" needs a
    // loadable deployment. An exception from this setup ends in status 1.
    const QString programDir = QCoreApplication::applicationDirPath();
    const Deployment deployment = Deployment::load(programDir);
    if (root.isEmpty()) {
        Module1::SetSettingsLocation(programDir, deployment.text(DeploymentKey::SettingsDbPassword));
        Module1::SettingsDatabasePath = Module1::SettingsLocation(programDir);
    } else {
        // A relative root is taken against the current directory, and cleanPath removes "." and
        // ".." segments and any trailing slash before the database path is derived from it.
        Module1::InstallRoot = QDir::cleanPath(QDir(root).absolutePath());
        Module1::SettingsDatabasePath = Module1::SettingsDatabasePathFor(Module1::InstallRoot);
        Module1::SettingsDatabasePassword = deployment.text(DeploymentKey::SettingsDbPassword);
    }

    if (command == QLatin1String("path") && positional.isEmpty()) {
        printOut(QDir::toNativeSeparators(Module1::SettingsDatabasePath) + QLatin1Char('\n'));
        return Ok;
    }
    if (command == QLatin1String("get") && positional.size() == 1) {
        printOut(Module1::ReadSetting(positional.at(0)) + QLatin1Char('\n'));
        return Ok;
    }
    if (command == QLatin1String("set") && positional.size() == 2) {
        // The store ignores a key without a row; say so here instead.
        if (!keyExists(positional.at(0))) {
            printErr(QStringLiteral("no setting named %1").arg(positional.at(0)));
            return Failed;
        }
        Module1::WriteSetting(positional.at(0), positional.at(1));
        return Ok;
    }
    if (command == QLatin1String("create") && positional.isEmpty()) {
        // Stays 0 when --user-number is absent. The number printed afterwards is the one
        // InstallSettings returns, not this input.
        qint64 userNumber = 0;
        if (!userNumberText.isEmpty()) {
            bool ok = false;
            userNumber = userNumberText.toLongLong(&ok);
            // Values such as "12abc", "0" or "-3" are rejected here. The error line is followed by
            // the usage text and status 2.
            if (!ok || userNumber <= 0) {
                printErr(QStringLiteral("--user-number needs a positive whole number"));
                return usage();
            }
        }
        userNumber = Module1::InstallSettings(Module1::SettingsDatabasePath, Module1::SettingsDatabasePassword,
                                              userNumber);
        // Read it back through the store, as the program will.
        Module1::ReadSetting(QStringLiteral("user_number"));
        printOut(QStringLiteral("created %1 (user_number %2)\n")
                     .arg(QDir::toNativeSeparators(Module1::SettingsDatabasePath))
                     .arg(userNumber));
        return Ok;
    }
    return usage();
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    try {
        // mid(1) drops the program's own name, so run sees the command first.
        return run(app.arguments().mid(1));
    } catch (const std::exception &error) {
        printErr(QString::fromUtf8(error.what()));
        return Failed;
    }
}
