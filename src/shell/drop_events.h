// Files dragged from the desktop over a window reach its page as drag events with their real
// paths: the web engine gives dropped File objects no path, so the shell reads the drag itself,
// on the widget that receives it (the view's focus proxy), and lets the web engine go on with it.
#pragma once

#include <QObject>
#include <QPointer>

class QWebEngineView;

namespace velmaren {

class PageBridge;

class DropEvents : public QObject {
  Q_OBJECT
 public:
  // Follows the view's focus proxy, which the web engine replaces when the page's renderer
  // changes.
  DropEvents(QWebEngineView* view, PageBridge* bridge);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow_focus_proxy();

  QWebEngineView* view_;
  QPointer<PageBridge> bridge_;
  QPointer<QObject> watched_;
  bool engine_takes_drop_ = false;  // the web engine's answer to the last drag move
};

}  // namespace velmaren
