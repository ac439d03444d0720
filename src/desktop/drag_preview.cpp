/*
 * Chooses the picture shown while a file is dragged out, and the size it is drawn at. A data-URL
 * icon is Base64-decoded and sized by the kit. Otherwise, an image file small enough to decode is
 * scaled by the kit into a PNG at the preview path, and whichever file results is sized. Any
 * failure falls back to the file icon at 64 by 64.
 */
#include "desktop/drag_preview.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include "core/text.h"
#include "crypto/base64.h"
#include "desktop/single_instance.h"

namespace velmaren {
namespace {

constexpr std::string_view kDataImagePrefix = "data:image/";
constexpr std::array<std::string_view, 6> kPreviewExtensions{"png", "jpg", "jpeg", "gif", "bmp", "webp"};

// Counts four bytes per pixel and multiplies in 64 bits, so large sides cannot overflow int. For
// example, 8192 by 8192 needs 268,435,456 bytes, which is within the 536,870,912 limit.
bool within_decode_limit(ImageSize size) {
  if (size.width <= 0 || size.height <= 0) return false;
  const std::uint64_t bytes = static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height) * 4;
  return bytes <= kDragDecodeLimit;
}

bool usable(const std::optional<ImageSize>& size) { return size && size->width > 0 && size->height > 0; }

// The bytes after the first comma of the data URL, Base64-decoded; nothing without a comma or
// with bad Base64.
std::optional<std::string> data_url_bytes(std::string_view icon) {
  const std::size_t comma = icon.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto decoded = crypto::base64_decode(icon.substr(comma + 1));
  if (!decoded.ok()) return std::nullopt;
  return std::string(decoded->begin(), decoded->end());
}

// Writes the scaled preview under a temporary name and renames it into place, so a reader never
// sees half a file.
bool write_preview(const std::string& path, ImageSize source, const std::string& preview_file, DragImageKit& kit) {
  if (preview_file.empty()) return false;
  // The kit writes to a ".part" name, and only the rename shows the file under its real name; a
  // failed rename removes the partial file.
  const std::string partial = preview_file + ".part";
  if (!kit.write_scaled_png(path, fit_drag_preview(source), partial)) return false;
  std::error_code error;
  std::filesystem::rename(partial, preview_file, error);
  if (error) std::filesystem::remove(partial, error);
  return !error;
}

}  // namespace

bool has_preview_image_extension(std::string_view path) {
  // The name is what follows the last slash. "a/b.PNG" gives the extension "PNG", which lowers to
  // "png" and matches, while ".png" alone has no extension.
  const std::string_view name = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
  const std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (!is_valid_utf8(extension)) return false;
  const std::string lower = ascii_lower(extension);
  return std::find(kPreviewExtensions.begin(), kPreviewExtensions.end(), lower) != kPreviewExtensions.end();
}

ImageSize fit_drag_preview(ImageSize source) {
  if (source.width <= 0 || source.height <= 0) return {kDefaultDragImageSide, kDefaultDragImageSide};
  // The smaller ratio keeps the aspect: 300 by 150 gives 0.4 and so 120 by 60, while 40 by 20
  // gives 3 and also 120 by 60.
  const double factor = std::min(static_cast<double>(kDragPreviewSide) / source.width,
                                 static_cast<double>(kDragPreviewSide) / source.height);
  // For example, 1000 by 2 scales by 0.12 to 120 by round(0.24) = 0, which is raised to 1.
  const auto side = [factor](int length) { return std::max(1, static_cast<int>(std::lround(length * factor))); };
  return {side(source.width), side(source.height)};
}

ImageSize drag_image_size(std::optional<ImageSize> image) {
  ImageSize size = image.value_or(ImageSize{});
  if (size.width <= 0) size.width = kDefaultDragImageSide;
  if (size.height <= 0) size.height = kDefaultDragImageSide;
  // Only shrinks: 300 by 150 becomes 120 by 60, while 100 by 50 stays as it is.
  const int larger = std::max(size.width, size.height);
  if (larger > kDragPreviewSide) {
    const double factor = static_cast<double>(kDragPreviewSide) / larger;
    size.width = std::max(1, static_cast<int>(std::lround(size.width * factor)));
    size.height = std::max(1, static_cast<int>(std::lround(size.height * factor)));
  }
  return size;
}

DragImagePlan plan_drag_image(std::string_view icon, const std::string& path, const std::string& preview_file,
                              DragImageKit& kit) {
  DragImagePlan plan;
  // A data-URL icon decides alone: if it cannot be decoded or sized, the path is not tried.
  if (icon.size() >= kDataImagePrefix.size() && icon.starts_with(kDataImagePrefix)) {
    if (auto data = data_url_bytes(icon)) {
      const auto size = kit.data_image_size(*data);
      if (usable(size)) {
        plan.source = DragImagePlan::Source::data_url;
        plan.data = std::move(*data);
        plan.size = drag_image_size(size);
        return plan;
      }
    }
    plan.size = drag_image_size(std::nullopt);
    return plan;
  }

  std::string source_file = path;
  if (has_preview_image_extension(path)) {
    const auto size = kit.file_image_size(path);
    // The dragged file stays the source unless its size is readable, it is within the decode
    // limit, and the preview was written.
    if (usable(size) && within_decode_limit(*size) && write_preview(path, *size, preview_file, kit)) {
      source_file = preview_file;
    }
  }
  // Sizes the chosen file again, so a written preview reports its scaled size.
  const auto size = kit.file_image_size(source_file);
  if (usable(size)) {
    plan.source = DragImagePlan::Source::file;
    plan.file = source_file;
    plan.size = drag_image_size(size);
    return plan;
  }
  plan.size = drag_image_size(std::nullopt);
  return plan;
}

std::string drag_preview_path() {
  auto folder = single_instance_folder();
  if (!folder.ok()) return {};
  return *folder + "/" + std::string(kDragPreviewName);
}

}  // namespace velmaren
