// The reference of the shell start-up benchmark: the least a desktop program with a web page
// needs — one QWebEngineView showing one static page from an in-memory handler of the same
// scheme as the real program. It prints "ready" when the page has loaded.
#include <QApplication>
#include <QBuffer>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <cstdio>

namespace {

constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body style=\"margin:0;display:flex;align-items:center;justify-content:center;height:100vh\">"
    "<h1>bare</h1></body></html>";

class StaticPageHandler : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    auto* body = new QBuffer(job);
    body->setData(kPage, sizeof(kPage) - 1);
    job->reply("text/html", body);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QWebEngineUrlScheme scheme("velmaren");
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);

  QApplication app(argc, argv);
  QWebEngineProfile::defaultProfile()->installUrlSchemeHandler("velmaren", new StaticPageHandler(&app));
  QWebEngineView view;
  view.resize(900, 670);
  QObject::connect(&view, &QWebEngineView::loadFinished, [](bool ok) {
    std::printf(ok ? "ready\n" : "load failed\n");
    std::fflush(stdout);
  });
  view.load(QUrl("velmaren://localhost/index.html"));
  view.show();
  return app.exec();
}
