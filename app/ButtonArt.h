#pragma once
// The window's pictures, drawn rather than loaded: the faces of its picture
// buttons, the logo and the mascot; and the fonts they and the window use.

#include <QFont>
#include <QRectF>
#include <QString>

class QPainter;

namespace Fonts {
// 宋体 where it is installed, else an installed CJK face; sized in points at 96 dpi.
QFont Song(double points, bool bold = false);
// The window's base font, Tahoma 8.25.
QFont Base();
int PointsToPixels(double points);
}  // namespace Fonts

namespace ButtonArt {

enum class Kind {
    Minimise,      // red square, white bar
    Close,         // red square, white cross
    SmallClose,    // small red close box
    Buy,           // 购买文库财富值
    NeverHelp,     // 永远不帮忙
    WantDownload,  // up arrow, 我要下载
    NextTime,      // Next 这次不帮忙
    HelpDownload,  // down arrow, 帮忙下载
    Upload,        // up arrow, 上传
    CancelUpload,  // 取消上传, in 上传's place while an upload runs
    Refresh,       // refresh arrow, 换
    Logo,          // small logo
    Mascot,        // the panels' mascot
};

QString Label(Kind kind);  // the text the image carries
void Paint(QPainter &painter, const QRectF &rect, Kind kind, bool hover, bool down);

}  // namespace ButtonArt
