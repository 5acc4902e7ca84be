// A signed-in account with an unlocked address book for the computers screens' page tests: the
// book's computers, groups and sessions are given; saves are taken, kept and counted.
const OWNER = `${"0123456789abcdef".repeat(2)}-000000000000000a`;
const ME = { id: "acc-1", email: "a@b.c", name: "A B", initials: "AB", address_book: "unlocked",
  totp_enabled: false, can_disable_totp: false };

export function bookOf(computers, { groups = [], sessions = [], tags = [] } = {}) {
  let version = 3;
  let book = { computers, groups, sessions, tags };
  const saves = [];
  return {
    saves,
    current: () => book,
    handlers: {
      auth_config: () => true,
      auth_me: () => ME,
      book_open: () => ({ ok: true, owner: OWNER, me: ME }),
      book_status: () => ({ ok: true, state: "unlocked", recovery: true }),
      book_watch: () => ({ ok: true }),
      book_viewer_key: () => ({ ok: true, client_key: null }),
      book_recovery_key: () => ({ ok: true, recoveryKey: null }),
      book_load: () => ({ ok: true, version, book }),
      book_save: (a) => {
        book = a.book;
        saves.push(a.book);
        version = a.expected + 1;
        return { ok: true, version };
      },
      engine_config: () => ({ host: false, viewer: true }),
      engine_close: () => null,
    },
  };
}

export const computer = (i, extra = {}) => ({ id: `c${i}`, name: `Computer ${String(i).padStart(4, "0")}`,
  address: String(100000000 + i), ...extra });

// Opens the page over such a book and goes to the Computers page in the given view.
export async function openComputers(pages, computers, { handlers = {}, view = null, ...bookParts } = {}) {
  const b = bookOf(computers, bookParts);
  const opened = await pages.open({ languages: ["en-US"], handlers: { ...b.handlers, ...handlers } });
  await opened.page.getByTestId("nav-computers").click();
  await opened.page.getByTestId("computers-page").waitFor();
  if (view) await opened.page.getByTestId(`view-${view}`).click();
  return { ...opened, saves: b.saves, book: b };
}
