#pragma once
// Modal dialogs go through here so that tests can answer for the volunteer.

#include <QFileDialog>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>

namespace MessageBoxes {

struct Shown
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Test seam: the next box is not shown and gives this answer.
void setNextAnswer(QMessageBox::StandardButton answer);
// Every box asked for since the last clearShown(), answered or shown.
QList<Shown> shown();
void clearShown();

QMessageBox::StandardButton show(QWidget *parent, QMessageBox::Icon icon, const QString &caption,
                                 const QString &text,
                                 QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                 QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

}  // namespace MessageBoxes

namespace FileDialogs {

// Test seam: the next dialog is not shown and gives this name (empty: cancelled).
void setNextFileName(const QString &fileName);
// Where each dialog asked for since the last clearOpened() opened (its `selected`).
QStringList opened();
void clearOpened();

// The save-style dialog, opened on `selected` when given; the empty text when cancelled.
QString getSaveFileName(QWidget *parent, const QString &caption, const QString &filter,
                        QFileDialog::Options options = {}, const QString &selected = QString());

}  // namespace FileDialogs

// The file dialog control: properties set before ShowSave, the name read after.
class CommonDialog : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    QString DialogTitle;
    QString Filter;     // "description|*.a;*.b" pairs, as the control takes them
    QString FileName;   // the chosen full name; the next dialog opens on it (the first in the
                        // volunteer's download folder)
    bool CancelError = false;

    // A save-file dialog without an overwrite question (the file is only read).
    // False when cancelled.
    bool ShowSave(QWidget *parent);

    // "desc (*.a,*.b)|*.a;*.b" -> "desc (*.a *.b)"
    static QString QtFilter(const QString &filter);
};
