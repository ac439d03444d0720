// The picture under the pointer while a file is dragged out of the program: a data URL the page
// gave, a small PNG made from an image file, the file itself, or else its icon. The decoding is
// the shell's (DragImageKit); the choices and sizes are made here.
#pragma once

#include <optional>
#include <string>
#include <string_view>


namespace velmaren {

struct ImageSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

inline constexpr int kDragPreviewSide = 120;
inline constexpr int kDefaultDragImageSide = 64;
// An image that would need more memory than this once decoded counts as undecodable.
inline constexpr std::uint64_t kDragDecodeLimit = 512ull << 20;
inline constexpr std::string_view kDragPreviewName = "velmaren_drag_win_preview.png";

// What the shell's image kit does for the preview.
class DragImageKit {
 public:
  virtual ~DragImageKit() = default;
  // The pixel size of the image in the file or in memory, read from its header; nothing when it
  // is not an image the kit can decode.
  virtual std::optional<ImageSize> file_image_size(const std::string& path) = 0;
  virtual std::optional<ImageSize> data_image_size(const std::string& data) = 0;
  // Decodes the image file, scales it to `size` by area averaging and writes it as PNG.
  virtual bool write_scaled_png(const std::string& path, ImageSize size, const std::string& destination) = 0;
};

struct DragImagePlan {
  enum class Source { data_url, file, file_icon };
  Source source = Source::file_icon;
  std::string data;  // the data URL's image bytes
  std::string file;  // the preview file or the dragged file
  ImageSize size;    // the drag image's size, centred under the pointer
};

// Whether the file name's extension (after its last dot, not a leading only dot, valid UTF-8,
// any case) is one of png, jpg, jpeg, gif, bmp, webp.
bool has_preview_image_extension(std::string_view path);
// Both sides times min(120 / width, 120 / height), rounded, at least 1; small images grow.
ImageSize fit_drag_preview(ImageSize source);
// The drag image's size: a side that is not positive becomes 64; a larger side over 120 shrinks
// both to fit 120.
ImageSize drag_image_size(std::optional<ImageSize> image);

// Chooses the picture for dragging `path` with the page's `icon` text. An image file is scaled
// into a PNG written to `preview_file` through a temporary name and a rename; an empty
// `preview_file` (no private folder) skips that step.
DragImagePlan plan_drag_image(std::string_view icon, const std::string& path, const std::string& preview_file,
                              DragImageKit& kit);

// "velmaren_drag_win_preview.png" in the user's private runtime folder; empty without one.
std::string drag_preview_path();

}  // namespace velmaren
