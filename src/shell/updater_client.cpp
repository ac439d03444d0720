/*
 * Runs the pages' updater requests on the GUI thread, with `run` sending each facility name to
 * check, download or install, and each answering through its `Done` callback. `check` stores the
 * release it finds in `offered_`. `download` writes that release to a temporary file whose path
 * becomes `downloaded_path_`. `install` hands that file to `install_update` on a separate thread,
 * then posts the answer back to the GUI thread and restarts the program. A later check that offers
 * another release, or none, deletes the kept download, and `busy_` allows one download at a time.
 */
#include "shell/updater_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTemporaryFile>
#include <QUrl>

#include <memory>
#include <thread>
#include <utility>

#include "desktop/minisign.h"
#include "program/app_config.h"
#include "state/shell.h"

namespace velmaren {
namespace {

// Used as the transfer timeout, so a request is aborted once no data has moved for 60 seconds.
constexpr int kTransferTimeoutMs = 60'000;
// 1 << 20 = 1,048,576 bytes: a check reads at most this much of the reply body, and anything
// longer is cut off there.
constexpr qint64 kMaxDescriptionBytes = 1 << 20;

// Zero when the reply carries no HTTP status, as after a connection failure; the check reports
// that as a failure.
int http_status(QNetworkReply* reply) {
  return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

}  // namespace

UpdaterSetup build_updater_setup() { return UpdaterSetup{app_config().updater, {}}; }

UpdaterClient::UpdaterClient(Shell& shell, UpdaterSetup setup, QObject* parent)
    : QObject(parent), shell_(shell), setup_(std::move(setup)), network_(new QNetworkAccessManager(this)) {}

Result<QNetworkRequest> UpdaterClient::https_request(const std::string& address) const {
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
    return Err("the update address is not an HTTPS URL: " + address);
  }
  QNetworkRequest request(url);
  // Redirects are followed, but never from https to a less safe scheme such as http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(kTransferTimeoutMs);
  if (!setup_.extra_trust.isEmpty()) {
    // More roots to trust; peer and host name verification stay as they are.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.addCaCertificates(setup_.extra_trust);
    request.setSslConfiguration(ssl);
  }
  return request;
}

void UpdaterClient::run(const std::string& window, const std::string& facility, const json& args, Done done) {
  if (facility == "updater:check") return check(args, std::move(done));
  if (facility == "updater:download") return download(window, std::move(done));
  if (facility == "updater:install") return install(std::move(done));
  done(Err("unsupported facility: " + facility));
}

void UpdaterClient::check(const json& args, Done done) {
  const std::string version = app_config().version;
  std::optional<std::string_view> target;
  const auto given = args.find("target");
  std::string target_text;
  if (given != args.end() && given->is_string()) {
    target_text = given->get<std::string>();
    target = target_text;
  }
  // No update service configured: nothing is offered and no request is made.
  const auto address = update_check_url(setup_.config.endpoint, version, target);
  if (!address) return done(json(nullptr));
  auto request = https_request(*address);
  if (!request.ok()) return done(Err(request.error()));
  QNetworkReply* reply = network_->get(*request);
  connect(reply, &QNetworkReply::finished, this, [this, reply, done = std::move(done), version] {
    reply->deleteLater();
    const int status = http_status(reply);
    if (status == 0) return done(Err("update check failed: " + reply->errorString().toStdString()));
    // Reads only up to the size cap, so an oversized description reaches the parser truncated.
    const QByteArray body = reply->read(kMaxDescriptionBytes);
    auto release = read_release_description(status, std::string_view(body.constData(), body.size()), version,
                                            updater_platform_key());
    if (!release.ok()) return done(Err(release.error()));
    // A download of the release offered before stays only while the same release is offered.
    if (!*release || !offered_ || !same_download(*offered_, **release)) discard_download();
    offered_ = *release;
    if (!offered_) return done(json(nullptr));
    done(json{{"version", offered_->version}, {"notes", offered_->notes}, {"pubDate", offered_->pub_date}});
  });
}

void UpdaterClient::download(const std::string& window, Done done) {
  if (!offered_) return done(Err("No update available to download."));
  // Cleared again in the finished handler, whatever the outcome of the download.
  if (busy_) return done(Err("an update download is already running"));
  auto request = https_request(offered_->url);
  if (!request.ok()) return done(Err(request.error()));
  auto file = std::make_shared<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/velmaren-update-XXXXXX"));
  // Keeps the file after the last shared owner drops it, so the path stays valid for install.
  file->setAutoRemove(false);
  if (!file->open()) return done(Err("cannot create the download file: " + file->errorString().toStdString()));
  busy_ = true;
  // A copy of the release as it stood at the start, compared when the download ends.
  const UpdateRelease wanted = *offered_;
  QNetworkReply* reply = network_->get(*request);
  auto progress = [this, window](json event) { (void)shell_.emit_to(window, "updater-download-progress", event); };
  connect(reply, &QNetworkReply::metaDataChanged, this, [reply, progress] {
    progress({{"event", "started"}, {"contentLength", reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()}});
  });
  connect(reply, &QNetworkReply::readyRead, this, [reply, file, progress] {
    const QByteArray chunk = reply->readAll();
    // A short write aborts the reply, and the finished handler then sees the error and removes the
    // file.
    if (file->write(chunk) != chunk.size()) {
      reply->abort();
      return;
    }
    progress({{"event", "progress"}, {"chunkLength", chunk.size()},
              {"contentLength", reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()}});
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply, file, progress, wanted, done = std::move(done)] {
    reply->deleteLater();
    busy_ = false;
    // Writes any bytes that arrived after the last readyRead before the file is flushed.
    file->write(reply->readAll());
    const bool flushed = file->flush();
    file->close();
    const int status = http_status(reply);
    if (reply->error() != QNetworkReply::NoError || status != 200 || !flushed) {
      file->remove();
      return done(Err("update download failed: " +
                      (reply->error() != QNetworkReply::NoError ? reply->errorString().toStdString()
                                                                : "HTTP status " + std::to_string(status))));
    }
    // A check during the download may have offered another release: this file is not its download.
    if (!offered_ || !same_download(*offered_, wanted)) {
      file->remove();
      return done(Err("the offered update changed during the download"));
    }
    // The previous download is deleted before the new path replaces it, so only one file is kept.
    discard_download();
    downloaded_path_ = file->fileName().toStdString();
    progress({{"event", "finished"}});
    // `offered_` is set here, because the check just above returned when it was empty.
    done(json{{"version", offered_ ? offered_->version : std::string()}});
  });
}

void UpdaterClient::discard_download() {
  if (downloaded_path_.empty()) return;
  QFile::remove(QString::fromStdString(downloaded_path_));
  downloaded_path_.clear();
}

void UpdaterClient::install(Done done) {
  if (!offered_ || downloaded_path_.empty()) return done(Err("no update has been downloaded"));
  auto key = parse_minisign_public_key(setup_.config.public_key);
  if (!key.ok()) return done(Err("the updater key is unusable: " + key.error()));
  // Copying and checking the program file takes a while: off the GUI thread, answered on it.
  std::thread([this, key = *key, signature = offered_->signature, download = downloaded_path_,
               executable = QCoreApplication::applicationFilePath().toStdString(), done = std::move(done)] {
    Status installed = install_update(download, signature, key, executable);
    shell_.post_to_gui([this, installed, done] {
      // Cleared on both success and failure, so a failed install needs a new download before it
      // can be tried again.
      downloaded_path_.clear();
      if (!installed.ok()) return done(Err(installed.error()));
      done(json(nullptr));
      shell_.restart();
    });
  }).detach();
}

}  // namespace velmaren
