#pragma once
// Fonts of the windows and printouts. The layouts name the Windows Ming face
// 細明體 (MingLiU); here the Ming-style face shipped by fonts-arphic-uming stands in.

#include <QFont>
#include <QString>

namespace kit {

inline const QString mingFace = QStringLiteral("細明體");
inline const QString mingFaceLatin = QStringLiteral("MingLiU");
inline const QString mingSubstitute = QStringLiteral("AR PL UMing TW");

// The face to use for a face name of the layouts or the stored fonts.
QString substituteFace(const QString &face);
// The face name to keep for a family in use (the substitute goes back to 細明體).
QString storedFace(const QString &family);

// 細明體 at a character height in pixels (page units on printed pages).
QFont mingFont(int pixelHeight, bool bold = false);

// Windows converts point sizes to pixels at 96 per inch, rounded: 14 pt = 19 px.
int pointsToPixels(double points);

} // namespace kit
