// The first div of a reply page as an HTML5 parser reads it, and the charset it is read in.

#include "reader/PageText.h"

#include <QtTest>

// Checks how reply pages become text: the first div as an HTML5 parser builds it, the charset used
// to decode the bytes, and how very deep nesting is cut off.
class TestPageText : public QObject
{
    Q_OBJECT

private slots:
    void firstDiv_data();
    void firstDiv();
    void charset_data();
    void charset();
    void deepPages_data();
    void deepPages();
};

// Each row gives the markup, whether a div element is found, and the text FirstDivText should
// return from that div.
void TestPageText::firstDiv_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("hasDiv");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QStringLiteral("<div>A|a1|0|3|0|0|5</div>") << true << QStringLiteral("A|a1|0|3|0|0|5");
    // With no div element the result is empty rather than an empty string, so a caller can tell it
    // apart from an empty div.
    QTest::newRow("no div") << QStringLiteral("<p>A|a1|0|3|0|0|5</p>") << false << QString();
    // An empty first div gives an empty string even when a later div has text, because only the
    // first div is read.
    QTest::newRow("empty div") << QStringLiteral("<div></div><div>B</div>") << true << QString();
    QTest::newRow("first of two") << QStringLiteral("<div>A</div><div>B</div>") << true << QStringLiteral("A");
    // Markup written inside a script or a comment is no element.
    QTest::newRow("div in a script") << QStringLiteral("<script>var s='<div>evil|e|0|1|0|0|9</div>';</script><div>A</div>")
                                     << true << QStringLiteral("A");
    // The "<div>" inside the comment is comment text, so it never becomes an element and the later
    // div is the first one.
    QTest::newRow("div in a comment") << QStringLiteral("<!-- <div>evil|e|0|1|0|0|9</div> --><div>A</div>") << true
                                      << QStringLiteral("A");
    QTest::newRow("div in a style") << QStringLiteral("<style>/* <div>evil</div> */</style><div>A</div>") << true
                                    << QStringLiteral("A");
    // Textarea and title take their content as raw text, so a div written inside them is no
    // element either.
    QTest::newRow("div in a textarea") << QStringLiteral("<textarea><div>evil</div></textarea><div>A</div>") << true
                                       << QStringLiteral("A");
    QTest::newRow("div in a title") << QStringLiteral("<title><div>evil</div></title><div>A</div>") << true
                                    << QStringLiteral("A");
    // What is inside the div but no text.
    QTest::newRow("script inside the div") << QStringLiteral("<div>A|a1<script>document.write('X')</script>|0|3|0|0|5</div>")
                                           << true << QStringLiteral("A|a1|0|3|0|0|5");
    // Comments, scripts and styles inside the div add no text, so the fields on either side of
    // them join back up.
    QTest::newRow("comment inside the div") << QStringLiteral("<div>A|a1<!--|evil|-->|0|3|0|0|5</div>") << true
                                            << QStringLiteral("A|a1|0|3|0|0|5");
    QTest::newRow("style inside the div") << QStringLiteral("<div><style>b{}</style>A|a1|0|3|0|0|5</div>") << true
                                          << QStringLiteral("A|a1|0|3|0|0|5");
    // Text from nested elements is joined in document order with no separator, so "高等" and "数学"
    // become "高等数学".
    QTest::newRow("nested markup") << QStringLiteral("<div><span>高等<b>数学</b></span>|a1|0|<i>3</i>|0|0|5</div>") << true
                                   << QStringLiteral("高等数学|a1|0|3|0|0|5");
    // Entities are decoded, so the returned text holds a literal "&" and "<".
    QTest::newRow("entities") << QStringLiteral("<div>A&amp;B &lt;x&gt;|a1</div>") << true << QStringLiteral("A&B <x>|a1");
    // Each br becomes a newline, and two in a row leave an empty line.
    QTest::newRow("line breaks") << QStringLiteral("<div>A<br>B<br><br>C</div>") << true << QStringLiteral("A\nB\n\nC");
    // Runs of white space collapse to one blank and both ends are trimmed, matching the text as it
    // would be shown.
    QTest::newRow("white space as shown") << QStringLiteral("<div>\n  A\n  |a1 </div>") << true << QStringLiteral("A |a1");
    // A div the parser closes: an unclosed one ends with the document, a stray end tag is none.
    QTest::newRow("unclosed") << QStringLiteral("<div>A|a1|0|3|0|0|5") << true << QStringLiteral("A|a1|0|3|0|0|5");
    // The leading end tag closes nothing, so the first real div is still found.
    QTest::newRow("stray end tag") << QStringLiteral("</div><p>x</p><div>A</div>") << true << QStringLiteral("A");
    // srcdoc is an attribute value and the frame's document is not parsed into this tree, so no
    // div exists here.
    QTest::newRow("div in a frame's source") << QStringLiteral("<iframe srcdoc=\"<div>evil</div>\"></iframe><p>x</p>")
                                             << false << QString();
    // A template's content is kept apart from the document, so its div is skipped.
    QTest::newRow("div in a template") << QStringLiteral("<template><div>evil</div></template><div>A</div>") << true
                                       << QStringLiteral("A");
}

void TestPageText::firstDiv()
{
    QFETCH(QString, html);
    QFETCH(bool, hasDiv);
    QFETCH(QString, text);
    const std::optional<QString> div = PageText::FirstDivText(html);
    QCOMPARE(div.has_value(), hasDiv);
    if (hasDiv)
        QCOMPARE(*div, text);
}

// Each row gives the raw body bytes, the Content-Type header and the service's fallback charset.
// The choice runs from byte order mark, to header, to a meta in the page, to the fallback.
void TestPageText::charset_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("fallback");
    QTest::addColumn<QString>("text");
    const QByteArray lunwen = QByteArray::fromHex("c2dbcec4");  // 论文 in GBK
    const QByteArray div = "<div>" + lunwen + "</div>";
    // The header's GBK is used even though the fallback is UTF-8.
    QTest::newRow("gbk in the header") << div << QByteArray("text/html; charset=GBK") << QByteArray("utf-8")
                                       << QStringLiteral("论文");
    // The gb2312 label decodes the same bytes to the same two characters as GBK.
    QTest::newRow("gb2312 label in the header") << div << QByteArray("text/html; charset=gb2312") << QByteArray("utf-8")
                                                << QStringLiteral("论文");
    QTest::newRow("gbk in a meta") << "<meta charset=\"gbk\">" + div << QByteArray("text/html") << QByteArray("utf-8")
                                   << QStringLiteral("论文");
    // An http-equiv meta with a charset in its content works like the short meta form.
    QTest::newRow("gbk in an http-equiv meta")
        << "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">" + div << QByteArray("text/html")
        << QByteArray("utf-8") << QStringLiteral("论文");
    QTest::newRow("in neither: the service's") << div << QByteArray("text/html") << QByteArray("gbk")
                                               << QStringLiteral("论文");
    // The header wins over the page, and a single-byte charset given only in the header is read
    // so: exactly what was declared, no second reading.
    QTest::newRow("header over meta") << "<meta charset=\"utf-8\">" + div << QByteArray("text/html; charset=gbk")
                                      << QByteArray("utf-8") << QStringLiteral("论文");
    QTest::newRow("latin only in the header") << QByteArray("<div>Caf\xe9</div>")
                                              << QByteArray("text/html; charset=iso-8859-1") << QByteArray("gbk")
                                              << QStringLiteral("Café");
    // With windows-1252 declared, the GBK bytes are read as four Latin characters. This shows the
    // page is not sniffed for a better fit.
    QTest::newRow("latin only in the header, gbk bytes")
        << div << QByteArray("text/html; charset=windows-1252") << QByteArray("gbk")
        << QStringLiteral("ÂÛÎÄ");
    // A header charset with no known codec is passed over, and the page's meta decides.
    QTest::newRow("unknown header charset: the page's") << "<meta charset=\"gbk\">" + div
                                                       << QByteArray("text/html; charset=x-nonesuch")
                                                       << QByteArray("utf-8") << QStringLiteral("论文");
    // The UTF-8 byte order mark wins over a header that says gbk.
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF<div>\xE8\xAE\xBA</div>")
                                     << QByteArray("text/html; charset=gbk") << QByteArray("gbk") << QStringLiteral("论");
}

// ChosenCharset gets the charset already taken out of the header, then Decode and FirstDivText run
// as they would on a live reply.
void TestPageText::charset()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, fallback);
    QFETCH(QString, text);
    const QByteArray chosen = PageText::ChosenCharset(body, PageText::CharsetOfContentType(contentType), fallback);
    const std::optional<QString> div = PageText::FirstDivText(PageText::Decode(body, chosen));
    // Every row has a div, so a missing one fails here before it is dereferenced.
    QVERIFY(div);
    QCOMPARE(*div, text);
}

// Pages nested deeper than any service writes: read to the depth a browser's parser keeps, the
// rest is no text; read at all, in one go, whatever the depth.
void TestPageText::deepPages_data()
{
    // Past PageText::MaxDepth open elements the rows expect nothing more to be read: no deeper
    // text and no later div, as the "B" divs below show.
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("hasDiv");
    QTest::addColumn<QString>("text");
    // nest wraps inner in depth copies of open and close, so the nesting is exactly depth levels
    // deep.
    const auto nest = [](const QString &open, const QString &close, int depth, const QString &inner) {
        return open.repeated(depth) + inner + close.repeated(depth);
    };
    const QString span = QStringLiteral("<span>"), endSpan = QStringLiteral("</span>");
    // 200 levels are within the limit, so the text inside them is kept.
    QTest::newRow("200 deep, all read") << QStringLiteral("<div>A") + nest(span, endSpan, 200, QStringLiteral("|a1")) + QStringLiteral("</div>")
                                        << true << QStringLiteral("A|a1");
    // The deep text is dropped, and the second div "B" is not returned either, since reading ends
    // once the limit is passed.
    QTest::newRow("60,000 spans in the div")
        << QStringLiteral("<div>A") + nest(span, endSpan, 60000, QStringLiteral("deep")) + QStringLiteral("</div><div>B</div>")
        << true << QStringLiteral("A");
    // The div sits deeper than the limit and reading stops there, so even the shallow div after
    // the spans is never found.
    QTest::newRow("60,000 spans before any div")
        << nest(span, endSpan, 60000, QStringLiteral("<div>deep</div>")) + QStringLiteral("<div>B</div>") << false << QString();
    // Each div adds one "x" and one level, so exactly MaxDepth copies of "x" survive.
    QTest::newRow("50,000 divs") << nest(QStringLiteral("<div>x"), QStringLiteral("</div>"), 50000, QString()) << true
                                 << QStringLiteral("x").repeated(PageText::MaxDepth);
    // End tags of nothing open close nothing: they do not make room.
    QTest::newRow("stray end tags between") << QStringLiteral("<div>A") + QStringLiteral("<span></b>").repeated(60000)
                                            << true << QStringLiteral("A");
    // A comment closes where the parser closes it: it hides no depth.
    QTest::newRow("empty comments before the depth")
        << QStringLiteral("<div>A<!-->") + nest(span, endSpan, 3000, QStringLiteral("deep")) << true << QStringLiteral("A");
    // "<!--->" is also a complete comment to the parser, so the spans after it count as nesting.
    QTest::newRow("a comment of one dash") << QStringLiteral("<div>A<!--->") + nest(span, endSpan, 3000, QStringLiteral("deep"))
                                           << true << QStringLiteral("A");
    // "--!>" closes the comment as well.
    QTest::newRow("a comment closed by --!>")
        << QStringLiteral("<div>A<!-- x --!>") + nest(span, endSpan, 3000, QStringLiteral("deep")) << true << QStringLiteral("A");
    // Nor does anything else the parser reads otherwise than it looks.
    QTest::newRow("a tag name that runs on") << QStringLiteral("<div>A<title='>'>") + nest(span, endSpan, 3000, QStringLiteral("deep"))
                                             << true << QStringLiteral("A'>");
    // Each span end tag stops at the open div and closes nothing, so the stack grows by two with
    // every repeat.
    QTest::newRow("an end tag that cannot close past a block")
        << QStringLiteral("<div>A") + QStringLiteral("<span><div></span>").repeated(3000) + QStringLiteral("deep") << true << QStringLiteral("A");
    // A "/>" on a span does not close it, so each span stays open and nests inside the one before.
    QTest::newRow("self-closing spans") << QStringLiteral("<div>A") + QStringLiteral("<span/>").repeated(3000) + QStringLiteral("deep")
                                        << true << QStringLiteral("A");
    // A script ends at its first "</script>" whatever quotes come before it.
    QTest::newRow("a quote in a script") << QStringLiteral("<div>A<script><a title=\"</script>") + nest(span, endSpan, 3000, QStringLiteral("deep"))
                                         << true << QStringLiteral("A");
    // The "<!--" inside the script does not hide its end tag, so the spans after it are elements.
    QTest::newRow("a comment in a script") << QStringLiteral("<div>A<script><!--</script>") + nest(span, endSpan, 3000, QStringLiteral("deep"))
                                           << true << QStringLiteral("A");
    // Each "<p>" closes the paragraph still open, so the depth stays flat and all 3000 copies of
    // "x" are read.
    QTest::newRow("unclosed paragraphs are no depth")
        << QStringLiteral("<div>") + QStringLiteral("<p>x").repeated(3000) + QStringLiteral("|end</div>") << true
        << QStringLiteral("x").repeated(3000) + QStringLiteral("|end");
}

// Runs the same checks as firstDiv, whose QFETCH reads the columns of the current data function.
// That works only because deepPages_data declares the same three columns with the same names and
// types.
void TestPageText::deepPages()
{
    firstDiv();
}

QTEST_GUILESS_MAIN(TestPageText)
#include "test_page_text.moc"
