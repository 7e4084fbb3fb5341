#include "FileCheck.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QStringDecoder>
#include <algorithm>
#include <optional>

namespace FileCheck {

namespace {

const QByteArray PdfMagic("%PDF-");
const QByteArray Ole2Magic("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
const QByteArray ZipLocalMagic("PK\x03\x04", 4);
const QByteArray ZipEndMagic("PK\x05\x06", 4);
const QByteArray ZipEntryMagic("PK\x01\x02", 4);

struct Expected
{
    const char *suffix;
    Content content;
};
const Expected ExpectedBySuffix[] = {
    {"pdf", Content::Pdf},       {"doc", Content::Ole2},          {"xls", Content::Ole2},
    {"ppt", Content::Ole2},      {"docx", Content::WordZip},      {"xlsx", Content::ExcelZip},
    {"pptx", Content::PowerPointZip}, {"txt", Content::Text},
};

// Reads at most `length` bytes at `offset`; fewer when the device ends or fails.
QByteArray ReadAt(QIODevice &device, qint64 offset, qint64 length)
{
    if (offset < 0 || length <= 0 || !device.seek(offset))
        return {};
    return device.read(length);
}

quint16 U16(const QByteArray &bytes, qsizetype at)
{
    return quint16(quint8(bytes.at(at)) | quint8(bytes.at(at + 1)) << 8);
}

quint32 U32(const QByteArray &bytes, qsizetype at)
{
    return quint32(U16(bytes, at)) | quint32(U16(bytes, at + 2)) << 16;
}

// The archive's entry names from its central directory, found through the end record in the
// last bytes. Nothing is extracted; a directory past the bounds is not read.
std::optional<QStringList> ZipNames(QIODevice &device, qint64 size)
{
    const qint64 tailLength = std::min(size, ZipTailBytes);
    const qint64 tailStart = size - tailLength;
    const QByteArray tail = ReadAt(device, tailStart, tailLength);
    if (tail.size() != tailLength)
        return std::nullopt;
    // The last end record whose comment reaches the end of the file (a comment may itself
    // hold the signature).
    qsizetype end = -1;
    for (qsizetype at = tail.lastIndexOf(ZipEndMagic); at >= 0;
         at = at > 0 ? tail.lastIndexOf(ZipEndMagic, at - 1) : -1) {
        if (at + 22 <= tail.size() && at + 22 + U16(tail, at + 20) <= tail.size()) {
            end = at;
            break;
        }
    }
    if (end < 0)
        return std::nullopt;
    const quint16 entries = U16(tail, end + 10);
    const quint32 directorySize = U32(tail, end + 12);
    const quint32 directoryOffset = U32(tail, end + 16);
    if (entries == 0xffff || directorySize == 0xffffffff || directoryOffset == 0xffffffff)
        return std::nullopt;  // ZIP64: documents this large are not what volunteers send
    if (directorySize > ZipDirectoryBytes)
        return std::nullopt;
    // The directory ends where the end record starts (data put before the archive moves both).
    const qint64 directoryStart = tailStart + end - qint64(directorySize);
    if (directoryStart < 0 || qint64(directoryOffset) > directoryStart)
        return std::nullopt;
    const QByteArray directory = ReadAt(device, directoryStart, directorySize);
    if (directory.size() != qint64(directorySize))
        return std::nullopt;
    QStringList names;
    qsizetype at = 0;
    for (int i = 0; i < entries; ++i) {
        if (at + 46 > directory.size() || directory.mid(at, 4) != ZipEntryMagic)
            return std::nullopt;
        const qsizetype nameLength = U16(directory, at + 28);
        const qsizetype next = at + 46 + nameLength + U16(directory, at + 30) + U16(directory, at + 32);
        if (next > directory.size())
            return std::nullopt;
        names << QString::fromUtf8(directory.mid(at + 46, nameLength));
        at = next;
    }
    return names;
}

Content ZipContent(QIODevice &device, qint64 size)
{
    const auto names = ZipNames(device, size);
    if (!names)
        return Content::UnreadZip;
    // Part names in a package are compared without regard to case.
    const auto holds = [&names](const char *part) {
        return names->contains(QLatin1String(part), Qt::CaseInsensitive);
    };
    if (holds("word/document.xml"))
        return Content::WordZip;
    if (holds("xl/workbook.xml"))
        return Content::ExcelZip;
    if (holds("ppt/presentation.xml"))
        return Content::PowerPointZip;
    return Content::Zip;
}

// The head as characters, enough to find tags: UTF-16 when marked so, else byte for byte
// (tag names are ASCII in every encoding a page is saved in here).
QString HeadCharacters(const QByteArray &head)
{
    if (head.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE).decode(head.mid(2));
    if (head.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE).decode(head.mid(2));
    if (head.startsWith("\xEF\xBB\xBF"))
        return QString::fromLatin1(head.mid(3));
    return QString::fromLatin1(head);
}

bool LooksLikeWebPage(const QByteArray &head)
{
    const QString text = HeadCharacters(head.left(8192)).trimmed().toLower();
    if (text.startsWith(QLatin1Char('<'))) {
        static const char *const tags[] = {"<!doctype html", "<html", "<head", "<body", "<meta", "<title",
                                            "<script", "<iframe", "<frameset", "<link rel", "<style", "<div"};
        for (const char *tag : tags) {
            if (text.contains(QLatin1String(tag)))
                return true;
        }
        return false;
    }
    // A page saved as one file (.mht, .mhtml): mail headers, then the page as a MIME part.
    static const char *const headers[] = {"from:", "mime-version:", "content-type:", "subject:", "date:",
                                           "snapshot-content-location:"};
    const bool mailForm = std::any_of(std::begin(headers), std::end(headers),
                                      [&text](const char *header) { return text.startsWith(QLatin1String(header)); });
    return mailForm && text.contains(QLatin1String("multipart/related")) && text.contains(QLatin1String("text/html"));
}

// Text has no control characters but the usual few: tab, line and page ends, DOS's end of file, escape.
bool PlainControls(const QString &text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r' && u != '\f' && u != '\v' && u != 0x1a && u != 0x1b)
            || u == 0x7f)
            return false;
    }
    return true;
}

bool DecodesWithout(QStringDecoder decoder, const QByteArray &bytes, bool whole)
{
    if (!decoder.isValid())
        return false;
    QString text = decoder.decode(bytes);
    // A head cut in the middle of a character leaves it waiting in the decoder, not an error.
    if (whole)
        text += decoder.decode(QByteArray());
    return !decoder.hasError() && PlainControls(text);
}

bool LooksLikeText(const QByteArray &head, bool whole)
{
    if (head.startsWith("\xFF\xFE"))
        return DecodesWithout(QStringDecoder(QStringDecoder::Utf16LE), head.mid(2), whole);
    if (head.startsWith("\xFE\xFF"))
        return DecodesWithout(QStringDecoder(QStringDecoder::Utf16BE), head.mid(2), whole);
    if (head.startsWith("\xEF\xBB\xBF"))
        return DecodesWithout(QStringDecoder(QStringDecoder::Utf8), head.mid(3), whole);
    return DecodesWithout(QStringDecoder(QStringDecoder::Utf8), head, whole)
        || DecodesWithout(QStringDecoder("GB18030"), head, whole);
}

bool IsRecognisedBinary(Content content)
{
    switch (content) {
    case Content::Pdf:
    case Content::Ole2:
    case Content::Zip:
    case Content::WordZip:
    case Content::ExcelZip:
    case Content::PowerPointZip:
        return true;
    default:
        return false;
    }
}

QString Suffix(const QString &fileName)
{
    return QFileInfo(fileName).suffix().toLower();
}

}  // namespace

QStringList DocumentSuffixes()
{
    QStringList suffixes;
    for (const Expected &expected : ExpectedBySuffix)
        suffixes << QLatin1String(expected.suffix);
    return suffixes;
}

bool IsDocumentName(const QString &fileName)
{
    return DocumentSuffixes().contains(Suffix(fileName));
}

Content Sniff(QIODevice &device, qint64 size)
{
    if (size <= 0)
        return Content::Empty;
    const QByteArray head = ReadAt(device, 0, std::min(size, HeadBytes));
    if (head.isEmpty())
        return Content::Unknown;
    if (head.startsWith(PdfMagic))
        return Content::Pdf;
    if (head.startsWith(Ole2Magic))
        return Content::Ole2;
    if (head.startsWith(ZipLocalMagic) || head.startsWith(ZipEndMagic))
        return ZipContent(device, size);
    if (LooksLikeWebPage(head))
        return Content::WebPage;
    if (LooksLikeText(head, head.size() == size))
        return Content::Text;
    return Content::Unknown;
}

Verdict Judge(Content content, const QString &suffix)
{
    if (content == Content::Empty)
        return Verdict::Empty;
    if (content == Content::WebPage)
        return Verdict::WebPage;
    const auto expected = std::find_if(std::begin(ExpectedBySuffix), std::end(ExpectedBySuffix),
                                       [&suffix](const Expected &e) { return suffix == QLatin1String(e.suffix); });
    if (expected == std::end(ExpectedBySuffix))
        return Verdict::Unknown;  // a kind of file the check does not know
    if (content == expected->content)
        return Verdict::Fits;
    // Only a kind recognised for sure contradicts the name; text or bytes of no known kind under
    // a document's name (an RTF saved as .doc, a PDF with bytes before its header) may be fine.
    if (IsRecognisedBinary(content))
        return Verdict::Mismatch;
    return Verdict::Unknown;
}

Result Check(QIODevice &device, qint64 size, const QString &fileName)
{
    Result result;
    result.suffix = Suffix(fileName);
    result.content = Sniff(device, size);
    result.verdict = Judge(result.content, result.suffix);
    const QString named = result.suffix.isEmpty() ? QStringLiteral("a name without extension")
                                                  : QStringLiteral("a .%1 name").arg(result.suffix);
    result.reason = QStringLiteral("%1 (%2 bytes) under %3").arg(ContentName(result.content)).arg(size).arg(named);
    return result;
}

Result Check(const QString &path)
{
    QFile file(path);
    const QFileInfo info(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        Result result;
        result.verdict = Verdict::Unreadable;
        result.suffix = Suffix(path);
        result.reason = QStringLiteral("cannot be opened: ") + file.errorString();
        return result;
    }
    return Check(file, file.size(), path);
}

QString ContentName(Content content)
{
    switch (content) {
    case Content::Empty: return QStringLiteral("an empty file");
    case Content::Pdf: return QStringLiteral("a PDF document");
    case Content::Ole2: return QStringLiteral("an OLE2 compound file");
    case Content::Zip: return QStringLiteral("a ZIP archive without an Office part");
    case Content::WordZip: return QStringLiteral("a Word (OOXML) document");
    case Content::ExcelZip: return QStringLiteral("an Excel (OOXML) workbook");
    case Content::PowerPointZip: return QStringLiteral("a PowerPoint (OOXML) presentation");
    case Content::UnreadZip: return QStringLiteral("a ZIP archive whose directory was not read");
    case Content::Text: return QStringLiteral("plain text");
    case Content::WebPage: return QStringLiteral("a web page");
    case Content::Unknown: break;
    }
    return QStringLiteral("content of no known kind");
}

QString ContentText(Content content)
{
    switch (content) {
    case Content::Empty: return QStringLiteral("空文件");
    case Content::Pdf: return QStringLiteral("PDF 文档");
    case Content::Ole2: return QStringLiteral("旧版 Office 文档（doc/xls/ppt）");
    case Content::Zip: return QStringLiteral("普通压缩包");
    case Content::WordZip: return QStringLiteral("Word 文档（docx）");
    case Content::ExcelZip: return QStringLiteral("Excel 表格（xlsx）");
    case Content::PowerPointZip: return QStringLiteral("PowerPoint 演示文稿（pptx）");
    case Content::UnreadZip: return QStringLiteral("无法读取的压缩包");
    case Content::Text: return QStringLiteral("纯文本");
    case Content::WebPage: return QStringLiteral("网页");
    case Content::Unknown: break;
    }
    return QStringLiteral("无法识别的内容");
}

}  // namespace FileCheck
