#include "shell/web_profile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QWebEngineNotification>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>

#include <chrono>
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

QWebEngineProfile* make_web_profile(QObject* parent) {
  auto* profile = new QWebEngineProfile(QStringLiteral("velmaren"), parent);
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
