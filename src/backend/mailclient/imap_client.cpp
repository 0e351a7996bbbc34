/*
 * Drives an IMAP mail account through one imap::Session that is held in session_ and guarded by
 * mu_. Connect dials, authenticates with LOGIN or a SASL mechanism, and turns on QRESYNC when the
 * server offers it. Public calls lock mu_ and fail with ErrNotConnected without a session. Most
 * folder operations then call Select before their command; Select, Store and RetryUnreadable take
 * no lock and rely on the caller holding it. Replies are gathered from untagged responses through
 * callbacks passed to Execute, and errors are wrapped with the operation's name. FetchEnvelopes
 * streams envelopes, optionally in chunks, and hands messages it cannot read to RetryUnreadable.
 */
#include "backend/mailclient/imap_client.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
#include <map>
#include <set>

#include <fmt/format.h>

#include "backend/mailclient/imap/command_builder.h"
#include "backend/mailclient/imap/message_data.h"
#include "backend/mailclient/imap/session.h"
#include "backend/mailclient/mime_parser.h"
#include "backend/mailclient/mime_text.h"
#include "backend/mailclient/quote.h"
#include "backend/mailclient/sasl.h"
#include "backend/mailclient/transport_policy.h"


namespace nimbra {
namespace {

using imap::CommandBuilder;

// Bounds the LOGOUT in Disconnect, which runs on its own context and not the caller's.
constexpr auto kLogoutTimeout = std::chrono::seconds(5);

// The items of an envelope fetch: everything a new message record is built from.
std::string EnvelopeItems() {
  // With classification headers A and B and threading header T, this yields "...
  // BODY.PEEK[HEADER.FIELDS (A B T)]". PEEK keeps the fetch from setting \Seen.
  std::string items = "UID FLAGS ENVELOPE RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (";
  for (size_t i = 0; i < imap::kClassificationHeaders.size(); ++i) {
    if (i > 0) items += ' ';
    items += imap::kClassificationHeaders[i];
  }
  items += ' ';
  items += imap::kThreadingHeader;
  items += ")]";
  return items;
}

Result<MessageBody> ParseFetchedMessage(std::string_view raw) {
  NIMBRA_ASSIGN_OR_RETURN(MessageBody body, ParseMessage(raw));
  // Keeps the raw header block next to the parsed body.
  body.raw_headers = ExtractRawHeaders(raw);
  return body;
}

// A keyword becomes an atom inside a flag list; anything else could change the command.
bool IsValidKeyword(std::string_view keyword) {
  if (keyword.empty()) return false;
  for (char c : keyword) {
    auto u = static_cast<unsigned char>(c);
    // Refuses control bytes, space, DEL and every byte above, and ( ) { % * " ]. These checks run
    // per byte, so "$Label" passes and "a b" fails.
    if (u <= 0x20 || u >= 0x7f) return false;
    if (std::string_view("(){%*\"]").find(c) != std::string_view::npos) return false;
  }
  // A backslash only as the first character of a system flag.
  return keyword.find('\\', 1) == std::string_view::npos;
}

Error ConnectionFailed(std::string_view detail, const Error& cause) {
  // Reads as "<ErrConnectionFailed text>: <detail><cause>". `detail` is a prefix such as "login: "
  // or is empty. The cause is kept, and the error is marked ErrConnectionFailed.
  return Error::Keeping(fmt::format("{}: {}{}", ErrConnectionFailed.text, detail, cause.Text()),
                        cause)
      .Mark(ErrConnectionFailed);
}

}  // namespace

Status ImapAuthenticate(const Context& ctx, imap::Session& session,
                        const ConnectionConfig& config) {
  const Credential& cred = config.credential;
  // XOAUTH2 answers any server challenge with an empty line, which lets the server finish with its
  // error.
  if (cred.auth_method == "xoauth2") {
    return session.Authenticate(ctx, "XOAUTH2",
                                sasl::XOAuth2Response(config.username, cred.access_token),
                                [](std::string_view) { return std::string(); });
  }
  if (cred.auth_method == "oauthbearer") {
    // OAUTHBEARER answers a challenge with kOAuthBearerErrorAck.
    return session.Authenticate(
        ctx, "OAUTHBEARER", sasl::OAuthBearerResponse(config.username, cred.access_token),
        [](std::string_view) { return std::string(sasl::kOAuthBearerErrorAck); });
  }
  // Any other auth_method falls back to LOGIN with the password.
  return session.Login(ctx, config.username, config.password);
}

IMAPClient::IMAPClient() = default;
IMAPClient::~IMAPClient() = default;

Status IMAPClient::Connect(const Context& ctx, const ConnectionConfig& config) {
  std::lock_guard lock(mu_);
  // Security is parsed and the transport is checked before any network work, so a bad config fails
  // without touching an existing session.
  auto security = imap::ParseSecurity(config.security);
  if (!security) {
    return Fail(Error::With(ErrConnectionFailed,
                            "unsupported security type " + Quoted(config.security)));
  }
  NIMBRA_TRY(CheckTransportAllowed(config));
  // The old session is dropped before dialing, so a failed Connect leaves the client disconnected.
  if (session_) {
    (void)session_->Close();
    session_.reset();
  }
  auto session = imap::Session::Dial(ctx, config.host, config.port, *security, config.timeout,
                                     config.trusted_cert_sha256);
  if (!session) return Fail(ConnectionFailed("", session.error()));
  if (auto auth = ImapAuthenticate(ctx, **session, config); !auth) {
    (void)(*session)->Close();
    const std::string& text = auth.error().Text();
    if (text.find("AUTHENTICATIONFAILED") != std::string::npos ||
        text.find("Invalid credentials") != std::string::npos ||
        text.find("LOGIN failed") != std::string::npos) {
      return Fail(Error::Keeping(fmt::format("{}: {}", ErrAuthenticationFailed.text, text),
                                 auth.error())
                      .Mark(ErrAuthenticationFailed));
    }
    return Fail(ConnectionFailed("login: ", auth.error()));
  }
  // Reset on each connect. A server that refuses ENABLE (ErrCommandRefused) still connects with
  // qresync_ false, while any other failure aborts the connect.
  qresync_ = false;
  if ((*session)->HasCapability("QRESYNC")) {
    // Expunges then arrive as VANISHED, and a CHANGEDSINCE fetch can report them.
    auto enabled = (*session)->Execute(ctx, CommandBuilder("ENABLE").Token("QRESYNC").Build());
    if (enabled) {
      qresync_ = true;
    } else if (!is(enabled.error(), imap::ErrCommandRefused)) {
      (void)(*session)->Close();
      return Fail(ConnectionFailed("enable: ", enabled.error()));
    }
  }
  // Assigned only after every step succeeded, so IsConnected is true only for an authenticated
  // session.
  session_ = std::move(*session);
  return {};
}

Status IMAPClient::Disconnect() {
  std::lock_guard lock(mu_);
  if (!session_) return {};
  // The five-second context is independent of any caller cancellation, so logout gets its own
  // chance to finish.
  auto [ctx, cancel] = Context::WithTimeout(Context(), kLogoutTimeout);
  (void)session_->Logout(ctx);  // the connection goes either way
  cancel();
  // Only Close's result is returned, and session_ is reset either way.
  auto closed = session_->Close();
  session_.reset();
  return closed;
}

bool IMAPClient::IsConnected() const {
  std::lock_guard lock(mu_);
  return session_ != nullptr;
}

bool IMAPClient::SupportsCondStore() const {
  std::lock_guard lock(mu_);
  return session_ && session_->HasCapability("CONDSTORE");
}

Result<IMAPClient::Selection> IMAPClient::Select(const Context& ctx, std::string_view folder,
                                                 bool condstore) {
  // The caller holds mu_ and has checked session_. Builds SELECT "folder", or SELECT "folder"
  // (CONDSTORE).
  CommandBuilder select("SELECT");
  select.Mailbox(folder);
  if (condstore) select.Open().Token("CONDSTORE").Close();
  Selection selection;
  auto done = session_->Execute(ctx, select.Build(), [&](imap::UntaggedResponse& r) -> Status {
    // EXISTS and the UIDVALIDITY, UIDNEXT and HIGHESTMODSEQ codes fill the Selection. Values the
    // server does not send keep their initial values.
    if (auto* exists = std::get_if<imap::ExistsData>(&r.data)) selection.exists = exists->count;
    auto* status = std::get_if<imap::StatusResponse>(&r.data);
    if (status == nullptr || !status->code || status->code->args.empty()) return {};
    const auto& code = *status->code;
    auto number = [&]() -> uint64_t {
      try {
        return std::stoull(code.args[0]);
      } catch (...) {  // a malformed number reads as "not given", like a missing code
        return 0;
      }
    };
    if (code.name == "UIDVALIDITY")
      selection.uid_validity = static_cast<uint32_t>(number());
    else if (code.name == "UIDNEXT")
      selection.uid_next = static_cast<uint32_t>(number());
    else if (code.name == "HIGHESTMODSEQ")
      selection.highest_mod_seq = number();
    return {};
  });
  if (!done) {
    Error err = wrap("select " + Quoted(folder), done.error());
    // The wrapped error is also marked ErrFolderNotFound when the server's text has the
    // NONEXISTENT code, so callers can tell a missing folder apart.
    if (done.error().Text().find("[NONEXISTENT]") != std::string::npos) err.Mark(ErrFolderNotFound);
    return Fail(std::move(err));
  }
  return selection;
}

Status IMAPClient::Store(const Context& ctx, std::string_view uid_set, std::string_view action,
                         std::string_view flag_list) {
  // Sends UID STORE <set> <action> <list> with each token verbatim, so flag_list must already be
  // in parentheses, e.g. "(\\Seen)". The caller holds mu_ and has selected the folder.
  auto done = session_->Execute(
      ctx, CommandBuilder("UID STORE").Token(uid_set).Token(action).Token(flag_list).Build());
  if (!done) return Fail(done.error());
  return {};
}

Result<std::vector<FolderInfo>> IMAPClient::ListFolders(const Context& ctx) {
  std::lock_guard lock(mu_);
  if (!session_) return Fail(ErrNotConnected);
  CommandBuilder list("LIST");
  // With LIST-EXTENDED, LIST-STATUS and CONDSTORE this builds LIST "" "*" RETURN (SUBSCRIBED
  // STATUS (MESSAGES UIDNEXT UIDVALIDITY UNSEEN HIGHESTMODSEQ)).
  list.String("").String("*");
  // Servers without the extensions would reject the whole command; they get a plain LIST.
  if (session_->HasCapability("LIST-EXTENDED")) {
    list.Token("RETURN").Open().Token("SUBSCRIBED");
    if (session_->HasCapability("LIST-STATUS")) {
      list.Token("STATUS").Open().Token("MESSAGES UIDNEXT UIDVALIDITY UNSEEN");
      if (session_->HasCapability("CONDSTORE")) list.Token("HIGHESTMODSEQ");
      list.Close();
    }
    list.Close();
  }
  std::vector<imap::ListData> mailboxes;
  std::map<std::string, imap::StatusData> statuses;
  auto done = session_->Execute(ctx, list.Build(), [&](imap::UntaggedResponse& r) -> Status {
    // LSUB-flagged entries are kept out of the folder list. STATUS replies are keyed by mailbox
    // name, and the last one wins.
    if (auto* mailbox = std::get_if<imap::ListData>(&r.data); mailbox && !mailbox->lsub) {
      mailboxes.push_back(std::move(*mailbox));
    } else if (auto* status = std::get_if<imap::StatusData>(&r.data)) {
      statuses[status->mailbox] = std::move(*status);
    }
    return {};
  });
  if (!done) return FailWrap("list folders", done.error());
  std::set<std::string> subscribed;
  if (!session_->HasCapability("LIST-EXTENDED")) {
    // Without RETURN (SUBSCRIBED) only LSUB tells which folders the user subscribed.
    auto lsub = session_->Execute(ctx, CommandBuilder("LSUB").String("").String("*").Build(),
                                  [&](imap::UntaggedResponse& r) -> Status {
                                    if (auto* mailbox = std::get_if<imap::ListData>(&r.data);
                                        mailbox && mailbox->lsub)
                                      subscribed.insert(mailbox->mailbox);
                                    return {};
                                  });
    if (!lsub) return FailWrap("list folders", lsub.error());
  }
  std::vector<FolderInfo> folders;
  folders.reserve(mailboxes.size());
  for (auto& mailbox : mailboxes) {
    FolderInfo info;
    info.name = imap::MailboxBaseName(mailbox.mailbox, mailbox.delimiter);
    info.full_path = mailbox.mailbox;
    info.attributes = std::move(mailbox.attributes);
    // A folder counts as subscribed either from its \Subscribed attribute or from LSUB. An LSUB
    // hit also adds the attribute, so callers see the same result both ways.
    for (const auto& attr : info.attributes)
      if (attr == "\\Subscribed") info.subscribed = true;
    if (!info.subscribed && subscribed.contains(info.full_path)) {
      info.subscribed = true;
      info.attributes.push_back("\\Subscribed");
    }
    // A folder without a STATUS reply, as with a plain LIST, keeps zero counts.
    if (auto it = statuses.find(info.full_path); it != statuses.end()) {
      const imap::StatusData& s = it->second;
      info.message_count = s.messages.value_or(0);
      info.unread_count = s.unseen.value_or(0);
      info.uid_validity = s.uid_validity.value_or(0);
      info.uid_next = s.uid_next.value_or(0);
      info.highest_mod_seq = s.highest_mod_seq.value_or(0);
    }
    folders.push_back(std::move(info));
  }
  return folders;
}

Result<FolderStatus> IMAPClient::GetFolderStatus(const Context& ctx, std::string_view folder) {
  std::lock_guard lock(mu_);
  if (!session_) return Fail(ErrNotConnected);
  FolderStatus out;
  // Uses STATUS without selecting the folder and asks for no HIGHESTMODSEQ. With several replies
  // the last one wins, and with none `out` keeps its defaults.
  auto done = session_->Execute(
      ctx,
      CommandBuilder("STATUS").Mailbox(folder).Open().Token("MESSAGES UIDNEXT UIDVALIDITY UNSEEN")
          .Close().Build(),
      [&](imap::UntaggedResponse& r) -> Status {
        if (auto* s = std::get_if<imap::StatusData>(&r.data)) {
          out.message_count = s->messages.value_or(0);
          out.unread_count = s->unseen.value_or(0);
          out.uid_validity = s->uid_validity.value_or(0);
          out.uid_next = s->uid_next.value_or(0);
        }
        return {};
      });
  if (!done) {
    Error err = wrap("status " + Quoted(folder), done.error());
    if (done.error().Text().find("[NONEXISTENT]") != std::string::npos) err.Mark(ErrFolderNotFound);
    return Fail(std::move(err));
  }
  return out;
}

Result<FetchEnvelopesResult> IMAPClient::FetchEnvelopes(
    const Context& ctx, std::string_view folder, uint32_t since_uid,
    const std::optional<FetchEnvelopesOptions>& options) {
  std::lock_guard lock(mu_);
  if (!session_) return Fail(ErrNotConnected);
  const bool condstore = session_->HasCapability("CONDSTORE");
  // Selects with CONDSTORE whenever the server offers it, so HIGHESTMODSEQ is reported even
  // without a CHANGEDSINCE fetch.
  NIMBRA_ASSIGN_OR_RETURN(Selection selection, Select(ctx, folder, condstore));
  FetchEnvelopesResult result;
  result.uid_validity = selection.uid_validity;
  result.uid_next = selection.uid_next;
  result.highest_mod_seq = selection.highest_mod_seq;
  result.exists = selection.exists;
  // There are two modes: fetch the listed UIDs, or everything above since_uid.
  const bool by_uid = options && !options->uids.empty();
  // since_uid+1 would wrap to 0, so the range mode stops here with only the folder state.
  if (!by_uid && since_uid == UINT32_MAX) return result;  // no UID can follow

  std::string items = EnvelopeItems();
  // CHANGEDSINCE is used only in range mode with CONDSTORE and a nonzero changed_since. VANISHED
  // is added only when ENABLE QRESYNC succeeded.
  const bool changed_since = !by_uid && condstore && options && options->changed_since != 0;
  const bool vanished = changed_since && qresync_;
  if (changed_since) items += " MODSEQ";
  CommandBuilder fetch("UID FETCH");
  if (by_uid) {
    fetch.Token(imap::FormatSequenceSet(options->uids));
  } else {
    // since_uid 100 gives "101:*".
    fetch.Token(fmt::format("{}:*", since_uid + 1));
  }
  fetch.Open().Token(items).Close();
  if (changed_since) {
    // Yields, for example, UID FETCH 101:* (<items> MODSEQ) (CHANGEDSINCE 5 VANISHED).
    fetch.Open().Token("CHANGEDSINCE").Number(options->changed_since);
    if (vanished) fetch.Token("VANISHED");
    fetch.Close();
  }
  // A depth-limited first sync asks for thousands of UIDs by number.
  const std::set<uint32_t> asked =
      by_uid ? std::set<uint32_t>(options->uids.begin(), options->uids.end())
             : std::set<uint32_t>{};
  auto wanted = [&](uint32_t uid) {
    if (by_uid) return asked.contains(uid);
    return true;  // the caller drops the highest message that "n:*" brings back
  };

  // Each FETCH response becomes an envelope as it arrives; the response itself is dropped, so
  // memory follows the envelopes, not the wire. What cannot be read is asked for again below.
  // Chunked, memory follows one chunk: each goes to the caller as soon as it is full.
  const bool chunked = options && options->on_chunk;
  // The size is at least 1, so the split loop at the end always advances.
  const size_t chunk_size = chunked ? std::max<size_t>(options->chunk_size, 1) : 0;
  std::vector<MessageEnvelope> chunk;
  size_t delivered = 0;
  // Set once a message must be asked for again: later envelopes wait for it, so that the
  // chunks stay in UID order and a stored chunk never has a gap below it.
  bool hold = false;
  std::optional<Error> chunk_failed;
  // After the first handler failure, further chunks are dropped. The vector is cleared whether or
  // not it was delivered.
  auto deliver = [&](std::vector<MessageEnvelope>& envelopes) -> Status {
    if (envelopes.empty() || chunk_failed) {
      envelopes.clear();
      return {};
    }
    delivered += envelopes.size();
    // The handler gets `result` with the folder state already filled in.
    auto taken = options->on_chunk(result, envelopes);
    envelopes.clear();
    if (!taken) {
      chunk_failed = taken.error();
      return taken;
    }
    return {};
  };
  std::vector<uint32_t> retry_seqs, retry_uids;
  std::vector<UIDRange> gone;
  auto collect = [&](imap::UntaggedResponse& r) -> Status {
    if (auto* data = std::get_if<imap::FetchData>(&r.data)) {
      // A complete envelope goes to result.envelopes when unchunked, or to the chunk, which is
      // delivered when full unless a retry is pending.
      if (auto envelope = imap::BuildEnvelope(*data)) {
        if (!wanted(envelope->uid)) return {};
        if (!chunked) {
          result.envelopes.push_back(std::move(*envelope));
          return {};
        }
        chunk.push_back(std::move(*envelope));
        if (!hold && chunk.size() >= chunk_size) return deliver(chunk);
      } else if (data->uid && wanted(*data->uid) && (data->envelope || data->rfc822_size)) {
        retry_uids.push_back(*data->uid);  // ours, but incomplete
        if (chunked && !hold) {
          hold = true;
          return deliver(chunk);
        }
      }
    } else if (auto* bad = std::get_if<imap::MalformedData>(&r.data); bad && bad->fetch_seq) {
      // The UID of a malformed response is unknown, so it is retried by sequence number.
      retry_seqs.push_back(bad->fetch_seq);
      if (chunked && !hold) {
        hold = true;
        return deliver(chunk);
      }
    } else if (auto* v = std::get_if<imap::VanishedData>(&r.data); v && v->earlier) {
      // Only EARLIER VANISHED, the answer to CHANGEDSINCE, is collected. It is used only when
      // VANISHED was asked for.
      for (auto [first, last] : v->ranges) gone.push_back({first, last});
    }
    return {};
  };
  auto done = session_->Execute(ctx, fetch.Build(), collect, imap::EnvelopeLimits());
  // A handler failure takes precedence over the command's own status.
  if (chunk_failed) return Fail(*chunk_failed);
  if (!done) {
    // Some servers answer a fetch of an empty range with NO or BAD; that means "nothing new".
    // A broken connection or a cancellation is no such answer and must not pass for one.
    if (!result.envelopes.empty() || delivered > 0 || !chunk.empty() || !retry_seqs.empty() ||
        !retry_uids.empty() || !is(done.error(), imap::ErrCommandRefused))
      return FailWrap("fetch envelopes", done.error());
  }
  if (vanished) result.vanished = std::move(gone);

  // Retried envelopes are appended to result.envelopes, so the list is re-sorted by UID.
  if (!retry_seqs.empty() || !retry_uids.empty()) {
    NIMBRA_TRY(RetryUnreadable(ctx, retry_seqs, retry_uids, result));
    std::sort(result.envelopes.begin(), result.envelopes.end(),
              [](const MessageEnvelope& a, const MessageEnvelope& b) { return a.uid < b.uid; });
  }
  if (chunked) {
    // What waited (and what was asked for again) goes out last, in UID order.
    std::ranges::move(result.envelopes, std::back_inserter(chunk));
    result.envelopes.clear();
    std::ranges::sort(chunk, {}, &MessageEnvelope::uid);
    for (size_t start = 0; start < chunk.size(); start += chunk_size) {
      std::vector<MessageEnvelope> part(
          std::make_move_iterator(chunk.begin() + static_cast<ptrdiff_t>(start)),
          std::make_move_iterator(chunk.begin() + static_cast<ptrdiff_t>(
                                                      std::min(chunk.size(), start + chunk_size))));
      (void)deliver(part);
      if (chunk_failed) return Fail(*chunk_failed);
    }
  }
  // In chunked mode the returned envelopes are empty, and only the folder state and the vanished
  // and unreadable UIDs remain.
  return result;
}

Status IMAPClient::RetryUnreadable(const Context& ctx, const std::vector<uint32_t>& seqs,
                                   std::vector<uint32_t> uids, FetchEnvelopesResult& result) {
  const std::string items = EnvelopeItems();
  // One message per command: a second failure then costs only that message.
  auto fetch_one = [&](const imap::Command& command, uint32_t seq,
                       std::optional<uint32_t>& uid) -> Result<std::optional<MessageEnvelope>> {
    std::optional<MessageEnvelope> envelope;
    auto done = session_->Execute(
        ctx, command,
        [&](imap::UntaggedResponse& r) -> Status {
          if (auto* data = std::get_if<imap::FetchData>(&r.data)) {
            if (seq != 0 && data->seq != seq) return {};  // unsolicited data of another message
            if (data->uid && !uid) uid = data->uid;
            if (data->uid != uid) return {};
            envelope = imap::BuildEnvelope(*data);
          }
          return {};
        },
        imap::EnvelopeLimits());
    if (!done && !is(done.error(), imap::ErrCommandRefused))
      return FailWrap("fetch envelopes", done.error());
    return envelope;
  };
  // First a full fetch by sequence number. If that fails and the UID is still unknown, a second
  // fetch asks for the UID alone, and the call fails only when even that is missing.
  for (uint32_t seq : seqs) {
    std::optional<uint32_t> uid;
    NIMBRA_ASSIGN_OR_RETURN(
        auto envelope,
        fetch_one(CommandBuilder("FETCH").Number(seq).Open().Token(items).Close().Build(), seq,
                  uid));
    if (envelope) {
      result.envelopes.push_back(std::move(*envelope));
      continue;
    }
    if (!uid) {
      // The UID alone is a few bytes: without it there is no row to keep for the message.
      NIMBRA_ASSIGN_OR_RETURN(
          auto ignored,
          fetch_one(CommandBuilder("FETCH").Number(seq).Open().Token("UID").Close().Build(), seq,
                    uid));
      (void)ignored;
    }
    if (!uid) {
      return FailWrap(
          "fetch envelopes",
          Error::With(imap::ErrMalformedResponse, fmt::format("message {} cannot be read", seq)));
    }
    // The UID is known but no envelope could be built.
    result.unreadable_uids.push_back(*uid);
  }
  for (uint32_t want : uids) {
    std::optional<uint32_t> uid = want;
    // A seq of 0 turns off the sequence filter, and the preset uid makes only that UID's response
    // count.
    NIMBRA_ASSIGN_OR_RETURN(
        auto envelope,
        fetch_one(CommandBuilder("UID FETCH").Number(want).Open().Token(items).Close().Build(), 0,
                  uid));
    if (envelope) {
      result.envelopes.push_back(std::move(*envelope));
    } else {
      result.unreadable_uids.push_back(want);
    }
  }
  // Both loops can report the same UID, so the list is sorted and deduplicated.
  std::sort(result.unreadable_uids.begin(), result.unreadable_uids.end());
  result.unreadable_uids.erase(
      std::unique(result.unreadable_uids.begin(), result.unreadable_uids.end()),
      result.unreadable_uids.end());
  return {};
}

Result<FlagSnapshot> IMAPClient::FetchFlags(const Context& ctx, std::string_view folder,
                                            uint32_t last_uid) {
  std::lock_guard lock(mu_);
  if (!session_) return Fail(ErrNotConnected);
  // Selects without CONDSTORE and uses only UIDVALIDITY and EXISTS.
  NIMBRA_ASSIGN_OR_RETURN(Selection selection, Select(ctx, folder, false));
  FlagSnapshot snapshot{.uid_validity = selection.uid_validity};
  // When last_uid is 0 or the folder is empty, this returns an empty snapshot without sending a
  // range.
  if (last_uid == 0 || selection.exists == 0) return snapshot;
  auto done = session_->Execute(
      ctx,
      CommandBuilder("UID FETCH")
          .Token(fmt::format("1:{}", last_uid))
          .Open()
          .Token("UID FLAGS")
          .Close()
          .Build(),
      [&](imap::UntaggedResponse& r) -> Status {
        if (auto* data = std::get_if<imap::FetchData>(&r.data)) {
          // Responses without a UID or FLAGS, or with a UID above last_uid, are skipped.
          if (!data->uid || !data->flags || *data->uid > last_uid) return {};
          snapshot.messages.push_back({*data->uid, imap::MapFlags(*data->flags)});
        } else if (auto* bad = std::get_if<imap::MalformedData>(&r.data); bad && bad->fetch_seq) {
          // A message missing from the list would read as expunged.
          return Fail(Error::With(imap::ErrMalformedResponse, bad->error));
        }
        return {};
      },
      imap::EnvelopeLimits());
  if (!done) return FailWrap("fetch flags", done.error());
  // Sorted by UID, whatever order the server answered in.
  std::sort(snapshot.messages.begin(), snapshot.messages.end(),
            [](const UIDFlags& a, const UIDFlags& b) { return a.uid < b.uid; });
  return snapshot;
}

Result<MessageBody> IMAPClient::FetchBody(const Context& ctx, std::string_view folder,
                                          uint32_t uid) {
  std::lock_guard lock(mu_);
  if (!session_) return Fail(ErrNotConnected);
  NIMBRA_TRY(Select(ctx, folder, false));
  bool found = false;
  std::optional<MessageBody> body;
  // BODY.PEEK[] fetches the whole message without setting \Seen. Only responses for this UID
  // count.
  auto done = session_->Execute(
      ctx, CommandBuilder("UID FETCH").Number(uid).Open().Token("BODY.PEEK[]").Close().Build(),
      [&](imap::UntaggedResponse& r) -> Status {
        auto* data = std::get_if<imap::FetchData>(&r.data);
        if (data == nullptr || data->uid != uid) return {};
        found = true;
        for (const auto& section : data->sections) {
          // Only the top-level section with content is parsed. If several arrive, the last one
          // wins.
          if (!section.section.empty() || !section.content || section.content->empty()) continue;
          auto parsed = ParseFetchedMessage(*section.content);
          if (!parsed) return FailWrap("parse body", parsed.error());
          body = std::move(*parsed);
        }
        return {};
      },
      imap::BodyLimits());
  if (!done) {
    // A parse failure raised in the callback is returned as it is.
    if (!is(done.error(), imap::ErrCommandRefused) && done.error().Text().starts_with("parse body"))
      return Fail(done.error());
    // A refusal that comes after the message was found is an error. A refusal with nothing found
    // falls through to the not-found path below.
    if (found || !is(done.error(), imap::ErrCommandRefused))
      return FailWrap("fetch body", done.error());
  }
  if (!found) return Fail(ErrNotConnected);  // the message is gone; callers rely on this error
  // The server answered for the UID but sent no usable body.
  if (!body) return Fail(fmt::format("no body returned for UID {}", uid));
  return std::move(*body);
}

Status IMAPClient::FetchBodies(const Context& ctx, std::string_view folder,
                               const std::vector<uint32_t>& uids, const BodyHandler& on_body) {
  // An empty list returns before the lock and sends nothing.
  if (uids.empty()) return {};
  std::lock_guard lock(mu_);
  if (!session_) return Fail(ErrNotConnected);
  NIMBRA_TRY(Select(ctx, folder, false));
  const std::set<uint32_t> wanted(uids.begin(), uids.end());
  auto done = session_->Execute(
      ctx,
      CommandBuilder("UID FETCH")
          .Token(imap::FormatSequenceSet(uids))
          .Open()
          .Token("BODY.PEEK[]")
          .Close()
          .Build(),
      [&](imap::UntaggedResponse& r) -> Status {
        auto* data = std::get_if<imap::FetchData>(&r.data);
        // Unsolicited flag updates, and UIDs of a range we did not ask for, carry no body.
        if (data == nullptr || !data->uid || !wanted.contains(*data->uid)) return {};
        for (auto& section : data->sections) {
          if (!section.section.empty() || !section.content) continue;
          auto parsed = ParseFetchedMessage(*section.content);
          section.content.reset();  // the raw bytes are not needed once parsed
          // The handler is called once per message, including parse failures, and decides about
          // them. A failing handler aborts the command, which then surfaces as "fetch bodies".
          if (!parsed) return on_body(*data->uid, FailWrap("parse body", parsed.error()));
          return on_body(*data->uid, std::move(parsed));
        }
        return {};
      },
      imap::BodyLimits());
  if (!done) return FailWrap("fetch bodies", done.error());
  return {};
}

Status IMAPClient::SetFlags(const Context& ctx, std::string_view folder, uint32_t uid,
                            const MessageFlags& flags) {
  std::lock_guard lock(mu_);
  if (!session_) return Fail(ErrNotConnected);
  NIMBRA_TRY(Select(ctx, folder, false));
  // FLAGS.SILENT replaces the whole flag list. With is_read and is_starred set this is "(\\Seen
  // \\Flagged)"; with none set it is "()", which clears every flag.
  std::string list = "(";
  auto add = [&](bool on, std::string_view flag) {
    if (!on) return;
    // A size above 1 means something already follows the "(".
    if (list.size() > 1) list += ' ';
    list += flag;
  };
  add(flags.is_read, "\\Seen");
  add(flags.is_starred, "\\Flagged");
  add(flags.is_answered, "\\Answered");
  add(flags.is_draft, "\\Draft");
  add(flags.is_deleted, "\\Deleted");
  list += ')';
  if (auto stored = Store(ctx, std::to_string(uid), "FLAGS.SILENT", list); !stored)
    return FailWrap("store flags", stored.error());
  return {};
}

Status IMAPClient::AddKeyword(const Context& ctx, std::string_view folder, uint32_t uid,
                              std::string_view keyword) {
  std::lock_guard lock(mu_);
  if (!session_) return Fail(ErrNotConnected);
  // The keyword is checked before Select, so an invalid one sends no command.
  if (!IsValidKeyword(keyword)) return Fail("invalid keyword " + Quoted(keyword));
  NIMBRA_TRY(Select(ctx, folder, false));
  if (auto stored = Store(ctx, std::to_string(uid), "+FLAGS.SILENT", fmt::format("({})", keyword));
      !stored)
    return FailWrap("add keyword " + Quoted(keyword), stored.error());
  return {};
}

Status IMAPClient::RemoveKeyword(const Context& ctx, std::string_view folder, uint32_t uid,
                                 std::string_view keyword) {
  std::lock_guard lock(mu_);
  if (!session_) return Fail(ErrNotConnected);
  // The keyword is checked before Select, so an invalid one sends no command.
  if (!IsValidKeyword(keyword)) return Fail("invalid keyword " + Quoted(keyword));
  NIMBRA_TRY(Select(ctx, folder, false));
  if (auto stored = Store(ctx, std::to_string(uid), "-FLAGS.SILENT", fmt::format("({})", keyword));
      !stored)
    return FailWrap("remove keyword " + Quoted(keyword), stored.error());
  return {};
}

Status IMAPClient::MoveMessage(const Context& ctx, std::string_view folder, uint32_t uid,
                               std::string_view destination) {
  return MoveMessages(ctx, folder, {uid}, destination);
}

Status IMAPClient::MoveMessages(const Context& ctx, std::string_view folder,
                                const std::vector<uint32_t>& uids,
                                std::string_view destination) {
  // An empty list returns before the lock and sends nothing.
  if (uids.empty()) return {};
  std::lock_guard lock(mu_);
  if (!session_) return Fail(ErrNotConnected);
  NIMBRA_TRY(Select(ctx, folder, false));
  const bool has_move = session_->HasCapability("MOVE");
  const bool has_uidplus = session_->HasCapability("UIDPLUS");
  // Works in kMoveChunk-sized pieces. With 5 UIDs and a size of 2, the index ranges are 0-1, 2-3
  // and 4-4.
  for (size_t first = 0; first < uids.size(); first += kMoveChunk) {
    size_t last = std::min(first + kMoveChunk, uids.size()) - 1;
    std::string set = imap::FormatSequenceSet(
        std::vector<uint32_t>(uids.begin() + static_cast<ptrdiff_t>(first),
                              uids.begin() + static_cast<ptrdiff_t>(last) + 1));
    Status moved;
    // Uses MOVE when offered. Otherwise it copies, marks the messages \Deleted and expunges them.
    if (has_move) {
      auto done = session_->Execute(
          ctx, CommandBuilder("UID MOVE").Token(set).Mailbox(destination).Build());
      if (!done) moved = Fail(done.error());
    } else {
      auto copied =
          session_->Execute(ctx, CommandBuilder("UID COPY").Token(set).Mailbox(destination).Build());
      if (!copied) {
        moved = Fail(copied.error());
      } else if (auto flagged = Store(ctx, set, "+FLAGS.SILENT", "(\\Deleted)"); !flagged) {
        moved = flagged;
      } else {
        // Without UIDPLUS the plain EXPUNGE removes every \Deleted message in the folder, not only
        // this chunk.
        auto expunge = has_uidplus ? CommandBuilder("UID EXPUNGE").Token(set).Build()
                                   : CommandBuilder("EXPUNGE").Build();
        if (auto done = session_->Execute(ctx, expunge); !done) moved = Fail(done.error());
      }
    }
    // Earlier chunks stay moved when a later one fails. The error names the failed chunk's index
    // range.
    if (!moved) return FailWrap(fmt::format("move messages (chunk {}-{})", first, last), moved.error());
  }
  return {};
}

Status IMAPClient::DeleteMessages(const Context& ctx, std::string_view folder,
                                  const std::vector<uint32_t>& uids) {
  if (uids.empty()) return {};
  std::lock_guard lock(mu_);
  if (!session_) return Fail(ErrNotConnected);
  NIMBRA_TRY(Select(ctx, folder, false));
  if (auto stored = Store(ctx, imap::FormatSequenceSet(uids), "+FLAGS.SILENT", "(\\Deleted)");
      !stored)
    return FailWrap("store \\Deleted", stored.error());
  // Plain EXPUNGE removes every message in the folder marked \Deleted.
  if (auto done = session_->Execute(ctx, CommandBuilder("EXPUNGE").Build()); !done)
    return FailWrap("expunge", done.error());
  return {};
}

Status IMAPClient::MarkAllAsRead(const Context& ctx, std::string_view folder) {
  std::lock_guard lock(mu_);
  if (!session_) return Fail(ErrNotConnected);
  NIMBRA_TRY(Select(ctx, folder, false));
  // As a UID set, "1:*" covers every message in the folder.
  if (auto stored = Store(ctx, "1:*", "+FLAGS.SILENT", "(\\Seen)"); !stored)
    return FailWrap("store \\Seen", stored.error());
  return {};
}

Status IMAPClient::MarkMessagesAsRead(const Context& ctx, std::string_view folder,
                                      const std::vector<uint32_t>& uids) {
  if (uids.empty()) return {};
  std::lock_guard lock(mu_);
  if (!session_) return Fail(ErrNotConnected);
  NIMBRA_TRY(Select(ctx, folder, false));
  if (auto stored = Store(ctx, imap::FormatSequenceSet(uids), "+FLAGS.SILENT", "(\\Seen)"); !stored)
    return FailWrap("store \\Seen", stored.error());
  return {};
}

Status IMAPClient::AppendMessage(const Context& ctx, std::string_view folder,
                                 std::string_view message, const MessageFlags& flags) {
  std::lock_guard lock(mu_);
  if (!session_) return Fail(ErrNotConnected);
  // Appends without selecting. \Deleted is never passed on, the flag list may be "()", and the
  // message goes out as a literal.
  CommandBuilder append("APPEND");
  append.Mailbox(folder).Open();
  for (auto [on, flag] :
       {std::pair{flags.is_read, "\\Seen"}, std::pair{flags.is_starred, "\\Flagged"},
        std::pair{flags.is_answered, "\\Answered"}, std::pair{flags.is_draft, "\\Draft"}}) {
    if (on) append.Token(flag);
  }
  append.Close().Literal(message);
  if (auto done = session_->Execute(ctx, append.Build()); !done)
    return FailWrap("append to " + Quoted(folder), done.error());
  return {};
}

Result<std::vector<uint32_t>> IMAPClient::FindByMessageID(const Context& ctx,
                                                          std::string_view folder,
                                                          std::string_view message_id) {
  std::lock_guard lock(mu_);
  if (!session_) return Fail(ErrNotConnected);
  NIMBRA_TRY(Select(ctx, folder, false));
  std::vector<uint32_t> uids;
  // Builds UID SEARCH HEADER Message-ID "<id>". The UIDs are returned as the server sent them,
  // without sorting or deduplication.
  auto done = session_->Execute(
      ctx,
      CommandBuilder("UID SEARCH").Token("HEADER").Token("Message-ID").String(message_id).Build(),
      [&](imap::UntaggedResponse& r) -> Status {
        if (auto* found = std::get_if<imap::SearchData>(&r.data)) {
          uids.insert(uids.end(), found->numbers.begin(), found->numbers.end());
        }
        return {};
      });
  if (!done) return FailWrap("search " + Quoted(folder) + " by message id", done.error());
  return uids;
}

Result<std::vector<uint32_t>> IMAPClient::SearchArrivedSince(const Context& ctx,
                                                             std::string_view folder,
                                                             Timestamp since, uint32_t last_uid) {
  std::lock_guard lock(mu_);
  if (!session_) return Fail(ErrNotConnected);
  NIMBRA_TRY(Select(ctx, folder, false));
  CommandBuilder search("UID SEARCH");
  // The date is written as day-Mon-year with no leading zero, e.g. "5-Mar-<year>".
  if (since > Timestamp{}) {
    // SINCE compares the day alone (RFC 3501 date: 1-Feb-1994).
    const auto day = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(since));
    static constexpr std::array<const char*, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    search.Token("SINCE").Token(fmt::format("{}-{}-{}", unsigned(day.day()),
                                            kMonths[unsigned(day.month()) - 1], int(day.year())));
  }
  // last_uid limits the search to UIDs 1 through last_uid. ALL is added only when neither key is
  // set, since SEARCH needs at least one key.
  if (last_uid != 0) {
    search.Token("UID").Token(fmt::format("1:{}", last_uid));
  } else if (since <= Timestamp{}) {
    search.Token("ALL");
  }
  std::vector<uint32_t> uids;
  auto done = session_->Execute(ctx, search.Build(), [&](imap::UntaggedResponse& r) -> Status {
    if (auto* found = std::get_if<imap::SearchData>(&r.data)) {
      uids.insert(uids.end(), found->numbers.begin(), found->numbers.end());
    }
    return {};
  });
  if (!done) return FailWrap("search " + Quoted(folder) + " by arrival", done.error());
  // Several SEARCH replies may overlap, so the UIDs are sorted and deduplicated.
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  return uids;
}

Status IMAPClient::Subscribe(const Context& ctx, std::string_view folder) {
  std::lock_guard lock(mu_);
  if (!session_) return Fail(ErrNotConnected);
  // Subscribing needs no selected folder.
  if (auto done = session_->Execute(ctx, CommandBuilder("SUBSCRIBE").Mailbox(folder).Build()); !done)
    return FailWrap("subscribe " + Quoted(folder), done.error());
  return {};
}

Status IMAPClient::Unsubscribe(const Context& ctx, std::string_view folder) {
  std::lock_guard lock(mu_);
  if (!session_) return Fail(ErrNotConnected);
  if (auto done = session_->Execute(ctx, CommandBuilder("UNSUBSCRIBE").Mailbox(folder).Build());
      !done)
    return FailWrap("unsubscribe " + Quoted(folder), done.error());
  return {};
}

}  // namespace nimbra
