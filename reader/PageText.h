#pragma once
// What the window reads of a reply page: the text of its first div, in the charset the reply
// declares (its HTTP header, else a meta element of the page, else the service's own).

#include <QByteArray>
#include <QString>
#include <optional>

namespace PageText {

// How deep a page's elements are read (as a browser's parser keeps them); what opens deeper, and
// all that follows it, is no text.
constexpr int MaxDepth = 512;

// The page up to where its elements would nest deeper than MaxDepth. Elements are counted as a
// parser opens and closes them (an end tag closes only what is open and what the parser would
// close; void elements and those whose end tag is optional open no depth); anything that looks
// like a tag counts, even where the parser reads text, so the cut never comes later than needed.
QByteArray WithinDepth(const QByteArray &html);

// The charset named in a Content-Type value ("text/html; charset=GBK" → "GBK"), or empty.
QByteArray CharsetOfContentType(const QByteArray &contentType);

// The charset the page's own meta elements declare (<meta charset> or the http-equiv
// Content-Type one), or empty.
QByteArray DeclaredCharset(const QByteArray &html);

// The charset the reply is read in: a byte order mark, else the header's charset, else the
// page's meta charset, else `fallback`; the first that names a charset this system knows. Labels
// are taken as browsers take them (latin1 and ascii are windows-1252, gb2312 is GBK). The page is
// parsed for its meta elements only when neither a mark nor the header settles it.
QByteArray ChosenCharset(const QByteArray &html, const QByteArray &headerCharset, const QByteArray &fallback);

// The page's text in that charset.
QString Decode(const QByteArray &html, const QByteArray &charset);

// The text content of the first div element as an HTML5 parser builds the document, with what
// is no text left out (scripts, styles, templates, comments) and white space collapsed as a
// browser shows it; nullopt when the document has no div.
std::optional<QString> FirstDivText(const QString &html);

}  // namespace PageText
