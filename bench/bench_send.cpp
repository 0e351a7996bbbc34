// Sending a message with a 10 MiB attachment through SendService (file read, MIME built, SMTP
// over a plain connection to the tests' aiosmtpd, Sent copy stored in a real database) against
// the floor: the same message bytes, already built and dot-stuffed, written to the same server
// through a plain socket with a minimal SMTP dialogue. Reports wall time per send and the
// process's peak resident memory above what it held before the send, also in attachment sizes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "backend/mailclient/mime_builder.h"
#include "backend/mailclient/smtp_client.h"
#include "backend/repository/sql/sql_account_repository.h"
#include "backend/repository/sql/sql_attachment_repository.h"
#include "backend/repository/sql/sql_folder_repository.h"
#include "backend/repository/sql/sql_message_repository.h"
#include "backend/services/event_emitter.h"
#include "backend/services/send_service.h"
#include "bench_memory.h"
#include "support/memory_keychain.h"
#include "support/smtp_server.h"
#include "support/temp_dir.h"
#include "support/test_database.h"

namespace nimbra {
namespace {

// 10 × 1024 × 1024 = 10,485,760 bytes. kAttachmentMiB is the same size in MiB, used to turn peak
// memory into attachment copies.
constexpr size_t kAttachmentBytes = 10 * 1024 * 1024;
constexpr double kAttachmentMiB = 10.0;

// Discards every event, so emitting adds nothing to the measurement.
class SilentEmitter : public EventEmitter {
 public:
  void Emit(std::string_view, const nlohmann::json&) override {}
};

// Holds a migrated database in a temporary directory, the repositories and SendService on top of
// it, and one account aimed at the test SMTP server. It also holds a request that carries the 10
// MiB file.
struct Sender {
  testing::TempDir dir;
  std::shared_ptr<Logger> logger =
      std::make_shared<Logger>(LogLevel::Error, Logger::Format::Json, false);
  std::unique_ptr<Database> db;
  std::unique_ptr<SqlAccountRepository> accounts;
  std::unique_ptr<SqlFolderRepository> folders;
  std::unique_ptr<SqlMessageRepository> messages;
  std::unique_ptr<SqlAttachmentRepository> attachments;
  testing::MemoryKeychain keychain;
  DefaultSMTPSenderFactory smtp;
  SilentEmitter emitter;
  std::unique_ptr<SendService> service;
  SendMessageRequest request;

  Sender() {
    auto opened = OpenMigratedDatabase(dir.Path());
    if (!opened) std::abort();
    db = std::move(*opened);
    accounts = std::make_unique<SqlAccountRepository>(*db, logger);
    folders = std::make_unique<SqlFolderRepository>(*db, logger);
    messages = std::make_unique<SqlMessageRepository>(*db, logger);
    attachments = std::make_unique<SqlAttachmentRepository>(*db, logger);
    service = std::make_unique<SendService>(*accounts, *folders, *messages, *attachments, keychain,
                                            smtp, emitter, logger);
    // No login: the floor below does not log in either.
    Account account{.display_name = "Bench",
                    .email_address = "bench@example.test",
                    .account_type = "imap",
                    .smtp_host = "127.0.0.1",
                    .smtp_port = testing::SmtpServer::Get().Port(),
                    .smtp_security = "none"};
    if (!accounts->Create(Context(), account)) std::abort();
    (void)keychain.Set(account.email_address, "unused");
    std::string data(kAttachmentBytes, '\0');
    // Fills the buffer with a deterministic byte pattern computed from each index, so the data is
    // not one repeated byte.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> 13);
    const auto path = dir.Path() / "figures.bin";
    std::ofstream(path, std::ios::binary) << data;
    request.account_id = account.id;
    request.to = {{"Ann", "bench-send@dest.test"}};
    request.subject = "Figures";
    request.body_text = "The figures are attached.";
    request.attachments = {{.file_path = path.string(), .filename = "figures.bin"}};
  }
};

void BM_SendMessageWith10MiBAttachment(benchmark::State& state) {
  // Starts the server before the Sender and the timed loop, so the server's start-up is not
  // measured.
  testing::SmtpServer::Get();
  Sender sender;
  double peak = 0;
  for (auto _ : state) {
    // The peak is reset before each send and read as a difference from the level just after the
    // reset. Memory held before the send, such as the Sender and earlier iterations, is therefore
    // not counted.
    bench::ResetPeakRss();
    const double before = bench::PeakRssMiB();
    auto sent = sender.service->SendMessage(Context(), sender.request);
    if (!sent) state.SkipWithError(sent.error().Text().c_str());
    peak = std::max(peak, bench::PeakRssMiB() - before);
  }
  state.counters["peak_MiB"] = peak;
  // Peak over attachment size: for example, 35 MiB above the baseline gives 3.5 copies.
  state.counters["attachment_copies"] = peak / kAttachmentMiB;
}
BENCHMARK(BM_SendMessageWith10MiBAttachment)->Unit(benchmark::kMillisecond)->UseRealTime();

// One SMTP reply (multi-line replies end with "NNN ").
bool ReadReply(int fd, std::string& buffer) {
  // Scans the complete buffered lines from the start, and the first line whose fourth character is
  // a space ends the reply. For example, "250-mx\r\n250 OK\r\n" stops at the second line. That
  // reply is erased and any later bytes stay for the next call; otherwise the loop reads more and
  // scans again. End of stream or a read error returns false.
  while (true) {
    size_t start = 0;
    for (size_t eol; (eol = buffer.find("\r\n", start)) != std::string::npos; start = eol + 2) {
      if (eol - start >= 4 && buffer[start + 3] == ' ') {
        buffer.erase(0, eol + 2);
        return true;
      }
    }
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

// Keeps writing until every byte is out, because write may accept only part; a return of 0 or less
// fails the call.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void BM_PlainSocketTransferOfTheSameBytes(benchmark::State& state) {
  // Constructed only to produce the same attachment file; its service is never used here.
  Sender sender;  // only for the same attachment bytes
  std::ifstream in(sender.request.attachments[0].file_path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  OutgoingMessage m{.from_address = "bench@example.test",
                    .to = {{"Ann", "bench-send@dest.test"}},
                    .subject = "Figures",
                    .text_body = "The figures are attached.",
                    .attachments = {{.filename = "figures.bin", .data = std::move(data)}}};
  std::string wire = BuildMIMEMessage(m)->bytes;  // Base64 and CR LF: nothing to dot-stuff
  // Drops the raw 10 MiB copy, so only the built message stays in memory when the loop starts.
  m.attachments.clear();
  // Appends the lone-dot line that ends the DATA section.
  wire += "\r\n.\r\n";
  double peak = 0;
  for (auto _ : state) {
    bench::ResetPeakRss();
    const double before = bench::PeakRssMiB();
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(testing::SmtpServer::Get().Port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string buffer;
    // Each step runs only while ok is still true, so the first failure skips everything after it.
    // The server's greeting is read right after connecting.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ReadReply(fd, buffer);
    for (const char* line : {"EHLO bench\r\n", "MAIL FROM:<bench@example.test>\r\n",
                             "RCPT TO:<bench-send@dest.test>\r\n", "DATA\r\n"}) {
      // Every command's reply is read before the next command is sent; after DATA, that reply
      // comes before the body.
      ok = ok && WriteAll(fd, line) && ReadReply(fd, buffer);
    }
    // The reply to the message body is read, but QUIT's reply is not awaited before closing.
    ok = ok && WriteAll(fd, wire) && ReadReply(fd, buffer) && WriteAll(fd, "QUIT\r\n");
    ::close(fd);
    if (!ok) state.SkipWithError("plain SMTP transfer failed");
    peak = std::max(peak, bench::PeakRssMiB() - before);
  }
  state.counters["peak_MiB"] = peak;
}
BENCHMARK(BM_PlainSocketTransferOfTheSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace nimbra

BENCHMARK_MAIN();
