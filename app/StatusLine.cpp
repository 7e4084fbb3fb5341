/*
 * Fits a label's text by shrinking its font one pixel at a time until the wrapped text fits the
 * label's contents rectangle, stopping at SmallestPixels; the label's first size is kept in a
 * property, so each call starts again from it.
 */
#include "StatusLine.h"

#include <QFontMetrics>
#include <QLabel>
#include <QVariant>

namespace StatusLine {

namespace {

const char *const OwnPixels = "statusLinePixels";

bool FitsIn(const QLabel *label, const QFont &font, const QString &text)
{
    const QRect room = label->contentsRect();
    // A near-unbounded height lets word wrap lay out every line, and the measured box is then
    // checked against the real room.
    const QRect needed = QFontMetrics(font).boundingRect(QRect(0, 0, room.width(), 1 << 20),
                                                         Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
    return needed.height() <= room.height() && needed.width() <= room.width();
}

}  // namespace

bool Fits(const QLabel *label, const QString &text)
{
    return FitsIn(label, label->font(), text);
}

void SetFitted(QLabel *label, const QString &text)
{
    // The label's own size, kept from the first time.
    if (!label->property(OwnPixels).isValid())
        label->setProperty(OwnPixels, label->font().pixelSize() > 0 ? label->font().pixelSize()
                                                                    : QFontInfo(label->font()).pixelSize());
    const int own = label->property(OwnPixels).toInt();
    QFont font = label->font();
    int pixels = own;
    font.setPixelSize(pixels);
    // With an own size of 14 and text that fits at 12, this tries 14, 13 and 12; text that never
    // fits ends at 9.
    while (pixels > SmallestPixels && !FitsIn(label, font, text))
        font.setPixelSize(--pixels);
    if (label->font().pixelSize() != pixels)
        label->setFont(font);
    label->setText(text);
}

}  // namespace StatusLine
