/*
 * Tests how the drag image is chosen and sized. A fake image kit stands in for image decoding: it
 * answers sizes only for paths and byte strings it was given, and records each scaled PNG it is
 * asked to write. The table test runs plan_drag_image once per case with a fresh kit and checks
 * the source, the drag size, whether a preview was written and where the plan points. A second
 * test pins the sizing arithmetic and the extension check directly.
 */
#include <gtest/gtest.h>

#include <map>

#include "crypto/base64.h"
#include "desktop/drag_preview.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace velmaren {
namespace {

// An image kit that knows the sizes it was told and writes a marker file for a scaled PNG.
class FakeImageKit : public DragImageKit {
 public:
  // Sizes the kit reports for file paths; a path not in the map reads as undecodable.
  std::map<std::string, ImageSize> files;
  // Sizes keyed by raw image bytes, used when the icon is a data URL.
  std::map<std::string, ImageSize> data;
  // Each scaling request as source path and target size; the table test expects at most one per
  // case.
  std::vector<std::pair<std::string, ImageSize>> written;

  std::optional<ImageSize> file_image_size(const std::string& path) override {
    const auto found = files.find(path);
    return found == files.end() ? std::nullopt : std::optional(found->second);
  }
  std::optional<ImageSize> data_image_size(const std::string& bytes) override {
    const auto found = data.find(bytes);
    return found == data.end() ? std::nullopt : std::optional(found->second);
  }
  bool write_scaled_png(const std::string& path, ImageSize size, const std::string& destination) override {
    written.emplace_back(path, size);
    testing::write_file(destination, "png");
    // Dropping the last five characters, the length of the ".part" suffix that must be gone
    // afterwards, registers the scaled size under the final preview name.
    files[destination.substr(0, destination.size() - 5)] = size;  // the name it is renamed to
    return true;
  }
};

TEST(DragPreview, ChoosesThePictureAndItsSize) {
  testing::TempDir dir;
  const std::string preview = dir.file("velmaren_drag_win_preview.png");
  const std::string png_300x150 = "\x89PNG-300x150";
  struct Case {
    const char* what;
    std::string icon;
    std::string path;
    std::optional<ImageSize> file_size;  // what the kit reads from the dragged file
    DragImagePlan::Source source;
    ImageSize drag_size;
    std::optional<ImageSize> written;  // the scaled preview written, if any
  };
  // Worked sizes: 4000x3000 scales by 120/4000 to 120x90, and 40x20 grows to 120x60. The data
  // URL's bytes map to 300x150 and give 120x60 without writing a file. An image too large to
  // decode and a bare ".png" name keep the dragged file and write nothing. An icon that is not a
  // data URL is ignored and the file is used.
  const std::vector<Case> cases{
      {"a large photo", "", "/p/IMG_1.JPG", ImageSize{4000, 3000}, DragImagePlan::Source::file, {120, 90},
       ImageSize{120, 90}},
      {"a small png grows", "", "/p/small.png", ImageSize{40, 20}, DragImagePlan::Source::file, {120, 60},
       ImageSize{120, 60}},
      {"a data URL", "data:image/png;base64," + crypto::base64_encode(png_300x150), "/p/a.txt", std::nullopt,
       DragImagePlan::Source::data_url, {120, 60}, std::nullopt},
      {"a data URL without a comma", "data:image/png", "/p/a.png", ImageSize{40, 20},
       DragImagePlan::Source::file_icon, {64, 64}, std::nullopt},
      {"a damaged png", "", "/p/broken.png", std::nullopt, DragImagePlan::Source::file_icon, {64, 64},
       std::nullopt},
      {"a text file", "", "/p/notes.txt", std::nullopt, DragImagePlan::Source::file_icon, {64, 64}, std::nullopt},
      {"an image too large to decode", "", "/p/huge.bmp", ImageSize{20000, 20000}, DragImagePlan::Source::file,
       {120, 120}, std::nullopt},
      {"a name that is only an extension", "", "/p/.png", ImageSize{40, 20}, DragImagePlan::Source::file,
       {40, 20}, std::nullopt},
      {"another icon text is ignored", "http://x/icon.png", "/p/doc.gif", ImageSize{10, 10},
       DragImagePlan::Source::file, {120, 120}, ImageSize{120, 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeImageKit kit;
    kit.data[png_300x150] = {300, 150};
    // Only cases with a file size make the dragged path readable; the rest read as not an image.
    if (c.file_size) kit.files[c.path] = *c.file_size;
    const DragImagePlan plan = plan_drag_image(c.icon, c.path, preview, kit);
    EXPECT_EQ(plan.source, c.source);
    EXPECT_EQ(plan.size, c.drag_size);
    if (c.written) {
      ASSERT_EQ(kit.written.size(), 1u);
      EXPECT_EQ(kit.written[0].second, *c.written);
      EXPECT_EQ(plan.file, preview);
      EXPECT_TRUE(std::filesystem::exists(preview));
      EXPECT_FALSE(std::filesystem::exists(preview + ".part"));
    } else {
      EXPECT_TRUE(kit.written.empty());
      // Without a written preview, a file source must point at the dragged file itself.
      if (c.source == DragImagePlan::Source::file) {
        EXPECT_EQ(plan.file, c.path);
      }
    }
    if (c.source == DragImagePlan::Source::data_url) {
      EXPECT_EQ(plan.data, png_300x150);
    }
    std::error_code ignored;
    // Removing the preview keeps the next case's exists checks from seeing this case's file.
    std::filesystem::remove(preview, ignored);
  }
}

TEST(DragPreview, RoundingAndExtensions) {
  // The longer side becomes 120 and the other keeps the ratio: 7x3 gives 3*120/7 = 51.43,
  // truncated to 51.
  EXPECT_EQ(fit_drag_preview({4000, 3000}), (ImageSize{120, 90}));
  EXPECT_EQ(fit_drag_preview({1000, 1}), (ImageSize{120, 1}));  // never below one pixel
  EXPECT_EQ(fit_drag_preview({7, 3}), (ImageSize{120, 51}));    // 51.43 rounds down
  // A zero side in the given size becomes 64, and no size at all gives the 64x64 icon size.
  EXPECT_EQ(drag_image_size(ImageSize{32, 0}), (ImageSize{32, 64}));
  EXPECT_EQ(drag_image_size(std::nullopt), (ImageSize{64, 64}));
  // The match ignores case and looks only at the last path component, so a dotted folder name
  // neither helps nor hurts.
  EXPECT_TRUE(has_preview_image_extension("/a/b.WebP"));
  EXPECT_TRUE(has_preview_image_extension("/a.dir/b.jpeg"));
  EXPECT_FALSE(has_preview_image_extension("/a.png/b"));
  EXPECT_FALSE(has_preview_image_extension("/a/b.tiff"));
}

}  // namespace
}  // namespace velmaren
