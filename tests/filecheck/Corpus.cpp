/*
 * Builds small but well-formed files in memory for the file-check tests: a one-page PDF, an OLE2
 * compound file holding only its root entry, stored ZIP archives, and Office Open XML packages
 * wrapped in those archives, plus a saved login page. Put16 and Put32 write every binary field
 * little-endian, Crc32 supplies the checksum that each ZIP entry records, and Package assembles
 * the three parts of a package before passing them to Zip. No function keeps state; each returns a
 * new QByteArray, so tests may call them in any order and then cut or extend the result.
 */
#include "Corpus.h"

#include <QtEndian>

namespace Corpus {

namespace {

// Bitwise CRC-32 with the reflected polynomial 0xedb88320, a start value of all ones and a final
// inversion, the checksum ZIP keeps per entry. The term `0u - (crc & 1u)` is all ones when the low
// bit is set and zero otherwise, so the polynomial is XORed in without a branch. Empty input gives
// 0, since the untouched start value is inverted.
quint32 Crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void Put16(QByteArray &out, quint32 value)
{
    // Writes low byte first, so 0x0201 becomes the bytes 01 02. Only the low 16 bits are kept, so
    // a length passed here must stay below 65536.
    out.append(char(value & 0xff)).append(char((value >> 8) & 0xff));
}

void Put32(QByteArray &out, quint32 value)
{
    // Low half first, which makes the four bytes fully little-endian, as ZIP and OLE2 both
    // require.
    Put16(out, value & 0xffff);
    Put16(out, value >> 16);
}

// Builds the smallest package a reader accepts: a content-types part with defaults for rels and
// xml and an override naming the main part, and a root relationship rId1 of relType that targets
// it. The override writes the part name with a leading slash, but the relationship target has
// none. The entries are zipped in this order, so [Content_Types].xml comes first.
QByteArray Package(const QString &mainPart, const QByteArray &contentType, const QByteArray &relType,
                   const QByteArray &body)
{
    const QByteArray types = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                             "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                             "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                             "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                             "<Override PartName=\"/" + mainPart.toUtf8() + "\" ContentType=\"" + contentType + "\"/>"
                             "</Types>";
    const QByteArray rels = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                            "<Relationship Id=\"rId1\" Type=\"" + relType + "\" Target=\"" + mainPart.toUtf8() + "\"/>"
                            "</Relationships>";
    return Zip({{QStringLiteral("[Content_Types].xml"), types},
                {QStringLiteral("_rels/.rels"), rels},
                {mainPart, body}});
}

// Shared by Docx, Xlsx and Pptx; only the main part's name, content type and body tell the three
// apart.
const QByteArray OfficeDocumentRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";

}  // namespace

QByteArray Pdf()
{
    // One empty page; the cross-reference table's offsets are counted as the file is written.
    QByteArray pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    const QByteArray objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
    };
    QList<int> offsets;
    // Objects are numbered i + 1, which makes catalog 1, page tree 2 and page 3, the numbers the
    // "2 0 R" and "3 0 R" references expect.
    for (int i = 0; i < 3; ++i) {
        // The offset is taken before the object is appended, so it points at its "N 0 obj" line,
        // where the cross-reference entry must point.
        offsets << int(pdf.size());
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    // startxref has to give the byte position of the "xref" keyword, so it is read before that
    // keyword is written.
    const int xref = int(pdf.size());
    // Four entries, the free head for object 0 and then one per object. Each entry is 20 bytes,
    // with the trailing space and newline counted.
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    for (const int offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

QByteArray Ole2()
{
    // Version 3: 512-byte sectors. Sector 0 the allocation table, sector 1 the directory with
    // the root entry alone (no streams).
    const quint32 Free = 0xffffffffu, EndOfChain = 0xfffffffeu, FatSector = 0xfffffffdu;
    // The compound-file signature. Sectors are numbered from the end of this 512-byte header, so
    // the result is 1536 bytes: header, allocation table, directory.
    QByteArray header("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    header.append(16, '\0');       // class id
    Put16(header, 0x003e);         // minor version
    Put16(header, 0x0003);         // major version
    Put16(header, 0xfffe);         // byte order
    Put16(header, 9);              // sector shift: 512
    Put16(header, 6);              // mini sector shift: 64
    header.append(6, '\0');        // reserved
    Put32(header, 0);              // directory sectors (0 in version 3)
    Put32(header, 1);              // allocation table sectors
    Put32(header, 1);              // first directory sector
    Put32(header, 0);              // transaction signature
    Put32(header, 4096);           // mini stream cut-off
    Put32(header, EndOfChain);     // first mini allocation sector
    Put32(header, 0);
    Put32(header, EndOfChain);     // first further allocation index sector
    Put32(header, 0);
    // First of the header's 109 allocation-sector slots; the fields so far fill 80 bytes, and the
    // loop fills the other 108 slots with Free.
    Put32(header, 0);              // the allocation table in sector 0
    while (header.size() < 512)
        Put32(header, Free);

    QByteArray fat;
    // Sector 0 is marked as holding the table, and sector 1, the directory, ends its own
    // one-sector chain. The remaining 126 entries are free.
    Put32(fat, FatSector);
    Put32(fat, EndOfChain);
    while (fat.size() < 512)
        Put32(fat, Free);

    QByteArray directory;
    const QString rootName = QStringLiteral("Root Entry");
    QByteArray root;
    for (const QChar c : rootName)
        Put16(root, c.unicode());
    Put16(root, 0);
    // Pads the name field to its fixed 64 bytes. "Root Entry" uses 10 characters times 2 plus a
    // 2-byte end, so 22 bytes.
    root.append(64 - root.size(), '\0');
    Put16(root, quint32(rootName.size() + 1) * 2);  // name length in bytes, with its end
    root.append(char(5));                            // root storage
    root.append(char(1));                            // black
    Put32(root, Free);                               // left sibling
    Put32(root, Free);                               // right sibling
    Put32(root, Free);                               // child
    root.append(16, '\0');                           // class id
    Put32(root, 0);                                  // state bits
    root.append(16, '\0');                           // created, modified
    Put32(root, EndOfChain);                         // start of the mini stream
    Put32(root, 0);                                  // its size
    Put32(root, 0);
    directory += root;
    // A directory entry is 128 bytes, so after the root this loop adds three type-zero entries to
    // fill the sector.
    while (directory.size() < 512) {
        QByteArray unused(64, '\0');
        unused.append(4, '\0');
        unused.append(4, '\0');
        QByteArray ids;
        Put32(ids, Free);
        Put32(ids, Free);
        Put32(ids, Free);
        unused += ids;
        unused.append(128 - unused.size(), '\0');
        directory += unused;
    }
    return header + fat + directory;
}

// Each entry gets a 30-byte local header plus its name, followed directly by its data. The data is
// stored uncompressed, so both size fields are equal. A matching central record keeps the offset
// of that local header. No ZIP64 fields are written, so sizes and offsets are limited to 32 bits
// and counts and name lengths to 16.
QByteArray Zip(const QList<QPair<QString, QByteArray>> &entries)
{
    QByteArray archive, directory;
    for (const auto &[name, data] : entries) {
        const QByteArray utf8 = name.toUtf8();
        const quint32 crc = Crc32(data);
        // Taken before the local signature is written, because the central record must point at
        // that signature.
        const quint32 offset = quint32(archive.size());
        archive += "PK\x03\x04";
        Put16(archive, 20);   // version needed
        Put16(archive, 0);    // flags
        Put16(archive, 0);    // stored
        Put16(archive, 0);    // time
        Put16(archive, 0x21); // date: 1980-01-01
        Put32(archive, crc);
        Put32(archive, quint32(data.size()));
        Put32(archive, quint32(data.size()));
        Put16(archive, quint32(utf8.size()));
        Put16(archive, 0);
        archive += utf8 + data;

        directory += "PK\x01\x02";
        Put16(directory, 20);  // made by
        Put16(directory, 20);  // needed
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, 0);
        Put16(directory, 0x21);
        Put32(directory, crc);
        Put32(directory, quint32(data.size()));
        Put32(directory, quint32(data.size()));
        Put16(directory, quint32(utf8.size()));
        Put16(directory, 0);   // extra
        Put16(directory, 0);   // comment
        Put16(directory, 0);   // disk
        Put16(directory, 0);   // internal attributes
        Put32(directory, 0);   // external attributes
        Put32(directory, offset);
        directory += utf8;
    }
    // The directory starts right after the last data. For example, one entry named "a" with 2
    // bytes of data puts it at 30 + 1 + 2 = 33.
    const quint32 directoryOffset = quint32(archive.size());
    archive += directory;
    archive += "PK\x05\x06";
    // Single-disk archive: both disk numbers are zero and both counts are equal. The final zero
    // comment length makes the end record exactly the last 22 bytes.
    Put16(archive, 0);
    Put16(archive, 0);
    Put16(archive, quint32(entries.size()));
    Put16(archive, quint32(entries.size()));
    Put32(archive, quint32(directory.size()));
    Put32(archive, directoryOffset);
    Put16(archive, 0);
    return archive;
}

QByteArray Docx()
{
    // A Word main part holding one run of text, in the package that Package builds.
    return Package(QStringLiteral("word/document.xml"),
                   "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml",
                   OfficeDocumentRel,
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                   "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                   "<w:body><w:p><w:r><w:t>\xE6\xB5\x8B\xE8\xAF\x95</w:t></w:r></w:p></w:body></w:document>");
}

QByteArray Xlsx()
{
    return Package(QStringLiteral("xl/workbook.xml"),
                   "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
                   OfficeDocumentRel,
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                   "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheets/></workbook>");
}

QByteArray Pptx()
{
    return Package(QStringLiteral("ppt/presentation.xml"),
                   "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml",
                   OfficeDocumentRel,
                   "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                   "<p:presentation xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"/>");
}

QByteArray LoginPage()
{
    // Two blank lines come before the doctype, so the page does not start with markup at offset
    // zero.
    return "\n\n<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
           "<title>\xE7\x99\xBB\xE5\xBD\x95</title></head><body><form action=\"/login\"></form></body></html>\n";
}

}  // namespace Corpus
