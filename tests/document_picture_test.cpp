#include "widgets/document_picture.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "temp_dir.h"

namespace zarvel {
namespace {

namespace fs = std::filesystem;

TEST(DocumentPicture, IsTaggedToPasteAbout16CentimetresWide) {
    for (int width : {633, 1266, 2532}) {
        QImage picture(width, 10, QImage::Format_ARGB32_Premultiplied);
        SizeForDocuments(picture);
        EXPECT_NEAR(width / (picture.dotsPerMeterX() / 100.0), 16.0, 0.01) << width;
        EXPECT_EQ(picture.dotsPerMeterX(), picture.dotsPerMeterY()) << width;
    }
}

TEST(DocumentPicture, SavesAPngOrSaysWhyNot) {
    TempDir dir;
    QImage picture(40, 20, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::white);
    SizeForDocuments(picture);
    const fs::path saved = dir / "chart.png";
    ASSERT_EQ(SavePng(picture, saved), std::nullopt);
    const QImage read(QString::fromStdString(saved.string()), "PNG");
    EXPECT_EQ(read.size(), picture.size());
    EXPECT_EQ(read.dotsPerMeterX(), picture.dotsPerMeterX());

    struct Case {
        const char* what;
        QImage picture;
        fs::path path;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"no folder", picture, dir / "missing" / "chart.png",
         SaveMessage(dir / "missing" / "chart.png", ENOENT)},
        {"no picture", QImage(), dir / "empty.png",
         "Could not save " + (dir / "empty.png").string() + ": the picture could not be made into a PNG."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SavePng(c.picture, c.path), c.error) << c.what;
        EXPECT_FALSE(fs::exists(c.path)) << c.what;
    }
}

}  // namespace
}  // namespace zarvel
