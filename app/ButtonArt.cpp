/*
 * Draws the faces of the picture buttons, the logo and the mascot with QPainter instead of loading
 * images, and builds the fonts their text uses. Paint is the entry point: it saves the painter and
 * picks a Style (gradient top, gradient bottom, text colour) for the Kind. It then either paints a
 * rounded gradient Background with a shape over it, or hands the whole rect to Logo or Mascot.
 * Glyph helpers such as Arrow, Coin and Cross draw into the square they are given, and Text
 * centres the Kind's Label. Paint restores the painter at the end, so the caller's pen, brush and
 * font are kept.
 */
#include "ButtonArt.h"

#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>

namespace Fonts {

int PointsToPixels(double points)
{
    // Converts at a fixed 96 dpi, not the screen's: 8.25 pt gives 8.25 × 96 / 72 = 11 px, and 9 pt
    // gives 12 px.
    return int(std::lround(points * 96.0 / 72.0));
}

QFont Song(double points, bool bold)
{
    QFont font;
    // Qt takes the first of these families that is installed, so the later entries only matter on
    // systems without the earlier ones.
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("NSimSun"),
                      QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    // A pixel size, not a point size, keeps the text the same height whatever logical dpi the
    // screen reports.
    font.setPixelSize(PointsToPixels(points));
    font.setBold(bold);
    return font;
}

QFont Base()
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"),
                      QStringLiteral("WenQuanYi Micro Hei")});
    font.setPixelSize(PointsToPixels(8.25));
    return font;
}

}  // namespace Fonts

namespace ButtonArt {

namespace {

// Colours for one Kind: the face gradient runs from top to bottom, and text colours the label, the
// Logo letter or the Mascot heart.
struct Style
{
    QColor top;
    QColor bottom;
    QColor text;
};

Style StyleOf(Kind kind)
{
    switch (kind) {
    case Kind::Minimise:
    case Kind::Close:
    case Kind::SmallClose:
        return {QColor(236, 72, 64), QColor(178, 24, 20), Qt::white};
    case Kind::Buy:
        return {QColor(255, 218, 92), QColor(236, 156, 0), QColor(90, 44, 0)};
    case Kind::NeverHelp:
    case Kind::CancelUpload:
        return {QColor(150, 58, 52), QColor(98, 24, 20), Qt::white};
    case Kind::WantDownload:
    case Kind::Refresh:
        return {QColor(78, 150, 230), QColor(26, 92, 176), Qt::white};
    case Kind::NextTime:
        return {QColor(250, 178, 56), QColor(214, 122, 8), Qt::white};
    case Kind::HelpDownload:
        return {QColor(70, 186, 76), QColor(28, 120, 36), Qt::white};
    case Kind::Upload:
        return {QColor(255, 146, 54), QColor(222, 88, 0), Qt::white};
    case Kind::Logo:
        return {QColor(88, 196, 72), QColor(20, 110, 16), QColor(255, 236, 64)};
    case Kind::Mascot:
        return {QColor(255, 255, 255), QColor(214, 232, 210), QColor(220, 40, 60)};
    }
    // Reached only if kind holds a value outside the enum's named cases.
    return {Qt::gray, Qt::darkGray, Qt::white};
}

// Hover lightens both gradient ends by 12%, and pressed swaps them so the face looks sunk in. The
// border is taken from the unchanged bottom colour, so it looks the same in every state.
void Background(QPainter &p, const QRectF &r, const Style &s, double radius, bool hover, bool down)
{
    QColor top = s.top;
    QColor bottom = s.bottom;
    if (hover) {
        top = top.lighter(112);
        bottom = bottom.lighter(112);
    }
    if (down) {
        std::swap(top, bottom);
    }
    QLinearGradient gradient(r.topLeft(), r.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    // Pulling the box in by half a pixel puts the 1-pixel border on whole pixel rows and keeps it
    // inside r.
    const QRectF box = r.adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(s.bottom.darker(135), 1));
    p.setBrush(gradient);
    p.drawRoundedRect(box, radius, radius);
    // A thin highlight under the top edge gives the face some depth.
    if (!down && box.height() > 8) {
        // The line stops radius short of each side so it stays clear of the rounded corners; faces
        // 8 pixels tall or less get no highlight.
        p.setPen(QPen(QColor(255, 255, 255, 90), 1));
        p.drawLine(QPointF(box.left() + radius, box.top() + 1), QPointF(box.right() - radius, box.top() + 1));
    }
}

// Outlines a seven-point arrow that fills g. The head takes the full width and 55% of the height,
// and the shaft 36% of the width; for a 14×14 glyph the head is 7.7 tall and the shaft 5.04 wide,
// centred on cx.
void Arrow(QPainter &p, const QRectF &g, bool up, const QColor &color)
{
    const double cx = g.center().x();
    const double head = g.height() * 0.55;
    const double shaft = g.width() * 0.36;
    QPainterPath path;
    if (up) {
        path.moveTo(cx, g.top());
        path.lineTo(g.right(), g.top() + head);
        path.lineTo(cx + shaft / 2, g.top() + head);
        path.lineTo(cx + shaft / 2, g.bottom());
        path.lineTo(cx - shaft / 2, g.bottom());
        path.lineTo(cx - shaft / 2, g.top() + head);
        path.lineTo(g.left(), g.top() + head);
    } else {
        path.moveTo(cx, g.bottom());
        path.lineTo(g.right(), g.bottom() - head);
        path.lineTo(cx + shaft / 2, g.bottom() - head);
        path.lineTo(cx + shaft / 2, g.top());
        path.lineTo(cx - shaft / 2, g.top());
        path.lineTo(cx - shaft / 2, g.bottom() - head);
        path.lineTo(g.left(), g.bottom() - head);
    }
    path.closeSubpath();
    p.setPen(QPen(QColor(0, 0, 0, 70), 1));
    p.setBrush(color);
    p.drawPath(path);
}

void RefreshArrow(QPainter &p, const QRectF &g, const QColor &color)
{
    // The ring is inset by 1.5 so the thick pen stays inside g; the pen is a sixth and a half of
    // the width but at least 1.6 (2.15 for a 14-wide glyph).
    const QRectF ring = g.adjusted(1.5, 1.5, -1.5, -1.5);
    const double width = std::max(1.6, g.width() / 6.5);
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    // Qt angles: 1/16 degree, counter-clockwise from three o'clock.
    p.drawArc(ring, 70 * 16, 280 * 16);
    // Arrow head at the arc's start (70 degrees), pointing along the turn.
    const double a = 70.0 * M_PI / 180.0;
    const QPointF c = ring.center();
    const double rx = ring.width() / 2;
    // Screen y grows downward, so the sine is subtracted. The horizontal radius serves for both
    // axes because the glyph rect GlyphAndLabel passes is square.
    const QPointF tip(c.x() + rx * std::cos(a), c.y() - rx * std::sin(a));
    const double size = g.width() * 0.38;
    QPainterPath head;
    // The head is 38% of the glyph width: the tip lies 0.55 × size to the right of the arc's
    // start, and the base 0.45 × size to its left, 1.1 × size tall.
    head.moveTo(tip + QPointF(size * 0.55, 0));
    head.lineTo(tip + QPointF(-size * 0.45, -size * 0.55));
    head.lineTo(tip + QPointF(-size * 0.45, size * 0.55));
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(head);
}

// The diagonals end on g's corners, so the round caps reach half the pen width beyond g.
void Cross(QPainter &p, const QRectF &g, const QColor &color, double width)
{
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(g.topLeft(), g.bottomRight());
    p.drawLine(g.topRight(), g.bottomLeft());
}

void Coin(QPainter &p, const QRectF &g)
{
    // The radial centre sits a fifth of the size up and left of the middle for a lit upper-left,
    // and its radius of 0.7 × width reaches past the far edge.
    QRadialGradient gradient(g.center() - QPointF(g.width() / 5, g.height() / 5), g.width() * 0.7);
    gradient.setColorAt(0, QColor(255, 247, 190));
    gradient.setColorAt(1, QColor(214, 140, 0));
    p.setPen(QPen(QColor(140, 80, 0), 1));
    p.setBrush(gradient);
    p.drawEllipse(g);
    p.setPen(QPen(QColor(140, 80, 0), 1.2));
    // Inset 30% on each side, the inner square is 40% of the coin's size.
    const QRectF inner = g.adjusted(g.width() * 0.3, g.height() * 0.3, -g.width() * 0.3, -g.height() * 0.3);
    p.setBrush(Qt::NoBrush);
    p.drawRect(inner);
}

void NoEntry(QPainter &p, const QRectF &g, const QColor &color)
{
    p.setPen(QPen(color, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(g.adjusted(0.8, 0.8, -0.8, -0.8));
    // 0.7071 is cos 45°, so the slash runs along a diameter from the circle's upper left to its
    // lower right.
    const double d = g.width() * 0.5 * 0.7071;
    const QPointF c = g.center();
    p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
}

// Starts from Song only for its families; the pixel size is then set directly, so the 9 passed in
// has no effect. With shadow, a translucent black copy is drawn one pixel lower first.
void Text(QPainter &p, const QRectF &r, const QString &text, const QColor &color, int pixelSize,
          bool shadow)
{
    QFont font = Fonts::Song(9);
    font.setPixelSize(pixelSize);
    p.setFont(font);
    if (shadow) {
        p.setPen(QColor(0, 0, 0, 110));
        p.drawText(r.translated(0, 1), Qt::AlignCenter, text);
    }
    p.setPen(color);
    p.drawText(r, Qt::AlignCenter, text);
}

// A face with a glyph on the left and the label beside it.
void GlyphAndLabel(QPainter &p, const QRectF &r, Kind kind, const Style &s, bool down)
{
    // A pressed face moves its content one pixel down, which goes with the swapped gradient in
    // Background.
    const QRectF face = down ? r.translated(0, 1) : r;
    // The glyph is a square 58% of the height: 14 px on a 24-tall button (13.92 rounded), 6 px in
    // from the left and centred vertically.
    const double side = std::round(r.height() * 0.58);
    const QRectF glyph(face.left() + 6, face.center().y() - side / 2, side, side);
    // The label gets the rest of the face, from 2 px after the glyph to 2 px short of the right
    // edge.
    const QRectF textRect(glyph.right() + 2, face.top(), face.right() - glyph.right() - 4, face.height());
    switch (kind) {
    case Kind::WantDownload:
    case Kind::Upload:
        Arrow(p, glyph, true, Qt::white);
        break;
    case Kind::HelpDownload:
        Arrow(p, glyph, false, Qt::white);
        break;
    case Kind::Refresh:
        RefreshArrow(p, glyph, Qt::white);
        break;
    case Kind::Buy:
        Coin(p, glyph);
        break;
    case Kind::NeverHelp:
        NoEntry(p, glyph, Qt::white);
        break;
    // Every kind that Paint sends here has a case above; any other kind would get only its label.
    default:
        break;
    }
    // Only white text gets the shadow, so Buy's dark brown on yellow is drawn without one.
    Text(p, textRect, Label(kind), s.text, 12, s.text == QColor(Qt::white));
}

void NextTime(QPainter &p, const QRectF &r, const Style &s, bool down)
{
    // A pair of chevrons (on to the next time), then the label: no English on the pop-up.
    const QRectF face = down ? r.translated(0, 1) : r;
    // Each chevron is 4 px wide and 8 px tall. They start 7 px in and 5 px apart, so after the
    // loop x is 17 px past the left edge and the label starts 3 px after that.
    const double cy = face.center().y();
    double x = face.left() + 7;
    p.setPen(QPen(QColor(255, 250, 210), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (int i = 0; i < 2; ++i, x += 5)
        p.drawPolyline(QPolygonF({QPointF(x, cy - 4), QPointF(x + 4, cy), QPointF(x, cy + 4)}));
    const QRectF textRect(x + 3, face.top(), face.right() - x - 4, face.height());
    Text(p, textRect, Label(Kind::NextTime), s.text, 11, true);
}

// Drawn without Background: a disc with a diagonal gradient and a yellow rim, and a bold letter
// 72% of the height, nudged half a pixel down.
void Logo(QPainter &p, const QRectF &r, const Style &s)
{
    QLinearGradient gradient(r.topLeft(), r.bottomRight());
    gradient.setColorAt(0, s.top);
    gradient.setColorAt(1, s.bottom);
    p.setPen(QPen(QColor(255, 236, 64), 1));
    p.setBrush(gradient);
    p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei")});
    font.setPixelSize(int(r.height() * 0.72));
    font.setBold(true);
    p.setFont(font);
    p.setPen(s.text);
    p.drawText(r.translated(0, 0.5), Qt::AlignCenter, QStringLiteral("T"));
}

// Four cubic curves trace the heart. The path runs from the dip 30% down the top centre, round the
// left lobe to the point at the bottom centre, then up the right lobe and back. Some control
// points lie 5% beyond g's left, right and top, so the curves can bulge slightly outside g.
void Heart(QPainter &p, const QRectF &g, const QColor &color)
{
    const double w = g.width();
    const double h = g.height();
    QPainterPath path;
    path.moveTo(g.left() + w / 2, g.top() + h * 0.3);
    path.cubicTo(g.left() + w * 0.5, g.top() - h * 0.05, g.left() - w * 0.05, g.top(), g.left(), g.top() + h * 0.35);
    path.cubicTo(g.left(), g.top() + h * 0.65, g.left() + w * 0.35, g.top() + h * 0.8, g.left() + w / 2, g.bottom());
    path.cubicTo(g.left() + w * 0.65, g.top() + h * 0.8, g.right(), g.top() + h * 0.65, g.right(), g.top() + h * 0.35);
    path.cubicTo(g.right() + w * 0.05, g.top(), g.left() + w * 0.5, g.top() - h * 0.05, g.left() + w / 2, g.top() + h * 0.3);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path);
}

// An open book with a heart: the mutual-help mascot.
void Mascot(QPainter &p, const QRectF &area, const Style &s)
{
    // Everything is drawn in the largest square centred in area, so the picture keeps its
    // proportions in any widget shape.
    const double side0 = std::min(area.width(), area.height());
    const QRectF r(area.center().x() - side0 / 2, area.center().y() - side0 / 2, side0, side0);
    // The book leaves the top 22% of the square for the heart and 12% empty below; its two pages
    // meet at mid.
    const QRectF book = r.adjusted(1, r.height() * 0.22, -1, -r.height() * 0.12);
    const double mid = book.center().x();
    QLinearGradient paper(book.topLeft(), book.bottomLeft());
    paper.setColorAt(0, s.top);
    paper.setColorAt(1, s.bottom);
    p.setPen(QPen(QColor(30, 90, 20), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(paper);
    QPainterPath left;
    left.moveTo(mid, book.top() + 3);
    left.quadTo(book.left() + book.width() * 0.25, book.top() - 1, book.left(), book.top() + 2);
    left.lineTo(book.left(), book.bottom() - 1);
    left.quadTo(book.left() + book.width() * 0.25, book.bottom() - 4, mid, book.bottom());
    left.closeSubpath();
    QPainterPath right;
    right.moveTo(mid, book.top() + 3);
    right.quadTo(book.right() - book.width() * 0.25, book.top() - 1, book.right(), book.top() + 2);
    right.lineTo(book.right(), book.bottom() - 1);
    right.quadTo(book.right() - book.width() * 0.25, book.bottom() - 4, mid, book.bottom());
    right.closeSubpath();
    p.drawPath(left);
    p.drawPath(right);
    p.setPen(QPen(QColor(150, 170, 150), 1));
    for (int i = 1; i <= 3; ++i) {
        // Three rules split the page height, less 8 px, into quarters. For a book 40 tall they lie
        // 12, 20 and 28 px below its top, each dropping 1 px toward the spine.
        const double y = book.top() + 4 + i * (book.height() - 8) / 4.0;
        p.drawLine(QPointF(book.left() + 3, y), QPointF(mid - 3, y + 1));
        p.drawLine(QPointF(mid + 3, y + 1), QPointF(book.right() - 3, y));
    }
    const double side = r.width() * 0.42;
    // The heart is 42% of the square wide and 90% of that tall, set at the square's top. Its lower
    // part therefore overlaps the pages, which start 22% down.
    Heart(p, QRectF(mid - side / 2, r.top(), side, side * 0.9), s.text);
}

}  // namespace

// This text is the button's text and accessible name, and the text Paint draws on labelled faces;
// the Logo and Mascot drawings do not use it.
QString Label(Kind kind)
{
    switch (kind) {
    case Kind::Minimise: return QStringLiteral("最小化");
    case Kind::Close: return QStringLiteral("关闭");
    case Kind::SmallClose: return QStringLiteral("关闭");
    case Kind::Buy: return QStringLiteral("购买文库财富值");
    case Kind::NeverHelp: return QStringLiteral("永远不帮忙");
    case Kind::WantDownload: return QStringLiteral("我要下载");
    case Kind::NextTime: return QStringLiteral("这次不帮忙");
    case Kind::HelpDownload: return QStringLiteral("帮忙下载");
    case Kind::Upload: return QStringLiteral("上传");
    case Kind::CancelUpload: return QStringLiteral("取消上传");
    case Kind::Refresh: return QStringLiteral("换");
    case Kind::Logo: return QStringLiteral("Tovali");
    case Kind::Mascot: return QStringLiteral("Tovali");
    }
    // Empty only for a value outside the enum's cases.
    return {};
}

void Paint(QPainter &p, const QRectF &r, Kind kind, bool hover, bool down)
{
    // Saving here and restoring at the end keeps the render hints, pens, brushes and fonts the
    // helpers set out of the caller's later drawing.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const Style s = StyleOf(kind);
    switch (kind) {
    case Kind::Minimise: {
        Background(p, r, s, 3, hover, down);
        const double w = r.width() * 0.5;
        // The bar is half the width and 12% of the height, but at least 2 px tall, with its top
        // 62% of the way down.
        const double h = std::max(2.0, std::round(r.height() * 0.12));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(r.center().x() - w / 2, r.top() + r.height() * 0.62, w, h));
        break;
    }
    case Kind::Close:
        Background(p, r, s, 3, hover, down);
        // The cross spans the middle 40% each way; Close and SmallClose differ only in corner
        // radius and pen width.
        Cross(p, r.adjusted(r.width() * 0.3, r.height() * 0.3, -r.width() * 0.3, -r.height() * 0.3), Qt::white, 2.2);
        break;
    case Kind::SmallClose:
        Background(p, r, s, 2, hover, down);
        Cross(p, r.adjusted(r.width() * 0.3, r.height() * 0.3, -r.width() * 0.3, -r.height() * 0.3), Qt::white, 1.5);
        break;
    case Kind::NextTime:
        Background(p, r, s, 4, hover, down);
        NextTime(p, r, s, down);
        break;
    case Kind::CancelUpload: {
        // Four characters in 上传's width: no glyph, and the text as large as fits.
        Background(p, r, s, 4, hover, down);
        const QRectF face = (down ? r.translated(0, 1) : r).adjusted(2, 0, -2, 0);
        // The pixel size is the face width per character, clamped to 8–12. For example, a 40-wide
        // face loses 4 to the margins, and 36 / 4 gives 9 px. The max with 1 keeps the division
        // defined for an empty label.
        const int fits = int(face.width() / std::max<qsizetype>(Label(kind).size(), 1));
        Text(p, face, Label(kind), s.text, std::clamp(fits, 8, 12), true);
        break;
    }
    case Kind::Logo:
        Logo(p, r, s);
        break;
    case Kind::Mascot:
        Mascot(p, r, s);
        break;
    default:
        Background(p, r, s, 4, hover, down);
        GlyphAndLabel(p, r, kind, s, down);
        break;
    }
    p.restore();
}

}  // namespace ButtonArt
