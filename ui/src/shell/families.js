// The adapter families that screens register (one per family, with its native side and its inert
// fallback); the main page builds them once behind their probes.
const families = {};

export function registerFamily(name, { probe, native = {}, fallback = {} }) {
  families[name] = { probe, native, fallback };
}

export const registeredFamilies = () => ({ ...families });
