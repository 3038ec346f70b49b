#pragma once

#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <filesystem>

namespace zarvel {

// The SVG at `path` rendered on white, a pixel a unit of its view box; a
// null image when Qt SVG cannot read it.
inline QImage RenderedSvg(const std::filesystem::path& path) {
    QSvgRenderer renderer(QString::fromStdString(path.string()));
    if (!renderer.isValid()) return {};
    QImage image(renderer.viewBox().size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return image;
}

// The pixels of the plots' blue (kLineBlue, and its mixes towards white).
inline long long BluePixels(const QImage& image) {
    long long blue = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.blue() - c.red() > 60 && c.blue() - c.green() > 30) ++blue;
        }
    }
    return blue;
}

}  // namespace zarvel
