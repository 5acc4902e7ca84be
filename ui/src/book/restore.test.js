import { describe, expect, it } from "vitest";
import { edits, ownEntry, readDocument } from "./document.js";

const KEY = "ab".repeat(32);
const BINDING = { host_key: KEY, account_id: "acc-1", name: "Desk", platform: "linux", secret: "s",
  access_facts: { revision: 4 } };

// This computer deleted from the book (its key excluded) and added back from its card's preset.
function deletedOwnHost() {
  const doc = readDocument({ computers: [{ id: "c-other", name: "Other", address: "111222333" }] });
  edits.ownHost(BINDING)(doc);
  edits.deleteComputer(ownEntry(doc, KEY).id)(doc);
  return doc;
}

describe("adding this computer back", () => {
  it("clears its exclusion, and the host's next record goes into the added entry", () => {
    const doc = deletedOwnHost();
    expect(doc.excluded).toEqual([KEY]);
    const added = edits.addComputer({ address: "444555666", name: "Desk", group_id: "g-1", note: "n", host_key: KEY })(doc);
    expect(doc.excluded).toEqual([]);
    expect(added.own_host).toEqual({ host_key: KEY });
    edits.ownHost(BINDING)(doc);
    expect(doc.computers.filter((c) => c.own_host?.host_key === KEY)).toEqual([
      { id: added.id, name: "Desk", address: "444555666", group_id: "g-1", note: "n", own_host: BINDING }]);
  });

  it("adds nothing a second time while the entry is there, and a plain add leaves the exclusions", () => {
    const doc = deletedOwnHost();
    const first = edits.addComputer({ address: "444555666", name: "Desk", host_key: KEY })(doc);
    expect(edits.addComputer({ address: "444555666", name: "Desk", host_key: KEY })(doc)).toBe(first);
    expect(doc.computers).toHaveLength(2);

    const other = deletedOwnHost();
    edits.addComputer({ address: "444555666", name: "Desk" })(other);
    expect(other.excluded).toEqual([KEY]);
  });
});
