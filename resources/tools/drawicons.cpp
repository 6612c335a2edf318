// Build and run (from resources/): g++ -std=c++17 -fPIC tools/drawicons.cpp -o /tmp/drawicons $(pkg-config --cflags
// --libs Qt5Gui Qt5Svg) && QT_QPA_PLATFORM=offscreen /tmp/drawicons .
//
// Draws the status lights, the wizard's step buttons and check mark, the PDF icon,
// the large product image and the background textures. Tango sources (public domain)
// are read from /usr/share/icons/Tango (Debian package tango-icon-theme).

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QSvgRenderer>
#include <cstdio>

namespace {

const QString tango = "/usr/share/icons/Tango";
QString outDir;

QImage blank(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

bool save(const QImage &img, const QString &relPath)
{
    const QString path = outDir + "/" + relPath;
    if (!img.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

// A round lamp: dark rim, radial body, soft highlight in the upper left.
QImage light(const QColor &dark, const QColor &mid, const QColor &bright)
{
    QImage img = blank(32, 32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body(3.5, 3.5, 25, 25);
    QRadialGradient g(body.center() + QPointF(-3, -3), 15);
    g.setColorAt(0, bright);
    g.setColorAt(0.55, mid);
    g.setColorAt(1, dark);
    p.setPen(QPen(dark.darker(140), 1.5));
    p.setBrush(g);
    p.drawEllipse(body);
    QLinearGradient shine(0, 5, 0, 16);
    shine.setColorAt(0, QColor(255, 255, 255, 200));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shine);
    p.drawEllipse(QRectF(9, 5.5, 14, 10));
    return img;
}

// A step button: a blue disc with "STEP" and the step number; the hover
// form is lighter and ringed in orange so the pointer's target stands out.
QImage step(int n, bool hover)
{
    QImage img = blank(115, 115);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF disc(6.5, 6.5, 102, 102);
    if (hover) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xfc, 0xaf, 0x3e));
        p.drawEllipse(disc.adjusted(-5, -5, 5, 5));
    }
    QRadialGradient g(disc.center() + QPointF(-18, -22), 80);
    g.setColorAt(0, hover ? QColor(0xa8, 0xcb, 0xf2) : QColor(0x72, 0x9f, 0xcf));
    g.setColorAt(0.6, hover ? QColor(0x52, 0x8a, 0xd0) : QColor(0x34, 0x65, 0xa4));
    g.setColorAt(1, hover ? QColor(0x34, 0x65, 0xa4) : QColor(0x20, 0x4a, 0x87));
    p.setPen(QPen(Qt::white, 4));
    p.setBrush(g);
    p.drawEllipse(disc);

    p.setPen(Qt::white);
    QFont small("DejaVu Sans", 1, QFont::Bold);
    small.setPixelSize(15);
    small.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    p.setFont(small);
    p.drawText(QRectF(0, 20, 115, 20), Qt::AlignCenter, "STEP");
    QFont big("DejaVu Sans", 1, QFont::Bold);
    big.setPixelSize(58);
    p.setFont(big);
    p.drawText(QRectF(0, 36, 115, 64), Qt::AlignCenter, QString::number(n));

    QLinearGradient shine(0, 10, 0, 55);
    shine.setColorAt(0, QColor(255, 255, 255, 110));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shine);
    p.drawEllipse(QRectF(22, 11, 71, 42));
    return img;
}

// A large green tick on a transparent ground; it lies over the step button.
QImage check()
{
    QImage img = blank(115, 115);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath tick;
    tick.moveTo(24, 60);
    tick.lineTo(48, 84);
    tick.lineTo(92, 32);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x2e, 0x5c, 0x05), 20, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
    p.setPen(QPen(QColor(0x73, 0xd2, 0x16), 13, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
    return img;
}

// Tango's document with a red "PDF" band across its lower half.
QImage pdf()
{
    QImage img(tango + "/32x32/mimetypes/x-office-document.png");
    if (img.isNull())
        return img;
    img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF band(2.5, 16.5, 25, 11);
    p.setPen(QPen(QColor(0xa4, 0x00, 0x00), 1));
    p.setBrush(QColor(0xcc, 0x00, 0x00));
    p.drawRoundedRect(band, 1.5, 1.5);
    QFont f("DejaVu Sans", 1, QFont::Bold);
    f.setPixelSize(9);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(band, Qt::AlignCenter, "PDF");
    return img;
}

// The product image at the size the wizard shows it.
QImage product()
{
    QSvgRenderer svg(tango + "/scalable/apps/internet-mail.svg");
    if (!svg.isValid())
        return QImage();
    QImage img = blank(361, 361);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    svg.render(&p, QRectF(0, 0, 361, 361));
    return img;
}

// Warm paper: light grain that tiles without seams.
QImage paper()
{
    QImage img(128, 128, QImage::Format_RGB32);
    QRandomGenerator rng(1451);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const int d = int(rng.bounded(11)) - 5;
            img.setPixel(x, y, qRgb(244 + d / 2, 239 + d, 226 + d));
        }
    return img;
}

// Pale blue, fading to white: meant for repeat-x.
QImage sky()
{
    QImage img(8, 480, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, 480);
    g.setColorAt(0, QColor(0xc9, 0xdc, 0xf0));
    g.setColorAt(1, QColor(0xfa, 0xfc, 0xff));
    p.fillRect(img.rect(), g);
    return img;
}

// Faint squared paper: one cell, tiled.
QImage grid()
{
    QImage img(24, 24, QImage::Format_RGB32);
    img.fill(QColor(0xfb, 0xfb, 0xf8));
    QPainter p(&img);
    p.setPen(QColor(0xdd, 0xe6, 0xee));
    p.drawLine(0, 23, 23, 23);
    p.drawLine(23, 0, 23, 23);
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir(outDir).mkpath("icons");
    QDir(outDir).mkpath("bkgd");

    const QImage pdfIcon = pdf();
    const QImage productImage = product();
    if (pdfIcon.isNull() || productImage.isNull()) {
        std::fprintf(stderr, "Tango icons not found under %s\n", qPrintable(tango));
        return 1;
    }
    bool ok =
        save(light(QColor(0x2e, 0x5c, 0x05), QColor(0x4e, 0x9a, 0x06), QColor(0xb6, 0xf0, 0x7a)),
             "icons/lightGreen.png") &&
        save(light(QColor(0x7a, 0x00, 0x00), QColor(0xcc, 0x00, 0x00), QColor(0xff, 0x8a, 0x8a)), "icons/lightRed.png");
    for (int n = 1; n <= 3; ++n) {
        ok = ok && save(step(n, false), QString("icons/step%1.png").arg(n)) &&
             save(step(n, true), QString("icons/step%1_hover.png").arg(n));
    }
    ok = ok && save(check(), "icons/step_check.png") && save(pdfIcon, "icons/pdf.png") &&
         save(productImage, "icons/quorvane.png") && save(paper(), "bkgd/paper.png") && save(sky(), "bkgd/sky.png") &&
         save(grid(), "bkgd/grid.png");
    return ok ? 0 : 1;
}
