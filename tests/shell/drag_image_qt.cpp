// The drag image through Qt's real image readers and writer: previews of image files, a data
// URL, and the fallbacks for files that do not decode.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

#include "crypto/base64.h"
#include "shell/drag_out.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace velmaren {
namespace {

// Writes a solid image of the given size and format. A failed save is recorded but does not stop
// the test, so later checks still run.
std::string image_file(const testing::TempDir& dir, const std::string& name, int width, int height,
                       const char* format) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  const std::string path = dir.file(name);
  if (!image.save(QString::fromStdString(path), format)) ADD_FAILURE() << "cannot write " << path;
  return path;
}

// Encodes a solid PNG in memory and returns its bytes, for building data URLs and damaged files.
std::string png_bytes(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Reads only the header of the written preview: it must be a PNG, and its dimensions are returned.
QSize written_size(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  EXPECT_EQ(reader.format(), QByteArray("png"));
  return reader.size();
}

TEST(DragImageQt, PreviewsAndFallbacks) {
  testing::TempDir dir;
  const std::string preview = dir.file("velmaren_drag_win_preview.png");

  // A 4000×3000 photo gives a 120×90 preview written to the preview path; the 4:3 ratio is kept.
  const DragImagePlan photo = plan_native_drag_image("", image_file(dir, "IMG_1.JPG", 4000, 3000, "JPEG"), preview);
  EXPECT_EQ(photo.source, DragImagePlan::Source::file);
  EXPECT_EQ(photo.file, preview);
  EXPECT_EQ(photo.size, (ImageSize{120, 90}));
  EXPECT_EQ(written_size(preview), QSize(120, 90));

  // The same preview path is overwritten. A 40×20 image is scaled up to 120×60, not left at its
  // own size.
  const DragImagePlan small = plan_native_drag_image("", image_file(dir, "small.png", 40, 20, "PNG"), preview);
  EXPECT_EQ(small.file, preview);
  EXPECT_EQ(written_size(preview), QSize(120, 60));

  std::filesystem::remove(preview);
  const std::string text = dir.file("notes.txt");
  testing::write_file(text, "notes");
  // With a decodable data URL, the URL wins over the file (here plain text). 300×150 gives 120×60,
  // and no preview file is written.
  const DragImagePlan data_url =
      plan_native_drag_image("data:image/png;base64," + crypto::base64_encode(png_bytes(300, 150)), text, preview);
  EXPECT_EQ(data_url.source, DragImagePlan::Source::data_url);
  EXPECT_EQ(data_url.size, (ImageSize{120, 60}));
  EXPECT_FALSE(std::filesystem::exists(preview));

  // A data URL without a payload, or no URL at all, falls back to the file's icon when the file is
  // not an image.
  EXPECT_EQ(plan_native_drag_image("data:image/png", text, preview).source, DragImagePlan::Source::file_icon);
  EXPECT_EQ(plan_native_drag_image("", text, preview).source, DragImagePlan::Source::file_icon);

  // A PNG cut short after its header: no preview is written; the file itself does not draw
  // either, so the shell shows the file's icon.
  const std::string whole = png_bytes(64, 64);
  // Only the first 60 bytes of the PNG are kept.
  const std::string damaged = dir.file("broken.png");
  testing::write_file(damaged, whole.substr(0, 60));
  const DragImagePlan broken = plan_native_drag_image("", damaged, preview);
  EXPECT_FALSE(std::filesystem::exists(preview));
  EXPECT_NE(broken.file, preview);
}

}  // namespace
}  // namespace velmaren

int main(int argc, char** argv) {
  // The offscreen platform lets QGuiApplication start without a display. It must exist before any
  // QImage work in the tests.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
