// The engine adapter's host operations: the host status, the host's options and password, the
// remembered viewers, the block list and the device grants. Setters fail with "unsupported" where
// this system cannot host; after a success some write an entry into the security history.

const GRANTS_FALLBACK = { available: false, clients: [] };

// deps: invoke(cmd, args), hostSupported() (resolves to a boolean), status() (the cached host
// status, or undefined), record(kind, subject) (the security history).
export function hostOperations({ invoke, hostSupported, status, record }) {
  const setter = (run) => async (...args) => {
    if (!(await hostSupported())) throw "unsupported";
    return run(...args);
  };
  const reader = (run, fallback) => async (...args) =>
    (await hostSupported()) ? run(...args) : fallback;
  const nameIn = async (cmd, id) => {
    const list = await invoke(cmd).catch(() => []);
    return (Array.isArray(list) ? list : []).find((e) => e.id === id)?.name ?? null;
  };

  return {
    // engine_host_start: the status, none when signed out, else a failed status.
    hostStatus: async () => {
      if (!(await hostSupported())) return undefined;
      try {
        return await invoke("engine_host_start");
      } catch (error) {
        if (error === "signed_out") return undefined;
        return { failed: true, error };
      }
    },
    setAcceptRequests: setter(async (on) => {
      const before = status()?.accept_requests;
      await invoke("engine_set_accept", { on });
      if (before !== on) record(on ? "requests_on" : "requests_off", null);
    }),
    setAllowAgents: setter((on) => invoke("engine_set_allow_agents", { on })),
    setAddressMode: setter(async (mode) => {
      const before = status()?.address_mode;
      await invoke("engine_set_address_mode", { mode });
      if (before !== mode) record(mode === "fixed" ? "address_fixed" : "address_rotating", null);
    }),
    setUnattendedPassword: setter(async (password) => {
      const before = status()?.incoming_mode;
      await invoke("engine_set_unattended", { password });
      record(before === "unattended" ? "unattended_changed" : "unattended_enabled", null);
    }),
    clearUnattendedPassword: setter(async () => {
      await invoke("engine_clear_unattended");
      record("unattended_disabled", null);
    }),
    askPermission: setter((kind) => invoke("engine_ask_permission", { kind })),
    returningClients: reader(() => invoke("engine_returning"), []),
    revokeReturning: setter(async (id) => {
      const name = await nameIn("engine_returning", id);
      await invoke("engine_revoke_returning", { id });
      record("returning_revoked", name);
    }),
    blockedViewers: reader(() => invoke("engine_blocked"), []),
    unblockViewer: setter(async (id) => {
      const name = await nameIn("engine_blocked", id);
      await invoke("engine_unblock", { id });
      record("viewer_unblocked", name);
    }),
    deviceGrants: reader(() => invoke("engine_device_grants"), GRANTS_FALLBACK),
    setDeviceGrant: async ({ id, revision, enabled, perms }) => {
      if (!(await hostSupported())) throw "device-grants-unsupported";
      return invoke("engine_set_device_grant", { id, revision, enabled, perms });
    },
  };
}

// The host status feed's merge: an "engine-host" event is merged field by field over the cached
// status, and one that arrived while a fetch was under way over that fetch's answer.
export function createStatusFeed() {
  let current;
  let pending = null; // the events heard since the fetch under way began
  return {
    get: () => current,
    beginFetch: () => {
      pending = {};
    },
    endFetch: (answer) => {
      current = answer === undefined ? undefined : { ...answer, ...(pending ?? {}) };
      pending = null;
      return current;
    },
    event: (payload) => {
      if (pending) Object.assign(pending, payload);
      if (current !== undefined) current = { ...current, ...payload };
      return current;
    },
  };
}
