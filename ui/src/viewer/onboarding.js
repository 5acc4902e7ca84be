// The first-steps facts the viewer screens raise: the first connection of this page's life, and
// a counter that tells the first-steps screen to read its facts again after a session is recorded.
import { createStore } from "../services/store.js";

export const onboarding = createStore({ firstConnection: false, refreshed: 0 });

export const markFirstConnection = () =>
  onboarding.get().firstConnection || onboarding.set((s) => ({ ...s, firstConnection: true }));

export const refreshOnboarding = () => onboarding.set((s) => ({ ...s, refreshed: s.refreshed + 1 }));
