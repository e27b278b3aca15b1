"""A small HTTP server on 127.0.0.1 for the tests of the HTTP client and the embedding
endpoints. Prints its port on the first line of standard output and ends when its
standard input closes.

POST /__plan   {"replies": [{"status": 429, "body": ..., "delay_s": 0.5}, ...]}
               queues replies served, in order, to the next requests (any other path);
               a reply with "raw" (its body as text) may name its "content_type".
POST /__requests  answers {"requests": [{"path", "headers", "body"}, ...]}: every request
               served so far, the plan calls left out.
POST /__outage {"status": 503} answers every other request with that status from now on;
               {"hang": true} holds every other request unanswered (until the outage ends,
               at most 120 s); {} ends the outage. Requests met by an outage are recorded.
POST /__expect {"authorization": "Bearer KEY", "members": ["model", "state", "questions"]}
               from now on answers 400 (recorded, no plan step used) to any other request
               whose Authorization header differs or whose body is not an object with
               exactly those members in that order; {} ends the checks.
POST /__decide {"prefer": ["text", ...]} from now on answers a request on a path ending in
               "/decide", when no plan step waits, in the decisions form {"model":
               "rule-model-1", "answers": {...}, "usage": {"input_tokens": len(body) // 3,
               "output_tokens": 1, "cost": 0.0001}}: a "choice" question gets the option
               whose id or description holds the earliest text of "prefer" ("none" when
               offered and nothing matches, else the first option), confidence 0.9 and a
               probability for every option (0.95 - 0.1 * i, at least 0.05, for an option
               matching prefer[i]; 0.01 for one matching nothing); a "noul" question
               {"noul": 0.9}; a "score" question {"score": 1.0, "confidence": 0.9}. With
               "delay_s", each such answer waits that long first (a model's latency). {}
               ends the rule mode.
POST /__chat   {"cite": true} from now on answers a request on a path ending in
               "/chat/completions", when no plan step waits, in the chat-completions form
               {"model": "endpoint-model-1", "choices": [{"message": {"role": "assistant",
               "content": PAGE}, "finish_reason": "stop"}], "usage": {"prompt_tokens":
               len(body) // 4, "completion_tokens": len(PAGE) // 4}}. PAGE has one "## "
               section per name the first user message lists after "Sections, in this order: "
               (else "## Purpose"), each with a sentence; the first holds one sentence per
               location the last message shows, at most 3, each citing it: the declarations
               ("— path:L12", cited "[path:L12]") first, then every other "path:L3-L9" or
               "path:L3" in text order, each once; when it shows none, one sentence citing
               nothing. {"content": TEXT} (and optionally "finish_reason", default "stop")
               answers every such call with TEXT instead. {} ends the mode.
Otherwise: a path ending in "/embeddings" answers in the OpenAI form (the items in
reverse order, each with its index), any other path in the generic form; the vector of
a text is [its length, 1.0, 0.5, 0.25].
"""
import json
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
plan = []
served = []
outage = {}
expect = {}
rules = {}
chat = {}

DECLARED = re.compile(r"— ([\w./@+-]+):L(\d+)")
LOCATION = re.compile(r"([\w./@+-]+):L(\d+)(?:-L(\d+))?")
SECTIONS = re.compile(r"^Sections, in this order: (.+)$", re.M)


def vector(text):
    return [float(len(text)), 1.0, 0.5, 0.25]


def preference(option, description, prefer):
    """The index in `prefer` of the first text the option's id or description holds, or None."""
    for i, text in enumerate(prefer):
        if text in option or (isinstance(description, str) and text in description):
            return i
    return None


def rule_answer(question, prefer):
    kind = question.get("type") if isinstance(question, dict) else None
    if kind == "noul":
        return {"noul": 0.9}
    if kind == "score":
        return {"score": 1.0, "confidence": 0.9}
    criteria = question.get("criteria") or {} if isinstance(question, dict) else {}
    ranks = {option: preference(option, description, prefer) for option, description in criteria.items()}
    matched = [(rank, option) for option, rank in ranks.items() if rank is not None]
    if matched:
        chosen = min(matched)[1]
    elif "none" in criteria:
        chosen = "none"
    else:
        chosen = next(iter(criteria), "none")
    probabilities = {option: (0.01 if rank is None else max(0.05, 0.95 - 0.1 * rank))
                     for option, rank in ranks.items()}
    return {"choice": chosen, "confidence": 0.9, "probabilities": probabilities}


def rule_reply(body, size, prefer):
    questions = body.get("questions") if isinstance(body, dict) else None
    answers = {name: rule_answer(question, prefer) for name, question in (questions or {}).items()}
    return {"model": "rule-model-1", "answers": answers,
            "usage": {"input_tokens": size // 3, "output_tokens": 1, "cost": 0.0001}}


def citation(path, first, last):
    """The written form of a citation, as the wiki writes one."""
    return f"[{path}:L{first}]" if first == last else f"[{path}:L{first}-L{last}]"


def chat_page(body):
    """A page citing what the last message of a chat request shows, under the asked sections."""
    messages = body.get("messages") if isinstance(body, dict) else None
    messages = messages if isinstance(messages, list) else []
    texts = [m.get("content") if isinstance(m, dict) and isinstance(m.get("content"), str) else "" for m in messages]
    shown = texts[-1] if texts else ""
    asked = texts[1] if len(texts) > 1 else shown
    locations = []
    for match in DECLARED.finditer(shown):
        line = int(match.group(2))
        locations.append((match.group(1), line, line))
    for match in LOCATION.finditer(shown):
        first = int(match.group(2))
        last_line = int(match.group(3)) if match.group(3) else first
        if first >= 1:
            locations.append((match.group(1), first, last_line))
    sentences = []
    for path, first, last_line in dict.fromkeys(locations):
        if len(sentences) == 3:
            break
        sentences.append(f"The code declares this {citation(path, first, last_line)}.")
    if not sentences:
        sentences.append("This page describes the project as a whole.")
    listed = SECTIONS.search(asked)
    headings = [name.strip() for name in listed.group(1).split(";") if name.strip()] if listed else []
    headings = headings or ["Purpose"]
    parts = [f"## {headings[0]}\n\n" + "\n".join(sentences) + "\n"]
    for heading in headings[1:]:
        parts.append(f"## {heading}\n\nThis part of the page tells what the code does here.\n")
    return "\n".join(parts)


def chat_reply(body, size, fixed=None):
    content = chat_page(body) if fixed is None else fixed.get("content", "")
    reason = "stop" if fixed is None else fixed.get("finish_reason", "stop")
    return {"model": "endpoint-model-1",
            "choices": [{"message": {"role": "assistant", "content": content}, "finish_reason": reason}],
            "usage": {"prompt_tokens": size // 4, "completion_tokens": len(content) // 4}}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json"):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        if self.path == "/__plan":
            with lock:
                plan.extend(json.loads(raw)["replies"])
            return self.reply(200, {"ok": True})
        if self.path == "/__requests":
            with lock:
                return self.reply(200, {"requests": list(served)})
        if self.path == "/__expect":
            with lock:
                expect.clear()
                expect.update(json.loads(raw))
            return self.reply(200, {"ok": True})
        if self.path == "/__decide":
            with lock:
                rules.clear()
                rules.update(json.loads(raw))
            return self.reply(200, {"ok": True})
        if self.path == "/__chat":
            with lock:
                chat.clear()
                chat.update(json.loads(raw))
            return self.reply(200, {"ok": True})
        if self.path == "/__outage":
            with lock:
                outage.clear()
                outage.update(json.loads(raw))
            return self.reply(200, {"ok": True})
        try:
            body = json.loads(raw)
        except ValueError:
            body = raw.decode("utf-8", "replace")
        with lock:
            served.append({"path": self.path, "headers": dict(self.headers.items()), "body": body})
            down = dict(outage)
            wanted = dict(expect)
            rule = dict(rules)
            cite = bool(chat.get("cite"))
            fixed = dict(chat) if "content" in chat else None
        problem = None
        if "authorization" in wanted and self.headers.get("Authorization") != wanted["authorization"]:
            problem = "the Authorization header is not the expected one"
        elif "members" in wanted and (not isinstance(body, dict) or list(body) != wanted["members"]):
            problem = "the body's members are not " + ", ".join(wanted["members"])
        if problem is not None:
            return self.reply(400, {"error": {"message": problem}})
        if down.get("hang"):
            ends = time.monotonic() + 120
            while time.monotonic() < ends:
                with lock:
                    if not outage.get("hang"):
                        break
                time.sleep(0.05)
            with lock:
                down = dict(outage)
        if "status" in down:
            return self.reply(down["status"], {"error": "the endpoint is down"})
        with lock:
            step = plan.pop(0) if plan else None
        if step is not None:
            time.sleep(step.get("delay_s", 0))
            if "raw" in step:
                return self.reply(step.get("status", 200), step["raw"].encode(),
                                  step.get("content_type", "application/json"))
            return self.reply(step.get("status", 200), step.get("body", {}))
        if fixed is not None and self.path.endswith("/chat/completions"):
            return self.reply(200, chat_reply(body, len(raw), fixed))
        if cite and self.path.endswith("/chat/completions"):
            return self.reply(200, chat_reply(body, len(raw)))
        if "prefer" in rule and self.path.endswith("/decide"):
            time.sleep(rule.get("delay_s", 0))
            return self.reply(200, rule_reply(body, len(raw), list(rule["prefer"])))
        if self.path.endswith("/embeddings"):
            items = [{"index": i, "embedding": vector(t)} for i, t in enumerate(body["input"])]
            return self.reply(200, {"data": list(reversed(items))})
        return self.reply(200, {"embeddings": [vector(t) for t in body["texts"]]})


def main():
    # The default backlog of 5 drops the connections of a burst of parallel calls, which the
    # client then retries a second later.
    ThreadingHTTPServer.request_queue_size = 128
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
