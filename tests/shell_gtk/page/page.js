// The shell tests' page: notes what it saw first and every event it receives.
window.globalAtFirstScript = window.__TEST_GLOBAL__ === undefined ? null : window.__TEST_GLOBAL__;
window.received = [];
for (const name of ["everyone", "only-one", "pill://end"])
  window.__HALVANE_IPC__.listen(name, (e) => window.received.push([e.event, e.payload]));
window.painted = new Promise((resolve) =>
  requestAnimationFrame(() => requestAnimationFrame(() => resolve(true))),
);
