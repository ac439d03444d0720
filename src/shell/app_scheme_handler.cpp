/*
 * Answers each request of the pages' URL scheme. Only GET requests to the configured host are
 * served. A path that local_file_path_from_url_path maps to a disk path is streamed from that
 * file; any other path is looked up with serve_embedded_asset and answered from memory. Every
 * refusal goes through fail_logged, which writes the URL and the reason to stderr before failing
 * the job.
 */
#include "shell/app_scheme_handler.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QWebEngineUrlRequestJob>

#include <cstdio>

#include "program/app_config.h"
#include "program/embedded_assets.h"

namespace velmaren {
namespace {

void fail_logged(QWebEngineUrlRequestJob* job, QWebEngineUrlRequestJob::Error error, const std::string& why) {
  // The web engine of this Qt sends a failed job's page no status or body, so the log is where
  // the reason is seen.
  std::fprintf(stderr, "[shell] %s: %s\n", job->requestUrl().toString().toStdString().c_str(), why.c_str());
  job->fail(error);
}

void serve_local_file(QWebEngineUrlRequestJob* job, const std::string& path) {
  const QString name = QString::fromStdString(path);
  const QFileInfo info(name);
  if (!info.exists()) return fail_logged(job, QWebEngineUrlRequestJob::UrlNotFound, "no such file");
  if (!info.isFile()) return fail_logged(job, QWebEngineUrlRequestJob::RequestDenied, "not a regular file");
  // The file lives on the heap because the job keeps reading from it after this function returns;
  // the connection below frees it once the job is destroyed.
  auto* file = new QFile(name);
  if (!file->open(QIODevice::ReadOnly)) {
    delete file;
    return fail_logged(job, QWebEngineUrlRequestJob::RequestDenied, "cannot be read");
  }
  QObject::connect(job, &QObject::destroyed, file, &QObject::deleteLater);
  // QMimeDatabase guesses the type from the file's name and, where needed, its contents.
  const QByteArray mime = QMimeDatabase().mimeTypeForFile(info).name().toUtf8();
  job->reply(mime, file);
}

}  // namespace

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  if (job->requestMethod() != "GET") {
    return fail_logged(job, QWebEngineUrlRequestJob::RequestDenied, "only GET is served");
  }
  const QUrl url = job->requestUrl();
  if (url.host() != QLatin1String(kAppHost)) {
    return fail_logged(job, QWebEngineUrlRequestJob::UrlNotFound, "unknown host");
  }
  // FullyEncoded keeps percent escapes, so both lookups match the path exactly as the URL carries
  // it.
  const std::string path = url.path(QUrl::FullyEncoded).toStdString();
  if (auto local = local_file_path_from_url_path(path)) return serve_local_file(job, *local);

  auto asset = serve_embedded_asset(path);
  if (!asset.ok()) return fail_logged(job, QWebEngineUrlRequestJob::RequestFailed, asset.error());
  // The buffer is a child of the job, so it is destroyed along with the job.
  auto* body = new QBuffer(job);
  body->setData(QByteArray::fromStdString(asset->body));
  body->open(QIODevice::ReadOnly);
  job->reply(QByteArray::fromStdString(asset->mime_type), body);
}

}  // namespace velmaren
