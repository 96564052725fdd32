#include "platform/image_codec.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <memory>

namespace plat {

namespace {

// Images larger than this in either direction are refused (the wire carries 16-bit sizes).
constexpr int kMaxSide = 65535;

bool EncodePng(const uint8_t* rows, int rowBytes, int width, int height, std::string* out) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_BGR;
  // The row stride counts components, which are single bytes here.
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rows, rowBytes, nullptr) || size == 0) {
    png_image_free(&image);
    return false;
  }
  out->resize(size);
  if (!png_image_write_to_memory(&image, out->data(), &size, 0, rows, rowBytes, nullptr)) {
    png_image_free(&image);
    out->clear();
    return false;
  }
  out->resize(size);
  return true;
}

bool EncodeJpeg(const uint8_t* rows, int rowBytes, int width, int height, int quality, std::string* out) {
  tjhandle handle = tjInitCompress();
  if (!handle) return false;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const int result = tjCompress2(handle, rows, width, rowBytes, height, TJPF_BGR, &buffer, &size, TJSAMP_444,
                                 quality, 0);
  const bool ok = result == 0 && buffer && size > 0;
  if (ok) out->assign(reinterpret_cast<const char*>(buffer), size);
  tjFree(buffer);
  tjDestroy(handle);
  return ok;
}

bool DecodePng(std::string_view bytes, int* width, int* height, std::vector<uint8_t>* bgr) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_BGR;
  bgr->assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, bgr->data(), 0, nullptr)) {
    png_image_free(&image);
    bgr->clear();
    return false;
  }
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  return true;
}

bool DecodeJpeg(std::string_view bytes, int* width, int* height, std::vector<uint8_t>* bgr) {
  if (bytes.size() > std::numeric_limits<unsigned long>::max()) return false;
  tjhandle handle = tjInitDecompress();
  if (!handle) return false;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  int w = 0, h = 0, sampling = 0, colorspace = 0;
  bool ok = tjDecompressHeader3(handle, data, bytes.size(), &w, &h, &sampling, &colorspace) == 0 && w > 0 && h > 0 &&
            w <= kMaxSide && h <= kMaxSide;
  if (ok) {
    bgr->assign(static_cast<size_t>(w) * 3 * static_cast<size_t>(h), 0);
    ok = tjDecompress2(handle, data, bytes.size(), bgr->data(), w, w * 3, h, TJPF_BGR, 0) == 0;
  }
  tjDestroy(handle);
  if (!ok) {
    bgr->clear();
    return false;
  }
  *width = w;
  *height = h;
  return true;
}

}  // namespace

bool EncodeImage(const uint8_t* rows, int rowBytes, int width, int height, bool png, int quality, std::string* out) {
  out->clear();
  if (!rows || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || rowBytes < width * 3) return false;
  return png ? EncodePng(rows, rowBytes, width, height, out)
             : EncodeJpeg(rows, rowBytes, width, height, quality < 1 ? 1 : quality > 100 ? 100 : quality, out);
}

bool DecodeImage(std::string_view bytes, int* width, int* height, std::vector<uint8_t>* bgr) {
  static constexpr unsigned char kPngSignature[] = {0x89, 'P', 'N', 'G'};
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), kPngSignature, 4) == 0) return DecodePng(bytes, width, height, bgr);
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xD8)
    return DecodeJpeg(bytes, width, height, bgr);
  return false;
}

namespace {

uint32_t Le(std::string_view b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The most memory the check of one picture takes for its decoded rows.
constexpr size_t kMaxCheckBytes = 64u << 20;

// The verdict once a picture's size is known: too large, or on to the check of its data.
bool Oversized(PictureCheck& c, uint64_t width, uint64_t height) {
  c.width = static_cast<uint32_t>(std::min<uint64_t>(width, UINT32_MAX));
  c.height = static_cast<uint32_t>(std::min<uint64_t>(height, UINT32_MAX));
  if (width * height <= kMaxPicturePixels) return false;
  c.verdict = PictureVerdict::kTooLarge;
  return true;
}

PictureVerdict Whole(bool whole) { return whole ? PictureVerdict::kWhole : PictureVerdict::kCut; }

PictureVerdict JpegCheck(std::string_view bytes, PictureCheck& c) {
  if (bytes.size() > std::numeric_limits<unsigned long>::max()) return PictureVerdict::kCut;
  tjhandle handle = tjInitDecompress();
  if (!handle) return PictureVerdict::kCut;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  int w = 0, h = 0, sampling = 0, colorspace = 0;
  bool ok = tjDecompressHeader3(handle, data, bytes.size(), &w, &h, &sampling, &colorspace) == 0 && w > 0 && h > 0;
  if (ok && Oversized(c, static_cast<uint64_t>(w), static_cast<uint64_t>(h))) {
    tjDestroy(handle);
    return PictureVerdict::kTooLarge;
  }
  if (ok) {
    // The smallest scale the library offers still reads every coded block, so an early end shows.
    int count = 0;
    tjscalingfactor* factors = tjGetScalingFactors(&count);
    tjscalingfactor smallest{1, 1};
    for (int i = 0; factors && i < count; ++i)
      if (factors[i].num * smallest.denom < smallest.num * factors[i].denom) smallest = factors[i];
    const int sw = TJSCALED(w, smallest), sh = TJSCALED(h, smallest);
    // A CMYK picture (from print work; browsers show it) is decoded as CMYK: the library has no
    // conversion of it to RGB.
    const int format = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK ? TJPF_CMYK : TJPF_RGB;
    const int pixelBytes = tjPixelSize[format];
    const size_t size = static_cast<size_t>(sw) * pixelBytes * static_cast<size_t>(sh);
    // Within the pixel limit an eighth is a few megabytes; the bound stays for a library
    // without the small scales.
    ok = size <= kMaxCheckBytes;
    std::vector<unsigned char> rows(ok ? size : 0);
    if (ok && tjDecompress2(handle, data, bytes.size(), rows.data(), sw, sw * pixelBytes, sh, format, 0) != 0) {
      // A warning alone (stray bytes between markers, which browsers pass over) is no damage; the
      // data ending early is: at the file's end ("Premature end of JPEG file") or at a marker
      // before the picture is filled ("premature end of data segment").
      const char* why = tjGetErrorStr2(handle);
      ok = tjGetErrorCode(handle) == TJERR_WARNING && why && !std::strstr(why, "remature end");
    }
  }
  tjDestroy(handle);
  return Whole(ok);
}

struct PngSource {
  std::string_view bytes;
  size_t at = 0;
};

void PngRead(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->bytes.size() - source->at < length) png_error(png, "cut");
  std::memcpy(out, source->bytes.data() + source->at, length);
  source->at += length;
}

void PngQuiet(png_structp, png_const_charp) {}
[[noreturn]] void PngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

PictureVerdict PngCheck(std::string_view bytes, PictureCheck& c) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFail, PngQuiet);
  if (!png) return PictureVerdict::kCut;
  png_infop info = png_create_info_struct(png);
  PngSource source{bytes};
  // Owned outside the jump's reach, so a failing row frees it.
  auto row = std::make_unique<std::vector<png_byte>>();
  volatile PictureVerdict verdict = PictureVerdict::kCut;
  if (info && setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &source, PngRead);
    // The library's own limits would refuse a large picture with the same error as a damaged one.
    png_set_user_limits(png, PNG_USER_WIDTH_MAX, PNG_USER_HEIGHT_MAX);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    if (Oversized(c, width, height)) {
      verdict = PictureVerdict::kTooLarge;
    } else {
      const int passes = png_set_interlace_handling(png);
      png_read_update_info(png, info);
      const size_t rowBytes = png_get_rowbytes(png, info);
      if (rowBytes > 0 && rowBytes <= kMaxCheckBytes && height > 0) {
        row->resize(rowBytes);
        for (int pass = 0; pass < passes; ++pass)
          for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row->data(), nullptr);
        verdict = PictureVerdict::kWhole;
      }
    }
  }
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  return verdict;
}

PictureVerdict BmpCheck(std::string_view b, PictureCheck& c) {
  if (b.size() < 26) return PictureVerdict::kCut;
  const uint32_t dataAt = Le(b, 10, 4), headerSize = Le(b, 14, 4);
  if (headerSize < 12 || 14 + uint64_t{headerSize} > b.size() || dataAt < 14 + headerSize || dataAt > b.size())
    return PictureVerdict::kCut;
  int64_t width = 0, height = 0;
  uint32_t bits = 0, compression = 0;
  if (headerSize == 12) {
    width = Le(b, 18, 2);
    height = Le(b, 20, 2);
    bits = Le(b, 24, 2);
  } else {
    if (b.size() < 34) return PictureVerdict::kCut;
    width = static_cast<int32_t>(Le(b, 18, 4));
    height = static_cast<int32_t>(Le(b, 22, 4));
    bits = Le(b, 28, 2);
    compression = Le(b, 30, 4);
  }
  if (width <= 0 || height == 0) return PictureVerdict::kCut;
  if (height < 0) height = -height;
  if (Oversized(c, static_cast<uint64_t>(width), static_cast<uint64_t>(height))) return PictureVerdict::kTooLarge;
  // Uncompressed rows (also with bit fields) fill a known size; a compressed picture needs at
  // least some data after its header.
  if (compression == 0 || compression == 3 || compression == 6) {
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
      return PictureVerdict::kCut;
    const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
    return Whole(dataAt + stride * static_cast<uint64_t>(height) <= b.size());
  }
  return Whole(dataAt < b.size());
}

PictureVerdict GifCheck(std::string_view b, PictureCheck& c) {
  if (b.size() < 13) return PictureVerdict::kCut;
  // The logical screen is what the page draws, whatever its frames hold.
  if (Oversized(c, Le(b, 6, 2), Le(b, 8, 2))) return PictureVerdict::kTooLarge;
  size_t at = 13;
  const auto flags = static_cast<unsigned char>(b[10]);
  if (flags & 0x80) at += 3u << ((flags & 7) + 1);
  // Sub-blocks end with an empty one; false when the bytes end first.
  auto skipBlocks = [&] {
    while (at < b.size()) {
      const auto length = static_cast<unsigned char>(b[at++]);
      if (length == 0) return true;
      at += length;
    }
    return false;
  };
  bool image = false;
  while (at < b.size()) {
    const auto tag = static_cast<unsigned char>(b[at++]);
    if (tag == 0x3B) return Whole(image);
    if (tag == 0x21) {
      if (at >= b.size()) return PictureVerdict::kCut;
      ++at;  // the extension's label
      if (!skipBlocks()) return PictureVerdict::kCut;
    } else if (tag == 0x2C) {
      if (b.size() - at < 10) return PictureVerdict::kCut;
      const auto local = static_cast<unsigned char>(b[at + 8]);
      at += 9;
      if (local & 0x80) at += 3u << ((local & 7) + 1);
      ++at;  // the smallest code size
      if (at > b.size() || !skipBlocks()) return PictureVerdict::kCut;
      image = true;
    } else {
      return Whole(image);  // bytes after the last picture that browsers pass over
    }
  }
  return Whole(image);  // every picture whole, only the closing byte missing
}

PictureVerdict WebpCheck(std::string_view b, PictureCheck& c) {
  if (b.size() < 20) return PictureVerdict::kCut;
  const uint64_t riff = Le(b, 4, 4);
  if (riff < 12 || riff + 8 > b.size()) return PictureVerdict::kCut;
  const std::string_view chunk = b.substr(12, 4);
  if (chunk != "VP8 " && chunk != "VP8L" && chunk != "VP8X") return PictureVerdict::kCut;
  if (20 + uint64_t{Le(b, 16, 4)} > riff + 8) return PictureVerdict::kCut;
  // The size: a lossy frame's after its start code, a lossless one's after its signature byte,
  // an extended file's canvas.
  if (chunk == "VP8 " && b.size() >= 30 && b.substr(23, 3) == "\x9d\x01\x2a") {
    if (Oversized(c, Le(b, 26, 2) & 0x3FFF, Le(b, 28, 2) & 0x3FFF)) return PictureVerdict::kTooLarge;
  } else if (chunk == "VP8L" && b.size() >= 25 && static_cast<unsigned char>(b[20]) == 0x2F) {
    const uint32_t bits = Le(b, 21, 4);
    if (Oversized(c, (bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1)) return PictureVerdict::kTooLarge;
  } else if (chunk == "VP8X" && b.size() >= 30) {
    if (Oversized(c, uint64_t{Le(b, 24, 3)} + 1, uint64_t{Le(b, 27, 3)} + 1)) return PictureVerdict::kTooLarge;
  } else {
    return PictureVerdict::kCut;
  }
  return PictureVerdict::kWhole;
}

}  // namespace

PictureCheck CheckPicture(std::string_view b) {
  PictureCheck c;
  if (b.empty()) {
    c.verdict = PictureVerdict::kEmpty;
    return c;
  }
  if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8 &&
      static_cast<unsigned char>(b[2]) == 0xFF) {
    c.kind = "JPEG";
    c.verdict = JpegCheck(b, c);
  } else if (b.starts_with("\x89PNG\r\n\x1A\n")) {
    c.kind = "PNG";
    c.verdict = PngCheck(b, c);
  } else if (b.starts_with("BM")) {
    c.kind = "BMP";
    c.verdict = BmpCheck(b, c);
  } else if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) {
    c.kind = "GIF";
    c.verdict = GifCheck(b, c);
  } else if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") {
    c.kind = "WebP";
    c.verdict = WebpCheck(b, c);
  }
  return c;
}

}  // namespace plat
