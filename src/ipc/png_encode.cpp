/*
 * Turns a tightly packed RGBA buffer into PNG bytes held in a std::string. encode_rgba_png checks
 * the buffer length and the image size, then drives libpng through this file's callbacks:
 * append_bytes grows the output string, and raise_error records libpng's message and jumps back to
 * the setjmp point. The error text and the output string exist before setjmp, so both are still
 * there after the jump.
 */
#include "ipc/png_encode.h"

#include <png.h>
#include <zlib.h>


namespace velmaren::ipc {

namespace {

// Write callback: the io pointer is the `out` string given to png_set_write_fn, so each chunk
// libpng writes is appended in order.
void append_bytes(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), size);
}

void flush_nothing(png_structp) {}

// libpng reports errors by longjmp; the message is kept for the caller.
[[noreturn]] void raise_error(png_structp png, png_const_charp message) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  if (text != nullptr) *text = message != nullptr ? message : "PNG encoding failed";
  png_longjmp(png, 1);
}

void ignore_warning(png_structp, png_const_charp) {}

// Base-10 text of a 128-bit value, built by inserting each digit at the front, because
// std::to_string has no 128-bit overload; the do-while makes zero give "0".
std::string decimal(unsigned __int128 value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

}  // namespace

Result<std::string> encode_rgba_png(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
  // Computed in 128 bits: 2^32 × 2^32 × 4 does not fit in 64, and a wrapped product could match.
  const unsigned __int128 expected = static_cast<unsigned __int128>(width) * height * 4;
  if (expected != rgba.size()) {
    return Err("Invalid buffer length: expected " + decimal(expected) + " got " + std::to_string(rgba.size()) +
               " for " + std::to_string(width) + "x" + std::to_string(height) + " image");
  }
  // A zero width or height with an empty buffer passes the length check (0 == 0), so it is refused
  // here; for comparison, a 2×3 image needs exactly 24 bytes.
  if (width == 0 || height == 0) return Err("PNG encoding failed: an image needs at least one pixel");

  std::string error;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, raise_error, ignore_warning);
  if (png == nullptr) return Err("PNG encoding failed: out of memory");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return Err("PNG encoding failed: out of memory");
  }
  std::string out;
  // libpng jumps back here on any error after this point; the structs are freed and the message
  // kept by raise_error is returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return Err("PNG encoding failed: " + error);
  }
  png_set_write_fn(png, &out, append_bytes, flush_nothing);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  for (std::uint32_t row = 0; row < height; ++row) {
    png_write_row(png, const_cast<png_bytep>(rgba.data() + row * stride));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace velmaren::ipc
