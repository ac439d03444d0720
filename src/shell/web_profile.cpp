#include "shell/web_profile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QWebEngineNotification>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "program/app_config.h"
#include "shell/app_scheme_handler.h"

namespace velmaren {

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kAppScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

namespace {

constexpr std::string_view kNoGpuFlag = "--disable-gpu";

bool set_in_environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// Whether the engine starts without the GPU: the flag among its flags from the environment or
// among the program's arguments, which the engine reads too.
bool engine_without_gpu(int argc, char** argv) {
  if (const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"); flags != nullptr) {
    std::istringstream words{std::string(flags)};
    for (std::string word; words >> word;) {
      if (word == kNoGpuFlag) return true;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && argv[i] == kNoGpuFlag) return true;
  }
  return false;
}

// Whether the desktop's OpenGL is a software one (Mesa's llvmpipe or softpipe, a software
// rasterizer): asked of the context the application shares among its windows.
bool software_opengl() {
  QOpenGLContext* shared = QOpenGLContext::globalShareContext();
  if (shared == nullptr) return false;
  QOffscreenSurface surface;
  surface.setFormat(shared->format());
  surface.create();
  QOpenGLContext probe;
  probe.setShareContext(shared);
  probe.setFormat(shared->format());
  if (!probe.create() || !probe.makeCurrent(&surface)) return false;
  const auto* renderer = reinterpret_cast<const char*>(probe.functions()->glGetString(GL_RENDERER));
  const std::string name = renderer == nullptr ? std::string() : std::string(renderer);
  probe.doneCurrent();
  for (const char* software : {"llvmpipe", "softpipe", "Software Rasterizer", "SwiftShader"}) {
    if (name.find(software) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

void choose_page_renderer(int argc, char** argv) {
  if (set_in_environment("QT_QUICK_BACKEND") || set_in_environment("QSG_RHI_BACKEND")) return;
  if (engine_without_gpu(argc, argv) || software_opengl()) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  }
}

QWebEngineProfile* make_web_profile(QObject* parent) {
  auto* profile = new QWebEngineProfile(QStringLiteral("velmaren"), parent);
  // The pages come from the program's own scheme, which the engine neither caches nor gives
  // cookies: a disk cache and a cookie store would only be opened at every start for nothing.
  // The pages' local storage stays on disk under the profile's storage folder.
  profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  QWebEngineSettings* settings = profile->settings();
  settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
  settings->setAttribute(QWebEngineSettings::JavascriptCanPaste, true);
  profile->installUrlSchemeHandler(kAppScheme, new AppSchemeHandler(profile));
  // The banner of an announcement comes from "show-notification", which carries the page's
  // click action; the pages' web notification would be a second banner, so it is dropped.
  profile->setNotificationPresenter([](std::unique_ptr<QWebEngineNotification>) {});
  return profile;
}

namespace {

// Where the engine keeps the pages' local storage under the profile's storage folder.
QString local_storage_folder(const QString& storage_root) {
  return storage_root + QStringLiteral("/Local Storage");
}

// Sizes and change times of the files of the pages' local storage.
QString storage_signature(const QString& folder) {
  QString signature;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    const QFileInfo info = it.fileInfo();
    signature += info.fileName() + QString::number(info.size()) +
                 QString::number(info.lastModified().toMSecsSinceEpoch());
  }
  return signature;
}

}  // namespace

void settle_page_storage(const QString& storage_root) {
  if (storage_root.isEmpty()) return;
  using Clock = std::chrono::steady_clock;
  const QString folder = local_storage_folder(storage_root);
  const Clock::time_point start = Clock::now();
  // The write begins once the ended profile's tasks have run on this thread; then quiet files
  // for a while mean it is done.
  constexpr auto kFirstLook = std::chrono::milliseconds(250);
  constexpr auto kQuiet = std::chrono::milliseconds(200);
  constexpr auto kLongest = std::chrono::milliseconds(2000);
  QString last = storage_signature(folder);
  Clock::time_point changed = start;
  while (Clock::now() - start < kLongest) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const QString now = storage_signature(folder);
    if (now != last) {
      last = now;
      changed = Clock::now();
    }
    if (Clock::now() - start >= kFirstLook && Clock::now() - changed >= kQuiet) return;
  }
}

void remove_page_storage(const QString& storage_root) {
  if (storage_root.isEmpty()) return;
  (void)QDir(local_storage_folder(storage_root)).removeRecursively();
}

}  // namespace velmaren
