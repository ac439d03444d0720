/*
 * Answers the pages' clipboard calls by going through the shell for every clipboard read and
 * write, and through POSIX file calls for the files involved. Before a text or a file path is
 * written, it is remembered in AppState, in written_clipboard_texts or written_clipboard_files.
 * Reading files falls back to the clipboard image: that image is encoded as PNG, written to a
 * fresh temporary file and handed back both as a path and as a data URL. Putting an image on the
 * clipboard accepts a file path, a data URL or a plain file, and a file that does not decode as an
 * image is put on the clipboard as a file instead.
 */
#include "ipc/clipboard_channels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/unique_fd.h"
#include "ipc/channel_args.h"
#include "ipc/data_url.h"
#include "ipc/png_encode.h"

namespace velmaren::ipc {

namespace {

// How many names after the first a clash may cost before the write gives up.
constexpr int kMaxNameAttempts = 1000;

// An empty path counts as missing without calling stat. stat follows links, so a dangling link
// counts as missing, while a directory or any other existing entry counts as present.
bool exists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// The single shape that get_clipboard_files_channel answers for every case in which it has nothing
// to offer: an empty list with success false, never an error.
json no_files() { return json{{"filePaths", json::array()}, {"success", false}}; }

// Loops because write may store fewer bytes than asked for; a write interrupted by a signal is
// retried, and any other error stops the loop with errno's text.
Status write_all(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(error_to_string(errno));
    written += static_cast<std::size_t>(n);
  }
  return Status::success();
}

Status put_image(const IpcCaller& caller, const RgbaImage& image) {
  if (Status put = caller.app.shell().set_clipboard_image(image); !put) {
    return Err("Clipboard write error: " + put.error());
  }
  return Status::success();
}

// The limit is divided down to whole MiB, so 256 * 1024 * 1024 bytes reads as "larger than 256
// MiB".
std::string too_large_image() { return "larger than " + to_decimal(kMaxImageFileBytes / (1024 * 1024)) + " MiB"; }

// Opened without blocking, so a FIFO or a device answers at once and is then refused; only a
// regular file of at most the limit is read, and never more than the limit even if it grows.
Result<std::string> read_image_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return Err(error_to_string(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return Err(error_to_string(errno));
  if (!S_ISREG(info.st_mode)) return Err("not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > kMaxImageFileBytes) {
    return Err(too_large_image());
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Err(error_to_string(errno));
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxImageFileBytes) {
      return Err(too_large_image());
    }
  }
}

// Maps success to a JSON null reply, which is what image_copy_clipboard_channel gives the pages,
// and maps failure to an error carrying the status text.
IpcReply null_or(const Status& status) {
  if (!status) return Err(status.error());
  return json(nullptr);
}

}  // namespace

std::vector<std::string> keep_existing_regular_files(const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const std::string& path : paths) {
    struct stat info {};
    if (!path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) kept.push_back(path);
  }
  return kept;
}

std::string temporary_folder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? std::string(folder) : std::string("/tmp");
}

// Tries up to 1001 names, counting attempts 0 through 1000 upward from millis: with millis 5000,
// the tries run from "velmaren-clipboard-5000.png" to "velmaren-clipboard-6000.png". Only EEXIST
// moves on to the next name; any other open error ends the call at once.
Result<std::string> write_clipboard_png(const std::string& folder, std::uint64_t millis, std::string_view png) {
  for (int attempt = 0; attempt <= kMaxNameAttempts; ++attempt) {
    const std::string path = folder + "/velmaren-clipboard-" + to_decimal(millis + attempt) + ".png";
    // O_EXCL makes the create fail instead of reusing an existing file, and O_NOFOLLOW makes it
    // fail instead of following a link placed at the path.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return Err(error_to_string(errno));
    }
    Status written = write_all(fd.get(), png);
    // release hands the descriptor over before close is called, so UniqueFd does not close it a
    // second time and a close error can still be reported. On any failure the partial file is
    // unlinked, so no half-written PNG is left behind.
    if (written && ::close(fd.release()) != 0) written = Err(error_to_string(errno));
    if (!written) {
      ::unlink(path.c_str());
      return Err(written.error());
    }
    return path;
  }
  return Err("no free name for the clipboard image in " + folder);
}

Status copy_file_to_clipboard(const IpcCaller& caller, AppState& state, const std::string& path) {
  state.written_clipboard_files.remember(path);
  return caller.app.shell().set_clipboard_files({path});
}

IpcReply copy_file_to_clipboard_channel(const IpcCaller& caller, AppState& state, json args) {
  const std::string path = expand_home(text_arg(args, 0));
  if (!exists(path)) return Err("FILE_NOT_FOUND");
  if (Status copied = copy_file_to_clipboard(caller, state, path); !copied) return Err(copied.error());
  return json(true);
}

IpcReply get_clipboard_content_channel(const IpcCaller& caller, AppState&, json) {
  Result<std::string> text = caller.app.shell().clipboard_text();
  return json(text ? *text : std::string());
}

IpcReply set_clipboard_content_channel(const IpcCaller& caller, AppState& state, json args) {
  const std::string text = text_arg(args, 0);
  state.written_clipboard_texts.remember(text);
  (void)caller.app.shell().set_clipboard_text(text);
  return json{{"success", true}};
}

IpcReply get_clipboard_files_channel(const IpcCaller& caller, AppState&, json) {
  Shell& shell = caller.app.shell();
  Result<std::vector<std::string>> listed = shell.clipboard_file_paths();
  // If the clipboard listing fails, it is treated as an empty list, and the image fallback below
  // is tried next.
  const std::vector<std::string> files = keep_existing_regular_files(listed ? *listed : std::vector<std::string>{});
  if (!files.empty()) return json{{"filePaths", json_string_array(files)}, {"success", true}};

  // Reached only when no listed path is an existing regular file. An empty clipboard, a failed
  // encode and a failed write all give no_files rather than an error.
  Result<std::optional<RgbaImage>> image = shell.clipboard_image();
  if (!image || !image->has_value()) return no_files();
  Result<std::string> png = encode_rgba_png((*image)->width, (*image)->height, (*image)->rgba);
  if (!png) return no_files();
  Result<std::string> path = write_clipboard_png(temporary_folder(), now_millis(), *png);
  if (!path) return no_files();
  return json{{"filePaths", json::array({*path})}, {"imagePreview", png_data_url(*png)}, {"success", true}};
}

IpcReply image_copy_clipboard_channel(const IpcCaller& caller, AppState& state, json args) {
  const json options = ipc_arg(args, 0);
  const std::string file_path = text_member_or(options, "filePath");
  const std::string data_url = text_member_or(options, "dataUrl");
  // The order of precedence is asFile with a path, then the data URL, then the path read as an
  // image. An asFile request with an empty filePath falls through to the data URL.
  if (bool_member(options, "asFile") && !file_path.empty()) {
    return null_or(copy_file_to_clipboard(caller, state, expand_home(file_path)));
  }
  if (!data_url.empty()) {
    Result<std::string> bytes = decode_data_url(data_url);
    if (!bytes) return Err(bytes.error());
    Result<RgbaImage> image = caller.app.shell().decode_image(*bytes);
    if (!image) return Err("Image load error: " + image.error());
    return null_or(put_image(caller, *image));
  }
  // With no data URL and no path, or with a path that does not exist, the reply is null, as on
  // success, not an error.
  if (file_path.empty()) return json(nullptr);
  const std::string path = expand_home(file_path);
  if (!exists(path)) return json(nullptr);
  Result<std::string> bytes = read_image_file(path);
  if (!bytes) return Err("File read error: " + bytes.error());
  Result<RgbaImage> image = caller.app.shell().decode_image(*bytes);
  if (image) return null_or(put_image(caller, *image));
  // Not an image: the file itself goes on the clipboard.
  return null_or(copy_file_to_clipboard(caller, state, path));
}

}  // namespace velmaren::ipc
