#include "shell/drop_events.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWebEngineView>

#include "core/helpers.h"
#include "shell/page_bridge.h"

namespace velmaren {
namespace {

json drag_paths(const QMimeData* mime) {
  json paths = json::array();
  if (mime == nullptr) return paths;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  return paths;
}

json position_on_page(const QPointF& point, qreal zoom) {
  if (zoom <= 0) zoom = 1;
  return {{"x", point.x() / zoom}, {"y", point.y() / zoom}};
}

}  // namespace

DropEvents::DropEvents(QWebEngineView* view, PageBridge* bridge) : QObject(view), view_(view), bridge_(bridge) {
  view_->installEventFilter(this);
  follow_focus_proxy();
}

void DropEvents::follow_focus_proxy() {
  QWidget* proxy = view_->focusProxy();
  if (proxy == watched_.data()) return;
  if (watched_) watched_->removeEventFilter(this);
  watched_ = proxy;
  if (proxy != nullptr) proxy->installEventFilter(this);
}

bool DropEvents::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_) {
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildPolished ||
        event->type() == QEvent::Show) {
      follow_focus_proxy();
    }
    return false;
  }
  if (watched != watched_.data() || !bridge_) return false;
  const qreal zoom = view_->zoomFactor();
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      const bool entering = event->type() == QEvent::DragEnter;
      const json paths = drag_paths(drag->mimeData());
      bridge_->deliver_drag({{"type", entering ? "enter" : "over"}, {"paths", entering ? paths : json::array()},
                             {"position", position_on_page(drag->position(), zoom)}});
      // The web engine decides first; a drag of local files it does not take (a page without
      // drop handlers) is still accepted, so that its drop reaches the window's drop event.
      watched->event(event);
      engine_takes_drop_ = drag->isAccepted() && drag->dropAction() != Qt::IgnoreAction;
      if (!engine_takes_drop_ && !paths.empty()) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
      }
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      bridge_->deliver_drag({{"type", "drop"}, {"paths", drag_paths(drop->mimeData())},
                             {"position", position_on_page(drop->position(), zoom)}});
      if (engine_takes_drop_) return false;
      // The page refused the drag: the web engine only hears that it left, so it never opens
      // the dropped file in place of the page.
      QDragLeaveEvent leave;
      watched->event(&leave);
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      return true;
    }
    case QEvent::DragLeave:
      bridge_->deliver_drag({{"type", "leave"}, {"paths", json::array()}, {"position", nullptr}});
      break;
    default:
      break;
  }
  return false;
}

}  // namespace velmaren
