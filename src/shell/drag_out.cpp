/*
 * Starts a drag of one local file out of the active window. plan_drag_image, given a
 * QtDragImageKit for image sizes and scaled PNG writing, decides whether the drag picture comes
 * from a data URL, a file or the file's icon. drag_pixmap turns that plan into a pixmap.
 * native_drag_files offers the file URL as a copy and keeps the QDrag alive for a minute after
 * exec returns.
 */
#include "shell/drag_out.h"

#include <QApplication>
#include <QDrag>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QPixmap>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <chrono>

namespace velmaren {
namespace {

constexpr std::chrono::minutes kDragDataLifetime{1};

class QtDragImageKit : public DragImageKit {
 public:
  // The limit is set in megabytes: kDragDecodeLimit bytes shifted right by 20, so 268435456 bytes
  // gives 256. The setting is static and applies to every QImageReader in the process.
  QtDragImageKit() { QImageReader::setAllocationLimit(static_cast<int>(kDragDecodeLimit >> 20)); }

  // Reads only the size the image header reports; the pixels are not decoded.
  std::optional<ImageSize> file_image_size(const std::string& path) override {
    QImageReader reader(QString::fromStdString(path));
    return size_of(reader);
  }
  // Data bytes are fully decoded just to learn their size.
  std::optional<ImageSize> data_image_size(const std::string& data) override {
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(data.data()), static_cast<int>(data.size()))) {
      return std::nullopt;
    }
    return ImageSize{image.width(), image.height()};
  }
  bool write_scaled_png(const std::string& path, ImageSize size, const std::string& destination) override {
    QImageReader reader(QString::fromStdString(path));
    const QImage image = reader.read();
    if (image.isNull()) return false;
    // Smooth scaling averages the covered pixels when shrinking and blends neighbours when
    // growing.
    const QImage scaled = image.scaled(size.width, size.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return scaled.save(QString::fromStdString(destination), "PNG");
  }

 private:
  // The size is invalid when the format cannot report it without decoding.
  static std::optional<ImageSize> size_of(QImageReader& reader) {
    if (!reader.canRead()) return std::nullopt;
    const QSize size = reader.size();
    if (!size.isValid()) return std::nullopt;
    return ImageSize{size.width(), size.height()};
  }
};

QPixmap file_icon(const QString& path, ImageSize size) {
  return QFileIconProvider().icon(QFileInfo(path)).pixmap(size.width, size.height);
}

QPixmap drag_pixmap(const DragImagePlan& plan, const QString& path) {
  QPixmap pixmap;
  switch (plan.source) {
    case DragImagePlan::Source::data_url:
      pixmap.loadFromData(reinterpret_cast<const uchar*>(plan.data.data()), static_cast<uint>(plan.data.size()));
      break;
    case DragImagePlan::Source::file:
      pixmap.load(QString::fromStdString(plan.file));
      break;
    case DragImagePlan::Source::file_icon:
      break;
  }
  // A header that promised an image the decoder then refused falls back to the icon.
  if (pixmap.isNull()) return file_icon(path, drag_image_size(std::nullopt));
  // The pixmap is scaled to exactly plan.size; the aspect ratio is not preserved here.
  return pixmap.scaled(plan.size.width, plan.size.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

DragImagePlan plan_native_drag_image(const std::string& icon, const std::string& path,
                                     const std::string& preview_file) {
  QtDragImageKit kit;
  return plan_drag_image(icon, path, preview_file, kit);
}

void native_drag_files(const std::string& icon, const std::string& path) {
  QWidget* window = QApplication::activeWindow();
  // With no active window or an empty path, nothing is dragged.
  if (window == nullptr || path.empty()) return;
  const QString file = QString::fromStdString(path);
  const QUrl url = QUrl::fromLocalFile(file);
  if (!url.isValid()) return;

  const DragImagePlan plan = plan_native_drag_image(icon, path, drag_preview_path());
  const QPixmap pixmap = drag_pixmap(plan, file);

  auto* mime = new QMimeData();
  mime->setUrls({url});
  auto* drag = new QDrag(window);
  drag->setMimeData(mime);
  if (!pixmap.isNull()) {
    drag->setPixmap(pixmap);
    drag->setHotSpot(QPoint(pixmap.width() / 2, pixmap.height() / 2));  // centred under the pointer
  }
  // exec runs a nested event loop until the drop or cancel; copy is the only action offered and
  // also the default.
  drag->exec(Qt::CopyAction, Qt::CopyAction);
  // The drop target asks for the data after the drop; the drag stays a while to answer it.
  QTimer::singleShot(kDragDataLifetime, drag, &QObject::deleteLater);
}

}  // namespace velmaren
