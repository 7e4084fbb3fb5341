#include "PageText.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <gumbo.h>

#include <vector>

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

const GumboVector *ChildrenOf(const GumboNode *node)
{
    if (node->type == GUMBO_NODE_ELEMENT)
        return &node->v.element.children;
    if (node->type == GUMBO_NODE_DOCUMENT)
        return &node->v.document.children;
    return nullptr;
}

// Children go on the stack last first, so that they come off it in document order.
void PushChildren(std::vector<const GumboNode *> &stack, const GumboNode *node)
{
    if (const GumboVector *children = ChildrenOf(node))
        for (unsigned i = children->length; i-- > 0;)
            stack.push_back(static_cast<const GumboNode *>(children->data[i]));
}

const GumboNode *FindFirst(const GumboNode *root, GumboTag tag)
{
    std::vector<const GumboNode *> stack{root};
    while (!stack.empty()) {
        const GumboNode *node = stack.back();
        stack.pop_back();
        if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == tag)
            return node;
        PushChildren(stack, node);
    }
    return nullptr;
}

void CollectText(const GumboNode *root, QByteArray &into)
{
    std::vector<const GumboNode *> stack{root};
    while (!stack.empty()) {
        const GumboNode *node = stack.back();
        stack.pop_back();
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            into += node->v.text.text;
            break;
        case GUMBO_NODE_ELEMENT:
            switch (node->v.element.tag) {
            case GUMBO_TAG_SCRIPT:
            case GUMBO_TAG_STYLE:
            case GUMBO_TAG_TEMPLATE:
            case GUMBO_TAG_NOSCRIPT:
                break;
            case GUMBO_TAG_BR:
                into += "\xE2\x80\xA8";  // a line break that survives the collapsing of white space
                break;
            default:
                PushChildren(stack, node);
                break;
            }
            break;
        default:  // comments, the document itself
            break;
        }
    }
}

QByteArray MetaCharset(const GumboNode *root)
{
    std::vector<const GumboNode *> stack{root};
    while (!stack.empty()) {
        const GumboNode *node = stack.back();
        stack.pop_back();
        if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_META) {
            const GumboVector *attributes = &node->v.element.attributes;
            if (const GumboAttribute *direct = gumbo_get_attribute(attributes, "charset"))
                return QByteArray(direct->value).trimmed();
            const GumboAttribute *equiv = gumbo_get_attribute(attributes, "http-equiv");
            const GumboAttribute *content = gumbo_get_attribute(attributes, "content");
            if (equiv && content && QByteArray(equiv->value).trimmed().toLower() == "content-type") {
                if (QByteArray charset = CharsetOfContentType(content->value); !charset.isEmpty())
                    return charset;
            }
        }
        PushChildren(stack, node);
    }
    return {};
}

// ---- the depth a parser would give the page's elements

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool EndsName(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/' || c == '>';
}

// Elements that hold no depth: void ones, and those a following sibling closes by itself.
bool OpensNoDepth(const QByteArray &name)
{
    static const QSet<QByteArray> names{
        "area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img", "input",
        "keygen", "link", "meta", "param", "source", "track", "wbr", "p", "li", "dt", "dd", "option", "optgroup",
        "rb", "rt", "rp", "rtc", "tr", "td", "th", "tbody", "thead", "tfoot", "colgroup", "caption", "html",
        "head", "body"};
    return names.contains(name);
}

// Elements an end tag of another cannot close past.
bool IsSpecial(const QByteArray &name)
{
    static const QSet<QByteArray> names{
        "address", "applet", "article", "aside", "blockquote", "button", "center", "details", "dialog", "dir",
        "div", "dl", "fieldset", "figcaption", "figure", "footer", "form", "frameset", "h1", "h2", "h3", "h4",
        "h5", "h6", "header", "hgroup", "iframe", "listing", "main", "marquee", "menu", "nav", "noembed",
        "noframes", "noscript", "object", "ol", "plaintext", "pre", "script", "search", "section", "select",
        "style", "summary", "table", "template", "textarea", "title", "ul", "xmp", "svg", "math",
        "foreignobject", "desc", "mi", "mo", "mn", "ms", "mtext", "annotation-xml"};
    return names.contains(name);
}

bool IsFormatting(const QByteArray &name)
{
    static const QSet<QByteArray> names{"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small",
                                        "strike", "strong", "tt", "u"};
    return names.contains(name);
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

QByteArray WithinDepth(const QByteArray &html)
{
    // Every "<" and a letter is taken for a tag, wherever it stands (in a comment, a script, an
    // attribute's value): markup the parser reads as text then counts as depth, so the cut can only
    // come sooner than needed, never later. A tag ends at its first ">".
    std::vector<QByteArray> open;
    const qsizetype size = html.size();
    for (qsizetype at = html.indexOf('<'); at >= 0 && at + 1 < size; at = html.indexOf('<', at + 1)) {
        const bool endTag = html.at(at + 1) == '/';
        const qsizetype start = at + (endTag ? 2 : 1);
        if (start >= size || !IsLetter(html.at(start)))
            continue;
        qsizetype end = start;
        while (end < size && !EndsName(html.at(end)))
            ++end;
        const QByteArray name = html.mid(start, end - start).toLower();
        if (endTag) {
            // As the parser closes: the nearest open one of that name, unless an element no
            // other's end tag closes past stands above it; a formatting element only when it is
            // the innermost (otherwise the parser may rebuild it elsewhere).
            for (size_t i = open.size(); i-- > 0;) {
                if (open[i] == name) {
                    if (!IsFormatting(name) || i + 1 == open.size())
                        open.resize(i);
                    break;
                }
                if (IsSpecial(open[i]))
                    break;
            }
        } else if (!OpensNoDepth(name)) {
            if (open.size() >= size_t(MaxDepth))
                return html.left(at);
            open.push_back(name);
        }
        const qsizetype close = html.indexOf('>', end);
        if (close < 0)
            break;
        at = close;
    }
    return html;
}

QByteArray DeclaredCharset(const QByteArray &html)
{
    // Markup is ASCII in every charset a page may declare this way: the bytes parse as they are.
    Parsed parsed(WithinDepth(html));
    return MetaCharset(parsed.output->document);
}

QByteArray ChosenCharset(const QByteArray &html, const QByteArray &headerCharset, const QByteArray &fallback)
{
    if (html.startsWith("\xEF\xBB\xBF"))
        return "utf-8";
    if (html.startsWith("\xFF\xFE"))
        return "utf-16le";
    if (html.startsWith("\xFE\xFF"))
        return "utf-16be";
    if (const QByteArray usable = Usable(headerCharset); !usable.isEmpty())
        return usable;
    for (const QByteArray &label : {DeclaredCharset(html), fallback})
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
    Parsed parsed(WithinDepth(html.toUtf8()));
    const GumboNode *div = FindFirst(parsed.output->document, GUMBO_TAG_DIV);
    if (!div)
        return std::nullopt;
    QByteArray text;
    CollectText(div, text);
    static const QRegularExpression space(QStringLiteral("[ \\t\\n\\r\\f]+"));
    return QString::fromUtf8(text).replace(space, QStringLiteral(" ")).trimmed().replace(QChar(0x2028), QLatin1Char('\n'));
}

}  // namespace PageText
