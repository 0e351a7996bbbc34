/*
 * Downloads an update with libcurl into a new temporary file, passing every received chunk both to
 * that file and to a SHA-256 digest, so the hash is ready when the transfer ends without reading
 * the file again. DownloadUpdate checks the URL first, then creates the file, the digest and the
 * curl handle. It shares them with the write and progress callbacks through one Transfer record on
 * its stack, which lives only for the length of curl_easy_perform. The DownloadedUpdate owns the
 * file through TempFile from the moment the file exists, so every early return deletes it and only
 * a successful return hands it on.
 */
#include "backend/services/update_download.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "backend/mailclient/transport_policy.h"

namespace nimbra {
namespace fs = std::filesystem;

// A default-constructed or moved-from TempFile has an empty path and deletes nothing; removal
// errors go into the error_code, so the destructor never throws.
TempFile::~TempFile() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove(path_, ignored);
}

// Takes other's path and leaves other empty; the previous path moves into dropped, whose
// destructor deletes that old file as the block ends. Self-assignment changes nothing.
TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    TempFile dropped(std::exchange(path_, std::exchange(other.path_, {})));
  }
  return *this;
}

namespace {

constexpr auto kProgressEvery = std::chrono::milliseconds(250);

struct CurlEasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct FileClose {
  void operator()(FILE* f) const { std::fclose(f); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* d) const { EVP_MD_CTX_free(d); }
};

// State shared by DownloadUpdate and both curl callbacks; the two flags tell DownloadUpdate why a
// callback stopped the transfer, since curl itself reports only a generic write error.
struct Transfer {
  FILE* out = nullptr;
  EVP_MD_CTX* digest = nullptr;
  uint64_t written = 0;
  uint64_t max_bytes = 0;
  bool too_large = false;
  bool write_failed = false;
  const Context* ctx = nullptr;
  const std::function<void(int)>* progress = nullptr;
  std::chrono::steady_clock::time_point last_progress{};
};

// Any return other than n makes curl abort. The limit is checked before writing, so a chunk that
// would cross it is not written at all: with the default 536870912 bytes and 536870000 already
// written, a 1000-byte chunk is refused.
size_t OnUpdateData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->written + n > t->max_bytes) {
    t->too_large = true;
    return 0;
  }
  if (std::fwrite(data, 1, n, t->out) != n) {
    t->write_failed = true;
    return 0;
  }
  // Hashing happens only after fwrite succeeded, so the digest always covers exactly the bytes in
  // the file.
  EVP_DigestUpdate(t->digest, data, n);
  t->written += n;
  return n;
}

// A return of 1 makes curl abort the transfer, which is how an ended ctx stops a download mid-way.
int OnUpdateProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->ctx->Done()) return 1;
  auto clock = std::chrono::steady_clock::now();
  // Reports are skipped when no progress function is set and are spaced at least kProgressEvery
  // apart. With 3000000 of 12000000 bytes received the function gets 25; while total is 0, because
  // the server sent no length, it gets 0.
  if (*t->progress && clock - t->last_progress > kProgressEvery) {
    t->last_progress = clock;
    (*t->progress)(total > 0 ? static_cast<int>(now * 100 / total) : 0);
  }
  return 0;
}

// https anywhere; http only to this machine (a test or a local mirror), never across a network.
Status CheckDownloadURL(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
  if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return Fail("create download request: not a URL");
  }
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0);
  const std::string scheme_text = scheme != nullptr ? scheme : "";
  std::string host_text = host != nullptr ? host : "";
  curl_free(scheme);
  curl_free(host);
  // An IPv6 host comes back in brackets, as in "[::1]"; they are removed so IsLoopbackHost sees
  // "::1".
  if (host_text.size() > 2 && host_text.front() == '[')
    host_text = host_text.substr(1, host_text.size() - 2);
  if (scheme_text == "https") return {};
  if (scheme_text == "http" && IsLoopbackHost(host_text)) return {};
  return Fail("create download request: only https downloads are accepted");
}

std::string Hex(const unsigned char* bytes, unsigned int n) {
  std::string out;
  out.reserve(n * 2);
  for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", bytes[i]);
  return out;
}

}  // namespace

Result<DownloadedUpdate> DownloadUpdate(const Context& ctx, const std::string& url,
                                        const UpdateDownloadOptions& options) {
  NIMBRA_TRY(CheckDownloadURL(url));
  std::unique_ptr<CURL, CurlEasyFree> h(curl_easy_init());
  if (!h) return Fail("create download request: curl init failed");

  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) return Fail(fmt::format("create temp file: {}", ec.message()));
  std::string pattern = (dir / "nimbramail-update-XXXXXX").string();
  // mkstemp overwrites the trailing XXXXXX in place, so pattern then holds the real file name
  // given to TempFile.
  int fd = ::mkstemp(pattern.data());
  if (fd < 0)
    return Fail(fmt::format("create temp file: {}", std::generic_category().message(errno)));
  DownloadedUpdate result;
  // From here any return destroys result and deletes the file; locals are destroyed in reverse
  // order, so out closes the stream before the file is removed.
  result.file = TempFile(pattern);
  std::unique_ptr<FILE, FileClose> out(::fdopen(fd, "wb"));
  if (!out) {
    ::close(fd);
    return Fail("create temp file: cannot open it for writing");
  }
  std::unique_ptr<EVP_MD_CTX, DigestFree> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) != 1) {
    return Fail("download update: no SHA-256");
  }

  Transfer transfer;
  transfer.out = out.get();
  transfer.digest = digest.get();
  transfer.max_bytes = options.max_bytes;
  transfer.ctx = &ctx;
  transfer.progress = &options.progress;
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnUpdateData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnUpdateProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // stall_limit bounds the connection setup and, with a low-speed limit of 1 byte per second, any
  // stall_limit-second stretch in which fewer bytes than that arrive.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.stall_limit.count()));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_limit.count()));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
  // Redirects are not followed, so a 3xx answer fails on its status below and never reaches an
  // address that CheckDownloadURL did not see.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // A non-empty SSL_CERT_FILE replaces the CA bundle curl checks the server against.
  if (const char* extra = std::getenv("SSL_CERT_FILE"); extra != nullptr && *extra != '\0') {
    curl_easy_setopt(c, CURLOPT_CAINFO, extra);
  }
  CURLcode code = curl_easy_perform(c);
  // The flags come before curl's code because a callback that returned 0 leaves curl with only a
  // generic write error.
  if (transfer.write_failed) return Fail("write update data: the disk refused the data");
  if (transfer.too_large) return Fail("download update: larger than any release could be");
  if (code != CURLE_OK) {
    // A progress callback that saw ctx end aborts the transfer, so a failure with ctx done is
    // reported as a cancel rather than by curl's text.
    if (ctx.Done()) return Fail("download update: cancelled");
    return Fail(fmt::format("download update: {}", curl_easy_strerror(code)));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return Fail(fmt::format("download returned status {}", status));
  // The data is flushed and synced before the file is handed on, so the signature check and the
  // swap read all of it.
  if (std::fflush(out.get()) != 0 || ::fsync(::fileno(out.get())) != 0) {
    return Fail("write update data: flush failed");
  }
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int hash_len = 0;
  EVP_DigestFinal_ex(digest.get(), hash, &hash_len);
  result.sha256 = Hex(hash, hash_len);
  result.size = transfer.written;
  // A final 100 is sent even when throttling skipped the last report or the length was unknown.
  if (options.progress) options.progress(100);
  return result;
}

}  // namespace nimbra
