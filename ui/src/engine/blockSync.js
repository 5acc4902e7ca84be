// The block-list sync between this computer and the address book's copy: the merge of the two
// lists (the book keeps tombstones of unblocks so that an unblock here is not undone by the book),
// and the runner that carries the merge to both sides, one run at a time.

export const MAX_BLOCKS = 1024;

const FIELDS = ["id", "key", "viewer_pk", "account", "device", "since", "reported", "unblocked_at"];

const isTombstone = (e) => e.unblocked_at !== undefined && e.unblocked_at !== null;

// An instant in milliseconds, or NaN for a text that is no time.
const instant = (text) => (typeof text === "string" ? Date.parse(text) : NaN);

const withoutTombstone = ({ unblocked_at: _dropped, ...entry }) => entry;

// One entry as the comparison sees it: the eight fields, absent ones as their empty value.
function fieldsOf(e) {
  return JSON.stringify(
    FIELDS.map((f) => {
      const v = e[f];
      if (f === "reported") return v === true;
      return v === undefined ? null : v;
    }),
  );
}

// Whether two lists hold the same entries, order aside.
export function sameBlocks(a, b) {
  const left = new Set(a.map(fieldsOf));
  const right = new Set(b.map(fieldsOf));
  if (left.size !== right.size) return false;
  for (const k of left) if (!right.has(k)) return false;
  return true;
}

// Drops the oldest tombstones while the list holds more than MAX_BLOCKS entries; live entries
// are never dropped, so the list may stay longer.
function trim(list) {
  const over = list.length - MAX_BLOCKS;
  if (over <= 0) return list;
  const tombstones = list
    .filter(isTombstone)
    .map((e) => ({ e, at: instant(e.unblocked_at) }))
    .sort((x, y) => (Number.isNaN(x.at) ? -Infinity : x.at) - (Number.isNaN(y.at) ? -Infinity : y.at))
    .slice(0, over)
    .map((t) => t.e);
  const dropped = new Set(tombstones);
  return list.filter((e) => !dropped.has(e));
}

// book: the address book's entries (tombstones included); local: this computer's exported list.
// Answers {book, local}: the book's new list and this computer's (the book's without tombstones).
export function mergeBlocks(book, local) {
  const result = book.map((e) => ({ ...e }));
  const at = new Map(result.map((e, i) => [e.id, i]));
  for (const mine of local) {
    const i = at.get(mine.id);
    if (i === undefined) {
      at.set(mine.id, result.length);
      result.push(withoutTombstone(mine));
      continue;
    }
    const theirs = result[i];
    if (isTombstone(theirs)) {
      // Blocked again after the unblock; a stamp that reads as no time keeps the tombstone.
      if (instant(mine.since) > instant(theirs.unblocked_at)) result[i] = withoutTombstone(mine);
    } else if (mine.reported === true && theirs.reported !== true) {
      result[i] = { ...theirs, reported: true };
    }
  }
  const merged = trim(result);
  return { book: merged, local: merged.filter((e) => !isTombstone(e)) };
}

// The sync's runner. deps (each may answer a promise): generation() (the account generation now),
// unlocked() (the book is open), exportBlocks() and setBlocks(entries) (the owner-bound engine
// calls), readBook() (the book's list now) and saveBook(list) (resolves once the book is saved).
// run() queues a run behind the one under way; a run that fails, or whose generation is no longer
// current, ends silently.
export function createBlockSync(deps) {
  let queue = Promise.resolve();
  async function once(asked) {
    const generation = await asked;
    const current = async () => (await deps.generation()) === generation;
    if (!(await current()) || !(await deps.unlocked())) return;
    const local = await deps.exportBlocks();
    if (!(await current())) return;
    const book = await deps.readBook();
    const next = mergeBlocks(book, local);
    if (!sameBlocks(next.book, book)) {
      await deps.saveBook(next.book);
      if (!(await current())) return;
    }
    if (!sameBlocks(next.local, local)) await deps.setBlocks(next.local);
  }
  return function run() {
    const asked = Promise.resolve(deps.generation());
    queue = queue.then(() => once(asked)).catch(() => {});
    return queue;
  };
}
