// Pictures taken from bytes: the type and size read from the header, the refusal of what is no
// picture, too large or damaged behind a right header, decoding off the main loop, and the names
// a download may be saved under.
#include "platform/ui/ImageBytes.h"
#include "platform/ui/Outline.h"
#include "platform/ui/View.h"
#include "platform/MainLoop.h"
#include "platform/Task.h"
#include "fakes/FakeDeviceSentry.h"
#include "support/SamplePictures.h"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ui = platform::ui;
using namespace larkspire::testing;

namespace {

// Each row pairs raw bytes with the info expected from them, and nullopt stands for a refusal.
// Except for the whole PNG, the accepted rows are built by header helpers, so type and size must
// be found without a complete picture behind them.
TEST(SniffImage, ReadsTypeAndSizeFromEachKindOfHeader) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<ui::ImageInfo> expected;
  };
  // Byte strings that hold zero bytes are built with an explicit length, such as 6 for the JPEG
  // without a frame, because a plain literal would end at its first zero. The refused rows reach
  // different exits: text that is no picture, a header cut at 20 bytes, a zero width, a segment
  // length of 0xFFFF with nothing behind it, and a RIFF container of another kind.
  const Case cases[] = {
      {"whole PNG", samplePng(), ui::ImageInfo{"image/png", 4, 3}},
      {"PNG header", pngHeader(1920, 1080), ui::ImageInfo{"image/png", 1920, 1080}},
      {"JPEG after APP0", jpegHeader(640, 480), ui::ImageInfo{"image/jpeg", 640, 480}},
      {"GIF", gifHeader(300, 200), ui::ImageInfo{"image/gif", 300, 200}},
      {"lossless WebP", webpLosslessHeader(1280, 720), ui::ImageInfo{"image/webp", 1280, 720}},
      {"extended WebP", webpExtendedHeader(100000, 3), ui::ImageInfo{"image/webp", 100000, 3}},
      {"empty", "", std::nullopt},
      {"SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>", std::nullopt},
      {"HTML", "<!doctype html><html><body>hi</body></html>", std::nullopt},
      {"PNG cut in its header", pngHeader(10, 10).substr(0, 20), std::nullopt},
      {"PNG of zero width", pngHeader(0, 10), std::nullopt},
      {"JPEG with no frame before its scan", std::string("\xFF\xD8\xFF\xDA\x00\x02", 6), std::nullopt},
      {"JPEG whose segment runs past the end", std::string("\xFF\xD8\xFF\xE0\xFF\xFF", 6), std::nullopt},
      {"JPEG cut after its start", std::string("\xFF\xD8\xFF", 3), std::nullopt},
      {"RIFF that is no WebP", std::string("RIFF\x1a\x00\x00\x00WAVEfmt ", 16) + std::string(20, '\0'), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::sniffImage(c.bytes), c.expected) << c.what;
}

TEST(ImageBytes, RefusesWhatIsNoPictureAndCanvasesBeyondTheLimit) {
  EXPECT_THROW(ui::ImageBytes::decode("<svg/>"), ui::ImageError);
  // The message is checked as well as the type, so the exception is caught by hand. FAIL() ends
  // the test if decode returns normally.
  try {
    ui::ImageBytes::decode("plain text");
    FAIL();
  } catch (const ui::ImageError& e) {
    EXPECT_STREQ(e.what(), "not an image");
  }
  // 8000 x 5000 is exactly the limit; one more row is beyond it. A header of a few bytes
  // claiming a huge canvas is refused before anything is decoded.
  auto why = [](std::string bytes) {
    // Gives back the refusal's message, or "taken" when nothing is thrown, so a picture wrongly
    // accepted shows up as a failed comparison of text.
    try {
      ui::ImageBytes::decode(std::move(bytes));
    } catch (const ui::ImageError& e) {
      return std::string(e.what());
    }
    return std::string("taken");
  };
  // 8000 x 5000 is 40,000,000 pixels and passes the size check, so the refusal has to come from
  // decoding, which finds no pixel data. The different message shows which of the two checks
  // refused it.
  EXPECT_EQ(why(pngHeader(8000, 5000)), "damaged picture") << "within the limit, and only a header";
  EXPECT_EQ(why(pngHeader(8000, 5001)), "image too large (8000 x 5001 pixels)");
  // 16777216 is 2^24, so the pixel count is 2^48. Multiplied in 32 bits that would wrap to 0 and
  // slip under the limit.
  EXPECT_EQ(why(webpExtendedHeader(16777216, 16777216)), "image too large (16777216 x 16777216 pixels)");
  // The largest signed 32-bit value on both sides: the product is close to 2^62, which needs
  // 64-bit arithmetic, and in 32 bits it would wrap to 1.
  EXPECT_EQ(why(pngHeader(0x7fffffff, 0x7fffffff)), "image too large (2147483647 x 2147483647 pixels)");
}

// A JPEG of `width` x `height`, baseline or progressive.
std::string jpegOf(int width, int height, bool progressive = false) {
  return fakes::sampleJpeg(width, height, 0x808080, progressive);
}

// A WebP of `width` x `height`, lossy or lossless, from libwebp.
std::string webpOf(int width, int height, bool lossless) {
  // Four bytes for each pixel, all 0x80, alpha included. The cast comes first so that the whole
  // product is computed in size_t rather than int.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 0x80);
  std::uint8_t* out = nullptr;
  // The stride is width * 4 because the rows are packed without padding. Both encoders allocate
  // the output themselves and return its size, or 0 on failure; 75 is the lossy quality.
  const std::size_t size = lossless ? WebPEncodeLosslessRGBA(pixels.data(), width, height, width * 4, &out)
                                    : WebPEncodeRGBA(pixels.data(), width, height, width * 4, 75, &out);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  // The buffer belongs to libwebp and must go back through WebPFree, after the bytes have been
  // copied into the string.
  WebPFree(out);
  return bytes;
}

TEST(ImageBytes, WholePicturesOfEachKindAreTaken) {
  struct Case {
    const char* what;
    std::string bytes;
    ui::ImageInfo info;
  };
  // Kept in a variable because the cut case needs both its bytes and its size to drop the last 40.
  const std::string jpeg = jpegOf(64, 48);
  const Case cases[] = {
      {"PNG", samplePng(), {"image/png", 4, 3}},
      {"GIF", sampleGif(), {"image/gif", 1, 1}},
      {"JPEG", jpeg, {"image/jpeg", 64, 48}},
      {"progressive JPEG", jpegOf(64, 48, true), {"image/jpeg", 64, 48}},
      // The browser draws what there is of a JPEG cut short, as the phone does.
      {"JPEG cut in its pixels", jpeg.substr(0, jpeg.size() - 40), {"image/jpeg", 64, 48}},
      {"lossy WebP", webpOf(40, 30, false), {"image/webp", 40, 30}},
      {"lossless WebP", webpOf(40, 30, true), {"image/webp", 40, 30}},
  };
  for (const Case& c : cases) {
    // Caught for each case, so that one refusal is reported with its label and reason and the
    // remaining kinds are still tried.
    try {
      EXPECT_EQ(ui::ImageBytes::decode(c.bytes).info(), c.info) << c.what;
    } catch (const ui::ImageError& e) {
      ADD_FAILURE() << c.what << ": " << e.what();
    }
  }
}

TEST(ImageBytes, ARightHeaderOverABodyThatIsNotIsRefused) {
  // The base is the same 64 x 48 JPEG that is taken when whole in the test above.
  for (const auto& [what, bytes] : brokenPictures(jpegOf(64, 48))) {
    EXPECT_THROW(ui::ImageBytes::decode(bytes), ui::ImageError) << what;
  }
}

TEST(ImageBytes, ALargePictureIsDecodedOffTheMainLoop) {
  platform::MainLoop loop;
  const std::string large = jpegOf(1600, 1200);  // past the size decoded in place
  // The test's own thread runs the loop, so its id is what the coroutine must see after the await.
  const std::thread::id main = std::this_thread::get_id();
  std::optional<ui::ImageBytes> taken;
  std::optional<std::string> refused;
  platform::Task::spawn([&]() -> platform::Async<void> {
    taken = co_await ui::ImageBytes::decodeAsync(large);
    EXPECT_EQ(std::this_thread::get_id(), main) << "it resumes on the main loop";
    try {
      // The header is valid and its size is within the limit, so only decoding can find the
      // 300,000 filler bytes wrong. The error must travel back through the await to be caught
      // here.
      co_await ui::ImageBytes::decodeAsync(jpegHeader(1600, 1200) + std::string(300'000, 'Z'));
    } catch (const ui::ImageError& e) {
      refused = e.what();
    }
  });
  // `refused` is set last, after the first decode has finished, so waiting for it covers both. The
  // loop has to run here for the coroutine to resume, and the assertions stop the test before an
  // empty optional is read.
  ASSERT_TRUE(loop.runUntil([&] { return refused.has_value(); }));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->info(), (ui::ImageInfo{"image/jpeg", 1600, 1200}));
  EXPECT_EQ(*refused, "damaged picture");
}

TEST(ImageBytes, ItsNodeNamesThePictureByTheHashOfItsBytes) {
  auto image = ui::ImageBytes::decode(samplePng());
  EXPECT_EQ(image.hash().size(), 64u);
  // Decoding equal bytes twice must give equal hashes, so the name depends on the content and not
  // on the object.
  EXPECT_EQ(image.hash(), ui::ImageBytes::decode(samplePng()).hash());
  EXPECT_NE(image.hash(), ui::ImageBytes::decode(sampleGif()).hash());
  ui::View v = ui::Image(image);
  EXPECT_EQ(v.node().string("imageHash"), image.hash());
  EXPECT_EQ(v.node().string("imageType"), "image/png");
  EXPECT_EQ(v.node().behavior->bytes, image.shared());
  EXPECT_EQ(ui::renderOutline(v), "[image 4x3 image/png]\n");
}

TEST(CleanFileName, LeavesANamePlainAndSafe) {
  struct Case {
    std::string in, out;
  };
  // Directories are dropped with either kind of slash, and a name with nothing left becomes
  // "download". Forbidden characters are replaced one for one: the seven in the "what" row give
  // seven underscores. Each invalid byte, 0xff and 0xfe, becomes its own U+FFFD, while valid UTF-8
  // stays as it is.
  const Case cases[] = {
      {"front-camera 2026-12-17.jpg", "front-camera 2026-12-17.jpg"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\x\\report.txt", "report.txt"},
      {"..", "download"},
      {"", "download"},
      {"   ", "download"},
      {".hidden", "hidden"},
      {"a\nb\rc\td.log", "a_b_c_d.log"},
      {"what?*<>|\":.txt", "what_______.txt"},
      {"trailing. . ", "trailing"},
      {"caf\xc3\xa9.png", "caf\xc3\xa9.png"},
      {"bad\xff\xfeutf8.txt", "bad\xef\xbf\xbd\xef\xbf\xbdutf8.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::cleanFileName(c.in), c.out) << c.in;

  // A long name is cut to 120 bytes without splitting a character.
  std::string longName;
  // 200 bytes in all, of which the first 120 are exactly 60 whole characters.
  for (int i = 0; i < 100; ++i) longName += "\xc3\xa9";  // é, two bytes each
  std::string cut = ui::cleanFileName(longName);
  EXPECT_EQ(cut.size(), 120u);
  EXPECT_EQ(cut, longName.substr(0, 120));
  std::string flags;
  // 160 bytes in all. Each flag is two code points of four bytes, and 120 bytes hold 15 complete
  // flags.
  for (int i = 0; i < 20; ++i) flags += "\xf0\x9f\x87\xa8\xf0\x9f\x87\xa6";  // 🇨🇦, eight bytes each
  EXPECT_EQ(ui::cleanFileName(flags), flags.substr(0, 120));
}

TEST(ShareFile, ItsNodeCarriesTheCleanedNameAndTheBytes) {
  auto bytes = std::make_shared<const std::string>("log line\n");
  ui::View v = ui::ShareLink(ui::ShareFile(bytes, "../device.log", "text/plain"), "Share log");
  EXPECT_EQ(v.node().string("fileName"), "device.log");
  EXPECT_EQ(v.node().string("fileType"), "text/plain");
  // Compares shared pointers, not contents: the node must hold the very same string, with no copy
  // made.
  EXPECT_EQ(v.node().behavior->bytes, bytes);
}

}  // namespace
