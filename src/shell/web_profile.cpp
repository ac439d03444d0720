#include "shell/web_profile.h"

#include <QDir>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlScheme>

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
  return profile;
}

void remove_page_storage(const QWebEngineProfile& profile) {
  const QString root = profile.persistentStoragePath();
  if (root.isEmpty()) return;
  (void)QDir(root + QStringLiteral("/Local Storage")).removeRecursively();
}

}  // namespace velmaren
