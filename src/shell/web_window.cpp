#include "shell/web_window.h"

#include <QCloseEvent>
#include <QWebEnginePage>

namespace velmaren {

WebWindow::WebWindow(std::string label, QWebEngineProfile* profile,
                     std::function<bool(const std::string&)> close_requested)
    : label_(std::move(label)), close_requested_(std::move(close_requested)) {
  auto* page = new QWebEnginePage(profile, this);
  setPage(page);
  setAttribute(Qt::WA_DeleteOnClose);
  // The pages may announce: their banners go to the desktop (see the profile's presenter), and
  // the settings page tells the user that banners are on.
  connect(page, &QWebEnginePage::featurePermissionRequested, page,
          [page](const QUrl& origin, QWebEnginePage::Feature feature) {
            if (feature != QWebEnginePage::Notifications) return;
            page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionGrantedByUser);
          });
}

// The page is a child of the view; left to the view's child cleanup it would be destroyed after
// the view's own part is gone and reach into it. Destroyed first, it detaches from a whole view.
WebWindow::~WebWindow() { delete page(); }

void WebWindow::closeEvent(QCloseEvent* event) {
  if (close_requested_ && close_requested_(label_)) {
    event->ignore();
    return;
  }
  event->accept();
}

void WebWindow::changeEvent(QEvent* event) {
  QWebEngineView::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) Q_EMIT stateChanged();
}

}  // namespace velmaren
