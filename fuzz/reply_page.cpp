// The reader of a reply page: whatever bytes and charset the service sends, the charset chosen
// is one this system decodes, and the first div's text is one line of collapsed white space,
// the same however often it is read.

#include "FuzzCheck.h"
#include "reader/PageText.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <gumbo.h>

#include <vector>

namespace {

// The deepest element of the tree a parser builds of the page.
int TreeDepth(const QByteArray &html)
{
    GumboOutput *output = gumbo_parse_with_options(&kGumboDefaultOptions, html.constData(), size_t(html.size()));
    int deepest = 0;
    std::vector<std::pair<const GumboNode *, int>> stack{{output->document, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        const GumboVector *children = node->type == GUMBO_NODE_ELEMENT ? &node->v.element.children
            : node->type == GUMBO_NODE_DOCUMENT                      ? &node->v.document.children
                                                                     : nullptr;
        for (unsigned i = 0; children && i < children->length; ++i)
            stack.push_back({static_cast<const GumboNode *>(children->data[i]), depth + 1});
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the header's charset and the service's own.
    static const QByteArray headers[] = {"", "text/html; charset=GBK", "text/html; charset=utf-8",
                                         "text/html; charset=iso-8859-1", "text/html; charset=\"x-none\""};
    static const QByteArray fallbacks[] = {"gbk", "utf-8"};
    const QByteArray header = headers[data[0] % 5];
    const QByteArray fallback = fallbacks[(data[0] / 5) % 2];
    const QByteArray body(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));

    // What is parsed is never much deeper than the cut allows, whatever markup tries to hide depth.
    const QByteArray within = PageText::WithinDepth(body);
    FUZZ_CHECK(body.startsWith(within));
    FUZZ_CHECK(TreeDepth(within) <= 2 * PageText::MaxDepth + 8);

    const QByteArray charset = PageText::ChosenCharset(body, PageText::CharsetOfContentType(header), fallback);
    FUZZ_CHECK(!charset.isEmpty());
    FUZZ_CHECK(QStringDecoder(charset.constData()).isValid());
    const QString text = PageText::Decode(body, charset);
    const auto div = PageText::FirstDivText(text);
    FUZZ_CHECK(div == PageText::FirstDivText(text));
    if (div) {
        FUZZ_CHECK(*div == div->trimmed() || div->endsWith(QLatin1Char('\n')) || div->startsWith(QLatin1Char('\n')));
        FUZZ_CHECK(!div->contains(QLatin1Char('\t')) && !div->contains(QLatin1Char('\r')));
        FUZZ_CHECK(!div->contains(QStringLiteral("  ")));
    }
    return 0;
}
