// The updater of the pages on Qt: the check, the download with progress and the install with
// restart. The requests go over HTTPS only, with the system's certificate and host name checks
// (never relaxed, redirects never to a less safe scheme); the steps without network live in
// desktop/updater.h. GUI thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QSslCertificate>

#include <functional>
#include <optional>
#include <string>

#include "core/helpers.h"
#include "core/result.h"
#include "desktop/updater.h"
#include "program/app_config.h"

class QNetworkAccessManager;
class QNetworkRequest;

namespace velmaren {

class Shell;

// Where the updater asks, the key its downloads must be signed with, and the certificates it
// trusts besides the system's. The program's own setup adds none; only the test build adds the
// test CA of its local update server.
struct UpdaterSetup {
  UpdaterConfig config;
  QList<QSslCertificate> extra_trust;
};

// The setup of this build: its configured endpoint and key, the system's certificates only.
UpdaterSetup build_updater_setup();

class UpdaterClient : public QObject {
  Q_OBJECT
 public:
  using Done = std::function<void(Result<json>)>;
  UpdaterClient(Shell& shell, UpdaterSetup setup, QObject* parent);

  // "updater:check" {target?}: the release offered, as {version, notes, pubDate}, or null.
  // "updater:download": the offered release into a temporary file, its progress as the event
  //     "updater-download-progress" ({event: "started" | "progress" | "finished", ...}) to the
  //     calling window; answers {version}. The file is kept while checks offer the same release
  //     and deleted once one offers another (or none).
  // "updater:install": the verified download replaces the executable, then the program restarts.
  void run(const std::string& window, const std::string& facility, const json& args, Done done);

 private:
  void check(const json& args, Done done);
  void download(const std::string& window, Done done);
  void install(Done done);
  // Deletes the file of an earlier download, if any.
  void discard_download();

  Result<QNetworkRequest> https_request(const std::string& address) const;

  Shell& shell_;
  const UpdaterSetup setup_;
  QNetworkAccessManager* network_;
  std::optional<UpdateRelease> offered_;
  std::string downloaded_path_;
  bool busy_ = false;
};

}  // namespace velmaren
