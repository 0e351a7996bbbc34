"""The service's state, in memory: teams and their members, boards, shared inboxes, tickets with
their messages, events and tags, and who is looking at which ticket. Records are kept in the
camelCase shape in which the service answers. Every method takes the one lock."""

import datetime
import itertools
import threading


def now_text() -> str:
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


class NotFound(Exception):
    pass


class Store:
    def __init__(self):
        self.lock = threading.Lock()
        self.activity_changed = threading.Condition(self.lock)
        self._ids = itertools.count(1)
        self.tokens = {}  # token -> {"teamId", "memberId", "name"}
        self.team_members = {}  # team id -> [member]
        self.boards = {}  # id -> board
        self.board_members = {}  # board id -> [{"teamMemberId", "role"}]
        self.inboxes = {}  # id -> inbox (with its credentials, never answered back)
        self.tickets = {}  # id -> ticket
        self.messages = {}  # ticket id -> [message]
        self.events = {}  # ticket id -> [event]
        self.tags = {}  # id -> tag
        self.ticket_tags = {}  # ticket id -> set of tag ids
        self.activity = {}  # ticket id -> {member id: activity record}
        self.activity_version = 0
        self.stream_lines = {}  # ticket id -> [raw line], sent to open streams as they come

    def next_id(self) -> int:
        return next(self._ids)

    # -- teams -------------------------------------------------------------------------------
    def add_team_token(self, team_id: str, token: str, name: str) -> dict:
        with self.lock:
            member = {"id": self.next_id(), "type": "email", "value": name, "name": name}
            self.team_members.setdefault(team_id, []).append(member)
            self.tokens[token] = {"teamId": team_id, "memberId": member["id"], "name": name}
            return member

    def who(self, token: str) -> dict | None:
        with self.lock:
            return self.tokens.get(token)

    # -- lookups that enforce the caller's team ------------------------------------------------
    def board(self, team_id: str, board_id: int) -> dict:
        board = self.boards.get(board_id)
        if board is None or board["teamId"] != team_id:
            raise NotFound(f"board {board_id} not found")
        return board

    def ticket(self, team_id: str, ticket_id: int) -> dict:
        ticket = self.tickets.get(ticket_id)
        if ticket is None:
            raise NotFound(f"ticket {ticket_id} not found")
        self.board(team_id, ticket["boardId"])
        return ticket

    def tag(self, team_id: str, tag_id: int) -> dict:
        tag = self.tags.get(tag_id)
        if tag is None:
            raise NotFound(f"tag {tag_id} not found")
        self.board(team_id, tag["boardId"])
        return tag

    def inbox(self, team_id: str, inbox_id: int) -> dict:
        inbox = self.inboxes.get(inbox_id)
        if inbox is None:
            raise NotFound(f"inbox {inbox_id} not found")
        self.board(team_id, inbox["boardId"])
        return inbox

    def ticket_tag_list(self, ticket_id: int) -> list:
        return [self.tags[t] for t in sorted(self.ticket_tags.get(ticket_id, ())) if t in self.tags]

    def list_item(self, ticket: dict) -> dict:
        item = {k: ticket[k] for k in ("id", "boardId", "ticketNumber", "subject", "status",
                                       "priority", "origin", "externalEmail", "externalName",
                                       "assignedTo", "lastMessageAt", "deletedAt", "createdAt")}
        inbox = self.inboxes.get(ticket["sharedInboxId"])
        item["inboxEmail"] = inbox["emailAddress"] if inbox else ""
        item["tags"] = self.ticket_tag_list(ticket["id"])
        return item

    def add_event(self, ticket_id: int, actor: str, kind: str, old, new):
        self.events.setdefault(ticket_id, []).append({
            "id": self.next_id(), "ticketId": ticket_id, "actorName": actor, "eventType": kind,
            "oldValue": old, "newValue": new, "createdAt": now_text()})

    # -- presence -------------------------------------------------------------------------------
    def set_activity(self, ticket_id: int, member: dict, activity: str):
        """REQUIRES: the lock held."""
        current = self.activity.setdefault(ticket_id, {})
        if activity == "left":
            current.pop(member["memberId"], None)
        else:
            current[member["memberId"]] = {"ticketId": ticket_id,
                                           "teamMemberId": member["memberId"],
                                           "memberName": member["name"], "activity": activity}
        self.activity_version += 1
        self.activity_changed.notify_all()

    def activity_list(self, ticket_id: int) -> list:
        return list(self.activity.get(ticket_id, {}).values())
