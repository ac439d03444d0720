/*
 * Checks the clipboard channels against a fixture desktop shell, driving each one through call()
 * and then inspecting the shell's clipboard and the fixture's record of the program's own writes.
 * A clipboard image must become an owner-only PNG file in the temporary folder plus a base64 data
 * URL of the same bytes. File lists are filtered down to existing regular files, and text writes
 * are recorded before they are attempted. The image-preview copy channel is checked for its order
 * of tries (file, then data URL, then path), for its error texts, and for reading only regular
 * files up to a size limit. Written PNGs are decoded with libpng so the header and pixels are
 * checked independently of the encoder.
 */
#include "ipc/clipboard_channels.h"

#include <png.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "crypto/base64.h"
#include "ipc/png_encode.h"
#include "support/ipc/desktop_fixture.h"

namespace velmaren::ipc {
namespace {

namespace fs = std::filesystem;
using testing::DesktopTest;

// Defaults of -1 and 0 stay when the header can't be read, so a failed decode never passes as a
// valid colour type or depth.
struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int colour_type = -1;
  int bit_depth = 0;
  std::vector<std::uint8_t> rgba;
};

// Reads the PNG back with libpng, as another program would.
DecodedPng decode_png(const std::string& bytes) {
  DecodedPng out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // On a failed header read, the struct comes back with its defaults and an empty pixel buffer.
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return out;
  // Asking for 8-bit RGBA output makes rgba comparable byte for byte with the source image.
  image.format = PNG_FORMAT_RGBA;
  out.width = image.width;
  out.height = image.height;
  // PNG_IMAGE_SIZE is width × height × 4 for RGBA; for the 2×1 image that is 8 bytes.
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // A failed pixel read clears the buffer, so the pixel comparison fails instead of comparing
  // zeros.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) out.rgba.clear();
  // The header's own fields: bytes 24 and 25 of the file (bit depth, colour type).
  out.bit_depth = static_cast<unsigned char>(bytes[24]);
  out.colour_type = static_cast<unsigned char>(bytes[25]);
  return out;
}

// Two RGBA pixels make 8 bytes; the second has alpha 64, so an exact round trip also shows partial
// alpha kept unchanged.
const RgbaImage kTwoByOne{2, 1, {255, 0, 0, 255, 0, 128, 255, 64}};

class ClipboardChannelsTest : public DesktopTest {};

TEST_F(ClipboardChannelsTest, AClipboardImageBecomesAPrivatePngFileAndADataUrl) {
  ASSERT_TRUE(shell().set_clipboard_image(kTwoByOne).ok());
  IpcReply reply = call("get-clipboard-files");
  ASSERT_TRUE(reply.ok()) << reply.error();
  ASSERT_EQ((*reply)["success"], true);
  ASSERT_EQ((*reply)["filePaths"].size(), 1u);
  const std::string path = (*reply)["filePaths"][0];
  const std::string name = fs::path(path).filename().string();
  // The file sits directly in the fixture's temporary folder, with the clipboard prefix and a .png
  // ending.
  EXPECT_EQ(fs::path(path).parent_path(), tmp_);
  EXPECT_EQ(name.rfind("velmaren-clipboard-", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".png");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // Only the owner may read or write the file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const std::string png = read_file(path);
  const DecodedPng decoded = decode_png(png);
  // Colour type 6 at bit depth 8 is 8-bit RGBA in the PNG header.
  EXPECT_EQ(decoded.colour_type, 6);
  EXPECT_EQ(decoded.bit_depth, 8);
  EXPECT_EQ(decoded.width, 2u);
  EXPECT_EQ(decoded.height, 1u);
  EXPECT_EQ(decoded.rgba, kTwoByOne.rgba);
  const std::string preview = (*reply)["imagePreview"];
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(preview.rfind(prefix, 0), 0u);
  Result<crypto::Bytes> preview_bytes = crypto::base64_decode(preview.substr(prefix.size()));
  ASSERT_TRUE(preview_bytes.ok());
  // The data URL carries the very bytes of the file, not a separate encoding.
  EXPECT_EQ(std::string(preview_bytes->begin(), preview_bytes->end()), png);
}

// An existing file (or a planted link) under the name is never written through.
TEST_F(ClipboardChannelsTest, TheImageFileTakesTheNextFreeName) {
  // Number 1000 holds another file and 1001 a dangling link to home_/target, so writing from start
  // number 1000 must skip both and land on 1002.
  write_file(tmp_ / "velmaren-clipboard-1000.png", "someone else's");
  fs::create_symlink(home_ / "target", tmp_ / "velmaren-clipboard-1001.png");
  Result<std::string> path = write_clipboard_png(tmp_.string(), 1000, "png");
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, (tmp_ / "velmaren-clipboard-1002.png").string());
  EXPECT_EQ(read_file(tmp_ / "velmaren-clipboard-1000.png"), "someone else's");
  // target still being absent shows that the link at 1001 was not followed.
  EXPECT_FALSE(fs::exists(home_ / "target"));
  EXPECT_EQ(read_file(*path), "png");
}

TEST_F(ClipboardChannelsTest, PngEncodingChecksTheBufferLength) {
  // For 2×1 the expected length is 2×1×4 = 8; for the largest dimensions it is 4294967295² × 4 =
  // 73786976260478468100, more than 64 bits hold, so the message must show the product without
  // wrapping.
  const struct {
    std::uint32_t width, height;
    std::size_t bytes;
    const char* error;
  } cases[] = {
      {2, 1, 7, "Invalid buffer length: expected 8 got 7 for 2x1 image"},
      {4294967295u, 4294967295u, 4, "Invalid buffer length: expected 73786976260478468100 got 4 for 4294967295x4294967295 image"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Result<std::string> png = encode_rgba_png(c.width, c.height, std::vector<std::uint8_t>(c.bytes));
    ASSERT_FALSE(png.ok());
    EXPECT_EQ(png.error(), c.error);
  }
}

TEST_F(ClipboardChannelsTest, ClipboardFilesKeepOnlyExistingRegularFiles) {
  write_file(home_ / "a.txt", "a");
  write_file(home_ / "b.txt", "b");
  fs::create_directories(home_ / "folder");
  const std::vector<std::string> listed{(home_ / "b.txt").string(), (home_ / "folder").string(),
                                        (home_ / "gone.txt").string(), (home_ / "a.txt").string()};
  ASSERT_TRUE(shell().set_clipboard_files(listed).ok());
  IpcReply reply = call("get-clipboard-files");
  ASSERT_TRUE(reply.ok());
  // Only the regular files stay, in the order they were listed; the folder and the missing path
  // are dropped.
  EXPECT_EQ(*reply, (json{{"filePaths", {listed[0], listed[3]}}, {"success", true}}));

  // A list with no regular file, a clipboard holding only text, and a failing clipboard all give
  // this same empty failure.
  const json none{{"filePaths", json::array()}, {"success", false}};
  ASSERT_TRUE(shell().set_clipboard_files({(home_ / "folder").string()}).ok());
  EXPECT_EQ(*call("get-clipboard-files"), none);
  ASSERT_TRUE(shell().set_clipboard_text("just text").ok());
  EXPECT_EQ(*call("get-clipboard-files"), none);
  shell().set_clipboard_fails(true);
  EXPECT_EQ(*call("get-clipboard-files"), none);
}

TEST_F(ClipboardChannelsTest, TextIsRecordedAsOwnBeforeItIsWrittenAndReadsNeverFail) {
  IpcReply set = call("set-clipboard-content", json::array({"hello"}));
  ASSERT_TRUE(set.ok());
  EXPECT_EQ(*set, (json{{"success", true}}));
  // The text is in the set of own writes as soon as the call returns.
  EXPECT_TRUE(fixture_.state().written_clipboard_texts.contains("hello"));
  EXPECT_EQ(*call("get-clipboard-content"), json("hello"));

  shell().set_clipboard_fails(true);
  // With the clipboard failing, the write still reports success and is still recorded, and the
  // read gives an empty string instead of an error.
  EXPECT_EQ(*call("set-clipboard-content", json::array({"later"})), (json{{"success", true}}));
  EXPECT_TRUE(fixture_.state().written_clipboard_texts.contains("later"));
  EXPECT_EQ(*call("get-clipboard-content"), json(""));
}

TEST_F(ClipboardChannelsTest, AFileWithAQuoteInItsNameGoesOnTheClipboardAsItIs) {
  const fs::path odd = home_ / "say \"hi\" & 'bye'.txt";
  write_file(odd, "x");
  IpcReply reply = call("copy-file-to-clipboard", json::array({odd.string()}));
  ASSERT_TRUE(reply.ok()) << reply.error();
  // The name reaches the clipboard unaltered, quotes, ampersand and apostrophe included, and is
  // recorded as an own file write.
  EXPECT_EQ(shell().clipboard_files_now(), std::vector<std::string>{odd.string()});
  EXPECT_TRUE(fixture_.state().written_clipboard_files.contains(odd.string()));
}

TEST_F(ClipboardChannelsTest, CopyClipboardTriesFileThenDataUrlThenPathAndNamesEachFailure) {
  // The stub decoder accepts only the bytes "IMG"; any other bytes get the load error the cases
  // expect.
  shell().set_image_decoder([](std::string_view bytes) -> Result<RgbaImage> {
    if (bytes == "IMG") return kTwoByOne;
    return Err("unsupported image format");
  });
  write_file(home_ / "picture.img", "IMG");
  write_file(home_ / "notes.txt", "text");
  fs::create_directories(home_ / "folder");
  const std::string missing = (home_ / "missing.png").string();
  struct Case {
    const char* what;
    json options;
    const char* error_prefix;
    std::vector<std::string> files;  // what the clipboard holds as files afterwards
    bool image;                      // whether it holds the image
  };
  // asFile copies the path as a file even when it is missing; without a path it falls to the data
  // URL, and one with no comma is invalid; a path beginning with ~ is taken under the home folder;
  // a readable non-image goes as a file; a missing file does nothing.
  const Case cases[] = {
      {"asFile copies even a missing file", json{{"asFile", true}, {"filePath", missing}}, nullptr, {missing}, false},
      {"asFile without a path falls to the data URL", json{{"asFile", true}, {"dataUrl", "data:image/png"}},
       "Invalid data URL", {}, false},
      {"bad base64", json{{"dataUrl", "data:,%%"}}, "Base64 decode error: ", {}, false},
      {"not an image", json{{"dataUrl", "data:,dGV4dA=="}}, "Image load error: unsupported image format", {}, false},
      {"an image", json{{"dataUrl", "data:,SU1H"}}, nullptr, {}, true},
      {"an image file", json{{"filePath", "~/picture.img"}}, nullptr, {}, true},
      {"a file that is no image goes as a file", json{{"filePath", "~/notes.txt"}}, nullptr,
       {(home_ / "notes.txt").string()}, false},
      {"a missing file does nothing", json{{"filePath", missing}}, nullptr, {}, false},
      {"a folder cannot be read", json{{"filePath", (home_ / "folder").string()}}, "File read error: ", {}, false},
      {"nothing", json::object(), nullptr, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a text-only clipboard, so files or an image left by the previous case
    // can't satisfy the next.
    ASSERT_TRUE(shell().set_clipboard_text("").ok());
    IpcReply reply = call("image-preview:copy-clipboard", json::array({c.options}));
    if (c.error_prefix != nullptr) {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error().rfind(c.error_prefix, 0), 0u) << reply.error();
    } else {
      ASSERT_TRUE(reply.ok()) << reply.error();
      EXPECT_EQ(*reply, json(nullptr));
    }
    EXPECT_EQ(shell().clipboard_files_now(), c.files);
    EXPECT_EQ(shell().clipboard_image_now().has_value(), c.image);
  }
  shell().set_clipboard_fails(true);
  IpcReply refused = call("image-preview:copy-clipboard", json::array({json{{"dataUrl", "data:,SU1H"}}}));
  ASSERT_FALSE(refused.ok());
  // A refused clipboard write surfaces as an error with the shell's message appended.
  EXPECT_EQ(refused.error(), "Clipboard write error: clipboard unavailable");
}

// Only a regular file of at most the limit is read: a FIFO would block the worker for good and
// a huge file would fill memory, so both are refused at once and the clipboard stays as it was.
TEST_F(ClipboardChannelsTest, CopyClipboardReadsOnlyRegularFilesUpToTheLimit) {
  shell().set_image_decoder([](std::string_view bytes) -> Result<RgbaImage> {
    if (bytes == "IMG") return kTwoByOne;
    return Err("unsupported image format");
  });
  write_file(home_ / "picture.img", "IMG");
  const fs::path fifo = home_ / "pipe.png";
  // A named pipe: opening it to read would wait for a writer.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path sparse = home_ / "huge.png";
  write_file(sparse, "");
  // resize_file makes a 4 GiB file without writing its data, so the size check can be tried
  // cheaply.
  fs::resize_file(sparse, 4ull * 1024 * 1024 * 1024);
  const fs::path just_over = home_ / "over.png";
  write_file(just_over, "");
  // One byte past the limit is already refused.
  fs::resize_file(just_over, kMaxImageFileBytes + 1);
  const struct {
    fs::path path;
    const char* error;  // nullptr: the picture goes on the clipboard
  } cases[] = {
      {home_ / "picture.img", nullptr},
      {fifo, "File read error: not a regular file"},
      {sparse, "File read error: larger than 256 MiB"},
      {just_over, "File read error: larger than 256 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    // The clipboard holds "before" so each refusal can be shown to leave it untouched.
    ASSERT_TRUE(shell().set_clipboard_text("before").ok());
    IpcReply reply = call("image-preview:copy-clipboard", json::array({json{{"filePath", c.path.string()}}}));
    if (c.error == nullptr) {
      ASSERT_TRUE(reply.ok()) << reply.error();
      EXPECT_EQ(shell().clipboard_image_now().has_value(), true);
      continue;
    }
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), c.error);
    EXPECT_FALSE(shell().clipboard_image_now().has_value());
    EXPECT_TRUE(shell().clipboard_files_now().empty());
    EXPECT_EQ(*call("get-clipboard-content"), json("before"));
  }
}

// The channels' writes count toward the sets' 20 entries: a repeated text takes one, and the
// 21st distinct write empties the set but is itself still known.
TEST_F(ClipboardChannelsTest, TheTwentyFirstWrittenTextEmptiesTheSetButStays) {
  // Thirty writes of one text occupy a single entry.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(call("set-clipboard-content", json::array({"same"})).ok());
  // Nineteen distinct texts bring the set to 20 entries, all still known.
  for (int i = 0; i < 19; ++i) ASSERT_TRUE(call("set-clipboard-content", json::array({"text-" + std::to_string(i)})).ok());
  WrittenClipboardSet& texts = fixture_.state().written_clipboard_texts;
  EXPECT_TRUE(texts.contains("same"));
  EXPECT_TRUE(texts.contains("text-18"));
  ASSERT_TRUE(call("set-clipboard-content", json::array({"the 21st"})).ok());
  // The 21st distinct text empties the set and is then added, so of the texts checked only it
  // remains.
  EXPECT_TRUE(texts.contains("the 21st"));
  EXPECT_FALSE(texts.contains("same"));
  EXPECT_FALSE(texts.contains("text-18"));
}

}  // namespace
}  // namespace velmaren::ipc
