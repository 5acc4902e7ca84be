// Whether the main window is focused: the one place the agent screens ask, so that page tests
// can script it.
export const windowFocused = () => globalThis.__BRELLIX_FOCUS__ ?? globalThis.document?.hasFocus?.() ?? true;
