// A logged-in IMAP session over the tests' Dovecot, read off the wire and framed by literal
// lengths, nothing parsed or kept: the transfer floor the fetching benchmarks compare with.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "backend/core/context.h"
#include "backend/mailclient/imap/response_reader.h"
#include "backend/mailclient/net/connection.h"
#include "support/dovecot_server.h"

namespace nimbra::bench {

class RawSession {
 public:
  explicit RawSession(const testing::TestMailbox& box) {
    auto conn =
        net::Connection::Dial(ctx_, "127.0.0.1", testing::DovecotServer::Get().ImapPort(), {});
    if (!conn) std::abort();
    conn_ = std::move(*conn);
    reader_ = std::make_unique<imap::ResponseReader>(*conn_, imap::ReadLimits{});
    if (!reader_->Next(ctx_)) std::abort();  // greeting
    Run("a", fmt::format("LOGIN {} {}", box.User(), box.Password()));
  }
  // Sends one tagged command and reads up to its tagged answer.
  void Run(const std::string& tag, const std::string& command) {
    (void)conn_->Write(ctx_, tag + " " + command + "\r\n");
    for (;;) {
      auto r = reader_->Next(ctx_);
      if (!r) std::abort();
      if (r->text.starts_with(tag + " ")) return;
    }
  }

 private:
  Context ctx_;
  std::unique_ptr<net::Connection> conn_;
  std::unique_ptr<imap::ResponseReader> reader_;
};

}  // namespace nimbra::bench
