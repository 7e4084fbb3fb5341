#pragma once
// Small real files of each kind the upload takes, made byte by byte: a PDF a reader opens,
// an OLE2 compound file with its root entry, Office Open XML packages with their content
// types, relationships and main part, and the ZIP archives they are stored in.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace Corpus {

QByteArray Pdf();
QByteArray Ole2();
// A ZIP archive of stored (uncompressed) entries, central directory and end record included.
QByteArray Zip(const QList<QPair<QString, QByteArray>> &entries);
QByteArray Docx();
QByteArray Xlsx();
QByteArray Pptx();
// What a browser saves when the document's address gives a login page instead.
QByteArray LoginPage();

}  // namespace Corpus
