/*
 * Reads the clipboard's text and its local file paths for the clipboard watcher. read_on_gui posts
 * each read to the GUI thread and waits up to kReadTimeout for the answer. With no application
 * instance, or when the wait times out, read_text gives nothing and read_file_paths gives an empty
 * list.
 */
#include "shell/clipboard_reader.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <future>
#include <memory>

namespace velmaren {
namespace {

// Runs `read` on the GUI thread and waits for its answer; nothing when it does not come in
// time (the late answer is dropped).
template <class T>
std::optional<T> read_on_gui(std::function<T()> read) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return std::nullopt;
  // The promise is shared, so an answer that arrives late still has somewhere to land after the
  // waiter has gone.
  auto answer = std::make_shared<std::promise<T>>();
  std::future<T> future = answer->get_future();
  QMetaObject::invokeMethod(app, [answer, read = std::move(read)] { answer->set_value(read()); },
                            Qt::QueuedConnection);
  if (future.wait_for(QtClipboardReader::kReadTimeout) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace

std::optional<std::string> QtClipboardReader::read_text() {
  auto text = read_on_gui<std::optional<std::string>>([]() -> std::optional<std::string> {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
  });
  // There are two layers: the outer optional means "answered in time" and the inner one means "the
  // clipboard held text". If either is absent, the result is nullopt.
  return text ? *text : std::nullopt;
}

std::vector<std::string> QtClipboardReader::read_file_paths() {
  auto paths = read_on_gui<std::vector<std::string>>([] {
    std::vector<std::string> out;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr || !data->hasUrls()) return out;
    for (const QUrl& url : data->urls()) {
      // Only file: URLs are kept; other URLs are dropped without notice.
      if (url.isLocalFile()) out.push_back(url.toLocalFile().toStdString());
    }
    return out;
  });
  return paths.value_or(std::vector<std::string>{});
}

}  // namespace velmaren
