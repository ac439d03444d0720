// One native window showing one page, known to the shell by its label.
#pragma once

#include <QWebEngineView>

#include <functional>
#include <string>

class QWebEngineProfile;

namespace velmaren {

class PageBridge;

class WebWindow : public QWebEngineView {
  Q_OBJECT
 public:
  // `close_requested` answers whether a close must be refused (the window is then kept).
  WebWindow(std::string label, QWebEngineProfile* profile,
            std::function<bool(const std::string&)> close_requested);
  ~WebWindow() override;
  const std::string& label() const { return label_; }
  // The bridge of this window's page (owned by the page).
  PageBridge* bridge() const { return bridge_; }
  void set_bridge(PageBridge* bridge) { bridge_ = bridge; }

 Q_SIGNALS:
  void stateChanged();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  std::string label_;
  PageBridge* bridge_ = nullptr;
  std::function<bool(const std::string&)> close_requested_;
};

}  // namespace velmaren
