#pragma once

#include <QImage>
#include <QPaintDevice>
#include <QSize>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zarvel {

// Pictures for documents, copied or saved, are drawn at this many times the
// screen's scale.
inline constexpr double kDocumentPictureScale = 2.0;

// Tags `picture` with the resolution at which it pastes about 16 cm wide
// into a document.
void SizeForDocuments(QImage& picture);

// Saves `picture` at `path` as a PNG, whole or not at all (SaveFile). Empty
// when saved; else what went wrong, naming the path.
[[nodiscard]] std::optional<std::string> SavePng(const QImage& picture, const std::filesystem::path& path);

// Whether Save picture… makes an SVG of `path`: its name ends in ".svg", in
// any case; any other name is a PNG.
bool IsSvgPath(const std::filesystem::path& path);

// Saves at `path`, whole or not at all (SaveFile), an SVG of `size` pixels
// titled `title`, drawn by `paint` on the device it is given (with a painter
// of its own) as it draws on the screen: lines, text and shapes as SVG's
// own, which scale without blur. Empty when saved; else what
// went wrong, naming the path.
[[nodiscard]] std::optional<std::string> SaveSvg(QSize size, const QString& title,
                                                 const std::function<void(QPaintDevice&)>& paint,
                                                 const std::filesystem::path& path);

}  // namespace zarvel
