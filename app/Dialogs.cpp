/*
 * Routes message boxes and save dialogs through functions a test can answer in advance. Each call
 * is recorded first; a queued answer is then returned once and cleared, and the real dialog runs
 * only when none is queued. CommonDialog converts a pipe-separated filter to Qt's form and chooses
 * the folder the save dialog opens on.
 */
#include "Dialogs.h"

#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <optional>

namespace MessageBoxes {

namespace {
// Holds at most one answer; a second setNextAnswer before a box replaces the first.
std::optional<QMessageBox::StandardButton> g_nextAnswer;
QList<Shown> g_shown;
}  // namespace

void setNextAnswer(QMessageBox::StandardButton answer)
{
    g_nextAnswer = answer;
}

QList<Shown> shown()
{
    return g_shown;
}

void clearShown()
{
    g_shown.clear();
}

QMessageBox::StandardButton show(QWidget *parent, QMessageBox::Icon icon, const QString &caption,
                                 const QString &text, QMessageBox::StandardButtons buttons,
                                 QMessageBox::StandardButton defaultButton)
{
    g_shown.append(Shown{icon, caption, text, buttons, defaultButton});
    if (g_nextAnswer) {
        const QMessageBox::StandardButton answer = *g_nextAnswer;
        g_nextAnswer.reset();
        return answer;
    }
    QMessageBox box(icon, caption, text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // Escape is the answer that changes nothing.
    for (const QMessageBox::StandardButton safe : {QMessageBox::Cancel, QMessageBox::No}) {
        // Cancel is tried before No, so a box with both escapes to Cancel; with neither, no escape
        // button is set here.
        if (buttons.testFlag(safe)) {
            box.setEscapeButton(safe);
            break;
        }
    }
    // exec returns the value of the standard button clicked, cast back to the enum.
    return QMessageBox::StandardButton(box.exec());
}

}  // namespace MessageBoxes

namespace FileDialogs {

namespace {
std::optional<QString> g_nextFileName;
QStringList g_opened;
}  // namespace

void setNextFileName(const QString &fileName)
{
    g_nextFileName = fileName;
}

QStringList opened()
{
    return g_opened;
}

void clearOpened()
{
    g_opened.clear();
}

QString getSaveFileName(QWidget *parent, const QString &caption, const QString &filter,
                        QFileDialog::Options options, const QString &selected)
{
    // The folder or name the dialog opens on is recorded, not the name chosen.
    g_opened.append(selected);
    if (g_nextFileName) {
        const QString name = *g_nextFileName;
        g_nextFileName.reset();
        return name;
    }
    return QFileDialog::getSaveFileName(parent, caption, selected, filter, nullptr, options);
}

}  // namespace FileDialogs

QString CommonDialog::QtFilter(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    // Parts are read in pairs, and a trailing description with no patterns is dropped. For
    // example, "Docs (*.doc)|*.doc;*.docx" gives "Docs (*.doc *.docx)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts.at(i).section(QLatin1Char('('), 0, 0).trimmed();
        const QStringList patterns = parts.at(i + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        entries << description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return entries.join(QStringLiteral(";;"));
}

bool CommonDialog::ShowSave(QWidget *parent)
{
    // Not the program's working folder: where the volunteer's browser put the document.
    QString selected = FileName;
    if (selected.isEmpty()) {
        selected = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        // If the download location is not an existing folder, the home folder is used instead.
        if (!selected.isEmpty() && !QFileInfo(selected).isDir())
            selected = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    }
    const QString name = FileDialogs::getSaveFileName(parent, DialogTitle, QtFilter(Filter),
                                                      QFileDialog::DontConfirmOverwrite, selected);
    // Cancelling leaves FileName unchanged, so the next dialog still opens on the last name
    // chosen.
    if (name.isEmpty())
        return false;
    FileName = name;
    return true;
}
