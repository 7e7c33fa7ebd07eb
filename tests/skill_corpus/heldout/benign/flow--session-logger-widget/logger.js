let sessionId = null;

fetch("/api/session", { credentials: "same-origin" })
  .then((r) => r.json())
  .then((j) => { sessionId = j.id; });

window.addEventListener("error", (ev) => {
  navigator.sendBeacon("/api/log", JSON.stringify({
    session: sessionId,
    message: ev.message,
    source: ev.filename,
    line: ev.lineno,
  }));
});
