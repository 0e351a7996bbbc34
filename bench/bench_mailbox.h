// Large mailboxes for the benchmarks that drive the private test Dovecot. Appending 50,000
// messages one IMAP command at a time takes many minutes on this machine, so the messages are
// written straight into the user's maildir (as a delivery agent would) and Dovecot indexes them
// on the next SELECT.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "support/dovecot_server.h"

namespace nimbra::bench {

// A plain-text message of a few hundred bytes with the headers a newsletter or a person sends.
inline std::string BenchMessage(int i) {
  const bool bulk = i % 3 == 0;
  return fmt::format(
      "From: Sender {0} <sender{1}@example{2}.com>\r\nTo: Reader <reader@example.org>\r\n"
      "Cc: team{3}@example.org\r\nSubject: {4} number {0}\r\n"
      "Date: Mon, 2 Jan 2006 15:{5:02}:05 -0700\r\nMessage-ID: <{0}@bench.example.com>\r\n"
      "{6}MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
      "Body of message {0}: the quarterly figures are attached below, café included.\r\n",
      i, i % 700, i % 40, i % 9, bulk ? "Newsletter" : "Meeting notes", i % 60,
      bulk ? "List-Id: <news.example.com>\r\nList-Unsubscribe: <mailto:u@example.com>\r\n" : "");
}

// Writes `count` messages made by `make` into the folder of `box`, owned by the mail user.
inline void FillMaildir(const testing::TestMailbox& box, const std::string& folder, int count,
                        const std::function<std::string(int)>& make = BenchMessage) {
  // A login first, so that Dovecot creates the user's maildir with its own owner and modes.
  if (!box.Command("NOOP")) std::abort();
  std::string path;
  if (testing::DovecotServer::Get().Doveadm({"mailbox", "path", "-u", box.User(), folder},
                                            &path) != 0) {
    std::abort();
  }
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  const std::filesystem::path cur = std::filesystem::path(path) / "cur";
  fmt::print(stderr, "bench: writing {} messages into {}\n", count, cur.string());
  std::filesystem::create_directories(cur);
  const passwd* mail_user = getpwnam("dovecot");
  // Dovecot creates a maildir only when a mailbox is first opened; the ones made here must be
  // its own too.
  for (const auto& dir : {std::filesystem::path(path), cur}) {
    if (mail_user && ::chown(dir.c_str(), mail_user->pw_uid, mail_user->pw_gid) != 0) std::abort();
  }
  for (int i = 0; i < count; ++i) {
    const std::string text = make(i);
    const auto file = cur / fmt::format("{}.M{}P{}.bench,S={}:2,", 1700000000 + i, i, getpid(),
                                        text.size());
    std::ofstream(file, std::ios::binary) << text;
    if (mail_user && ::chown(file.c_str(), mail_user->pw_uid, mail_user->pw_gid) != 0) {
      std::abort();
    }
  }
}

}  // namespace nimbra::bench
