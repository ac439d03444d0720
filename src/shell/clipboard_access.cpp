// The system clipboard for the page commands, the image decoder and the save dialog. The
// clipboard belongs to the GUI thread: workers reach it through run_on_gui_and_wait.
#include <QBuffer>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QUrl>

#include <cstring>

#include "shell/file_dialog_folder.h"
#include "shell/clipboard_reader.h"
#include "shell/gui_wait.h"
#include "shell/qt_shell.h"
#include "shell/web_window.h"

namespace velmaren {

namespace {

QClipboard* clipboard() { return QGuiApplication::clipboard(); }

Err no_clipboard() { return Err("no clipboard"); }

// Produces tightly packed RGBA rows with a stride of width*4; a 3×2 image gives a 12-byte stride
// and 24 bytes in all. QImage scan lines may carry padding, so each row is copied separately and
// only `stride` bytes are taken from it.
RgbaImage pixels_of(const QImage& image) {
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  RgbaImage out;
  out.width = static_cast<std::uint32_t>(rgba.width());
  out.height = static_cast<std::uint32_t>(rgba.height());
  const std::size_t stride = static_cast<std::size_t>(out.width) * 4;
  out.rgba.resize(stride * out.height);
  for (int row = 0; row < rgba.height(); ++row) {
    std::memcpy(out.rgba.data() + static_cast<std::size_t>(row) * stride, rgba.constScanLine(row), stride);
  }
  return out;
}

}  // namespace

// Reading goes through the watcher's reader, so that the pages and the watcher see the
// clipboard alike; "nothing" and "unreadable" both read as the empty text.
Result<std::string> QtShell::clipboard_text() { return QtClipboardReader().read_text().value_or(std::string()); }

Status QtShell::set_clipboard_text(std::string_view text) {
  // The text becomes a QString on the calling thread. The lambda then owns its own copy rather
  // than the string_view, which may no longer exist if the wait gives up.
  Result<bool> done = wait_on_gui<bool>([value = QString::fromUtf8(text.data(), static_cast<int>(text.size()))]() -> Result<bool> {
    if (clipboard() == nullptr) return no_clipboard();
    clipboard()->setText(value);
    return true;
  });
  if (!done) return Err(done.error());
  return Status::success();
}

Result<std::vector<std::string>> QtShell::clipboard_file_paths() { return QtClipboardReader().read_file_paths(); }

Status QtShell::set_clipboard_files(const std::vector<std::string>& paths) {
  QList<QUrl> urls;
  QByteArray copied("copy");
  for (const std::string& path : paths) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
    urls.push_back(url);
    copied += '\n';
    copied += url.toEncoded();
  }
  Result<bool> done = wait_on_gui<bool>([urls, copied]() -> Result<bool> {
    if (clipboard() == nullptr) return no_clipboard();
    // setMimeData hands this object to the clipboard, which owns it from then on.
    auto* data = new QMimeData();
    data->setUrls(urls);
    // The file managers' own form, so that a paste there copies the file.
    data->setData(QStringLiteral("x-special/gnome-copied-files"), copied);
    clipboard()->setMimeData(data);
    return true;
  });
  if (!done) return Err(done.error());
  return Status::success();
}

Result<std::optional<RgbaImage>> QtShell::clipboard_image() {
  return wait_on_gui<std::optional<RgbaImage>>([]() -> Result<std::optional<RgbaImage>> {
    if (clipboard() == nullptr) return no_clipboard();
    const QMimeData* data = clipboard()->mimeData();
    // A clipboard holding no image is a success with an empty optional; only a missing clipboard
    // is an error.
    if (data == nullptr || !data->hasImage()) return std::optional<RgbaImage>();
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull()) return std::optional<RgbaImage>();
    return std::optional<RgbaImage>(pixels_of(image));
  });
}

Status QtShell::set_clipboard_image(const RgbaImage& image) {
  // rgba must hold exactly width*height*4 bytes (a 2×2 image needs 16), because the QImage below
  // reads that many bytes from it.
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return Err("the image has no pixels");
  }
  // This QImage wraps the caller's buffer without copying. The capture's copy() makes a deep copy,
  // so the GUI thread never touches image.rgba after this call returns, even when the wait has
  // timed out.
  QImage copy(image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height),
              static_cast<qsizetype>(image.width) * 4, QImage::Format_RGBA8888);
  Result<bool> done = wait_on_gui<bool>([pixels = copy.copy()]() -> Result<bool> {
    if (clipboard() == nullptr) return no_clipboard();
    clipboard()->setImage(pixels);
    return true;
  });
  if (!done) return Err(done.error());
  return Status::success();
}

Result<RgbaImage> QtShell::decode_image(std::string_view bytes) {
  // Any thread: QImageReader keeps its allocation limit, so a small file that claims a huge
  // image is refused rather than allocated.
  QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  QImage image = reader.read();
  if (image.isNull()) return Err(reader.errorString().toStdString());
  return pixels_of(image);
}

Result<std::optional<std::string>> QtShell::save_file_dialog(std::string_view suggested_name) {
  // The promise is shared between this thread and the dialog's finished handler, and each outcome
  // of that handler sets it exactly once.
  auto answer = std::make_shared<std::promise<Result<std::optional<std::string>>>>();
  std::future<Result<std::optional<std::string>>> chosen = answer->get_future();
  post_to_gui([this, answer, name = QString::fromUtf8(suggested_name.data(), static_cast<int>(suggested_name.size()))] {
    // The dialog's parent is the "main" window, and it deletes itself when closed.
    auto* dialog = new QFileDialog(window("main"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    open_in_last_folder(*dialog);
    if (!name.isEmpty()) dialog->selectFile(name);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
      const QStringList files = dialog->selectedFiles();
      if (result != QDialog::Accepted || files.isEmpty()) {
        answer->set_value(std::optional<std::string>());
      } else {
        // false means a file was chosen, so the folder containing it is remembered.
        remember_dialog_choice(files, false);
        answer->set_value(std::optional<std::string>(files.front().toStdString()));
      }
    });
    dialog->open();
  });
  // The user decides how long this takes: no time limit.
  return chosen.get();
}

}  // namespace velmaren
