// Serves the pages' scheme: documents and assets from the embedded table, and regular local
// files under "/__local/" streamed from disk. Runs on the GUI thread.
#pragma once

#include <QWebEngineUrlSchemeHandler>

namespace velmaren {

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace velmaren
