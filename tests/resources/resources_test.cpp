// Every picture the windows name is compiled in and loads at the size they use.
#include <QIcon>
#include <QImage>
#include <QSvgRenderer>

#include <gtest/gtest.h>

namespace {

TEST(ResourcesTest, SvgIconsLoad)
{
    const char* const icons[] = {
        ":/fontawesome/pause.svg",       ":/fontawesome/resize.svg",          ":/fontawesome/fullscreen.svg",
        ":/fontawesome/settings.svg",    ":/fontawesome/chart-area.svg",      ":/fontawesome/users.svg",
        ":/images/resources/gear-a.svg", ":/images/resources/plim-close.svg",
    };
    for (const char* path : icons) {
        QSvgRenderer renderer{QString(path)};
        EXPECT_TRUE(renderer.isValid()) << path;
        // QIcon draws SVG through Qt's icon engine plugin, so this can fail even when the renderer
        // above accepts the file.
        const QPixmap pixmap = QIcon(path).pixmap(24, 24);
        EXPECT_FALSE(pixmap.isNull()) << path;
        // Something is drawn: not every pixel is transparent.
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        // Ends both loops at the first pixel with alpha above zero; an image without pixels leaves
        // it false.
        bool drawn = false;
        for (int y = 0; y < image.height() && !drawn; ++y)
            for (int x = 0; x < image.width() && !drawn; ++x)
                drawn = qAlpha(image.pixel(x, y)) != 0;
        EXPECT_TRUE(drawn) << path;
    }
}

TEST(ResourcesTest, PicturesHaveTheirSizes)
{
    const QImage cursor(":/images/resources/cursor.png");
    // A picture that does not load has size 0 by 0, so this catches a missing one too.
    EXPECT_EQ(cursor.size(), QSize(14, 23));
    const QImage logo(":/images/varno.png");
    // The square check below cannot stand alone: a null image has width and height 0, which are
    // equal.
    EXPECT_FALSE(logo.isNull());
    EXPECT_EQ(logo.width(), logo.height());
}

}  // namespace
