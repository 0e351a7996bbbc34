// Starts the suite's Dovecot and SMTP server with the test CA for the browser tests, seeds one
// mailbox, prints one JSON line with what a client needs to reach them, and answers a few
// questions about the mailbox and the mail the SMTP server accepted on stdin (one JSON line each)
// until stdin closes or SIGTERM comes; the servers stop with the process.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/dovecot_server.h"
#include "support/smtp_server.h"
#include "support/test_ca.h"

namespace {

using nimbra::testing::DovecotServer;
using nimbra::testing::SmtpServer;
using nimbra::testing::TestCA;
using nimbra::testing::TestMailbox;

// Every "\n" becomes "\r\n", so "a\nb" turns into "a\r\nb". The seeds are written with plain
// newlines and converted once at the end.
std::string Crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// One message to append: the target folder, its raw text with CRLF line ends, and the IMAP flags
// it gets when appended.
struct Seed {
  const char* folder;
  std::string message;
  std::vector<std::string> flags;
};

// Everything a browser must never run or fetch, in one message.
constexpr std::string_view kHostileHtml = R"html(<html><head>
<meta http-equiv="refresh" content="0;url=http://refresh.example/">
<style>body { background: url(http://css.example/bg.png); } @import url(http://css.example/more.css);</style>
<script>window.parent.postMessage('script ran', '*'); console.log('script ran');</script>
<link rel="stylesheet" href="http://css.example/sheet.css">
</head><body onload="console.log('onload ran')">
<p id="hostile-text">Nothing in this message may run or load.</p>
<img src="http://images.example/photo.png" alt="remote photo" width="200" height="100">
<img src="http://tracker.example/open.gif?utm_source=mail" width="1" height="1" alt="">
<img src="x" onerror="console.log('onerror ran')">
<a id="js-link" href="javascript:console.log('javascript link ran')">javascript link</a>
<a id="data-link" href="data:text/html,<script>console.log('data link ran')</script>">data link</a>
<a id="web-link" href="https://www.example.org/page?utm_source=news&amp;id=7">web link</a>
<form action="http://forms.example/steal" method="post"><input name="q" value="secret"><button id="form-submit" type="submit">Send</button></form>
<iframe src="http://frames.example/inner.html"></iframe>
<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><script>console.log('svg script ran')</script><image href="http://svg.example/i.png" width="10" height="10"/></svg>
<object data="http://objects.example/thing.swf"></object>
<video src="http://media.example/v.mp4" poster="http://media.example/poster.png"></video>
</body></html>)html";

// The whole message, body included, goes through Crlf. The Message-ID comes from a hash of the
// subject, so each seed with its own subject gets its own id unless two hashes collide.
std::string Message(std::string_view from, std::string_view subject, std::string_view date,
                    std::string_view body,
                    std::string_view content_type = "text/plain; charset=utf-8") {
  return Crlf(
      fmt::format("From: {}\nTo: reader@nimbra.test\nSubject: {}\nDate: {}\n"
                  "Message-ID: <{}@seed.test>\nMIME-Version: 1.0\nContent-Type: {}\n\n{}\n",
                  from, subject, date, std::hash<std::string_view>{}(subject), content_type, body));
}

// This makes five INBOX messages and one Sent message. The first INBOX message is marked seen, the
// fifth is flagged, and the Sent reply is seen.
std::vector<Seed> Seeds() {
  std::vector<Seed> seeds;
  seeds.push_back({"INBOX",
                   Message("Alice Martin <alice@example.test>", "Welcome aboard",
                           "Mon, 07 Dec 2026 09:15:00 +0000",
                           "Hi,\n\nGlad to have you with us. The quarterly plan is attached to the "
                           "next message.\n\nAlice"),
                   {"\\Seen"}});
  // This seed is written out by hand because it is multipart: an HTML part and a plain-text
  // attachment, both separated by the boundary b1.
  seeds.push_back({"INBOX",
                   Crlf("From: Bruno Costa <bruno@example.test>\nTo: reader@nimbra.test\n"
                        "Subject: Quarterly plan\nDate: Tue, 08 Dec 2026 14:02:00 +0000\n"
                        "Message-ID: <plan@seed.test>\nMIME-Version: 1.0\n"
                        "Content-Type: multipart/mixed; boundary=\"b1\"\n\n"
                        "--b1\nContent-Type: text/html; charset=utf-8\n\n"
                        "<p>Here is the <b>quarterly plan</b> for the harbour project.</p>"
                        "<p><a href=\"https://www.example.org/plan\">Read it online</a></p>\n"
                        "--b1\nContent-Type: text/plain; name=\"plan.txt\"\n"
                        "Content-Disposition: attachment; filename=\"plan.txt\"\n\n"
                        "Step one: build the harbour.\n--b1--\n"),
                   {}});
  seeds.push_back({"INBOX",
                   Message("Carla Diaz <carla@example.test>", "Lunch on Friday?",
                           "Wed, 09 Dec 2026 11:40:00 +0000",
                           "Shall we try the new place by the harbour on Friday at noon?"),
                   {}});
  // The hostile HTML goes in as the text/html body of an otherwise ordinary message.
  seeds.push_back(
      {"INBOX",
       Message("Deals Weekly <news@shop.example>", "Hostile mail",
               "Thu, 10 Dec 2026 08:00:00 +0000", kHostileHtml, "text/html; charset=utf-8"),
       {}});
  seeds.push_back(
      {"INBOX",
       Message("Eve Stone <eve@example.test>", "Harbour photos", "Fri, 11 Dec 2026 17:25:00 +0000",
               "The photos from the harbour walk are ready."),
       {"\\Flagged"}});
  seeds.push_back({"Sent",
                   Message("Reader <reader@nimbra.test>", "Re: Welcome aboard",
                           "Mon, 07 Dec 2026 10:00:00 +0000", "Thank you, Alice!"),
                   {"\\Seen"}});
  return seeds;
}

// Counts the messages of `folder` whose subject contains `words`, asking Dovecot directly.
nlohmann::json Count(const DovecotServer& server, const TestMailbox& box, const std::string& folder,
                     const std::string& words) {
  // An empty `words` searches ALL, so it counts the whole folder. For {"count": "Sent"}, the
  // arguments become search -u <user> mailbox Sent ALL.
  std::vector<std::string> args = {"search", "-u", box.User(), "mailbox", folder};
  if (words.empty()) {
    args.push_back("ALL");
  } else {
    args.push_back("SUBJECT");
    args.push_back(words);
  }
  std::string output;
  const int status = server.Doveadm(args, &output);
  // A failing doveadm gives an error object with its exit status instead of a count.
  if (status != 0) return {{"error", fmt::format("doveadm exited {}", status)}};
  int lines = 0;
  std::istringstream in(output);
  // doveadm prints one line per match. Blank lines are skipped so that a trailing empty line is
  // not counted.
  for (std::string line; std::getline(in, line);) lines += line.empty() ? 0 : 1;
  return {{"count", lines}};
}

// The messages the SMTP server accepted for `recipient`: envelope sender and data of each.
nlohmann::json Received(const SmtpServer& smtp, const std::string& recipient) {
  // With no mail for the recipient, the answer is {"messages": []}, not an error.
  nlohmann::json list = nlohmann::json::array();
  for (const auto& mail : smtp.MessagesTo(recipient)) {
    list.push_back({{"from", mail.mail_from}, {"data", mail.data}});
  }
  return {{"messages", list}};
}

}  // namespace

int main() {
  // The CA, the IMAP server and the SMTP server are each one shared object, reached through Get().
  TestCA& ca = TestCA::Get();
  DovecotServer& dovecot = DovecotServer::Get();
  SmtpServer& smtp = SmtpServer::Get();
  TestMailbox box = dovecot.NewMailbox();
  // The account set up in the browser signs in to both servers with the mailbox's credential.
  smtp.AddUser(box.User(), box.Password());
  for (const Seed& seed : Seeds()) {
    // If any append fails, the program exits with 1 before the ready line. A reader waiting for
    // that line sees the exit instead.
    if (auto uid = box.Append(seed.folder, seed.message, seed.flags); !uid) {
      std::cerr << "seeding failed: " << uid.error().Text() << "\n";
      return 1;
    }
  }

  // Only now: the servers must not inherit a blocked SIGTERM.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Blocking the signals makes them wait for signal_fd instead of ending the process. CLOEXEC
  // keeps the fd out of any program started later.
  sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
  const int signal_fd = signalfd(-1, &stop_signals, SFD_CLOEXEC);

  const nlohmann::json ready = {
      {"host", "127.0.0.1"},
      {"imapPort", dovecot.ImapPort()},
      {"imapsPort", dovecot.ImapsPort()},
      {"smtpPort", smtp.Port()},
      {"smtpTlsPort", smtp.TlsPort()},
      {"user", box.User()},
      {"password", box.Password()},
      {"smtpUser", smtp.User()},
      {"smtpPassword", smtp.Password()},
      {"caFile", ca.CaCertFile().string()},
  };
  // std::endl flushes, so a reader on a pipe gets the whole line at once.
  std::cout << ready.dump() << std::endl;

  // This holds any part of a line that has not ended yet, from one read to the next.
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signal_fd, POLLIN, 0}};
    // A failed poll, such as one interrupted by a signal, is simply tried again.
    if (poll(fds, 2, -1) < 0) continue;
    // Signals are checked before stdin, so SIGTERM or SIGINT ends the loop even with input still
    // waiting. The signal is never read from the fd.
    if (fds[1].revents != 0) break;
    char buffer[4096];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    // End of input or a read error ends the program just as a signal does.
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    // Each complete line is answered, and the rest waits in `pending`. For example, "x\ny" answers
    // "x" and keeps "y".
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      // {"count": "<folder>", "subject": "<words>"} or {"received": "<recipient>"}
      const auto request = nlohmann::json::parse(line, nullptr, false);
      nlohmann::json answer = {{"error", "unknown request"}};
      if (request.is_object() && request.contains("count")) {
        // The defaults are INBOX and an empty subject, so {"count": "INBOX"} alone counts every
        // message in the folder.
        answer = Count(dovecot, box, request.value("count", "INBOX"), request.value("subject", ""));
      } else if (request.is_object() && request.contains("received")) {
        answer = Received(smtp, request.value("received", ""));
      }
      // Each request line gets exactly one answer line, flushed at once.
      std::cout << answer.dump() << std::endl;
    }
  }
  // The program ends with 0 both on a signal and at the end of input.
  return 0;
}
