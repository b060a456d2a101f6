/*
 * Maps the layouts' Ming face names to the installed substitute and back, and builds fonts at
 * pixel heights.
 */
#include "kit/fonts.h"

#include <cmath>

namespace kit {

QString substituteFace(const QString &face)
{
    if (face == mingFace || face.compare(mingFaceLatin, Qt::CaseInsensitive) == 0)
        return mingSubstitute;
    return face;
}

QString storedFace(const QString &family)
{
    if (family == mingSubstitute)
        return mingFace;
    return family;
}

QFont mingFont(int pixelHeight, bool bold)
{
    QFont font(mingSubstitute);
    font.setPixelSize(pixelHeight > 0 ? pixelHeight : 1);
    font.setBold(bold);
    return font;
}

int pointsToPixels(double points)
{
    // Example: 12 pt gives 12 × 96 / 72 = 16 pixels.
    return static_cast<int>(std::lround(points * 96.0 / 72.0));
}

} // namespace kit
