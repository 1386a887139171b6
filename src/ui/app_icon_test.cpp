/*
 * Reads the icon resource and walks its ICO directory, checking eleven images in a fixed order of
 * size and colour depth against each one's own bitmap header. Then Qt decodes every image, and
 * each must be opaque in the middle and transparent at the top-left corner.
 */
#include "ui/app_icon.h"

#include <QFile>
#include <QImageReader>
#include <QtEndian>

#include <gtest/gtest.h>

namespace netclock {
namespace {

struct IconImage {
    int side;
    int bitsPerPixel;
    friend bool operator==(const IconImage&, const IconImage&) = default;
};

// The images of an .ico file as its directory lists them, checked against
// the header of each image.
std::vector<IconImage> iconImages(const QByteArray& ico)
{
    std::vector<IconImage> images;
    const auto* data = reinterpret_cast<const uchar*>(ico.constData());
    // An ICO file starts with a 6-byte header whose type at offset 2 is 1 for icons and whose
    // image count is at offset 4; anything else yields no images.
    if (ico.size() < 6 || qFromLittleEndian<quint16>(data + 2) != 1)
        return images;
    const int count = qFromLittleEndian<quint16>(data + 4);
    // Directory entries are 16 bytes each after the header; the size check stops at a truncated
    // directory.
    for (int i = 0; i < count && 6 + 16 * (i + 1) <= ico.size(); ++i) {
        const uchar* entry = data + 6 + 16 * i;
        // A width byte of 0 stands for 256 pixels.
        const int side = entry[0] == 0 ? 256 : entry[0];
        const int bits = qFromLittleEndian<quint16>(entry + 6);
        const quint32 offset = qFromLittleEndian<quint32>(entry + 12);
        // The 40-byte bitmap header must lie inside the file; the empty result then fails the
        // test's comparison.
        if (offset + 40 > quint32(ico.size()))
            return {};
        const uchar* header = data + offset;
        EXPECT_EQ(side, qFromLittleEndian<qint32>(header + 4));
        EXPECT_EQ(2 * side, qFromLittleEndian<qint32>(header + 8));  // colour plus mask
        EXPECT_EQ(bits, qFromLittleEndian<quint16>(header + 14));
        images.push_back({side, bits});
    }
    return images;
}

TEST(AppIcon, HoldsTheElevenImagesInOrder)
{
    appIcon();  // registers the resource
    QFile file(QStringLiteral(":/netclock/netclock.ico"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::vector<IconImage> expected = {
        {32, 1}, {32, 4}, {16, 4}, {48, 8}, {32, 8}, {24, 8}, {16, 8}, {48, 32}, {32, 32}, {24, 32}, {16, 32},
    };
    EXPECT_EQ(expected, iconImages(file.readAll()));
}

TEST(AppIcon, EveryImageDecodes)
{
    appIcon();
    QImageReader reader(QStringLiteral(":/netclock/netclock.ico"));
    ASSERT_EQ(11, reader.imageCount());
    for (int i = 0; i < reader.imageCount(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        // The sheet is opaque in the middle, the corners are transparent.
        EXPECT_EQ(255, qAlpha(image.pixel(image.width() / 2, image.height() * 3 / 4)));
        EXPECT_EQ(0, qAlpha(image.pixel(0, 0)));
    }
}

}  // namespace
}  // namespace netclock
