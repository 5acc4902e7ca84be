// The five settings mirrored in the address book while it is unlocked. Pure rules over
// `bookSettings {read(), save(partial)}`; the caller applies values and reports local changes.
import { SETTINGS, SHARED, valid } from "./schema.js";

const entries = Object.entries(SHARED);

// What to apply locally from a book read, with local saves still in flight overlaid.
export function fromBook(book, pending, local) {
  const merged = { ...(book ?? {}), ...pending };
  const apply = {};
  for (const [key, name] of entries)
    if (name in merged && valid(key, merged[name]) && merged[name] !== local[key]) apply[key] = merged[name];
  return apply;
}

// At unlocking: valid local values the book lacks that differ from their default.
export function seedBook(book, local) {
  const save = {};
  for (const [key, name] of entries)
    if (!(name in (book ?? {})) && valid(key, local[key]) && local[key] !== SETTINGS[key].default)
      save[name] = local[key];
  return save;
}

export function createSharedSync({ bookSettings, getLocal, applyLocal }) {
  let known = {};
  const pending = {};

  async function load(unlocking) {
    const book = (await bookSettings.read()) ?? {};
    known = { ...book };
    const local = getLocal();
    const apply = fromBook(book, pending, local);
    if (Object.keys(apply).length) applyLocal(apply);
    if (unlocking) {
      const seed = seedBook(book, local);
      if (Object.keys(seed).length) await save(seed);
    }
  }

  async function save(partial) {
    Object.assign(pending, partial);
    try {
      await bookSettings.save(partial);
      Object.assign(known, partial);
    } catch {
      // The book keeps its value; the next read brings it back.
    } finally {
      for (const [name, value] of Object.entries(partial)) if (pending[name] === value) delete pending[name];
    }
  }

  return {
    unlocked: () => load(true),
    bookChanged: () => load(false),
    localChanged(key, previous, next) {
      const name = SHARED[key];
      if (!name || previous === next || !valid(key, next) || known[name] === next) return undefined;
      return save({ [name]: next });
    },
  };
}
