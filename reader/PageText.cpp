#include "PageText.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <gumbo.h>

namespace PageText {

namespace {

struct Parsed
{
    explicit Parsed(const QByteArray &utf8) : bytes(utf8), output(gumbo_parse_with_options(&kGumboDefaultOptions, bytes.constData(), size_t(bytes.size()))) {}
    ~Parsed() { gumbo_destroy_output(&kGumboDefaultOptions, output); }
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
    QByteArray bytes;  // gumbo points into it
    GumboOutput *output;
};

const GumboNode *FindFirst(const GumboNode *node, GumboTag tag)
{
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT)
        return nullptr;
    if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == tag)
        return node;
    const GumboVector &children = node->type == GUMBO_NODE_ELEMENT ? node->v.element.children : node->v.document.children;
    for (unsigned i = 0; i < children.length; ++i)
        if (const GumboNode *found = FindFirst(static_cast<const GumboNode *>(children.data[i]), tag))
            return found;
    return nullptr;
}

void CollectText(const GumboNode *node, QByteArray &into)
{
    switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
        into += node->v.text.text;
        return;
    case GUMBO_NODE_ELEMENT:
        switch (node->v.element.tag) {
        case GUMBO_TAG_SCRIPT:
        case GUMBO_TAG_STYLE:
        case GUMBO_TAG_TEMPLATE:
        case GUMBO_TAG_NOSCRIPT:
            return;
        case GUMBO_TAG_BR:
            into += "\xE2\x80\xA8";  // a line break that survives the collapsing of white space
            return;
        default:
            break;
        }
        for (unsigned i = 0; i < node->v.element.children.length; ++i)
            CollectText(static_cast<const GumboNode *>(node->v.element.children.data[i]), into);
        return;
    default:  // comments, the document itself
        return;
    }
}

void CollectMetaCharset(const GumboNode *node, QByteArray &charset)
{
    if (!charset.isEmpty() || (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT))
        return;
    if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_META) {
        const GumboVector *attributes = &node->v.element.attributes;
        if (const GumboAttribute *direct = gumbo_get_attribute(attributes, "charset")) {
            charset = QByteArray(direct->value).trimmed();
            return;
        }
        const GumboAttribute *equiv = gumbo_get_attribute(attributes, "http-equiv");
        const GumboAttribute *content = gumbo_get_attribute(attributes, "content");
        if (equiv && content && QByteArray(equiv->value).trimmed().toLower() == "content-type") {
            charset = CharsetOfContentType(content->value);
            return;
        }
    }
    const GumboVector &children = node->type == GUMBO_NODE_ELEMENT ? node->v.element.children : node->v.document.children;
    for (unsigned i = 0; i < children.length && charset.isEmpty(); ++i)
        CollectMetaCharset(static_cast<const GumboNode *>(children.data[i]), charset);
}

// A label as browsers read it, or empty when this system cannot decode it.
QByteArray Usable(QByteArray label)
{
    label = label.trimmed().toLower();
    if (label.isEmpty())
        return {};
    if (label == "iso-8859-1" || label == "latin1" || label == "us-ascii" || label == "ascii" || label == "l1"
        || label == "iso8859-1")
        label = "windows-1252";
    else if (label == "gb2312" || label == "x-gbk" || label == "gb_2312-80" || label == "csgb2312")
        label = "gbk";
    QStringDecoder probe(label.constData());
    return probe.isValid() ? label : QByteArray();
}

}  // namespace

QByteArray CharsetOfContentType(const QByteArray &contentType)
{
    static const QRegularExpression charset(QStringLiteral("charset\\s*=\\s*[\"']?([^\"';\\s]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = charset.match(QString::fromLatin1(contentType));
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray();
}

QByteArray DeclaredCharset(const QByteArray &html)
{
    // Markup is ASCII in every charset a page may declare this way: the bytes parse as they are.
    Parsed parsed(html);
    QByteArray charset;
    CollectMetaCharset(parsed.output->document, charset);
    return charset;
}

QByteArray ChosenCharset(const QByteArray &html, const QByteArray &headerCharset, const QByteArray &fallback)
{
    if (html.startsWith("\xEF\xBB\xBF"))
        return "utf-8";
    if (html.startsWith("\xFF\xFE"))
        return "utf-16le";
    if (html.startsWith("\xFE\xFF"))
        return "utf-16be";
    for (const QByteArray &label : {headerCharset, DeclaredCharset(html), fallback})
        if (const QByteArray usable = Usable(label); !usable.isEmpty())
            return usable;
    return "utf-8";
}

QString Decode(const QByteArray &html, const QByteArray &charset)
{
    QStringDecoder decoder(charset.constData());
    if (!decoder.isValid())
        return QString::fromUtf8(html);
    QString text = decoder.decode(html);
    // A byte order mark is no text.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

std::optional<QString> FirstDivText(const QString &html)
{
    Parsed parsed(html.toUtf8());
    const GumboNode *div = FindFirst(parsed.output->document, GUMBO_TAG_DIV);
    if (!div)
        return std::nullopt;
    QByteArray text;
    CollectText(div, text);
    static const QRegularExpression space(QStringLiteral("[ \\t\\n\\r\\f]+"));
    return QString::fromUtf8(text).replace(space, QStringLiteral(" ")).trimmed().replace(QChar(0x2028), QLatin1Char('\n'));
}

}  // namespace PageText
