// The agent coordinator's pure rules: the approval queue, the agent fields a session state leaves
// on its tab, and the catalog of computers published to the agent side.
export const initialApprovals = [];

export function approvalsReducer(queue, action) {
  switch (action.type) {
    case "add": return action.payload && typeof action.payload.id === "string" ? [...queue, action.payload] : queue;
    case "answered": return queue.filter((a) => a.id !== action.id);
    default: return queue;
  }
}

// The tab fields after an "mcp-session" event, and the notice it brings: "idle", "stopped" or none.
export function sessionFields(event, tab) {
  switch (event?.state) {
    case "active":
      return { fields: { agent: event.agent ?? null, agentPaused: null,
        agentAction: event.action ?? tab?.agentAction ?? null }, notice: null };
    case "paused": return { fields: { agent: event.agent ?? null, agentPaused: "owner" }, notice: null };
    case "paused_by_host": return { fields: { agent: event.agent ?? null, agentPaused: "host" }, notice: null };
    case "idle": return { fields: { agent: null, agentPaused: null, agentAction: null }, notice: "idle" };
    case "stopped": return { fields: { agent: null, agentPaused: null, agentAction: null }, notice: "stopped" };
    default: return { fields: { agent: null, agentPaused: null, agentAction: null }, notice: null };
  }
}

// Follows the book for the agent side: `changed(nowOpen)` is told on every change of the book, with
// whether it is open and read. The computers are published once the book has been read and on every
// change after that; a book that closes publishes the empty list, so that its computers do not stay
// listed. Before the first read nothing is sent: the agent side waits for a real list, and tells
// an agent of a signed-out user so, rather than taking a book not read yet for an empty one.
// A publication is not sent once a later one was: a slow read of a book since closed or changed
// must not replace the list sent after it.
export function catalogPublisher(computers, setCatalog) {
  let serial = 0;
  let sent = 0;
  let open = false;
  const send = (read) => {
    const mine = ++serial;
    return Promise.resolve().then(read).then((list) => {
      if (mine < sent || !Array.isArray(list)) return undefined;
      sent = mine;
      return setCatalog(list.map((c) => ({ id: String(c.id), name: String(c.name ?? ""), os: String(c.os ?? "") })));
    }).catch(() => {});
  };
  return (nowOpen) => {
    if (nowOpen) {
      open = true;
      return send(computers);
    }
    if (!open) return Promise.resolve();
    open = false;
    return send(() => []);
  };
}
