#pragma once

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QtEndian>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace tunorra::test {

// `image` in the file format `format` ("jpeg", "png").
inline std::string Encoded(const QImage& image, const char* format) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, format));
  return bytes.toStdString();
}

inline std::string Jpeg(int w, int h, QColor colour) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(colour);
  return Encoded(image, "jpeg");
}

// Near enough for a JPEG's colours.
inline bool Near(QRgb got, QColor want) {
  return std::abs(qRed(got) - want.red()) < 24 && std::abs(qGreen(got) - want.green()) < 24 &&
         std::abs(qBlue(got) - want.blue()) < 24;
}

inline uint32_t Crc32(const QByteArray& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= uint8_t(c);
    for (int k = 0; k < 8; ++k) {
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return ~crc;
}

// A PNG whose header says `w` × `h`, with no image data after it: what a decoder would allocate is only in the
// header, and it is sound (its checksum right).
inline std::string PngHeader(uint32_t w, uint32_t h) {
  QByteArray ihdr("IHDR");
  char be[4];
  qToBigEndian(w, be);
  ihdr.append(be, 4);
  qToBigEndian(h, be);
  ihdr.append(be, 4);
  ihdr.append("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  QByteArray png("\x89PNG\r\n\x1A\n", 8);
  qToBigEndian(uint32_t(13), be);
  png.append(be, 4).append(ihdr);
  qToBigEndian(Crc32(ihdr), be);
  png.append(be, 4);
  return png.toStdString();
}

}  // namespace tunorra::test
