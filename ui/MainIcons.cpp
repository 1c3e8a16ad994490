/*
 * Renders the program's icons by reading small SVG files from the Qt resources with
 * QXmlStreamReader and painting their shapes with QPainter. PaintSvg walks the XML once and keeps
 * a stack of TStyle values, so fill, stroke and opacity set on an element apply to its children.
 * ApplyAttributes updates a copy of the parent's style, ParsePath and ParsePoints turn attribute
 * text into geometry through Numbers, and Draw strokes and fills the result. SvgPixmap paints one
 * size onto a transparent pixmap, MakeIcon bundles five sizes, and FileIcon and LogoIcon build
 * each icon once and keep it.
 */
#include "MainIcons.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QXmlStreamReader>

#include <vector>

using namespace Qt::StringLiterals;

// PaintSvg calls this before every file open, so a resource path resolves no matter which function
// runs first.
static void InitIconResources()
{
    // The resources live in a static library; they must be registered by hand.
    Q_INIT_RESOURCE(icons);
}

namespace {

// The inherited drawing state of one element. The defaults are SVG's initial values: a black fill,
// no stroke and a stroke width of 1, at full opacity.
struct TStyle {
    QString Fill = u"#000000"_s;
    QString Stroke = u"none"_s;
    double StrokeWidth = 1;
    double Opacity = 1;
    Qt::PenCapStyle Cap = Qt::FlatCap;
    Qt::PenJoinStyle Join = Qt::MiterJoin;
};

// A missing or non-numeric attribute reads as 0, so a rect without width or a circle without r
// gives an empty shape.
double Num(const QXmlStreamAttributes &A, QLatin1StringView Name)
{
    return A.value(Name).toDouble();
}

// Only attributes present on the element change S, so anything absent keeps the parent's value.
// Opacity is instead multiplied into the inherited value, so 0.5 on a group and 0.5 on its path
// draw at 0.25.
void ApplyAttributes(const QXmlStreamAttributes &A, TStyle &S)
{
    if (A.hasAttribute("fill"_L1))
        S.Fill = A.value("fill"_L1).toString();
    if (A.hasAttribute("stroke"_L1))
        S.Stroke = A.value("stroke"_L1).toString();
    if (A.hasAttribute("stroke-width"_L1))
        S.StrokeWidth = Num(A, "stroke-width"_L1);
    if (A.hasAttribute("opacity"_L1))
        S.Opacity *= Num(A, "opacity"_L1);
    const auto Cap = A.value("stroke-linecap"_L1);
    if (Cap == "round"_L1)
        S.Cap = Qt::RoundCap;
    else if (Cap == "square"_L1)
        S.Cap = Qt::SquareCap;
    const auto Join = A.value("stroke-linejoin"_L1);
    if (Join == "round"_L1)
        S.Join = Qt::RoundJoin;
    else if (Join == "bevel"_L1)
        S.Join = Qt::BevelJoin;
}

// Splits an SVG number list on any other character. A sign starts a new number unless it follows
// an exponent 'e', and a second dot also starts one: "10-5" gives 10 and -5, "1e-3" stays one
// number, and "0.5.5" gives 0.5 and 0.5.
std::vector<double> Numbers(QStringView Text)
{
    std::vector<double> Out;
    QString Buf;
    const auto Flush = [&] {
        if (!Buf.isEmpty())
            Out.push_back(Buf.toDouble());
        Buf.clear();
    };
    for (QChar C : Text) {
        if (C.isDigit() || C == u'.' || ((C == u'-' || C == u'+') && (Buf.isEmpty() || Buf.endsWith(u'e'))) ||
            C == u'e') {
            if (C == u'.' && Buf.contains(u'.'))
                Flush();
            Buf += C;
        } else if (C == u'-' || C == u'+') {
            Flush();
            Buf += C;
        } else {
            Flush();
        }
    }
    Flush();
    return Out;
}

// Reads each command letter with the numbers up to the next letter; upper case is absolute and
// lower case is relative to the current point. Repeated coordinate groups repeat the command, an
// incomplete trailing group is ignored, and any letter other than M, L, H, V, C, Q or Z is skipped
// together with its numbers.
QPainterPath ParsePath(const QString &D)
{
    QPainterPath P;
    QPointF Cur;
    QPointF Start;
    int I = 0;
    const int N = static_cast<int>(D.size());
    while (I < N) {
        const QChar Cmd = D[I];
        if (!Cmd.isLetter()) {
            ++I;
            continue;
        }
        int J = I + 1;
        while (J < N && !D[J].isLetter())
            ++J;
        const std::vector<double> V = Numbers(QStringView(D).mid(I + 1, J - I - 1));
        I = J;
        const bool Rel = Cmd.isLower();
        size_t K = 0;
        switch (Cmd.toUpper().unicode()) {
        case 'M':
            // After the first pair, further pairs of an M are drawn as lines, so "m 1 1 2 2" moves
            // to Cur plus (1,1) and then draws a line a further (2,2).
            for (bool First = true; K + 1 < V.size(); K += 2, First = false) {
                const QPointF Pt = (Rel ? Cur : QPointF()) + QPointF(V[K], V[K + 1]);
                if (First) {
                    P.moveTo(Pt);
                    Start = Pt;
                } else {
                    P.lineTo(Pt);
                }
                Cur = Pt;
            }
            break;
        case 'L':
            for (; K + 1 < V.size(); K += 2) {
                Cur = (Rel ? Cur : QPointF()) + QPointF(V[K], V[K + 1]);
                P.lineTo(Cur);
            }
            break;
        case 'H':
            for (; K < V.size(); ++K) {
                Cur.setX((Rel ? Cur.x() : 0) + V[K]);
                P.lineTo(Cur);
            }
            break;
        case 'V':
            for (; K < V.size(); ++K) {
                Cur.setY((Rel ? Cur.y() : 0) + V[K]);
                P.lineTo(Cur);
            }
            break;
        case 'C':
            for (; K + 5 < V.size(); K += 6) {
                // In a relative curve, every control point and the end point are offset from the
                // same start point B, not from each other.
                const QPointF B = Rel ? Cur : QPointF();
                Cur = B + QPointF(V[K + 4], V[K + 5]);
                P.cubicTo(B + QPointF(V[K], V[K + 1]), B + QPointF(V[K + 2], V[K + 3]), Cur);
            }
            break;
        case 'Q':
            for (; K + 3 < V.size(); K += 4) {
                const QPointF B = Rel ? Cur : QPointF();
                Cur = B + QPointF(V[K + 2], V[K + 3]);
                P.quadTo(B + QPointF(V[K], V[K + 1]), Cur);
            }
            break;
        case 'Z':
            P.closeSubpath();
            Cur = Start;
            break;
        default:
            break;
        }
    }
    return P;
}

QPolygonF ParsePoints(QStringView Text)
{
    const std::vector<double> V = Numbers(Text);
    QPolygonF Poly;
    for (size_t K = 0; K + 1 < V.size(); K += 2)
        Poly << QPointF(V[K], V[K + 1]);
    return Poly;
}

// Fillable is false for line elements, which only get a pen. Opacity scales the alpha of both fill
// and stroke. The stroke width is in viewBox units because PaintSvg has already scaled the
// painter.
void Draw(QPainter &Painter, const QPainterPath &Shape, const TStyle &S, bool Fillable)
{
    QBrush Brush = Qt::NoBrush;
    if (Fillable && S.Fill != "none"_L1) {
        QColor C(S.Fill);
        C.setAlphaF(C.alphaF() * S.Opacity);
        Brush = C;
    }
    QPen Pen = Qt::NoPen;
    if (S.Stroke != "none"_L1) {
        QColor C(S.Stroke);
        C.setAlphaF(C.alphaF() * S.Opacity);
        Pen = QPen(C, S.StrokeWidth, Qt::SolidLine, S.Cap, S.Join);
    }
    Painter.setBrush(Brush);
    Painter.setPen(Pen);
    Painter.drawPath(Shape);
}

} // namespace

bool PaintSvg(QPainter &Painter, const QString &ResourcePath, const QRectF &Target)
{
    InitIconResources();
    QFile F(ResourcePath);
    if (!F.open(QIODevice::ReadOnly))
        return false;
    QXmlStreamReader X(&F);
    // The default base entry is never popped. Every StartElement pushes one entry, including svg,
    // groups and unknown elements, so each end tag pops exactly its own level.
    std::vector<TStyle> Styles{TStyle()};
    // The viewBox transform and the pen and brush changes stay inside this call; the early false
    // return above leaves the painter untouched.
    Painter.save();
    Painter.setRenderHint(QPainter::Antialiasing);
    while (!X.atEnd()) {
        const auto Token = X.readNext();
        if (Token == QXmlStreamReader::EndElement) {
            if (Styles.size() > 1)
                Styles.pop_back();
            continue;
        }
        if (Token != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes A = X.attributes();
        TStyle S = Styles.back();
        ApplyAttributes(A, S);
        Styles.push_back(S);
        const auto Name = X.name();
        QPainterPath Shape;
        bool Fillable = true;
        if (Name == "svg"_L1) {
            const std::vector<double> Box = Numbers(A.value("viewBox"_L1));
            // Maps the viewBox onto Target. For example, a viewBox of 0 0 24 24 and a 32-pixel
            // target give a scale of 32 / 24, about 1.33. Without a valid viewBox, coordinates are
            // used as they are.
            if (Box.size() == 4 && Box[2] > 0 && Box[3] > 0) {
                Painter.translate(Target.topLeft());
                Painter.scale(Target.width() / Box[2], Target.height() / Box[3]);
                Painter.translate(-Box[0], -Box[1]);
            }
            continue;
        } else if (Name == "rect"_L1) {
            const double Rx = Num(A, "rx"_L1);
            // ry falls back to rx, so with neither attribute the corners are square.
            Shape.addRoundedRect(QRectF(Num(A, "x"_L1), Num(A, "y"_L1), Num(A, "width"_L1), Num(A, "height"_L1)),
                                 Rx, A.hasAttribute("ry"_L1) ? Num(A, "ry"_L1) : Rx);
        } else if (Name == "circle"_L1) {
            const double R = Num(A, "r"_L1);
            Shape.addEllipse(QPointF(Num(A, "cx"_L1), Num(A, "cy"_L1)), R, R);
        } else if (Name == "ellipse"_L1) {
            Shape.addEllipse(QPointF(Num(A, "cx"_L1), Num(A, "cy"_L1)), Num(A, "rx"_L1), Num(A, "ry"_L1));
        } else if (Name == "line"_L1) {
            Shape.moveTo(Num(A, "x1"_L1), Num(A, "y1"_L1));
            Shape.lineTo(Num(A, "x2"_L1), Num(A, "y2"_L1));
            Fillable = false;
        } else if (Name == "polyline"_L1 || Name == "polygon"_L1) {
            Shape.addPolygon(ParsePoints(A.value("points"_L1)));
            if (Name == "polygon"_L1)
                Shape.closeSubpath();
        } else if (Name == "path"_L1) {
            Shape = ParsePath(A.value("d"_L1).toString());
        } else {
            continue;
        }
        Draw(Painter, Shape, S, Fillable);
    }
    Painter.restore();
    // Returns false on malformed XML, even though shapes read before the error have already been
    // painted.
    return !X.hasError();
}

QPixmap SvgPixmap(const QString &ResourcePath, int Size)
{
    // The pixmap starts transparent, so an unreadable file gives an empty square.
    QPixmap Pix(Size, Size);
    Pix.fill(Qt::transparent);
    QPainter P(&Pix);
    PaintSvg(P, ResourcePath, QRectF(0, 0, Size, Size));
    return Pix;
}

namespace {

QIcon MakeIcon(const QString &Path)
{
    QIcon Icon;
    // QIcon picks the closest of these five pixmaps for each size a widget asks for.
    for (int Size : {16, 20, 24, 32, 48})
        Icon.addPixmap(SvgPixmap(Path, Size));
    return Icon;
}

} // namespace

QIcon FileIcon(int Index)
{
    // The order follows TIconIndex, so the index selects the file name, and a name becomes
    // ":/icons/<name>.svg".
    static const char *const Names[] = {"pump", "suck", "delete-local", "delete-remote", "timesync", "noaction",
                                        "profile-edit", "profile-delete", "profile-new", "profile-copy", "conflict",
                                        "copy-filename", "explore"};
    // Filled lazily: each index renders its pixmaps only on its first request.
    static QHash<int, QIcon> Cache;
    if (Index < 0 || Index >= static_cast<int>(std::size(Names)) || !Names[Index])
        return {};
    auto It = Cache.find(Index);
    if (It == Cache.end())
        It = Cache.insert(Index, MakeIcon(u":/icons/"_s + QLatin1StringView(Names[Index]) + u".svg"_s));
    return *It;
}

QIcon LogoIcon()
{
    // Built on the first call and then kept.
    static QIcon Logo = MakeIcon(u":/icons/logo.svg"_s);
    return Logo;
}
