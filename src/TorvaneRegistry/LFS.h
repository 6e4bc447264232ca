#pragma once
// Model objects on git-LFS model stores: the pointer that names one, the stores that are
// asked, how one store is asked where the object can be downloaded, and the verified download.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TorvaneRegistry/JSON.h"
#include "platform/Async.h"

namespace platform::net {
class HttpClient;
enum class AddressScope;
}

namespace torvane::registry {

struct Pointer {
  std::string oid;  // SHA-256 of the model file, 64 lowercase hexadecimal digits
  std::int64_t size = 0;

  // {"oid": …, "size": …}
  JSON json() const;
  bool operator==(const Pointer&) const = default;
};

// Where the registry looks for models. Every address is a setting; tests point them all at
// loopback fakes.
struct StoreSettings {
  // The model index document (schema 1).
  std::string indexURL = "https://raw.githubusercontent.com/halvarn/torvane-model-index/main/index/v1.json";
  // Base address of the model hub (its bucket and two LFS endpoints), no trailing slash.
  std::string modelHub = "https://huggingface.co";
  // Base address of the code-hosting service (one LFS endpoint), no trailing slash.
  std::string codeHost = "https://github.com";

  std::string bucket() const;
  // The four stores in the order they are asked: the bucket, then three LFS endpoints.
  std::vector<std::string> endpoints() const;
};

// Where one store says a model object can be downloaded.
struct DownloadAddress {
  std::string href;
  // The kind of address of the store whose answer named `href` (none for the bucket probe, whose
  // address is the store's own): the download may reach only what a redirect from there may
  // (platform::net::redirectMayReach), so a store out there cannot send it into this machine
  // or its network.
  std::optional<platform::net::AddressScope> namedFrom;
};

using ProgressFunction = std::function<void(double)>;
using StopFunction = std::function<bool()>;
using FreeSpaceProbe = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;

struct DownloadOptions {
  // Free bytes of the volume holding a folder (the file system's own answer by default).
  FreeSpaceProbe freeBytes;
  // The longest wait for the connection or the next bytes.
  std::chrono::milliseconds idleTimeout{30'000};
  // The whole transfer may take the idle timeout and as long again as the object's size takes
  // at this many bytes a second: a store that trickles its bytes can't hold a download for
  // ever, and none that keeps this pace is cut off.
  std::int64_t slowestBytesPerSecond = 64 << 10;
};

struct LFS {
  static constexpr const char* drivingModelsRepo = "zavod/larkspire_driving_models";
  static constexpr const char* mediaType = "application/vnd.git-lfs+json";
  static constexpr double connectTimeout = 30;
  static constexpr std::int64_t freeSlack = 64ll << 20;
  // The largest model downloaded, whatever size the index or the zavod gives: the largest the
  // server takes at all (an upload from the zavod has the same bound).
  static constexpr std::int64_t largestModelBytes = std::int64_t{2} << 30;

  static std::string bucketURL(const std::string& oid, const std::string& bucket);
  static bool isBucket(const std::string& endpoint);

  // The bucket probe: a one-byte ranged GET; the probe address on a 2xx answer. `lacks`, when
  // given, is set when the bucket answered that it has no such object (404).
  static platform::Async<std::optional<std::string>> bucketHref(std::string endpoint, Pointer pointer,
                                                                std::shared_ptr<platform::net::HttpClient> session,
                                                                double timeout = 30, bool* lacks = nullptr);
  // Asks one store for the object's download address; never fails. `lacks` as above: the store
  // answered, and has no such object.
  static platform::Async<std::optional<DownloadAddress>> resolve(std::string endpoint, Pointer pointer,
                                                             std::shared_ptr<platform::net::HttpClient> session,
                                                             double timeout = 30, bool* lacks = nullptr);

  // The download address a batch reply gives for `pointer`: the first http(s) "href" of the
  // object with its oid; none (logged) for an error, another scheme or no such object (then
  // `lacks`, when given, is set for the error or the missing object).
  static std::optional<std::string> batchHref(const JSON& reply, const Pointer& pointer, const std::string& endpoint,
                                              bool* lacks = nullptr);

  // Streams the object into a temporary file beside `dest` while hashing it, checks size then
  // digest and renames it onto `dest`, its folder flushed so that the new name outlives a power
  // cut. An object over largestModelBytes is refused before its request, and no more bytes than
  // its size are ever written. An address that leads where its store may not send it fails
  // before any connection. Fails only with RegistryError; a failed or stopped download leaves
  // no temporary file. `progress` and `shouldStop` may be empty.
  static platform::Async<std::filesystem::path> download(DownloadAddress address, Pointer pointer, std::filesystem::path dest,
                                                         std::shared_ptr<platform::net::HttpClient> session,
                                                         ProgressFunction progress, StopFunction shouldStop,
                                                         DownloadOptions options = {});

  // A fresh temporary name beside `dest`: its name, the writing process's id with a unique token
  // and ".part", so that two transfers of one model never share a file and one a kill ended is
  // known (CacheLayout::sweepParts).
  static std::filesystem::path partPath(const std::filesystem::path& dest);
  // True for a temporary name that partPath gives for `dest`.
  static bool isPartOf(const std::string& name, const std::filesystem::path& dest);
};

}  // namespace torvane::registry
