#include "widgets/document_picture.h"

#include <QBuffer>
#include <QByteArray>
#include <QSvgGenerator>

#include <string_view>

#include "engine/files/save_file.h"

namespace zarvel {
namespace {

constexpr double kDocumentMetres = 0.16;

}  // namespace

void SizeForDocuments(QImage& picture) {
    const int dotsPerMetre = qRound(picture.width() / kDocumentMetres);
    picture.setDotsPerMeterX(dotsPerMetre);
    picture.setDotsPerMeterY(dotsPerMetre);
}

std::optional<std::string> SavePng(const QImage& picture, const std::filesystem::path& path) {
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !picture.save(&buffer, "PNG")) {
        return "Could not save " + path.string() + ": the picture could not be made into a PNG.";
    }
    return SaveFile(path, std::string_view(png.constData(), static_cast<std::size_t>(png.size())));
}

bool IsSvgPath(const std::filesystem::path& path) {
    std::string suffix = path.extension().string();
    for (char& c : suffix) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return suffix == ".svg";
}

std::optional<std::string> SaveSvg(QSize size, const QString& title,
                                   const std::function<void(QPaintDevice&)>& paint,
                                   const std::filesystem::path& path) {
    QByteArray svg;
    QBuffer buffer(&svg);
    if (!buffer.open(QIODevice::WriteOnly))
        return "Could not save " + path.string() + ": the picture could not be made into an SVG.";
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(size);
    generator.setViewBox(QRect(QPoint(0, 0), size));
    // A pixel as CSS and the browsers take one, so that its width in mm shows it at its size.
    generator.setResolution(96);
    generator.setTitle(title);
    generator.setDescription(QStringLiteral("Drawn by Zarvel"));
    paint(generator);
    if (svg.isEmpty())
        return "Could not save " + path.string() + ": the picture could not be made into an SVG.";
    return SaveFile(path, std::string_view(svg.constData(), static_cast<std::size_t>(svg.size())));
}

}  // namespace zarvel
