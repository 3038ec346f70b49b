#pragma once

#include <QImage>

#include <filesystem>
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

}  // namespace zarvel
