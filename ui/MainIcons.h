#pragma once

#include <QIcon>
#include <QString>

class QPainter;
class QRectF;

// Indexes of the window's image list.
enum TIconIndex {
    iiPump = 0, iiSuck = 1, iiDeleteLocal = 2, iiDeleteRemote = 3, iiTimeSync = 4, iiNoAction = 5,
    iiProfileEdit = 6, iiProfileDelete = 7, iiProfileNew = 8, iiProfileCopy = 9, iiConflict = 10,
    iiCopyFilename = 11, iiExplore = 12
};

// The image list shared by buttons, menus and the grid's status column. An
// index without a picture gives a null icon.
QIcon FileIcon(int Index);
QIcon LogoIcon();

// Paints an SVG from the resources into Target. Only the small subset our own
// icons use is understood (rect, circle, ellipse, line, polyline, polygon, path
// with M/L/H/V/C/Q/Z, fill and stroke attributes, groups); the project does not
// depend on a full SVG module.
bool PaintSvg(QPainter &Painter, const QString &ResourcePath, const QRectF &Target);
QPixmap SvgPixmap(const QString &ResourcePath, int Size);
