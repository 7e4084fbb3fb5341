// The content check on bytes from anywhere (a download is outside input): the head's magic,
// the ZIP end record and central directory read from the tail, text decoders. Whatever the
// bytes, the check ends, reads no more than its bounds, and its verdict agrees with what
// it found.

#include "FuzzCheck.h"
#include "filecheck/FileCheck.h"

#include <QBuffer>
#include <QByteArray>
#include <QStringList>

namespace {

// Every read counted, so a read past the bounds is a finding.
class CountingBuffer : public QBuffer
{
public:
    using QBuffer::QBuffer;
    qint64 bytesRead = 0;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 got = QBuffer::readData(data, maxSize);
        bytesRead += got > 0 ? got : 0;
        return got;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    CountingBuffer buffer(&bytes);
    FUZZ_CHECK(buffer.open(QIODevice::ReadOnly));
    const FileCheck::Content content = FileCheck::Sniff(buffer, bytes.size());
    FUZZ_CHECK(buffer.bytesRead <= FileCheck::HeadBytes + FileCheck::ZipTailBytes + FileCheck::ZipDirectoryBytes);
    FUZZ_CHECK((content == FileCheck::Content::Empty) == bytes.isEmpty());
    switch (content) {
    case FileCheck::Content::Pdf:
        FUZZ_CHECK(bytes.startsWith("%PDF-"));
        break;
    case FileCheck::Content::Ole2:
        FUZZ_CHECK(bytes.startsWith("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"));
        break;
    case FileCheck::Content::Zip:
    case FileCheck::Content::WordZip:
    case FileCheck::Content::ExcelZip:
    case FileCheck::Content::PowerPointZip:
    case FileCheck::Content::UnreadZip:
        FUZZ_CHECK(bytes.startsWith("PK"));
        break;
    default:
        break;
    }
    // Under every name the upload takes: only the kind that name wants fits; pages and empty
    // files are refused whatever the name.
    for (const QString &suffix : FileCheck::DocumentSuffixes()) {
        const FileCheck::Verdict verdict = FileCheck::Judge(content, suffix);
        if (content == FileCheck::Content::WebPage)
            FUZZ_CHECK(verdict == FileCheck::Verdict::WebPage);
        if (content == FileCheck::Content::Empty)
            FUZZ_CHECK(verdict == FileCheck::Verdict::Empty);
        if (verdict == FileCheck::Verdict::Fits)
            FUZZ_CHECK(content != FileCheck::Content::Unknown && content != FileCheck::Content::UnreadZip);
    }
    return 0;
}
