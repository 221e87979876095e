#pragma once
// Page pictures as enhanced metafiles: one EMF holding the picture as a single device-independent bitmap drawn
// at its own size (a header, one stretch-DIB record and the end record), written by us because the usual EMF
// library's bitmap calls write nothing.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <string>

// The whole metafile for the picture; empty when the picture is null or too large for one record. An 8-bit or
// 1-bit picture keeps its colour table; anything else is stored as 24-bit colour over white.
QByteArray emf_from_image(const QImage& picture);

// Records the bitmap file (a .bmp) into a metafile at emf_path. Both paths are 8-bit texts in the program's code
// page. 1 when the metafile was written; 0 when the bitmap cannot be read or the metafile not written, and then
// no file is left at emf_path (an existing one stays as it was).
int convert_bmp_to_emf(const std::string& bmp_path, const std::string& emf_path);
