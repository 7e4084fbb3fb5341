#pragma once
// Whether a file holds what its name says, before it goes out: a PDF starts with "%PDF-",
// Word 97-2003 and its kin are OLE2 compound files, Office Open XML files are ZIP archives
// that hold their main part, text is in an encoding a reader can know. A page saved under
// a document's name (what a browser gives after a login or an error page) is told apart.
//
// Only the file's head and, for a ZIP, its central directory are read, each within a bound:
// the size of the file never changes what is read.

#include <QString>
#include <QStringList>
#include <QtGlobal>

class QIODevice;

namespace FileCheck {

// What the bytes are, whatever the name says.
enum class Content {
    Empty,
    Pdf,
    Ole2,           // compound file: .doc, .xls, .ppt
    Zip,            // a ZIP archive without an Office part
    WordZip,        // holds word/document.xml
    ExcelZip,       // holds xl/workbook.xml
    PowerPointZip,  // holds ppt/presentation.xml
    UnreadZip,      // a ZIP whose directory could not be read within the bounds (cut short, ZIP64)
    Text,           // UTF-8, UTF-16 with its mark, or GB18030
    WebPage,        // HTML or a saved page in MIME form
    Unknown,
};

enum class Verdict {
    Fits,        // the content is what the name says
    Empty,       // refused
    WebPage,     // refused
    Mismatch,    // refused: recognised, and not what the name says
    Unknown,     // the check cannot tell: sent only when the volunteer says so
    Unreadable,  // the file could not be opened
};

struct Result
{
    Verdict verdict = Verdict::Unknown;
    Content content = Content::Unknown;
    QString suffix;  // the name's extension, lower case, without the dot
    // For the run log: what was found and why it does or does not fit (plain ASCII).
    QString reason;
};

// Bounds of what is read.
constexpr qint64 HeadBytes = 64 * 1024;
constexpr qint64 ZipTailBytes = 22 + 0xffff;           // the end record and the longest comment
constexpr qint64 ZipDirectoryBytes = 2 * 1024 * 1024;  // a central directory larger is not read

// The extensions the upload's file dialog offers, lower case.
QStringList DocumentSuffixes();
bool IsDocumentName(const QString &fileName);

// What `device` (open, random access, `size` bytes) holds.
Content Sniff(QIODevice &device, qint64 size);
// The verdict for content under a name with this extension.
Verdict Judge(Content content, const QString &suffix);

Result Check(const QString &path);
Result Check(QIODevice &device, qint64 size, const QString &fileName);

// Names for the log and the volunteer: "a PDF document", "一个 PDF 文档" and so on.
QString ContentName(Content content);
QString ContentText(Content content);

}  // namespace FileCheck
