#include "widgets/document_picture.h"

#include <QBuffer>
#include <QByteArray>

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

}  // namespace zarvel
