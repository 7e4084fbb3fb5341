#include "Dialogs.h"

#include <QStringList>
#include <optional>

namespace MessageBoxes {

namespace {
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
    g_shown.append(Shown{icon, caption, text, buttons});
    if (g_nextAnswer) {
        const QMessageBox::StandardButton answer = *g_nextAnswer;
        g_nextAnswer.reset();
        return answer;
    }
    QMessageBox box(icon, caption, text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    return QMessageBox::StandardButton(box.exec());
}

}  // namespace MessageBoxes

namespace FileDialogs {

namespace {
std::optional<QString> g_nextFileName;
}

void setNextFileName(const QString &fileName)
{
    g_nextFileName = fileName;
}

QString getSaveFileName(QWidget *parent, const QString &caption, const QString &filter,
                        QFileDialog::Options options, const QString &selected)
{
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
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString description = parts.at(i).section(QLatin1Char('('), 0, 0).trimmed();
        const QStringList patterns = parts.at(i + 1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        entries << description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return entries.join(QStringLiteral(";;"));
}

bool CommonDialog::ShowSave(QWidget *parent)
{
    const QString name = FileDialogs::getSaveFileName(parent, DialogTitle, QtFilter(Filter),
                                                      QFileDialog::DontConfirmOverwrite, FileName);
    if (name.isEmpty())
        return false;
    FileName = name;
    return true;
}
