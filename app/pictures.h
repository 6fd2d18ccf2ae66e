#pragma once

#include <QColor>
#include <QPixmap>

// The window's pictures, drawn at start-up rather than shipped as files.
namespace tessaly::app {

QPixmap FolderPicture();    // 128 x 128: the PC side
QPixmap DevicePicture();    // 423 x 366: the device side
QPixmap WasteBinPicture();  // 128 x 128: delete
// A solid square of 11 x 11, the marker of a pending entry.
QPixmap MarkerPicture(const QColor& color);

inline const QColor kOverMarkerColor{0x42, 0xCD, 0x22};
inline const QColor kUnderMarkerColor{0xC7, 0xDB, 0xFE};

}  // namespace tessaly::app
