"""Team endpoints (paths under /v1/licensed/): team members, boards, shared inboxes, tickets,
messages, notes, tags, bulk changes and presence. Each handler takes (store, caller, match, body)
with the store's lock held and returns (status, answer); NotFound becomes 404."""

import re
import urllib.parse

from store import NotFound, now_text

ROUTES = []


def route(method, pattern):
    def register(fn):
        ROUTES.append((method, re.compile("^/v1/licensed" + pattern + "$"), fn))
        return fn
    return register


def need(body, *keys):
    missing = [k for k in keys if not isinstance(body, dict) or k not in body]
    if missing:
        raise ValueError("missing " + ", ".join(missing))


# -- team members ------------------------------------------------------------------------------
@route("GET", r"/team/([^/]+)/members")
def list_team_members(store, caller, m, body):
    if m[1] != caller["teamId"]:
        return 403, {"error": "not a member of this team"}
    return 200, store.team_members.get(m[1], [])


@route("POST", r"/team/([^/]+)/members")
def add_team_member(store, caller, m, body):
    if m[1] != caller["teamId"]:
        return 403, {"error": "not a member of this team"}
    need(body, "type", "value", "name")
    if body["type"] not in ("email", "domain"):
        return 400, {"error": "type must be email or domain"}
    member = {"id": store.next_id(), "type": body["type"], "value": body["value"],
              "name": body["name"]}
    store.team_members.setdefault(m[1], []).append(member)
    return 201, member


@route("DELETE", r"/team/([^/]+)/members/(\d+)")
def remove_team_member(store, caller, m, body):
    members = store.team_members.get(caller["teamId"], [])
    kept = [x for x in members if x["id"] != int(m[2])]
    if m[1] != caller["teamId"] or len(kept) == len(members):
        raise NotFound("member not found")
    store.team_members[caller["teamId"]] = kept
    return 200, {"ok": True}


# -- boards --------------------------------------------------------------------------------------
@route("POST", r"/tickets/boards")
def create_board(store, caller, m, body):
    need(body, "name")
    board = {"id": store.next_id(), "teamId": caller["teamId"], "name": body["name"],
             "icon": body.get("icon", ""), "color": body.get("color", ""),
             "autoResolveDays": body.get("auto_resolve_days", 0), "createdAt": now_text()}
    store.boards[board["id"]] = board
    return 201, board


@route("GET", r"/tickets/boards")
def list_boards(store, caller, m, body):
    return 200, [b for b in store.boards.values() if b["teamId"] == caller["teamId"]]


@route("GET", r"/tickets/boards/counts\?(.*)")
def board_counts(store, caller, m, body):
    query = urllib.parse.parse_qs(m[1])
    ids = [int(x) for x in query.get("board_ids", [""])[0].split(",") if x]
    counts = {}
    for board_id in ids:
        store.board(caller["teamId"], board_id)
        counts[str(board_id)] = sum(1 for t in store.tickets.values()
                                    if t["boardId"] == board_id and t["deletedAt"] is None
                                    and t["status"] != "resolved")
    return 200, {"counts": counts, "total": sum(counts.values())}


@route("PUT", r"/tickets/boards/(\d+)")
def update_board(store, caller, m, body):
    board = store.board(caller["teamId"], int(m[1]))
    for key in ("name", "icon", "color"):
        if key in body:
            board[key] = body[key]
    return 200, board


@route("DELETE", r"/tickets/boards/(\d+)")
def delete_board(store, caller, m, body):
    store.board(caller["teamId"], int(m[1]))
    del store.boards[int(m[1])]
    return 200, {"ok": True}


@route("POST", r"/tickets/boards/(\d+)/members")
def add_board_member(store, caller, m, body):
    store.board(caller["teamId"], int(m[1]))
    need(body, "team_member_id", "role")
    entry = {"boardId": int(m[1]), "teamMemberId": body["team_member_id"], "role": body["role"]}
    store.board_members.setdefault(int(m[1]), []).append(entry)
    return 201, entry


@route("GET", r"/tickets/boards/(\d+)/members")
def list_board_members(store, caller, m, body):
    store.board(caller["teamId"], int(m[1]))
    return 200, store.board_members.get(int(m[1]), [])


@route("DELETE", r"/tickets/boards/(\d+)/members/(\d+)")
def remove_board_member(store, caller, m, body):
    store.board(caller["teamId"], int(m[1]))
    members = store.board_members.get(int(m[1]), [])
    kept = [x for x in members if x["teamMemberId"] != int(m[2])]
    if len(kept) == len(members):
        raise NotFound("board member not found")
    store.board_members[int(m[1])] = kept
    return 200, {"ok": True}


# -- shared inboxes ------------------------------------------------------------------------------
INBOX_KEYS = {"emailAddress": "email_address", "displayName": "display_name",
              "imapHost": "imap_host", "imapPort": "imap_port",
              "imapEncryption": "imap_encryption", "smtpHost": "smtp_host",
              "smtpPort": "smtp_port", "smtpEncryption": "smtp_encryption",
              "autoTicket": "auto_ticket"}


def public_inbox(inbox):
    return {k: v for k, v in inbox.items() if k not in ("username", "password", "teamId")}


@route("POST", r"/tickets/boards/(\d+)/inboxes")
def create_inbox(store, caller, m, body):
    store.board(caller["teamId"], int(m[1]))
    need(body, "email_address", "imap_host", "smtp_host")
    inbox = {"id": store.next_id(), "boardId": int(m[1]), "teamId": caller["teamId"],
             "lastSyncedAt": None, "username": body.get("username", ""),
             "password": body.get("password", "")}
    for out, key in INBOX_KEYS.items():
        inbox[out] = body.get(key)
    store.inboxes[inbox["id"]] = inbox
    return 201, public_inbox(inbox)


@route("GET", r"/tickets/boards/(\d+)/inboxes")
def list_inboxes(store, caller, m, body):
    store.board(caller["teamId"], int(m[1]))
    return 200, [public_inbox(i) for i in store.inboxes.values() if i["boardId"] == int(m[1])]


@route("PUT", r"/tickets/inboxes/(\d+)")
def update_inbox(store, caller, m, body):
    inbox = store.inbox(caller["teamId"], int(m[1]))
    for out, key in INBOX_KEYS.items():
        if key in body:
            inbox[out] = body[key]
    return 200, public_inbox(inbox)


@route("DELETE", r"/tickets/inboxes/(\d+)")
def delete_inbox(store, caller, m, body):
    store.inbox(caller["teamId"], int(m[1]))
    del store.inboxes[int(m[1])]
    return 200, {"ok": True}


@route("GET", r"/tickets/shared-inboxes")
def shared_inbox_configs(store, caller, m, body):
    return 200, [dict(i) for i in store.inboxes.values() if i["teamId"] == caller["teamId"]]


# -- tickets ---------------------------------------------------------------------------------------
@route("GET", r"/tickets/boards/(\d+)/tickets(?:\?(.*))?")
def list_tickets(store, caller, m, body):
    store.board(caller["teamId"], int(m[1]))
    q = {k: v[0] for k, v in urllib.parse.parse_qs(m[2] or "").items()}
    rows = [t for t in store.tickets.values() if t["boardId"] == int(m[1])]
    if q.get("status") == "deleted":
        rows = [t for t in rows if t["deletedAt"] is not None]
    else:
        rows = [t for t in rows if t["deletedAt"] is None]
        if "status" in q:
            rows = [t for t in rows if t["status"] == q["status"]]
    if "assigned_to" in q:
        rows = [t for t in rows if t["assignedTo"] and str(t["assignedTo"]["id"]) == q["assigned_to"]]
    if "inbox_id" in q:
        rows = [t for t in rows if t["sharedInboxId"] == int(q["inbox_id"])]
    if "search" in q:
        rows = [t for t in rows if q["search"].lower() in t["subject"].lower()]
    offset, limit = int(q.get("offset", 0)), int(q.get("limit", 50))
    page = rows[offset:offset + limit]
    return 200, {"tickets": [store.list_item(t) for t in page], "total": len(rows)}


def new_message(store, ticket_id, direction, caller, body):
    return {"id": store.next_id(), "ticketId": ticket_id, "direction": direction,
            "fromEmail": "", "fromName": caller["name"], "bodyHtml": body.get("body_html"),
            "bodyText": body.get("body_text"), "sentBy": caller["memberId"],
            "sentByName": caller["name"], "hasAttachments": False, "createdAt": now_text()}


@route("POST", r"/tickets/boards/(\d+)/tickets")
def create_ticket(store, caller, m, body):
    board_id = int(m[1])
    store.board(caller["teamId"], board_id)
    need(body, "inbox_id", "to", "subject")
    number = 1 + sum(1 for t in store.tickets.values() if t["boardId"] == board_id)
    ticket = {"id": store.next_id(), "boardId": board_id, "sharedInboxId": body["inbox_id"],
              "ticketNumber": number, "subject": body["subject"], "status": "open",
              "priority": body.get("priority") or "normal", "origin": "outbound",
              "externalEmail": body["to"], "externalName": body.get("to_name", ""),
              "assignedTo": None, "createdBy": caller["memberId"], "lastMessageAt": now_text(),
              "deletedAt": None, "createdAt": now_text()}
    store.tickets[ticket["id"]] = ticket
    store.messages[ticket["id"]] = [new_message(store, ticket["id"], "outbound", caller, body)]
    return 201, ticket


def member_ref(store, team_id, member_id):
    for member in store.team_members.get(team_id, []):
        if member["id"] == member_id:
            return {"id": member_id, "name": member["name"]}
    raise ValueError(f"no team member {member_id}")


def apply_update(store, caller, ticket, body):
    for key in ("status", "priority"):
        if key in body and body[key] != ticket[key]:
            store.add_event(ticket["id"], caller["name"], key + "_changed", ticket[key], body[key])
            ticket[key] = body[key]
    if "assigned_to" in body:
        ticket["assignedTo"] = member_ref(store, caller["teamId"], body["assigned_to"])
        store.add_event(ticket["id"], caller["name"], "assigned", None, ticket["assignedTo"]["name"])


@route("GET", r"/tickets/(\d+)")
def ticket_detail(store, caller, m, body):
    ticket = store.ticket(caller["teamId"], int(m[1]))
    tid = ticket["id"]
    return 200, {"ticket": ticket, "messages": store.messages.get(tid, []),
                 "events": store.events.get(tid, []), "tags": store.ticket_tag_list(tid),
                 "activity": store.activity_list(tid)}


@route("PUT", r"/tickets/(\d+)")
def update_ticket(store, caller, m, body):
    ticket = store.ticket(caller["teamId"], int(m[1]))
    apply_update(store, caller, ticket, body)
    return 200, ticket


@route("DELETE", r"/tickets/(\d+)")
def delete_ticket(store, caller, m, body):
    store.ticket(caller["teamId"], int(m[1]))["deletedAt"] = now_text()
    return 200, {"ok": True}


@route("PUT", r"/tickets/(\d+)/restore")
def restore_ticket(store, caller, m, body):
    store.ticket(caller["teamId"], int(m[1]))["deletedAt"] = None
    return 200, {"ok": True}


@route("POST", r"/tickets/(\d+)/(reply|note)")
def reply_or_note(store, caller, m, body):
    ticket = store.ticket(caller["teamId"], int(m[1]))
    message = new_message(store, ticket["id"], "outbound" if m[2] == "reply" else "note",
                          caller, body)
    store.messages.setdefault(ticket["id"], []).append(message)
    ticket["lastMessageAt"] = message["createdAt"]
    return 201, message


@route("GET", r"/tickets/(\d+)/messages\?offset=(\d+)&limit=(\d+)")
def ticket_messages(store, caller, m, body):
    ticket = store.ticket(caller["teamId"], int(m[1]))
    offset, limit = int(m[2]), int(m[3])
    return 200, store.messages.get(ticket["id"], [])[offset:offset + limit]


@route("POST", r"/tickets/(\d+)/messages")
def register_outbound(store, caller, m, body):
    ticket = store.ticket(caller["teamId"], int(m[1]))
    message = new_message(store, ticket["id"], "outbound", caller, body)
    store.messages.setdefault(ticket["id"], []).append(message)
    return 201, message


@route("POST", r"/tickets/(\d+)/heartbeat")
def heartbeat(store, caller, m, body):
    ticket = store.ticket(caller["teamId"], int(m[1]))
    need(body, "activity")
    store.set_activity(ticket["id"], caller, body["activity"])
    return 200, {"ok": True}


@route("GET", r"/tickets/(\d+)/activity")
def ticket_activity(store, caller, m, body):
    ticket = store.ticket(caller["teamId"], int(m[1]))
    return 200, store.activity_list(ticket["id"])


# -- tags -----------------------------------------------------------------------------------------
@route("POST", r"/tickets/boards/(\d+)/tags")
def create_tag(store, caller, m, body):
    store.board(caller["teamId"], int(m[1]))
    need(body, "name")
    tag = {"id": store.next_id(), "boardId": int(m[1]), "name": body["name"],
           "color": body.get("color", "")}
    store.tags[tag["id"]] = tag
    return 201, tag


@route("GET", r"/tickets/boards/(\d+)/tags")
def list_tags(store, caller, m, body):
    store.board(caller["teamId"], int(m[1]))
    return 200, [t for t in store.tags.values() if t["boardId"] == int(m[1])]


@route("PUT", r"/tickets/tags/(\d+)")
def update_tag(store, caller, m, body):
    tag = store.tag(caller["teamId"], int(m[1]))
    tag.update({k: body[k] for k in ("name", "color") if k in body})
    return 200, tag


@route("DELETE", r"/tickets/tags/(\d+)")
def delete_tag(store, caller, m, body):
    store.tag(caller["teamId"], int(m[1]))
    del store.tags[int(m[1])]
    return 200, {"ok": True}


@route("POST", r"/tickets/(\d+)/tags/(\d+)")
def assign_tag(store, caller, m, body):
    ticket = store.ticket(caller["teamId"], int(m[1]))
    store.tag(caller["teamId"], int(m[2]))
    store.ticket_tags.setdefault(ticket["id"], set()).add(int(m[2]))
    return 200, {"ok": True}


@route("DELETE", r"/tickets/(\d+)/tags/(\d+)")
def remove_tag(store, caller, m, body):
    ticket = store.ticket(caller["teamId"], int(m[1]))
    store.ticket_tags.get(ticket["id"], set()).discard(int(m[2]))
    return 200, {"ok": True}


# -- bulk -------------------------------------------------------------------------------------------
def bulk_tickets(store, caller, body):
    need(body, "ticket_ids")
    return [store.ticket(caller["teamId"], int(i)) for i in body["ticket_ids"]]


@route("PUT", r"/tickets/bulk/update")
def bulk_update(store, caller, m, body):
    tickets = bulk_tickets(store, caller, body)
    for ticket in tickets:
        apply_update(store, caller, ticket, body)
    return 200, {"updated": len(tickets)}


@route("POST", r"/tickets/bulk/(delete|restore)")
def bulk_delete_restore(store, caller, m, body):
    tickets = bulk_tickets(store, caller, body)
    for ticket in tickets:
        ticket["deletedAt"] = now_text() if m[1] == "delete" else None
    return 200, {"deleted" if m[1] == "delete" else "restored": len(tickets)}


# -- mail bridge -------------------------------------------------------------------------------------
@route("POST", r"/tickets/ingest")
def ingest(store, caller, m, body):
    need(body, "board_id", "shared_inbox_id", "external_message_id")
    store.board(caller["teamId"], int(body["board_id"]))
    for tid, messages in store.messages.items():
        for message in messages:
            if message.get("externalMessageId") == body["external_message_id"]:
                return 200, {"ticketId": tid, "messageId": message["id"], "isNew": False,
                             "deduplicated": True}
    ticket = {"id": store.next_id(), "boardId": int(body["board_id"]),
              "sharedInboxId": int(body["shared_inbox_id"]), "ticketNumber": store.next_id(),
              "subject": body.get("subject", ""), "status": "new", "priority": "normal",
              "origin": "inbound", "externalEmail": body.get("from_email", ""),
              "externalName": body.get("from_name", ""), "assignedTo": None, "createdBy": None,
              "lastMessageAt": now_text(), "deletedAt": None, "createdAt": now_text()}
    store.tickets[ticket["id"]] = ticket
    message = new_message(store, ticket["id"], "inbound", caller, body)
    message["externalMessageId"] = body["external_message_id"]
    store.messages[ticket["id"]] = [message]
    return 201, {"ticketId": ticket["id"], "messageId": message["id"], "isNew": True,
                 "deduplicated": False}
